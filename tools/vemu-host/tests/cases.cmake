# The cases of vemu-host's end-to-end test, shared by CMakeLists.txt (which
# registers one test per case) and run_case.cmake (which runs one).

# info, list
vemu_host_case(info ARGS info @PLUGIN@ EXIT 0
    STDOUT "version 1\nrequirement 1\ndescription ポインターの指すデータを返すプラグイン\n")
vemu_host_case(list ARGS list @PLUGIN@ EXIT 0
    STDOUT "ポインタデータ取得\tPをAで\ttag 0\nポインタバイナリ取得\tPをAで\ttag 0\n")
# A refused tag: the plugin's own message, and only the rows before it stay.
vemu_host_case(list_first_row_refused ARGS --fail vemu_check_tag:1 list @PLUGIN@ EXIT 1
    STDERR "vemu-host: registration failed: plugin error: 『ポインタデータ取得』(tag=0)が重複しています。\n")
vemu_host_case(list_second_row_refused ARGS --fail vemu_check_tag:2 list @PLUGIN@ EXIT 1
    STDOUT "ポインタデータ取得\tPをAで\ttag 0\n"
    STDERR "vemu-host: registration failed: plugin error: 『ポインタバイナリ取得』(tag=0)が重複しています。\n")
vemu_host_case(call_after_refusal ARGS --fail vemu_check_tag:2 call @PLUGIN@ ポインタデータ取得 0 文字列 EXIT 1
    STDERR "vemu-host: registration failed: plugin error: 『ポインタバイナリ取得』(tag=0)が重複しています。\n")

# call: results of each kind, on the host's own memory
vemu_host_case(call_text ARGS call @PLUGIN@ ポインタデータ取得 @text:こんにちは 文字列 EXIT 0
    STDOUT "text \"こんにちは\" (10 bytes)\n")
vemu_host_case(call_text_at_zero ARGS call @PLUGIN@ ポインタデータ取得 0 文字列 EXIT 0
    STDOUT "text \"\" (0 bytes)\n")
# Bytes without a zero end where the placed block's zero fill begins.
vemu_host_case(call_text_over_hex ARGS call @PLUGIN@ ポインタデータ取得 @hex:8382 文字列 EXIT 0
    STDOUT "text \"モ\" (2 bytes)\n")
vemu_host_case(call_integer ARGS call @PLUGIN@ ポインタデータ取得 @hex:01000000 整数 EXIT 0
    STDOUT "integer 1\n")
vemu_host_case(call_integer_negative ARGS call @PLUGIN@ ポインタデータ取得 @hex:feffffff7f 整数 EXIT 0
    STDOUT "integer -2\n")
vemu_host_case(call_integer_over_text ARGS call @PLUGIN@ ポインタデータ取得 @text:ABCD text:整数 EXIT 0
    STDOUT "integer 1145258561\n")
vemu_host_case(call_mode_unknown ARGS call @PLUGIN@ ポインタデータ取得 @text:abc 整 EXIT 0
    STDOUT "no value\n")
vemu_host_case(call_mode_empty ARGS call @PLUGIN@ ポインタデータ取得 @text:abc text: EXIT 0
    STDOUT "no value\n")
vemu_host_case(call_binary ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:deadBEEF00 4 EXIT 0
    STDOUT "bytes de ad be ef (4 bytes)\n")
vemu_host_case(call_binary_printable_hex ARGS --hex call @PLUGIN@ ポインタバイナリ取得 @text:AB 3 EXIT 0
    STDOUT "bytes 41 42 00 (3 bytes)\n")
vemu_host_case(call_binary_empty ARGS --hex call @PLUGIN@ ポインタバイナリ取得 @hex:01 0 EXIT 0
    STDOUT "bytes (0 bytes)\n")

# call: failures during the call are reported, never crash the tool
vemu_host_case(call_unreadable_integer ARGS call @PLUGIN@ ポインタデータ取得 16 整数 EXIT 1
    STDERR_STARTS "vemu-host: ポインタデータ取得 failed: access violation (")
vemu_host_case(call_unreadable_text ARGS call @PLUGIN@ ポインタデータ取得 0x10 文字列 EXIT 1
    STDERR_STARTS "vemu-host: ポインタデータ取得 failed: access violation (")
# Past the placed block's last page: the fault is in the engine's copy.
vemu_host_case(call_binary_past_block ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:00 0x20000 EXIT 1
    STDERR_STARTS "vemu-host: ポインタバイナリ取得 failed: access violation (")
vemu_host_case(call_engine_error ARGS --fail vemu_var_new call @PLUGIN@ ポインタバイナリ取得 @hex:00 1 EXIT 1
    STDERR "vemu-host: ポインタバイナリ取得 failed: engine error\n")

# bad input: a one-line error and status 2
vemu_host_case(help ARGS --help EXIT 0 STDOUT_STARTS "usage: vemu-host")
vemu_host_case(no_command EXIT 2 STDERR_STARTS "usage: vemu-host")
vemu_host_case(unknown_command ARGS show @PLUGIN@ EXIT 2
    STDERR "vemu-host: unknown command 'show' (try --help)\n")
vemu_host_case(unknown_option ARGS --verbose info @PLUGIN@ EXIT 2
    STDERR "vemu-host: unknown option '--verbose'\n")
vemu_host_case(unknown_fail_function ARGS --fail vemu_nothing list @PLUGIN@ EXIT 2
    STDERR "vemu-host: --fail: unknown engine function 'vemu_nothing'\n")
vemu_host_case(info_without_plugin ARGS info EXIT 2 STDERR "vemu-host: usage: vemu-host info PLUGIN\n")
vemu_host_case(call_without_name ARGS call @PLUGIN@ EXIT 2
    STDERR "vemu-host: usage: vemu-host call PLUGIN NAME ARG...\n")
vemu_host_case(library_missing ARGS info @MISSING@ EXIT 2 STDERR_STARTS "vemu-host: cannot load @MISSING@")
vemu_host_case(library_without_exports ARGS list @ENGINE@ EXIT 2
    STDERR "vemu-host: no export PluginRequire\n")
vemu_host_case(unknown_function ARGS call @PLUGIN@ ポインタ取得 0 文字列 EXIT 2
    STDERR "vemu-host: unknown function 'ポインタ取得'\n")
vemu_host_case(too_few_arguments ARGS call @PLUGIN@ ポインタデータ取得 0 EXIT 2
    STDERR "vemu-host: ポインタデータ取得 (PをAで) takes 2 arguments, got 1\n")
vemu_host_case(too_many_arguments ARGS call @PLUGIN@ ポインタバイナリ取得 0 4 4 EXIT 2
    STDERR "vemu-host: ポインタバイナリ取得 (PをAで) takes 2 arguments, got 3\n")
vemu_host_case(number_not_parsed ARGS call @PLUGIN@ ポインタデータ取得 12abc 整数 EXIT 2
    STDERR "vemu-host: '12abc' is not a number\n")
vemu_host_case(number_bare_hex_prefix ARGS call @PLUGIN@ ポインタデータ取得 0x 整数 EXIT 2
    STDERR "vemu-host: '0x' is not a number\n")
vemu_host_case(number_out_of_range ARGS call @PLUGIN@ ポインタデータ取得 0x100000000 整数 EXIT 2
    STDERR "vemu-host: '0x100000000' is out of range\n")
vemu_host_case(hex_odd ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:abc 2 EXIT 2
    STDERR "vemu-host: '@hex:abc' has an odd number of hex digits\n")
vemu_host_case(hex_not_hex ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:0g 1 EXIT 2
    STDERR "vemu-host: '@hex:0g' is not hex\n")
vemu_host_case(text_without_cp932_form ARGS call @PLUGIN@ ポインタデータ取得 @text:😀 文字列 EXIT 2
    STDERR "vemu-host: '😀' has no CP932 form\n")

# The engine copies a block as a real one does: from address 0 the copy
# faults inside the engine.
vemu_host_case(call_binary_from_zero ARGS call @PLUGIN@ ポインタバイナリ取得 0 16 EXIT 1
    STDERR_STARTS "vemu-host: ポインタバイナリ取得 failed: access violation (")
# A block of 2 GiB: a 32-bit Windows process cannot allocate it, which is the
# engine's own error; natively the space is granted and the copy faults at
# the end of the placed block. (WIN32 when registering, EMULATOR when running.)
if(WIN32 OR EMULATOR)
    vemu_host_case(call_binary_too_large ARGS call @PLUGIN@ ポインタバイナリ取得 @text:AB 0x7fffffff EXIT 1
        STDERR "vemu-host: ポインタバイナリ取得 failed: engine error\n")
else()
    vemu_host_case(call_binary_too_large ARGS call @PLUGIN@ ポインタバイナリ取得 @text:AB 0x7fffffff EXIT 1
        STDERR_STARTS "vemu-host: ポインタバイナリ取得 failed: access violation (")
endif()
