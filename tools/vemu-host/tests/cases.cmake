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
    STDERR "vemu-host: '12abc' is not a number (write text:12abc if a text was meant)\n")
vemu_host_case(number_bare_hex_prefix ARGS call @PLUGIN@ ポインタデータ取得 0x 整数 EXIT 2
    STDERR "vemu-host: '0x' is not a number (write text:0x if a text was meant)\n")
vemu_host_case(number_out_of_range ARGS call @PLUGIN@ ポインタデータ取得 0x100000000 整数 EXIT 2
    STDERR "vemu-host: '0x100000000' is out of range (write text:0x100000000 if a text was meant)\n")
vemu_host_case(hex_odd ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:abc 2 EXIT 2
    STDERR "vemu-host: '@hex:abc' has an odd number of hex digits\n")
vemu_host_case(hex_not_hex ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:0g 1 EXIT 2
    STDERR "vemu-host: '@hex:0g' is not hex\n")
vemu_host_case(text_without_cp932_form ARGS call @PLUGIN@ ポインタデータ取得 @text:😀 文字列 EXIT 2
    STDERR "vemu-host: '😀' has no CP932 form\n")

# Plugin paths: any path the system can open, and never a search.
vemu_host_case(path_non_ascii COPY_PLUGIN_TO "日本語 の フォルダ/ぷらぐいん 1@SUFFIX@"
    ARGS info "日本語 の フォルダ/ぷらぐいん 1@SUFFIX@" EXIT 0 STDOUT_STARTS "version 1\n")
vemu_host_case(path_absolute COPY_PLUGIN_TO "absolute/é@SUFFIX@"
    ARGS info "@CWD@/absolute/é@SUFFIX@" EXIT 0 STDOUT_STARTS "version 1\n")
string(REPEAT "フォルダ" 10 long_folder)
string(REPEAT "${long_folder}/" 7 long_folder)
vemu_host_case(path_longer_than_max_path COPY_PLUGIN_TO "long/${long_folder}p@SUFFIX@"
    ARGS info "long/${long_folder}p@SUFFIX@" EXIT 0 STDOUT_STARTS "version 1\n")
vemu_host_case(path_bare_name ARGS info vemupointer@SUFFIX@ EXIT 0 STDOUT_STARTS "version 1\n")
vemu_host_case(path_bare_name_not_searched ARGS info @SYSTEM@ EXIT 2 STDERR_STARTS "vemu-host: cannot load @SYSTEM@: ")
vemu_host_case(path_empty ARGS info EMPTY_LAST EXIT 2 STDERR "vemu-host: no plugin: the path is empty\n")
vemu_host_case(check_path_empty ARGS check EMPTY_LAST EXIT 2 STDERR "vemu-host: no plugin: the path is empty\n")

# Load errors: the system's text and, on Windows, what usually causes it.
vemu_host_case(load_error_missing_file ONLY windows ARGS info @MISSING@ EXIT 2
    STDERR_STARTS "vemu-host: cannot load @MISSING@: " STDERR_HAS " (error 126): no such file\n")
vemu_host_case(load_error_not_a_library ONLY windows ARGS info check-fixtures/not-a-library.dll EXIT 2
    STDERR_HAS " (error 193): not a 32-bit DLL\n")
vemu_host_case(load_error_not_a_library ONLY native ARGS info check-fixtures/not-a-library.so EXIT 2
    STDERR "vemu-host: cannot load check-fixtures/not-a-library.so: invalid ELF header\n")
vemu_host_case(load_error_dependency ONLY windows ARGS info check-fixtures/broken-needs-libstdcxx.dll EXIT 2
    STDERR_HAS " (error 126): a DLL it needs, such as dvemu.dll, is not found beside it\n")

# CP932: only what converts back to the same characters, on both platforms.
set(n 0)
foreach(character 〜 − ¥ ‖ ¢ £ ¬ —)
    math(EXPR n "${n} + 1")
    vemu_host_case(cp932_refused_${n} ARGS call @PLUGIN@ ポインタデータ取得 @text:${character} 文字列 EXIT 2
        STDERR "vemu-host: '${character}' has no CP932 form\n")
endforeach()
vemu_host_case(cp932_full_width_tilde ARGS call @PLUGIN@ ポインタデータ取得 @text:～ 文字列 EXIT 0
    STDOUT "text \"～\" (2 bytes)\n")
# Bytes that decode to control characters, 0x80 among them, show as hex.
vemu_host_case(cp932_controls_as_hex ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:41800a 3 EXIT 0
    STDOUT "bytes 41 80 0a (3 bytes)\n")
vemu_host_case(cp932_lone_lead_byte_as_hex ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:4181 2 EXIT 0
    STDOUT "bytes 41 81 (2 bytes)\n")

# Arguments: what reads as a number must be one; unknown kinds are errors.
set(n 0)
foreach(word "４２" " 42" "42 " "－１" "1,000")
    math(EXPR n "${n} + 1")
    vemu_host_case(argument_not_a_number_${n} ARGS call @PLUGIN@ ポインタデータ取得 "${word}" 整数 EXIT 2
        STDERR "vemu-host: '${word}' is not a number (write text:${word} if a text was meant)\n")
endforeach()
set(n 0)
foreach(word @HEX:ff @foo:ff @ff)
    math(EXPR n "${n} + 1")
    vemu_host_case(argument_unknown_kind_${n} ARGS call @PLUGIN@ ポインタデータ取得 ${word} 整数 EXIT 2
        STDERR "vemu-host: '${word}': bytes are placed by @text: or @hex: (write text:${word} if a text was meant)\n")
endforeach()
vemu_host_case(argument_unknown_prefix ARGS call @PLUGIN@ ポインタデータ取得 @text:a hex:ff EXIT 2
    STDERR "vemu-host: 'hex:ff': unknown prefix 'hex:' (write text:hex:ff if a text was meant)\n")
# A sign before no digit reads as no number: a bare text.
vemu_host_case(argument_dash_word_is_text ARGS call @PLUGIN@ ポインタデータ取得 @text:a -abc EXIT 0
    STDOUT "no value\n")
vemu_host_case(hex_leaves_integers_decimal ARGS --hex call @PLUGIN@ ポインタデータ取得 @hex:2a000000 整数 EXIT 0
    STDOUT "integer 42\n")
# A block of a whole page is followed by one more page of zeros.
string(REPEAT "41" 4096 page_of_a)
vemu_host_case(placed_full_page_then_zero_page ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:${page_of_a} 8192 EXIT 0
    STDOUT_HAS " 41 00 00 ")
vemu_host_case(placed_full_page_then_unreadable ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:${page_of_a} 8193 EXIT 1
    STDERR_STARTS "vemu-host: ポインタバイナリ取得 failed: access violation (")

# Output that cannot be written is a failure.
vemu_host_case(write_error ARGS info @PLUGIN@ STDOUT_TO /dev/full EXIT 1
    STDERR_STARTS "vemu-host: cannot write the output: ")
vemu_host_case(version ARGS --version EXIT 0 STDOUT "vemu-host @VERSION@\n")

# check: green on the project's plugin, red with the reason on broken ones.
vemu_host_case(check_plugin ONLY native ARGS check @PLUGIN@ EXIT 0 STDOUT
    "✓ exports: PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction
✓ loads: through the stand-in engine
✓ PluginInfo: length 38 for a null buffer; at most capacity bytes and a zero: ポインターの指すデータを返すプラグイン
✓ registration: each tag checked before its function is added: 2 functions (ポインタデータ取得, ポインタバイナリ取得)
✓ refused tag: ImportVemuFunction fails with plugin error: 『ポインタデータ取得』(tag=0)が重複しています。
")
vemu_host_case(check_plugin ONLY windows ARGS check @PLUGIN@ EXIT 0 STDOUT
    "✓ file: a 32-bit x86 DLL
✓ exports: PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction, undecorated
✓ imports: dvemu.dll and Windows' own DLLs only
✓ engine functions: 9 from dvemu.dll, all in the engine
✓ loads: through the stand-in engine
✓ stack: the four exports return with the stack balanced (stdcall)
✓ PluginInfo: length 38 for a null buffer; at most capacity bytes and a zero: ポインターの指すデータを返すプラグイン
✓ registration: each tag checked before its function is added: 2 functions (ポインタデータ取得, ポインタバイナリ取得)
✓ refused tag: ImportVemuFunction fails with plugin error: 『ポインタデータ取得』(tag=0)が重複しています。 (code 0xe0565045)
")
vemu_host_case(check_fixture_passes ARGS check check-fixtures/broken-none@SUFFIX@ EXIT 0
    STDOUT_HAS "✓ refused tag: ImportVemuFunction fails with engine error")
# Each broken plugin and the line that must name its fault. Wine runs a
# missing import as a stub that reports itself on stderr.
function(broken_case fixture line)
    vemu_host_case(check_${fixture} ${ARGN} ANY_STDERR ARGS check check-fixtures/broken-${fixture}@SUFFIX@
        EXIT 1 STDOUT_HAS "${line}")
endfunction()
broken_case(missing-export "✗ exports: no ImportVemuFunction: export ")
broken_case(info-overrun "✗ PluginInfo: PluginInfo(buffer, 5) wrote 7 bytes, past the 5 and the zero it may write: stop after capacity bytes\n")
broken_case(unchecked-tag "✗ registration: function 1 was added under tag 7 without vemu_check_tag(7, 0) first: check each tag before adding\n✗ refused tag: ImportVemuFunction returned normally after the engine refused a tag")
broken_case(cdecl-info "✗ stack: PluginInfo left 8 bytes on the stack: it is cdecl; declare it __stdcall\n" ONLY windows)
broken_case(decorated "✗ exports: PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction stand only as PluginRequire@0, PluginVersion@0, PluginInfo@8, ImportVemuFunction@0: export the plain names (a .def file, or -Wl,--kill-at)\n" ONLY windows)
broken_case(decorated-alias "✗ exports: PluginRequire@0, PluginVersion@0, PluginInfo@8, ImportVemuFunction@0 stand beside the plain names: export those alone (a .def file)\n" ONLY windows)
broken_case(needs-libstdcxx "libstdc++-6.dll, which the engine's users may not have: link the compiler's runtime statically (-static) or ship the DLLs beside the plugin\n" ONLY windows)
broken_case(engine-function "✗ engine functions: dvemu.dll has no vemu_free_var: import only the engine's nine vemu_ functions, by name\n" ONLY windows)
vemu_host_case(check_program ONLY windows ARGS check vemu-host.exe EXIT 1
    STDOUT_STARTS "✗ file: it is a 32-bit x86 program (EXE): build it as a 32-bit x86 DLL\n")
vemu_host_case(check_not_a_library ONLY windows ARGS check check-fixtures/not-a-library.dll EXIT 1
    STDOUT_STARTS "✗ file: not a Windows DLL (error 193)\n")
vemu_host_case(check_not_a_library ONLY native ARGS check check-fixtures/not-a-library.so EXIT 1
    STDOUT_STARTS "✗ loads: cannot load check-fixtures/not-a-library.so: invalid ELF header\n")
vemu_host_case(check_missing_file ARGS check @MISSING@ EXIT 1 STDOUT_HAS "- PluginInfo: not checked")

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
