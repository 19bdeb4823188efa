# The cases of vemu-host's end-to-end test, shared by CMakeLists.txt (which
# registers one test per case) and run_case.cmake (which runs one).

# info, list
vemu_host_case(info ARGS info @PLUGIN@ EXIT 0
    STDOUT "version 1\nrequirement 1\ndescription ポインターの指すデータを返すプラグイン\n")
vemu_host_case(list ARGS list @PLUGIN@ EXIT 0 MAX_LINE 1000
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
vemu_host_case(call_unreadable_integer UNSANITIZED ARGS call @PLUGIN@ ポインタデータ取得 16 整数 EXIT 1
    STDERR_STARTS "vemu-host: ポインタデータ取得 failed: access violation (")
vemu_host_case(call_unreadable_text UNSANITIZED ARGS call @PLUGIN@ ポインタデータ取得 0x10 文字列 EXIT 1
    STDERR_STARTS "vemu-host: ポインタデータ取得 failed: access violation (")
# Under AddressSanitizer its handler reports the fault first, the call's
# line its report with the first frame in the plugin.
vemu_host_case(call_unreadable_integer SANITIZED ARGS call @PLUGIN@ ポインタデータ取得 16 整数 EXIT 1
    STDERR_MATCHES "\nvemu-host: ポインタデータ取得 failed: AddressSanitizer: SEGV on unknown address 0x000000000010 [^\n]*, first in the plugin: ReadPointerData vemupointer.cpp:[0-9]+\n$")
vemu_host_case(call_unreadable_text SANITIZED ARGS call @PLUGIN@ ポインタデータ取得 0x10 文字列 EXIT 1
    STDERR_MATCHES "\nvemu-host: ポインタデータ取得 failed: AddressSanitizer: SEGV on unknown address 0x000000000010 [^\n]*, first in the plugin: [^\n]*vemupointer.cpp:[0-9]+\n$")
# Past the placed block's last page: the engine refuses the copy.
vemu_host_case(call_binary_past_block ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:00 0x20000 EXIT 1
    STDERR "vemu-host: ポインタバイナリ取得 broke the engine's contract: vemu_bin2var: the bytes cannot be read for their length (unreadable)\n")
vemu_host_case(call_engine_error ARGS --fail vemu_var_new call @PLUGIN@ ポインタバイナリ取得 @hex:00 1 EXIT 1
    STDERR "vemu-host: ポインタバイナリ取得 failed: engine error in vemu_var_new (--fail)\n")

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
vemu_host_case(load_error_missing_file ARGS info @MISSING@ EXIT 2 STDERR "vemu-host: cannot load @MISSING@: no such file\n")
vemu_host_case(load_error_not_a_library ONLY windows ARGS info check-fixtures/not-a-library.dll EXIT 2
    STDERR_HAS " (error 193): not a 32-bit DLL\n")
vemu_host_case(load_error_not_a_library ONLY native ARGS info check-fixtures/not-a-library.so EXIT 2
    STDERR "vemu-host: cannot load check-fixtures/not-a-library.so: invalid ELF header\n")
vemu_host_case(load_error_dependency ONLY windows ARGS info check-fixtures/broken-needs-libstdcxx.dll EXIT 2
    STDERR_HAS " (error 126): libgcc_s_dw2-1.dll, libstdc++-6.dll, which it imports, are not found beside it or where the system looks for DLLs\n")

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
# A block of a whole page is followed by one more page of zeros (256 bytes
# a line: the page's last ends one).
string(REPEAT "41" 4096 page_of_a)
vemu_host_case(placed_full_page_then_zero_page ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:${page_of_a} 8192 EXIT 0
    MAX_LINE 1000 STDOUT_HAS " 41\n00 00 ")
vemu_host_case(placed_full_page_then_unreadable ARGS call @PLUGIN@ ポインタバイナリ取得 @hex:${page_of_a} 8193 EXIT 1
    STDERR "vemu-host: ポインタバイナリ取得 broke the engine's contract: vemu_bin2var: the bytes cannot be read for their length (unreadable)\n")

# Output that cannot be written is a failure.
vemu_host_case(write_error ARGS info @PLUGIN@ STDOUT_TO /dev/full EXIT 1
    STDERR_STARTS "vemu-host: cannot write the output: ")
vemu_host_case(version ARGS --version EXIT 0 STDOUT "vemu-host @VERSION@\n")

# check: green on the project's plugin, red with the reason on broken ones.
vemu_host_case(check_plugin ONLY native ARGS check @PLUGIN@ EXIT 0 MAX_LINE 1000 STDOUT
    "✓ exports: PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction
✓ loads: through the stand-in engine
✓ version: PluginRequire 1, PluginVersion 1
✓ PluginInfo: length 38 for a null buffer; at most capacity bytes and a zero: ポインターの指すデータを返すプラグイン
✓ registration: each tag checked before its function is added: 2 functions (ポインタデータ取得, ポインタバイナリ取得)
✓ refused tag: ImportVemuFunction fails with plugin error: 『ポインタデータ取得』(tag=0)が重複しています。
✓ unloads: through the stand-in engine, its clean-up code returned
")
vemu_host_case(check_plugin ONLY windows ARGS check @PLUGIN@ EXIT 0 MAX_LINE 1000 STDOUT
    "✓ file: a 32-bit x86 DLL
✓ exports: PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction, undecorated
✓ imports: dvemu.dll and Windows' own DLLs only
✓ engine functions: 9 from dvemu.dll, all in the engine
✓ loads: through the stand-in engine
✓ version: PluginRequire 1, PluginVersion 1
✓ stack: the four exports return with the stack balanced (stdcall)
✓ PluginInfo: length 38 for a null buffer; at most capacity bytes and a zero: ポインターの指すデータを返すプラグイン
✓ registration: each tag checked before its function is added: 2 functions (ポインタデータ取得, ポインタバイナリ取得)
✓ refused tag: ImportVemuFunction fails with plugin error: 『ポインタデータ取得』(tag=0)が重複しています。 (code 0xe0565045)
✓ unloads: through the stand-in engine, its clean-up code returned
")
vemu_host_case(check_path_longer_than_max_path COPY_PLUGIN_TO "long-check/${long_folder}p@SUFFIX@"
    ARGS check "long-check/${long_folder}p@SUFFIX@" EXIT 0 STDOUT_HAS "✓ refused tag: ")

# The table of broken plugins, one definition of a fixtures/ family file each:
# broken(FIXTURE [DEFINE D] [ONLY platform] [TIMEOUT SECONDS] EXIT N LINE L)
# builds the fixture from its definition and checks that `check` exits with
# N and prints L (and a line that the regular expression MATCHES matches,
# where the line holds what varies, such as an offset). Wine runs a missing import as a stub that reports itself
# on stderr, and a plugin's own output is its own: stderr is not compared.
function(broken fixture)
    cmake_parse_arguments(PARSE_ARGV 1 b "UNSANITIZED;SANITIZED" "DEFINE;ONLY;TIMEOUT;EXIT;LINE;MATCHES;MAX_LINE" "")
    set(row)
    foreach(flag UNSANITIZED SANITIZED)
        if(b_${flag})
            list(APPEND row ${flag})
        endif()
    endforeach()
    if(b_DEFINE)
        list(APPEND row DEFINE ${b_DEFINE})
    endif()
    if(b_ONLY)
        list(APPEND row ONLY ${b_ONLY})
    endif()
    set(options)
    if(b_TIMEOUT)
        set(options --timeout ${b_TIMEOUT})
    endif()
    if(b_MAX_LINE)
        list(APPEND row MAX_LINE ${b_MAX_LINE})
    endif()
    set(expected)
    if(DEFINED b_LINE)
        list(APPEND expected STDOUT_HAS "${b_LINE}")
    endif()
    if(DEFINED b_MATCHES)
        list(APPEND expected STDOUT_MATCHES "${b_MATCHES}")
    endif()
    broken_row(${fixture} ${row} ANY_STDERR ARGS check ${options} check-fixtures/broken-${fixture}@SUFFIX@
        EXIT ${b_EXIT} ${expected})
endfunction()

broken(none EXIT 0 LINE "✓ refused tag: ImportVemuFunction fails with engine error")
broken(missing-export DEFINE MISSING_EXPORT EXIT 1 LINE "✗ exports: no ImportVemuFunction: export ")
# PluginRequire and PluginVersion: called, shown, and 1 or more.
broken(version-zero DEFINE VERSION_ZERO EXIT 1 LINE "✗ version: PluginVersion returned 0, below 1: return the plugin's version, 1 or more\n")
broken(require-negative DEFINE REQUIRE_NEGATIVE EXIT 1 LINE "✗ version: PluginRequire returned -1, below 1: return the version of the engine's interface that it needs, 1 or more\n")
broken(version-faults DEFINE VERSION_FAULTS UNSANITIZED ONLY native EXIT 1 LINE "✗ version: PluginVersion() failed: access violation (SIGSEGV) reading 0x0000000000000010 at broken-version-faults.so+0x" MATCHES "✗ version: PluginVersion\\(\\) failed: access violation \\(SIGSEGV\\) reading 0x0+10 at broken-version-faults.so\\+0x[0-9a-f]+ \\(PluginVersion\\+0x[0-9a-f]+[^)]*\\)[^\n]*: let no fault or foreign exception leave an export: ")
broken(version-faults DEFINE VERSION_FAULTS ONLY windows EXIT 1 LINE "✗ version: PluginVersion() failed: access violation (exception 0xc0000005) reading 0x00000010 at broken-version-faults.dll+0x" MATCHES "✗ version: PluginVersion\\(\\) failed: access violation \\(exception 0xc0000005\\) reading 0x00000010 at broken-version-faults.dll\\+0x[0-9a-f]+ \\(PluginVersion\\+0x[0-9a-f]+[^)]*\\)[^\n]*: let no fault or foreign exception leave an export: ")
# PluginInfo: what it writes, to the byte, and what it returns.
broken(info-overrun DEFINE INFO_OVERRUN EXIT 1 LINE "✗ PluginInfo: PluginInfo(buffer, 5) wrote 7 bytes, 1 past the 5 and the zero it may write: stop after capacity bytes and one zero\n")
broken(info-overrun-far DEFINE INFO_OVERRUN_FAR EXIT 1 LINE "✗ PluginInfo: PluginInfo(buffer, 22) wrote 207 bytes, 200 past the description's 6 bytes and their zero: stop after capacity bytes and one zero\n")
broken(info-underrun DEFINE INFO_UNDERRUN EXIT 1 LINE "✗ PluginInfo: PluginInfo(buffer, 22) wrote 1 byte before the buffer: write only from buffer[0] on\n")
broken(info-copied-count DEFINE INFO_COPIED_COUNT EXIT 1 LINE "✗ PluginInfo: PluginInfo(buffer, 5) returned 5, not 6 as for a null buffer: return the description's full length whatever the capacity, not what was copied\n")
broken(info-no-zero DEFINE INFO_NO_ZERO EXIT 1 LINE "✗ PluginInfo: PluginInfo(buffer, 22) did not end its 6 bytes with a zero at buffer[6]: copy the bytes, then one zero\n")
broken(info-null-write DEFINE INFO_NULL_WRITE UNSANITIZED EXIT 1 LINE "✗ PluginInfo: PluginInfo(null, 0) failed: access violation (")
# A null buffer gets nothing whatever the capacity; each call the same answer.
broken(info-null-capacity DEFINE INFO_NULL_CAPACITY UNSANITIZED ONLY native EXIT 1 LINE "✗ PluginInfo: PluginInfo(null, 1) failed: access violation (SIGSEGV): a null buffer gets nothing whatever the capacity: write only when the buffer is not null and the capacity above 0\n")
broken(info-null-capacity DEFINE INFO_NULL_CAPACITY ONLY windows EXIT 1 LINE "✗ PluginInfo: PluginInfo(null, 1) failed: access violation (exception 0xc0000005): a null buffer gets nothing whatever the capacity: ")
broken(info-too-long DEFINE INFO_TOO_LONG EXIT 1 LINE "✗ PluginInfo: PluginInfo(null, 0) returned 100000, more than the 65536 bytes that check takes: keep the description within 65536 bytes\n")
broken(info-changes DEFINE INFO_CHANGES EXIT 1 LINE "✗ PluginInfo: PluginInfo(buffer, 22) wrote other bytes on its second call than on its first, from buffer[0] on: give the same description on every call\n")
# Every way a call can end: each a line of its own, and the checks after
# it still run, in a fresh child where the first one ended.
broken(info-loops DEFINE INFO_LOOPS TIMEOUT 1 EXIT 1 LINE "✗ PluginInfo: PluginInfo(null, 0) did not return within 1 s: let every export and script function return: no endless loop, no wait for input or a lock (--timeout SECONDS sets the limit)\n✓ registration: ")
broken(import-loops DEFINE IMPORT_LOOPS TIMEOUT 1 EXIT 1 LINE "✗ registration: ImportVemuFunction() did not return within 1 s: let every export and script function return: no endless loop, no wait for input or a lock (--timeout SECONDS sets the limit)\n✗ refused tag: ImportVemuFunction() with its first tag refused did not return within 1 s: ")
broken(exit DEFINE EXITS EXIT 1 LINE "✗ PluginInfo: the plugin ended the process with exit status 0 in PluginInfo(null, 0): return from every export: a plugin never ends the host's process\n✓ registration: ")
broken(abort DEFINE ABORT EXIT 1 ONLY native LINE "✗ PluginInfo: aborted (SIGABRT) in PluginInfo(null, 0): an assertion or abort() in the plugin: run `vemu-host check --in-process` under a debugger to see where\n✓ registration: ")
broken(abort DEFINE ABORT EXIT 1 ONLY windows LINE "✗ PluginInfo: aborted (abort()) in PluginInfo(null, 0): an assertion or abort() in the plugin: ")
broken(divide-by-zero DEFINE DIVIDE_BY_ZERO EXIT 1 ONLY native UNSANITIZED LINE "✗ PluginInfo: an arithmetic fault (SIGFPE), such as a division by zero in PluginInfo(null, 0): check divisors before dividing: ")
broken(divide-by-zero DEFINE DIVIDE_BY_ZERO EXIT 1 ONLY windows MATCHES "✗ PluginInfo: PluginInfo\\(null, 0\\) failed: integer division by zero \\(exception 0xc0000094\\) at broken-divide-by-zero.dll\\+0x[^\n]*: ")
# A plugin built with a sanitizer: its report is the verdict.
broken(divide-by-zero DEFINE DIVIDE_BY_ZERO EXIT 1 SANITIZED LINE "✗ PluginInfo: UndefinedBehaviorSanitizer: division by zero (endings.cpp:")
broken(trap DEFINE TRAP EXIT 1 ONLY native LINE "✗ PluginInfo: a trap or an illegal instruction (SIGILL) in PluginInfo(null, 0): ")
broken(trap DEFINE TRAP EXIT 1 ONLY windows MATCHES "✗ PluginInfo: PluginInfo\\(null, 0\\) failed: an illegal instruction \\(exception 0xc000001d\\) at broken-trap.dll\\+0x[^\n]*: ")
broken(raises-segv DEFINE RAISES_SEGV EXIT 1 ONLY native UNSANITIZED LINE "✗ PluginInfo: PluginInfo(null, 0) failed: signal 11 (SIGSEGV) sent by kill or raise, not a fault: send the host no signal: it is not the plugin's to end: run `vemu-host check --in-process` under a debugger to see where\n")
# Under a sanitizer its own handler reports first, with the plugin's frame.
broken(raises-segv DEFINE RAISES_SEGV SANITIZED ONLY native EXIT 1 LINE "✗ PluginInfo: AddressSanitizer: SEGV on unknown address")
broken(stack-overflow DEFINE STACK_OVERFLOW EXIT 1 ONLY native UNSANITIZED MATCHES "✗ PluginInfo: PluginInfo\\(null, 0\\) failed: stack overflow at broken-stack-overflow.so\\+0x[^\n]*: ")
broken(stack-overflow DEFINE STACK_OVERFLOW SANITIZED ONLY native EXIT 1 MATCHES "✗ PluginInfo: AddressSanitizer: stack-overflow on address [^\n]*, first in the plugin: Deeper[^\n]* in PluginInfo\\(null, 0\\): mend what the sanitizer found")
broken(stack-overflow DEFINE STACK_OVERFLOW EXIT 1 ONLY windows LINE "✗ stack: PluginInfo failed: stack overflow (exception 0xc00000fd) at broken-stack-overflow.dll+0x" MATCHES "✗ stack: PluginInfo failed: stack overflow \\(exception 0xc00000fd\\) at broken-stack-overflow.dll\\+0x[^\n]*: let no fault leave an export\n✗ PluginInfo: PluginInfo\\(null, 0\\) failed: stack overflow \\(exception 0xc00000fd\\) at broken-stack-overflow.dll\\+0x[^\n]*: ")
broken(throws DEFINE THROWS EXIT 1 ONLY native LINE "✗ PluginInfo: PluginInfo(null, 0) failed: an unhandled C++ exception: ")
broken(throws DEFINE THROWS EXIT 1 ONLY windows LINE "✗ PluginInfo: an unhandled C++ exception ended the process (terminate) in PluginInfo(null, 0): catch every C++ exception inside the plugin: only the engine's errors may leave an export\n")
# Bytes that the plugin writes into the host's pipes are no verdict, and
# what it leaves running is ended with the child.
broken(forges-records DEFINE FORGES_RECORDS EXIT 0 LINE "✓ PluginInfo: length 6 for a null buffer; at most capacity bytes and a zero: broken\n")
broken(daemon DEFINE DAEMON ONLY native EXIT 0 LINE "✓ refused tag: ")
broken(fork-returns DEFINE FORK_RETURNS ONLY native EXIT 1 LINE "✗ PluginInfo: the plugin forked the process, and its copy returned as well in PluginInfo(null, 0): a copy that it forks must not return into the host: let the copy exec or _exit\n✓ registration: ")
broken(closes-pipes DEFINE CLOSES_PIPES EXIT 1 LINE "the plugin closed or replaced the host's results pipe in PluginInfo(null, 0): a plugin leaves the host's files alone: ")
broken(closes-all-pipes DEFINE CLOSES_ALL_PIPES TIMEOUT 1 EXIT 1 LINE "✗ PluginInfo: the results pipe closed while the process lived on, in PluginInfo(null, 0): a plugin leaves the host's files alone: run `vemu-host check --in-process` under a debugger to see where\n✓ registration: ")
# Endings named from what the child saw, never from a status that the
# plugin could have chosen.
broken(thread-faults DEFINE THREAD_FAULTS ONLY native UNSANITIZED EXIT 1 LINE "✗ PluginInfo: a thread other than the calling one faulted (SIGSEGV), while the host ran PluginInfo(null, 0): a fault in any thread ends the host, in the plugin's own threads too: run `vemu-host check --in-process` under a debugger to see where\n✓ registration: ")
broken(thread-faults DEFINE THREAD_FAULTS ONLY windows EXIT 1 LINE "✗ PluginInfo: a thread other than the calling one faulted (access violation (exception 0xc0000005)), while the host ran PluginInfo(null, 0): a fault in any thread ends the host, in the plugin's own threads too: run `vemu-host check --in-process` under a debugger to see where\n✓ registration: ")
broken(thread-ends DEFINE THREAD_ENDS ONLY native EXIT 1 LINE "✗ PluginInfo: the calling thread ended (pthread_exit or pthread_cancel) in PluginInfo(null, 0): return from every export: a plugin never ends the host's thread\n✓ registration: ")
broken(thread-ends DEFINE THREAD_ENDS ONLY windows EXIT 1 LINE "✗ PluginInfo: the calling thread ended (ExitThread) in PluginInfo(null, 0): return from every export: a plugin never ends the host's thread\n✓ registration: ")
broken(exit-125 DEFINE EXIT_STATUS=125 EXIT 1 LINE "✗ PluginInfo: the plugin ended the process with exit status 125 in PluginInfo(null, 0): return from every export: a plugin never ends the host's process\n")
broken(exit-3 DEFINE EXIT_STATUS=3 EXIT 1 LINE "✗ PluginInfo: the plugin ended the process with exit status 3 in PluginInfo(null, 0): return from every export: a plugin never ends the host's process\n")
broken(exit-exception-code DEFINE EXIT_STATUS=0xc0000005 ONLY windows EXIT 1 LINE "✗ PluginInfo: the plugin ended the process with exit status 3221225477 (0xc0000005) in PluginInfo(null, 0): return from every export: a plugin never ends the host's process\n")
broken(error-unreadable DEFINE ERROR_UNREADABLE ONLY windows EXIT 1 LINE "✗ PluginInfo: PluginInfo(null, 0) failed: a plugin error whose message cannot be read (exception 0xe0565045): raise it with the address and length of its message, which must read until the error is caught (vemu_plugin_error.h)\n")
broken(commits-reserved DEFINE COMMITS_RESERVED ONLY windows EXIT 1 LINE "✗ PluginInfo: PluginInfo(buffer, 22) grew the process's committed memory by 400 MiB: free what each call takes before it returns: a 32-bit host has 2 GiB in all\n")
broken(leaks DEFINE LEAKS EXIT 1 LINE "✗ PluginInfo: PluginInfo(buffer, 22) grew the process's address space by 300 MiB: free what each call takes before it returns: a 32-bit host has 2 GiB in all\n✓ registration: ")
# Start-up and clean-up code: the load and the unload, each its own row.
broken(startup-faults DEFINE STARTUP_FAULTS ONLY native UNSANITIZED EXIT 1 LINE "✗ exports: access violation (SIGSEGV) in the library's start-up code, while opening the library: let its start-up code (its constructors) return without a fault or an exit: run `vemu-host check --in-process` under a debugger to see where\n")
broken(startup-faults DEFINE STARTUP_FAULTS ONLY windows EXIT 1 LINE "(error 998), in its start-up code: let its start-up code (DllMain on DLL_PROCESS_ATTACH, and its constructors) return without a fault: run `vemu-host check --in-process` under a debugger to see where\n")
broken(unload-faults DEFINE UNLOAD_FAULTS ONLY native UNSANITIZED EXIT 1 LINE "✓ refused tag: ImportVemuFunction fails with engine error\n✗ unloads: access violation (SIGSEGV) in unloading the plugin: let its clean-up code (its destructors and atexit handlers) return without a fault or an exit: run `vemu-host check --in-process` under a debugger to see where\n")
broken(unload-faults DEFINE UNLOAD_FAULTS ONLY windows EXIT 1 LINE "✗ unloads: access violation (exception 0xc0000005) in unloading the plugin, caught by the system's loader: let its clean-up code (DllMain on DLL_PROCESS_DETACH, its destructors and atexit handlers) return without a fault: run `vemu-host check --in-process` under a debugger to see where\n")
broken(unload-hangs DEFINE UNLOAD_HANGS ONLY native TIMEOUT 1 EXIT 1 LINE "✗ unloads: unloading the plugin did not return within 1 s: let its clean-up code (its destructors and atexit handlers) return: no endless loop, no wait for a thread or a lock (--timeout SECONDS sets the limit)\n")
broken(unload-hangs DEFINE UNLOAD_HANGS ONLY windows TIMEOUT 1 EXIT 1 LINE "✗ unloads: unloading the plugin did not return within 1 s: let its clean-up code (DllMain on DLL_PROCESS_DETACH, its destructors and atexit handlers) return: no endless loop, no wait for a thread or a lock (--timeout SECONDS sets the limit)\n")
broken(thread-left DEFINE THREAD_LEFT EXIT 1 LINE "✗ unloads: 1 thread that started while the plugin was loaded still runs after its library was unmapped: end every thread that it starts, and see it ended, before the library is unloaded: the host dies as soon as such a thread runs on\n")
# Registration: each addition with its own check just before it, a real
# callback, CP932 texts, and nothing after a refusal.
broken(unchecked-tag DEFINE UNCHECKED_TAG EXIT 1 LINE "✗ registration: function 'nothing' was added under tag 7 without vemu_check_tag(7, 0) just before it: check each function's tag right before adding it, once per function\n- refused tag: not tried: ImportVemuFunction asks for no tag\n")
broken(one-check-two-adds DEFINE ONE_CHECK_TWO_ADDS EXIT 1 LINE "✗ registration: function 'second' was added under tag 7 without vemu_check_tag(7, 0) just before it: ")
broken(null-callback DEFINE NULL_CALLBACK EXIT 1 LINE "✗ registration: function 'nothing' was added with a null callback: hand vemu_addFunction the function that the script calls\n")
broken(not-cp932 DEFINE NOT_CP932 EXIT 1 LINE "✗ registration: the name \\x81\\x7f of function \\x81\\x7f is not CP932: write names and patterns in Shift-JIS (CP932)\n")
# Names and patterns: texts that are there, of a sensible length, one
# name per function, and still as registered once ImportVemuFunction and
# the other exports have returned.
broken(null-name DEFINE NULL_NAME EXIT 1 LINE "✗ registration: function 1 was added with a null name: hand vemu_addFunction a name and a pattern: NUL-terminated CP932 texts, the name not empty (an empty pattern takes no arguments)\n")
broken(empty-name DEFINE EMPTY_NAME EXIT 1 LINE "✗ registration: function 1 was added with an empty name: hand vemu_addFunction a name and a pattern: ")
broken(null-pattern DEFINE NULL_PATTERN EXIT 1 LINE "✗ registration: function 'nothing' was added with a null pattern: hand vemu_addFunction a name and a pattern: ")
broken(duplicate-name DEFINE DUPLICATE_NAME EXIT 1 LINE "✗ registration: the name nothing was added twice, as functions 1 and 2: give each function a name of its own: a script reaches only one of them\n")
# Many functions, more than a record of the child's holds when all are
# named: the line shows the first names and the count.
string(REPEAT 0 200 zeros)
set(first_names "nothing")
foreach(i 0 1)
    string(APPEND first_names ", 0000${i}${zeros}")
endforeach()
broken(many-functions DEFINE MANY_FUNCTIONS TIMEOUT 30 EXIT 0 MAX_LINE 1000 LINE "✓ registration: each tag checked before its function is added: 6001 functions (${first_names}, and 5998 more)\n✓ refused tag: ")
broken(long-name DEFINE LONG_NAME EXIT 1 LINE "✗ registration: the name of function 1 is 10000 bytes long, more than the 255 that check takes, and starts xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx: keep each name and pattern within 255 bytes\n")
broken(name-reused DEFINE NAME_REUSED EXIT 1 LINE "✗ registration: the name of function 'nothing' changed after ImportVemuFunction returned: it must stay valid while registered: hand vemu_addFunction texts that live as long as the library, not a buffer that is reused or freed\n")
broken(name-freed DEFINE NAME_FREED ONLY native EXIT 1 LINE "✗ registration: the name of function 'nothing' no longer reads after ImportVemuFunction returned: access violation (SIGSEGV) reading 0x" MATCHES "✗ registration: the name of function 'nothing' no longer reads after ImportVemuFunction returned: access violation \\(SIGSEGV\\) reading 0x[0-9a-f]+: it must stay valid while registered: ")
broken(name-freed DEFINE NAME_FREED ONLY windows EXIT 1 LINE "✗ registration: the name of function 'nothing' no longer reads after ImportVemuFunction returned: access violation (exception 0xc0000005) reading 0x" MATCHES "✗ registration: the name of function 'nothing' no longer reads after ImportVemuFunction returned: access violation \\(exception 0xc0000005\\) reading 0x[0-9a-f]+: it must stay valid while registered: ")
broken(name-changed-by-version DEFINE NAME_CHANGED_BY_VERSION EXIT 1 LINE "✗ registration: the name of function 'nothing' changed after PluginVersion returned: it must stay valid while registered: ")
broken(made-up-handle DEFINE MADE_UP_HANDLE EXIT 1 LINE "✗ registration: ImportVemuFunction() called vemu_int2var with the handle 0x7654321, which the engine never gave out: hand the engine only the handles that it gave out: vemu_var_new's and vemu_getFuncArg's\n✓ refused tag: ")
broken(add-after-refusal DEFINE ADD_AFTER_REFUSAL EXIT 1 LINE "✗ refused tag: 1 function added after the engine refused a tag: add none after a refusal: let it end ImportVemuFunction\n")
# The state that the caller keeps, as the last instructions of
# ImportVemuFunction leave it: each register that the convention keeps (it
# holds a marker of check's before the call), the direction flag, the x87
# control word and stack, MXCSR and the exception chain's head.
function(changes register before after only remedy)
    string(TOLOWER ${register} name)
    broken(changes-${name} DEFINE CHANGES_${register} ONLY ${only} EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with ${register} changed (0x${before} before, 0x${after} after): ${remedy}\n")
endfunction()
set(keeps "stdcall keeps EBX, ESI, EDI and EBP: save each one that it changes and restore it before returning")
changes(EBX b1b1b1b1 12345678 windows "${keeps}")
changes(ESI b2b2b2b2 12345678 windows "${keeps}")
changes(EDI b3b3b3b3 12345678 windows "${keeps}")
changes(EBP b4b4b4b4 12345678 windows "${keeps}")
set(keeps "the System V convention keeps RBX, RBP and R12 to R15: save each one that it changes and restore it before returning")
changes(RBX b1b1b1b1b1b1b1b1 0000000012345678 native "${keeps}")
changes(RBP b4b4b4b4b4b4b4b4 0000000012345678 native "${keeps}")
changes(R12 c1c1c1c1c1c1c1c1 0000000012345678 native "${keeps}")
changes(R13 c2c2c2c2c2c2c2c2 0000000012345678 native "${keeps}")
changes(R14 c3c3c3c3c3c3c3c3 0000000012345678 native "${keeps}")
changes(R15 c4c4c4c4c4c4c4c4 0000000012345678 native "${keeps}")
broken(sets-df DEFINE SETS_DF EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with the direction flag set (clear before, set after): clear it (cld) before returning: the caller counts on a clear direction flag\n")
broken(sets-ac DEFINE SETS_AC ONLY native EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with the alignment check flag (AC) set (clear before, set after): clear it before returning: with it set, the host's next misaligned access ends it (SIGBUS)\n")
broken(changes-x87-cw DEFINE CHANGES_X87_CW EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with the x87 control word changed (0x037f before, 0x0f7f after): restore it (fldcw) before returning: the caller's rounding and precision depend on it\n")
broken(changes-mxcsr DEFINE CHANGES_MXCSR EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with MXCSR changed (0x1f80 before, 0x9f80 after): restore its control bits (ldmxcsr) before returning: the caller's rounding, exception masks and flush to zero depend on them\n")
broken(leaves-x87-value DEFINE LEAVES_X87_VALUE ONLY windows EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with 1 value on the x87 stack (tag word 0xffff before, 0x3fff after): pop every value that it pushes, and end MMX code with emms: a function that returns an integer or nothing leaves the x87 stack empty\n")
# Where the frame lies differs from run to run: the line up to its address.
broken(leaves-seh-frame DEFINE LEAVES_SEH_FRAME ONLY windows EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with fs:[0] changed (0x")
# call: a callback's state, as check's is, and an error line after the result.
vemu_host_case(call_changes_register ONLY windows ARGS call check-fixtures/broken-callback-changes-register@SUFFIX@ nothing 1
    EXIT 1 STDOUT "no value\n"
    STDERR "vemu-host: nothing returned with EBX changed (0xb1b1b1b1 before, 0x12345678 after): stdcall keeps EBX, ESI, EDI and EBP: save each one that it changes and restore it before returning\n")
vemu_host_case(call_changes_register ONLY native ARGS call check-fixtures/broken-callback-changes-register@SUFFIX@ nothing 1
    EXIT 1 STDOUT "no value\n"
    STDERR "vemu-host: nothing returned with RBX changed (0xb1b1b1b1b1b1b1b1 before, 0x0000000012345678 after): the System V convention keeps RBX, RBP and R12 to R15: save each one that it changes and restore it before returning\n")
# What a plugin says reaches the terminal with its control bytes escaped.
broken(escapes DEFINE ESCAPES EXIT 0 LINE "✓ PluginInfo: length 20 for a null buffer; at most capacity bytes and a zero: \\x1b]0;owned\\x07broken\\x1b[2J\n")
vemu_host_case(info_escapes ARGS info check-fixtures/broken-escapes@SUFFIX@ EXIT 0
    STDOUT "version 1\nrequirement 1\ndescription \\x1b]0;owned\\x07broken\\x1b[2J\n")
vemu_host_case(list_escapes ARGS list check-fixtures/broken-escapes@SUFFIX@ EXIT 0 STDOUT "nothing\\x1b[2J\tP\ttag 7\n")
vemu_host_case(error_escapes ARGS info "a\tb@SUFFIX@" EXIT 2 STDERR_STARTS "vemu-host: cannot load a\\x09b@SUFFIX@: ")
# How the file is built (CMakeLists.txt builds these).
broken(cdecl-info DEFINE CDECL_INFO ONLY windows EXIT 1 LINE "✗ stack: PluginInfo left 8 bytes on the stack: it is cdecl; declare it __stdcall\n")
broken(decorated ONLY windows EXIT 1 LINE "✗ exports: PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction stand only as PluginRequire@0, PluginVersion@0, PluginInfo@8, ImportVemuFunction@0: export the plain names (a .def file, or -Wl,--kill-at)\n")
broken(decorated-alias ONLY windows EXIT 1 LINE "✗ exports: PluginRequire@0, PluginVersion@0, PluginInfo@8, ImportVemuFunction@0 stand beside the plain names: export those alone (a .def file)\n")
broken(needs-libstdcxx ONLY windows EXIT 1 LINE "libstdc++-6.dll, which the engine's users may not have: link the compiler's runtime statically (-static) or ship the DLLs beside the plugin\n")
# Windows' loader refuses such a DLL, where Wine's would stub the import.
broken(engine-function ONLY windows EXIT 1 LINE "✗ engine functions: dvemu.dll has no vemu_free_var: import only the engine's nine vemu_ functions, by name\n- loads: not checked: Windows does not load a DLL that imports a name that dvemu.dll lacks\n")
broken(engine-decorated ONLY windows EXIT 1 LINE "✗ engine functions: dvemu.dll has no vemu_var2int@4: import them by their plain names: link against the kit's libdvemu.a or dvemu.lib (made with dlltool -k)\n")
broken(engine-ordinal ONLY windows EXIT 1 LINE "✗ engine functions: dvemu.dll has no ordinal 5: import only the engine's nine vemu_ functions, by name\n")

# Damaged files: a ✗ for the table, and no loader let near them.
foreach(table export import)
    vemu_host_case(check_${table}s_outside_the_image ONLY windows
        PREPARE pe-tables.exe --break ${table}s check-fixtures/broken-none.dll check-fixtures/${table}s-outside.dll
        ARGS check check-fixtures/${table}s-outside.dll EXIT 1
        STDOUT_HAS "✗ ${table}s: the ${table} directory points outside the image: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
    vemu_host_case(info_${table}s_outside_the_image ONLY windows
        PREPARE pe-tables.exe --break ${table}s check-fixtures/broken-none.dll check-fixtures/${table}s-outside-info.dll
        ARGS info check-fixtures/${table}s-outside-info.dll EXIT 2
        STDERR "vemu-host: cannot load check-fixtures/${table}s-outside-info.dll: the ${table} directory points outside the image\n")
endforeach()
# A sound DLL with 1 GiB of data after it: no more than the start is read.
vemu_host_case(check_gibibyte_file ONLY windows
    PREPARE pe-tables.exe --pad 1024 check-fixtures/broken-none.dll check-fixtures/gibibyte.dll
    ARGS check check-fixtures/gibibyte.dll EXIT 0 STDOUT_STARTS "✓ file: a 32-bit x86 DLL\n")
vemu_host_case(check_damaged_file_not_loaded ONLY windows
    PREPARE pe-tables.exe --break imports check-fixtures/broken-none.dll check-fixtures/not-loaded.dll
    ARGS check check-fixtures/not-loaded.dll EXIT 1
    STDOUT_HAS "- engine functions: not checked: the import table does not read\n- loads: not checked: the file's tables are damaged\n")
vemu_host_case(check_truncated_library ONLY native UNSANITIZED ARGS check check-fixtures/truncated.so EXIT 1
    STDOUT_HAS "✗ loads: access violation (SIGBUS) in loading the plugin: the file is cut short (segment 2 ends at byte ")
# info, list and call do not hand such a file to the loader, which faults on it.
vemu_host_case(info_truncated_library ONLY native ARGS info check-fixtures/truncated.so EXIT 2
    STDERR_STARTS "vemu-host: cannot load check-fixtures/truncated.so: the file is cut short (segment 2 ends at byte ")
vemu_host_case(check_program ONLY windows ARGS check vemu-host.exe EXIT 1
    STDOUT_STARTS "✗ file: it is a 32-bit x86 program (EXE): build it as a 32-bit x86 DLL\n")
vemu_host_case(check_not_a_library ONLY windows ARGS check check-fixtures/not-a-library.dll EXIT 1
    STDOUT_STARTS "✗ file: no PE headers: not a Windows DLL: build it as a 32-bit x86 DLL\n")
vemu_host_case(check_not_a_library ONLY native ARGS check check-fixtures/not-a-library.so EXIT 1
    STDOUT_HAS "✗ loads: cannot load check-fixtures/not-a-library.so: invalid ELF header: ")
# PLUGIN must be a regular file that opens.
vemu_host_case(check_missing_file ARGS check @MISSING@ EXIT 2 STDERR "vemu-host: cannot check @MISSING@: no such file\n")
vemu_host_case(check_folder ARGS check check-fixtures EXIT 2
    STDERR "vemu-host: cannot check check-fixtures: a folder, not a plugin file\n")
vemu_host_case(info_folder ARGS info check-fixtures EXIT 2
    STDERR "vemu-host: cannot load check-fixtures: a folder, not a plugin file\n")
vemu_host_case(check_fifo ONLY native MAKE_FIFO check-fixtures/fifo.so ARGS check check-fixtures/fifo.so EXIT 2
    STDERR "vemu-host: cannot check check-fixtures/fifo.so: a FIFO, not a plugin file\n")

# check's options.
vemu_host_case(check_chosen_by_name ARGS check @PLUGIN@ registration EXIT 0
    STDOUT "✓ registration: each tag checked before its function is added: 2 functions (ポインタデータ取得, ポインタバイナリ取得)\n")
vemu_host_case(check_unknown_name ARGS check @PLUGIN@ stak EXIT 2
    STDERR "vemu-host: unknown check 'stak' (vemu-host check --list names them)\n")
vemu_host_case(check_list ARGS check --list EXIT 0
    STDOUT_HAS "\nPluginInfo\n  probes: PluginInfo with a null buffer and capacities 0, 1, 38 and 65536, then twice with each capacity from more than enough to -1 in a guarded buffer\n")
vemu_host_case(check_json ARGS check --json check-fixtures/broken-info-overrun@SUFFIX@ PluginInfo registration EXIT 1
    STDOUT "[
  {\"name\": \"PluginInfo\", \"verdict\": \"failed\", \"message\": \"PluginInfo(buffer, 5) wrote 7 bytes, 1 past the 5 and the zero it may write\", \"remedy\": \"stop after capacity bytes and one zero\"},
  {\"name\": \"registration\", \"verdict\": \"passed\", \"message\": \"each tag checked before its function is added: 1 function (nothing)\", \"remedy\": \"\"}
]
")
vemu_host_case(check_only_failed ARGS check --only-failed check-fixtures/broken-unchecked-tag@SUFFIX@ EXIT 1
    STDOUT "✗ registration: function 'nothing' was added under tag 7 without vemu_check_tag(7, 0) just before it: check each function's tag right before adding it, once per function\n")
vemu_host_case(check_in_process ARGS check --in-process @PLUGIN@ EXIT 0 STDOUT_HAS "✓ refused tag: ")
vemu_host_case(check_after_double_dash ARGS check -- @PLUGIN@ registration EXIT 0 STDOUT_STARTS "✓ registration: ")
vemu_host_case(check_timeout_not_a_number ARGS check --timeout 0 @PLUGIN@ EXIT 2
    STDERR "vemu-host: --timeout 0: give a number of seconds above 0\n")
vemu_host_case(option_after_operands ARGS info @PLUGIN@ --hex EXIT 2
    STDERR "vemu-host: option '--hex' after the operands: put options before PLUGIN (-- ends the options)\n")
vemu_host_case(option_of_another_command ARGS --json info @PLUGIN@ EXIT 2
    STDERR "vemu-host: --json does not apply to info\n")
vemu_host_case(closed_pipe ONLY native STDOUT_CLOSED ON ARGS check @PLUGIN@ EXIT 1
    STDERR_STARTS "vemu-host: cannot write the output: ")

# The engine checks a block before it copies it: from address 0, past the
# placed block, and a block of 2 GiB are refused as the plugin's.
vemu_host_case(call_binary_from_zero ARGS call @PLUGIN@ ポインタバイナリ取得 0 16 EXIT 1
    STDERR "vemu-host: ポインタバイナリ取得 broke the engine's contract: vemu_bin2var: the bytes cannot be read for their length (null)\n")
vemu_host_case(call_binary_too_large ARGS call @PLUGIN@ ポインタバイナリ取得 @text:AB 0x7fffffff EXIT 1
    STDERR "vemu-host: ポインタバイナリ取得 broke the engine's contract: vemu_bin2var: the bytes cannot be read for their length (unreadable)\n")

# check's own runner and output, each case against one way of getting them
# wrong. The time limit is each check's: the checks of one slow call each
# (3 s, well inside the limit, however busy the machine) pass, though
# together they take longer than the limit...
broken(slow-import DEFINE SLOW_IMPORT TIMEOUT 5.5 EXIT 0 LINE "✓ refused tag: ")
# ...and it holds for the whole check, not for each call in it, whose
# line says so rather than take a slow call for a hang.
broken(slow-info DEFINE SLOW_INFO TIMEOUT 1 EXIT 1 LINE "✗ PluginInfo: its calls took more than 1 s in all, and ")
# DEL and C1 characters (here U+0085) are escaped like C0 ones.
string(ASCII 127 del)
string(ASCII 194 133 next_line)
vemu_host_case(check_path_escapes ARGS check "a${del}b${next_line}c@SUFFIX@" EXIT 2
    STDERR "vemu-host: cannot check a\\x7fb\\x85c@SUFFIX@: no such file\n")
vemu_host_case(call_text_with_del ARGS call @PLUGIN@ ポインタデータ取得 @hex:417f42 文字列 EXIT 0
    STDOUT "bytes 41 7f 42 (3 bytes)\n")
# JSON doubles the backslash of every escape.
vemu_host_case(check_json_escapes ARGS check --json check-fixtures/broken-escapes@SUFFIX@ PluginInfo EXIT 0
    STDOUT_HAS ": \\\\x1b]0;owned\\\\x07broken\\\\x1b[2J\", \"remedy\": \"\"}\n]\n")
# --only-failed holds for JSON too, a passed check before the failed one.
vemu_host_case(check_json_only_failed
    ARGS check --json --only-failed check-fixtures/broken-unchecked-tag@SUFFIX@ PluginInfo registration EXIT 1
    STDOUT "[\n  {\"name\": \"registration\", \"verdict\": \"failed\", \"message\": \"function 'nothing' was added under tag 7 without vemu_check_tag(7, 0) just before it\", \"remedy\": \"check each function's tag right before adding it, once per function\"}\n]\n")
vemu_host_case(check_json_only_failed_none ARGS check --json --only-failed @PLUGIN@ EXIT 0 STDOUT "[]\n")
# A check that was not chosen fails all the same when the chosen one needs
# it: its line shows, and the status is 1.
vemu_host_case(check_chosen_after_failed_load ONLY native ARGS check check-fixtures/not-a-library.so registration
    EXIT 1 STDOUT "✗ loads: cannot load check-fixtures/not-a-library.so: invalid ELF header: build it as a library of this platform, with every library it needs beside it\n- registration: not checked: the plugin did not load\n")
vemu_host_case(check_chosen_after_failed_load ONLY windows ARGS check check-fixtures/not-a-library.dll registration
    EXIT 1 STDOUT "✗ file: no PE headers: not a Windows DLL: build it as a 32-bit x86 DLL\n- registration: not checked: the file is no 32-bit x86 DLL\n")

# ✗ lines of docs/usage.md's table that no case above prints whole.
broken(info-negative DEFINE INFO_NEGATIVE EXIT 1
    LINE "✗ PluginInfo: PluginInfo(null, 0) returned -1, below 0: return the description's length in bytes, without its zero\n")
broken(pattern-not-cp932 DEFINE PATTERN_NOT_CP932 EXIT 1
    LINE "✗ registration: the pattern P\\x81 of function nothing is not CP932: write names and patterns in Shift-JIS (CP932)\n")
vemu_host_case(check_missing_export_named ONLY native ARGS check check-fixtures/broken-missing-export@SUFFIX@ EXIT 1
    STDOUT_STARTS "✗ exports: no ImportVemuFunction: export them with C linkage and default visibility\n✗ loads: no export ImportVemuFunction: export the four functions by their plain names\n")
vemu_host_case(check_missing_export_named ONLY windows ARGS check check-fixtures/broken-missing-export@SUFFIX@ EXIT 1
    STDOUT_HAS "✗ exports: no ImportVemuFunction: export them by their plain names (a .def file)\n")
vemu_host_case(check_missing_export_not_loaded ONLY windows ARGS check check-fixtures/broken-missing-export@SUFFIX@ EXIT 1
    STDOUT_HAS "✗ loads: no export ImportVemuFunction: export the four functions by their plain names\n")
broken(info-writes-at-no-capacity DEFINE INFO_WRITES_AT_NO_CAPACITY EXIT 1
    LINE "✗ PluginInfo: PluginInfo(buffer, 0) wrote 1 byte: write nothing when the capacity is 0 or less\n")
broken(info-zero-inside DEFINE INFO_ZERO_INSIDE EXIT 1
    LINE "✗ PluginInfo: PluginInfo(buffer, 23) ended the text with a zero at buffer[3], inside the 7 bytes that its length of 7 gives: return the length of the description that it copies\n")
broken(info-capacity-as-size DEFINE INFO_CAPACITY_AS_SIZE EXIT 1
    LINE "✗ PluginInfo: PluginInfo(buffer, 6) ended the text with a zero at buffer[5], one byte short of its capacity of 6: copy capacity bytes, then the zero: the buffer holds capacity + 1 bytes\n")
broken(info-other-bytes DEFINE INFO_OTHER_BYTES EXIT 1
    LINE "✗ PluginInfo: PluginInfo(buffer, 5) wrote other bytes than the description's first ones: copy the same description whatever the capacity\n")
broken(swallows-refusal DEFINE SWALLOWS_REFUSAL EXIT 1
    LINE "✗ refused tag: ImportVemuFunction returned normally after the engine refused a tag: let the refusal end it with an error\n")
broken(info-extra-argument DEFINE INFO_EXTRA_ARGUMENT ONLY windows EXIT 1
    LINE "✗ stack: PluginInfo took 4 bytes too many off the stack: declare it with its own parameters\n")

# Damaged files, one part each: damaged(PART LINE L) checks the sound
# fixture with PART broken by pe-tables --damage, which exits 1 and prints L.
function(damaged part)
    cmake_parse_arguments(PARSE_ARGV 1 d "" "LINE" "")
    vemu_host_case(check_damaged_${part} ONLY windows
        PREPARE pe-tables.exe --damage ${part} check-fixtures/broken-none.dll check-fixtures/damaged-${part}.dll
        ARGS check check-fixtures/damaged-${part}.dll EXIT 1 STDOUT_HAS "${d_LINE}")
endfunction()
damaged(optional-cut LINE "✗ file: the optional header lies past the end of the file: build it as a 32-bit x86 DLL\n")
damaged(optional-short LINE "✗ file: the optional header is too short for a 32-bit image: build it as a 32-bit x86 DLL\n")
damaged(sections-cut LINE "✗ file: the section table lies past the end of the file: build it as a 32-bit x86 DLL\n")
damaged(section-cut LINE "✗ file: section 1 lies past the end of the file: build it as a 32-bit x86 DLL\n")
damaged(export-name LINE "✗ exports: the export directory's own name points outside the image: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
damaged(export-functions LINE "✗ exports: the export address table (1073741824 entries) points outside the image: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
damaged(export-names LINE "✗ exports: the export name table (1073741824 names) points outside the image: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
damaged(export-ordinals LINE "✗ exports: the export ordinal table (4 entries) points outside the image: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
damaged(export-name-1 LINE "✗ exports: export name 1 points outside the image: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
damaged(ordinal-index LINE "✗ exports: export ImportVemuFunction has ordinal index 4, past the 4 functions: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
damaged(import-dll-name LINE "✗ imports: the name of imported DLL 1 points outside the image: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
damaged(import-table LINE "✗ imports: the import table of dvemu.dll points outside the image: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
damaged(import-1 LINE "✗ imports: import 1 from dvemu.dll points outside the image: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
damaged(imports-unended LINE "✗ imports: the import directory runs past its section without an end: rebuild it, or repair what wrote the file: the loader cannot use this table\n")
broken(info-null-length DEFINE INFO_NULL_LENGTH EXIT 1
    LINE "✗ PluginInfo: PluginInfo(null, 1) returned 7, not 6 as PluginInfo(null, 0): return the description's full length on every call, whatever the capacity\n")
broken(info-skips-a-byte DEFINE INFO_SKIPS_A_BYTE EXIT 1
    LINE "✗ PluginInfo: PluginInfo(buffer, 22) left buffer[2] as it was, inside the 6 bytes that it copies: copy the bytes, then one zero\n")

# Faults planted once in check itself, each caught by a case here.
# A call that changes several parts of the caller's state: its line names
# the first in the platform's order, whichever part is changed last.
set(keeps "stdcall keeps EBX, ESI, EDI and EBP: save each one that it changes and restore it before returning")
broken(changes-all DEFINE CHANGES_ALL ONLY windows EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with EBX changed (0xb1b1b1b1 before, 0x12345678 after): ${keeps}\n")
broken(changes-ebx-and-stack DEFINE CHANGES_EBX_AND_STACK ONLY windows EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with EBX changed (0xb1b1b1b1 before, 0x12345678 after): ${keeps}\n")
set(keeps "the System V convention keeps RBX, RBP and R12 to R15: save each one that it changes and restore it before returning")
broken(changes-all DEFINE CHANGES_ALL ONLY native EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with RBX changed (0xb1b1b1b1b1b1b1b1 before, 0x0000000012345678 after): ${keeps}\n")
broken(changes-from-df DEFINE CHANGES_FROM_DF EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with the direction flag set (clear before, set after): ")
broken(changes-from-x87-cw DEFINE CHANGES_FROM_X87_CW EXIT 1 LINE "✗ registration: ImportVemuFunction() returned with the x87 control word changed (0x037f before, 0x0f7f after): ")
# Float arithmetic sets MXCSR's and the x87 status word's flags: no change
# of the state that the caller keeps.
broken(float-flags DEFINE FLOAT_FLAGS ONLY windows EXIT 0 LINE "✓ stack: the four exports return with the stack balanced (stdcall)\n")
broken(float-flags DEFINE FLOAT_FLAGS ONLY native EXIT 0 LINE "✓ registration: each tag checked before its function is added: 1 function (nothing)\n")
# Names and patterns of 255 bytes pass; of 256, not.
string(REPEAT x 255 name_255)
broken(name-255 DEFINE NAME_BYTES=255 EXIT 0 LINE "✓ registration: each tag checked before its function is added: 1 function (${name_255})\n")
broken(pattern-255 DEFINE PATTERN_BYTES=255 EXIT 0 LINE "✓ registration: each tag checked before its function is added: 1 function (nothing)\n")
string(REPEAT x 32 name_start)
broken(name-256 DEFINE NAME_BYTES=256 EXIT 1 LINE "✗ registration: the name of function 1 is 256 bytes long, more than the 255 that check takes, and starts ${name_start}: ")
string(REPEAT P 32 pattern_start)
broken(pattern-256 DEFINE PATTERN_BYTES=256 EXIT 1 LINE "✗ registration: the pattern of function 'nothing' is 256 bytes long, more than the 255 that check takes, and starts ${pattern_start}: ")
# A check of another tag between the addition and its own check.
broken(other-tag-checked DEFINE OTHER_TAG_CHECKED EXIT 1 LINE "✗ registration: function 'nothing' was added under tag 7 without vemu_check_tag(7, 0) just before it: ")
# Texts that read like a made-up handle in the engine's record are texts.
broken(name-like-handle DEFINE NAME_LIKE_HANDLE EXIT 0 LINE "✓ registration: each tag checked before its function is added: 1 function (foreign:0x1\", foreign:0x2)(foreign:0x3)\n✓ refused tag: ")
# A thread that runs on while a handle of the plugin's own keeps the
# library mapped cannot run into unmapped code; the library stays mapped.
broken(thread-holds-library DEFINE THREAD_HOLDS_LIBRARY EXIT 0 LINE "! unloads: its library stays mapped after its unload through the stand-in engine and the close of check's own handle: ")
# The list as JSON parses as such, and so does a check's with a plugin's
# control characters in it.
vemu_host_case(check_list_json ARGS check --list --json EXIT 0 STDOUT_JSON
    STDOUT_HAS "{\"name\": \"unloads\", \"probes\": \"unloading it through the stand-in engine, after the other checks\"")
vemu_host_case(check_json_parses ARGS check --json check-fixtures/broken-escapes@SUFFIX@ EXIT 0 STDOUT_JSON MAX_LINE 1000
    STDOUT_HAS "{\"name\": \"registration\", \"verdict\": \"passed\"")
# A time limit is a positive, finite number of seconds.
set(n 0)
foreach(value nan inf -1 1e999 1e-999)
    math(EXPR n "${n} + 1")
    vemu_host_case(check_timeout_refused_${n} ARGS check --timeout ${value} @PLUGIN@ EXIT 2
        STDERR "vemu-host: --timeout ${value}: give a number of seconds above 0\n")
endforeach()
# Every C1 control is escaped, in an argument and in a plugin's texts (0x80
# is U+0080 in CP932, though no name's): its description, a name and its
# error's message.
set(controls)
set(escaped)
foreach(code RANGE 128 159)
    string(ASCII 194 ${code} control)
    string(APPEND controls "${control}")
    math(EXPR code "${code}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${code}" 2 -1 code)
    string(APPEND escaped "\\x${code}")
endforeach()
vemu_host_case(check_path_escapes_c1 ARGS check "${controls}@SUFFIX@" EXIT 2
    STDERR "vemu-host: cannot check ${escaped}@SUFFIX@: no such file\n")
broken(c1-controls DEFINE C1_CONTROLS ONLY native EXIT 1 LINE "✓ PluginInfo: length 8 for a null buffer; at most capacity bytes and a zero: \\x80broken\\x80
✗ registration: the name nothing\\x80 of function nothing\\x80 is not CP932: write names and patterns in Shift-JIS (CP932)
✓ refused tag: ImportVemuFunction fails with plugin error: refused\\x80
")
broken(c1-controls DEFINE C1_CONTROLS ONLY windows EXIT 1 LINE "✓ PluginInfo: length 8 for a null buffer; at most capacity bytes and a zero: \\x80broken\\x80
✗ registration: the name nothing\\x80 of function nothing\\x80 is not CP932: write names and patterns in Shift-JIS (CP932)
✓ refused tag: ImportVemuFunction fails with plugin error: refused\\x80 (code 0xe0565045)
")
# A plugin's own output, read as a sanitizer's report (natively).
broken(c1-report DEFINE C1_REPORT ONLY native EXIT 1 LINE "✗ PluginInfo: UndefinedBehaviorSanitizer: ${escaped} (c1.cpp:1:1)")
vemu_host_case(info_c1_controls ARGS info check-fixtures/broken-c1-controls@SUFFIX@ EXIT 0
    STDOUT "version 1\nrequirement 1\ndescription \\x80broken\\x80\n")
vemu_host_case(list_c1_controls ARGS list check-fixtures/broken-c1-controls@SUFFIX@ EXIT 0 STDOUT "nothing\\x80\tP\ttag 7\n")

# cases of the rebuild
# The catalog: every line that a check can print, the same on both builds.
vemu_host_case(check_messages ARGS check --messages EXIT 0
    STDOUT_HAS "✗ ‹CHECK›: ‹CALL› did not return within ‹S› s: let every export and script function return: no endless loop, no wait for input or a lock (--timeout SECONDS sets the limit)")
vemu_host_case(check_messages_json ARGS check --messages --json EXIT 0
    STDOUT_STARTS "[\n  {\"row\": \"file\", \"verdict\": \"failed\", \"line\": \"no PE headers: not a Windows DLL\", \"remedy\": \"build it as a 32-bit x86 DLL\", \"platforms\": [\"windows\"]},\n  {\"row\": \"file\", \"verdict\": \"failed\", \"line\": \"the optional header lies past the end of the file\", ")
vemu_host_case(check_messages_plugin ARGS check --messages @PLUGIN@ EXIT 2
    STDERR "vemu-host: check --messages takes no PLUGIN\n")
vemu_host_case(messages_of_another_command ARGS --messages info @PLUGIN@ EXIT 2
    STDERR "vemu-host: --messages does not apply to info\n")
# --only-failed leaves out the passed checks alone: one not made stays, with why.
vemu_host_case(check_json_only_failed_keeps_unchecked ONLY native
    ARGS check --json --only-failed check-fixtures/not-a-library.so registration EXIT 1
    STDOUT "[\n  {\"name\": \"loads\", \"verdict\": \"failed\", \"message\": \"cannot load check-fixtures/not-a-library.so: invalid ELF header\", \"remedy\": \"build it as a library of this platform, with every library it needs beside it\"},\n  {\"name\": \"registration\", \"verdict\": \"skipped\", \"message\": \"not checked: the plugin did not load\", \"remedy\": \"\"}\n]\n")
vemu_host_case(check_json_only_failed_keeps_unchecked ONLY windows
    ARGS check --json --only-failed check-fixtures/not-a-library.dll registration EXIT 1
    STDOUT "[\n  {\"name\": \"file\", \"verdict\": \"failed\", \"message\": \"no PE headers: not a Windows DLL\", \"remedy\": \"build it as a 32-bit x86 DLL\"},\n  {\"name\": \"registration\", \"verdict\": \"skipped\", \"message\": \"not checked: the file is no 32-bit x86 DLL\", \"remedy\": \"\"}\n]\n")
# A description longer than vemu-host reads is shown by its first bytes.
vemu_host_case(info_long_description ARGS info check-fixtures/broken-info-too-long@SUFFIX@ EXIT 0
    STDOUT "version 1\nrequirement 1\ndescription broken\n")

# Warnings: a library that stays mapped past its unload is a `!`, counted
# apart; exit status 0 unless --strict. The sound base unmaps, without one.
set(stays_mapped "! unloads: its library stays mapped after its unload through the stand-in engine and the close of check's own handle: let the last handle unload it: no handle of its own left open")
broken(pins-itself DEFINE PINS_ITSELF EXIT 0 LINE "${stays_mapped}")
vemu_host_case(check_pins_itself_warning_last ARGS check check-fixtures/broken-pins-itself@SUFFIX@ EXIT 0
    STDOUT_HAS "; a host that unloads it and loads it again gets the old one, as it was left\n1 warning: --strict makes a warning fail\n")
vemu_host_case(check_pins_itself_strict ARGS check --strict check-fixtures/broken-pins-itself@SUFFIX@ unloads EXIT 1
    STDOUT_STARTS "${stays_mapped}")
vemu_host_case(check_pins_itself_json ARGS check --json check-fixtures/broken-pins-itself@SUFFIX@ unloads EXIT 0
    STDOUT_JSON STDOUT_HAS "{\"name\": \"unloads\", \"verdict\": \"warning\", \"message\": \"its library stays mapped")
vemu_host_case(check_none_unmapped ARGS check check-fixtures/broken-none@SUFFIX@ unloads EXIT 0
    STDOUT "✓ unloads: through the stand-in engine, its clean-up code returned\n")

# Long texts: a line shows a plugin's long description, name or message by
# its start, cut between two characters (CP932 ones, \xNN escapes) within
# 256 bytes, and its length; no line is longer than 1000 characters.
string(REPEAT x 254 x_254)
string(REPEAT "あ" 85 a_85)
string(REPEAT "ソ" 85 so_85)
broken(long-description DEFINE LONG_DESCRIPTION EXIT 0 MAX_LINE 1000
    LINE "✓ PluginInfo: length 60000 for a null buffer; at most capacity bytes and a zero: ${x_254}… (60000 bytes)\n")
vemu_host_case(info_long_description_cut ARGS info check-fixtures/broken-long-description@SUFFIX@ EXIT 0 MAX_LINE 1000
    STDOUT "version 1\nrequirement 1\ndescription ${x_254}… (60000 bytes)\n")
broken(long-cp932-name DEFINE LONG_CP932_NAME EXIT 0 MAX_LINE 1000
    LINE "✓ registration: each tag checked before its function is added: 1 function (x${a_85}… (255 bytes))\n")
vemu_host_case(list_long_name ARGS list check-fixtures/broken-long-cp932-name@SUFFIX@ EXIT 0 MAX_LINE 1000
    STDOUT "x${a_85}… (255 bytes)\tP\ttag 7\n")
broken(long-error DEFINE LONG_ERROR ONLY native EXIT 0 MAX_LINE 1000
    LINE "✓ refused tag: ImportVemuFunction fails with plugin error: ${so_85}… (5000 bytes)\n")
broken(long-error DEFINE LONG_ERROR ONLY windows EXIT 0 MAX_LINE 1000
    LINE "✓ refused tag: ImportVemuFunction fails with plugin error: ${so_85}… (5000 bytes) (code 0xe0565045)\n")
vemu_host_case(list_long_error ARGS --fail vemu_check_tag:1 list check-fixtures/broken-long-error@SUFFIX@ EXIT 1
    MAX_LINE 1000 STDERR "vemu-host: registration failed: plugin error: ${so_85}… (5000 bytes)\n")
# A call's long text result by its start; its bytes whole, 256 a line.
string(REPEAT "41" 300 a_300)
string(REPEAT "A" 256 a_256)
vemu_host_case(call_long_text ARGS call @PLUGIN@ ポインタデータ取得 @hex:${a_300} 文字列 EXIT 0 MAX_LINE 1000
    STDOUT "text \"${a_256}…\" (300 bytes)\n")
string(REPEAT "41 " 255 hex_255)
string(REPEAT "41 " 43 hex_43)
vemu_host_case(call_long_bytes ARGS --hex call @PLUGIN@ ポインタバイナリ取得 @hex:${a_300} 300 EXIT 0 MAX_LINE 1000
    STDOUT "bytes ${hex_255}41\n${hex_43}41 (300 bytes)\n")

# The loader's family: callbacks that are no code, and what the loader maps.
broken(callback-in-data DEFINE CALLBACK_IN_DATA EXIT 1 LINE "✗ registration: function 'nothing' was added with a callback that points into the plugin's data, not its code: hand vemu_addFunction a function of the plugin's own code: the host dies at the script's first call of it\n")
broken(callback-in-c-library DEFINE CALLBACK_IN_C_LIBRARY UNSANITIZED ONLY native EXIT 1 LINE "✗ registration: function 'nothing' was added with a callback in libc.so.6, not in the plugin: ")
# A sanitizer's runtime stands in for the C library's puts.
broken(callback-in-c-library DEFINE CALLBACK_IN_C_LIBRARY SANITIZED ONLY native EXIT 1 LINE "✗ registration: function 'nothing' was added with a callback in lib")
broken(callback-in-c-library DEFINE CALLBACK_IN_C_LIBRARY ONLY windows EXIT 1 LINE "✗ registration: function 'nothing' was added with a callback in msvcrt.dll, not in the plugin: ")
# Windows: what the loader runs as a thread starts, with the plugin loaded
# (a fault there Wine's loader catches), a fixed base and forwarders.
broken(thread-attach-faults DEFINE THREAD_ATTACH_FAULTS ONLY windows EXIT 1 LINE "✗ loads: access violation (exception 0xc0000005) in DllMain on DLL_THREAD_ATTACH or a TLS callback as a thread started; Wine's loader caught it, Windows' would not: let its thread-attach code (DllMain on DLL_THREAD_ATTACH, and its TLS callbacks) return without a fault: ")
broken(tls-callback-faults DEFINE TLS_CALLBACK_FAULTS ONLY windows EXIT 1 LINE "✗ loads: access violation (exception 0xc0000005) in DllMain on DLL_THREAD_ATTACH or a TLS callback as a thread started; ")
broken(thread-attach-hangs DEFINE THREAD_ATTACH_HANGS ONLY windows TIMEOUT 1 EXIT 1 LINE "✗ loads: starting a thread with the plugin loaded (DllMain on DLL_THREAD_ATTACH, and its TLS callbacks) did not return within 1 s: let its start-up code (DllMain on DLL_THREAD_ATTACH, and its TLS callbacks) return: no endless loop, no wait for a thread or a lock (--timeout SECONDS sets the limit)\n")
broken(tls-callback-sound DEFINE TLS_CALLBACK_SOUND ONLY windows EXIT 0 LINE "✓ loads: through the stand-in engine\n")
broken(fixed-base-taken ONLY windows EXIT 1 LINE "✗ loads: it must be mapped at 0x00400000, where vemu-host.exe lies already, and has no relocations that would let the loader move it: keep its relocations and link it with a dynamic base (-Wl,--dynamicbase, never /FIXED), so that the loader can move it\n")
broken(fixed-base-free ONLY windows EXIT 0 LINE "✓ loads: through the stand-in engine\n")
broken(info-forwarded ONLY windows EXIT 1 LINE "✗ exports: PluginInfo is forwarded to missingdll.PluginInfo, and missingdll.dll is not found beside it or in the system's folders: export it from the plugin itself, or ship the DLL that it is forwarded to beside it\n✓ imports: dvemu.dll and Windows' own DLLs only\n✓ engine functions: 2 from dvemu.dll, all in the engine\n- loads: not checked: PluginInfo is forwarded to a DLL that is not found\n")
broken(import-forwarded-to-kernel32 ONLY windows EXIT 0 LINE "✓ exports: PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction, undecorated\n")

# after the unload: what is left pointing into the plugin's unmapped code
broken(signal-handler-left DEFINE SIGNAL_HANDLER_LEFT ONLY native EXIT 1 LINE "✗ unloads: the handler of SIGUSR1 still points into the unloaded plugin's code, at its offset 0x")
broken(exit-handler-left DEFINE EXIT_HANDLER_LEFT ONLY native EXIT 1 LINE "✗ unloads: as the process exited, an exit handler (atexit, on_exit) or static destructor ran into the unloaded plugin's code, at its offset 0x")
broken(key-destructor-left DEFINE KEY_DESTRUCTOR_LEFT ONLY native EXIT 1 LINE "✗ unloads: as the main thread ended, a key destructor or thread_local destructor ran into the unloaded plugin's code, at its offset 0x")
broken(timer-left DEFINE TIMER_LEFT ONLY native EXIT 1 LINE "✗ unloads: 2 timers armed while the plugin was loaded are still armed after its unload, the next to fire in 0.")
broken(timer-left-long DEFINE TIMER_LEFT_LONG ONLY native EXIT 1 LINE "✗ unloads: 2 timers armed while the plugin was loaded are still armed after its unload, the next to fire in 600.0 s: delete every timer that it arms (timer_delete) before its library is unloaded\n")
broken(vectored-handler-left DEFINE VECTORED_HANDLER_LEFT ONLY windows EXIT 1 LINE "✗ unloads: as an exception was raised and handled, a vectored exception or continue handler ran into the unloaded plugin's code, at its offset 0x")
broken(filter-left DEFINE FILTER_LEFT ONLY windows EXIT 1 LINE "✗ unloads: the unhandled-exception filter still points into the unloaded plugin's code, at its offset 0x")
# Sound: what it changed undone before it returned; and a fork handler,
# which the C library forgets at the unload.
set(unloaded "✓ unloads: through the stand-in engine, its clean-up code returned\n")
broken(signal-handler-restored DEFINE SIGNAL_HANDLER_RESTORED ONLY native EXIT 0 LINE "${unloaded}")
broken(timer-disarmed DEFINE TIMER_DISARMED ONLY native EXIT 0 LINE "${unloaded}")
broken(fork-handler-left DEFINE FORK_HANDLER_LEFT ONLY native EXIT 0 LINE "${unloaded}")
broken(vectored-handler-removed DEFINE VECTORED_HANDLER_REMOVED ONLY windows EXIT 0 LINE "${unloaded}")
broken(queue-timer-left DEFINE QUEUE_TIMER_LEFT ONLY windows TIMEOUT 10 EXIT 1 LINE "✗ unloads: in the wait for the timers and pool work, a timer's or thread pool's callback ran into the unloaded plugin's code, at its offset 0x")
broken(queue-timer-deleted DEFINE QUEUE_TIMER_DELETED ONLY windows EXIT 0 LINE "${unloaded}")

# the system's and the C runtime's own threads, which are not the plugin's
# A thread that the C runtime starts for the plugin is the plugin's by its frames.
broken(thread-left-by-runtime DEFINE THREAD_LEFT_BY_RUNTIME ONLY windows EXIT 1 LINE "✗ unloads: 1 thread that started while the plugin was loaded still runs after its library was unmapped: end every thread that it starts, and see it ended, before the library is unloaded: the host dies as soon as such a thread runs on\n")
broken(timer-deleted DEFINE TIMER_DELETED EXIT 0 LINE "✓ unloads: through the stand-in engine, its clean-up code returned\n")

# engine calls from where the plugin must not make them
broken(engine-in-startup DEFINE ENGINE_IN_STARTUP ONLY native EXIT 1 LINE "✗ exports: vemu_var_new from the library's start-up code: call the engine only from ImportVemuFunction and the script functions' callbacks, on the thread that calls them: a host loads the library, running its constructors, before it has made the engine ready for the plugin\n✓ loads: ")
broken(engine-in-startup DEFINE ENGINE_IN_STARTUP ONLY windows EXIT 1 LINE "✗ loads: vemu_var_new from the library's start-up code: call the engine only from ImportVemuFunction and the script functions' callbacks, on the thread that calls them: a host loads the library, running DllMain on DLL_PROCESS_ATTACH, and its constructors, before it has made the engine ready for the plugin\n✓ version: ")
broken(engine-in-version DEFINE ENGINE_IN_VERSION EXIT 1 LINE "✗ version: vemu_var_new from PluginVersion: call the engine only from ImportVemuFunction and the script functions' callbacks, on the thread that calls them: a host asks PluginRequire, PluginVersion and PluginInfo before its engine is ready, and what they make there lands in no script's state\n")
broken(engine-in-info DEFINE ENGINE_IN_INFO EXIT 1 LINE "✗ PluginInfo: vemu_check_tag from PluginInfo: call the engine only from ImportVemuFunction and the script functions' callbacks, on the thread that calls them: a host asks PluginRequire, PluginVersion and PluginInfo before its engine is ready, and what they make there lands in no script's state\n")
broken(engine-on-thread DEFINE ENGINE_ON_THREAD EXIT 1 LINE "✗ registration: vemu_var_new from a thread other than the host's: call the engine only from ImportVemuFunction and the script functions' callbacks, on the thread that calls them: each thread has an engine of its own, so another thread's call lands in an engine that no script reads, or races the host's\n")
broken(thread-without-engine DEFINE THREAD_WITHOUT_ENGINE EXIT 0 LINE "✓ registration: each tag checked before its function is added: 1 function (nothing)\n")

# The host's world: what an export leaves changed of the process around it.
broken(changes-directory DEFINE CHANGES_DIRECTORY EXIT 1 LINE "✗ version: PluginVersion() changed the current directory (")
broken(keeps-variable DEFINE KEEPS_VARIABLE EXIT 0 LINE "! version: PluginVersion() set the environment variable VEMU_FIXTURE_KEPT (unset before, 1 after): ")
broken(puts-static-variable DEFINE PUTS_STATIC_VARIABLE ONLY native EXIT 1 LINE "✗ version: PluginVersion() put the environment variable VEMU_FIXTURE_STATIC in place from its own memory (putenv): hand putenv a string that outlives the library (strdup), or use setenv: after the unload the host's next getenv reads unmapped memory\n")
broken(changes-locale DEFINE CHANGES_LOCALE ONLY native EXIT 1 LINE "✗ version: PluginVersion() changed the C runtime's locale (C before, C.UTF-8 after): ")
broken(changes-locale DEFINE CHANGES_LOCALE ONLY windows EXIT 1 LINE "✗ version: PluginVersion() changed the C runtime's locale (C before, Japanese_Japan.932 after): ")
broken(changes-thread-locale DEFINE CHANGES_THREAD_LOCALE EXIT 1 LINE "✗ version: PluginVersion() changed the thread's locale (")
broken(changes-code-page DEFINE CHANGES_CODE_PAGE ONLY windows EXIT 1 LINE "✗ version: PluginVersion() changed the C runtime's multi-byte code page (")
broken(changes-error-mode DEFINE CHANGES_ERROR_MODE ONLY windows EXIT 1 LINE "✗ version: PluginVersion() changed the process's error mode (")
broken(closes-stdout DEFINE CLOSES_STDOUT EXIT 1 LINE "✗ version: PluginVersion() closed the standard output: ")
broken(replaces-stderr DEFINE REPLACES_STDERR EXIT 1 LINE "✗ version: PluginVersion() replaced the standard error (")
broken(blocks-sigint DEFINE BLOCKS_SIGINT ONLY native EXIT 1 LINE "✗ version: PluginVersion() changed the thread's signal mask (none blocked before, INT after): ")
broken(handles-sigint DEFINE HANDLES_SIGINT EXIT 1 LINE "✗ version: PluginVersion() changed the action of SIGINT (default before, a handler at 0x")
broken(sets-exception-filter DEFINE SETS_EXCEPTION_FILTER ONLY windows EXIT 1 LINE "✗ version: PluginVersion() replaced the unhandled-exception filter (")
# Sound: changed inside the call and put back before it returns.
broken(restores-world DEFINE RESTORES_WORLD EXIT 0 LINE "✓ version: PluginRequire 1, PluginVersion 1\n")
# call: the world around a script function, after its result.
vemu_host_case(call_changes_locale ONLY native ARGS call check-fixtures/broken-callback-changes-locale@SUFFIX@ nothing 1
    EXIT 1 STDOUT "no value\n"
    STDERR "vemu-host: nothing changed the C runtime's locale (C before, C.UTF-8 after): put the locale back (setlocale with what it returned for NULL) before returning: the host's conversions and number formats follow it\n")
vemu_host_case(call_changes_locale ONLY windows ARGS call check-fixtures/broken-callback-changes-locale@SUFFIX@ nothing 1
    EXIT 1 STDOUT "no value\n"
    STDERR "vemu-host: nothing changed the C runtime's locale (C before, Japanese_Japan.932 after): put the locale back (setlocale with what it returned for NULL) before returning: the host's conversions and number formats follow it\n")
vemu_host_case(call_keeps_variable ARGS call check-fixtures/broken-callback-keeps-variable@SUFFIX@ nothing 1
    EXIT 0 STDOUT "no value\n"
    STDERR "vemu-host: warning: nothing set the environment variable VEMU_FIXTURE_KEPT (unset before, 1 after): put it back before returning unless the host is meant to keep it: the host and every process that it starts see it from now on\n")
vemu_host_case(check_keeps_variable_strict ARGS check --strict check-fixtures/broken-keeps-variable@SUFFIX@ version EXIT 1
    STDOUT_STARTS "! version: PluginVersion() set the environment variable VEMU_FIXTURE_KEPT (unset before, 1 after): ")

# memory that is not the plugin's
# The caller's frame above the arguments (natively above the return
# address): 4 bytes written at +12; writing its own arguments is sound.
broken(writes-caller-frame DEFINE WRITES_CALLER_FRAME ONLY windows EXIT 1 LINE "✗ stack: PluginInfo wrote 4 bytes above its arguments, at +12 of the caller's frame: write only to its own frame and its own arguments: the bytes above them are the caller's locals and saved registers, and a host that finds them changed goes wrong far from the call\n")
broken(writes-caller-frame DEFINE WRITES_CALLER_FRAME ONLY native EXIT 1 LINE "✗ PluginInfo: PluginInfo(null, 0) wrote 4 bytes above its return address, at +12 of the caller's frame: write only to its own frame and its own arguments: the bytes above them are the caller's locals and saved registers, and a host that finds them changed goes wrong far from the call\n")
broken(writes-own-arguments DEFINE WRITES_OWN_ARGUMENTS EXIT 0 LINE "✓ PluginInfo: ")
# The engine's code patched by PluginInfo: named and put back; undone
# before it returns, sound.
broken(patches-engine DEFINE PATCHES_ENGINE ONLY windows EXIT 1 LINE "✗ stack: PluginInfo(null, 0) changed 1 byte of the host's code, the first at vemu_var_new+0x0 (dvemu.dll): patch none of the host's or the engine's code: every later call into it runs what the plugin wrote instead\n")
broken(patches-engine DEFINE PATCHES_ENGINE ONLY native EXIT 1 LINE "✗ PluginInfo: PluginInfo(null, 0) changed 1 byte of the host's code, the first at vemu_var_new+0x0 (libdvemu.so): patch none of the host's or the engine's code: every later call into it runs what the plugin wrote instead\n")
broken(patches-engine-and-restores DEFINE PATCHES_ENGINE_AND_RESTORES EXIT 0 LINE "✓ PluginInfo: ")
# The heap after each call: a write past a block, a block freed twice
# (glibc ends the process at once; Wine's heap takes it); blocks of its own,
# sound.
broken(heap-overrun DEFINE HEAP_OVERRUN UNSANITIZED ONLY native EXIT 1 LINE "✗ PluginInfo: the heap is damaged after PluginInfo(null, 0): the header of the C library's block at +0x")
broken(heap-overrun DEFINE HEAP_OVERRUN ONLY windows EXIT 1 LINE "✗ stack: the heap is damaged after PluginInfo(null, 0): _heapchk finds the C runtime's heap damaged (-4): write only within the blocks that it allocates, and free each block once: a damaged heap ends the host at a later allocation, far from the plugin (under Wine a double free may go unseen, not under Windows)\n")
broken(double-free DEFINE DOUBLE_FREE UNSANITIZED ONLY native EXIT 1 LINE "✗ PluginInfo: the heap is damaged in PluginInfo(null, 0): glibc's malloc ended the process: free(): double free detected in tcache 2: write only within the blocks that it allocates, and free each block once: a damaged heap ends the host at a later allocation, far from the plugin\n")
# Under AddressSanitizer its own report names them.
broken(heap-overrun DEFINE HEAP_OVERRUN SANITIZED EXIT 1 LINE "✗ PluginInfo: AddressSanitizer: heap-buffer-overflow on address")
broken(double-free DEFINE DOUBLE_FREE SANITIZED EXIT 1 LINE "✗ PluginInfo: AddressSanitizer: attempting double-free")
broken(heap-own-blocks DEFINE HEAP_OWN_BLOCKS EXIT 0 LINE "✓ PluginInfo: ")
# Stack use past the 1 MiB of a host's main thread: a warning; 8 KiB, sound.
# Under AddressSanitizer (detect_stack_use_after_return) locals lie apart.
broken(uses-much-stack DEFINE USES_MUCH_STACK UNSANITIZED ONLY windows EXIT 0 LINE "! stack: PluginInfo(null, 0) used more than 1 MiB of stack, what a host's main thread commonly has: ")
broken(uses-much-stack DEFINE USES_MUCH_STACK UNSANITIZED ONLY native EXIT 0 LINE "! PluginInfo: PluginInfo(null, 0) used more than 1 MiB of stack, what a host's main thread commonly has: ")
broken(uses-little-stack DEFINE USES_LITTLE_STACK EXIT 0 LINE "✓ PluginInfo: ")
# Messages that name what they are about. A check of the other platform
# alone, named in a list of checks shared by both, is not checked here.
vemu_host_case(check_other_platform_row ONLY native ARGS check @PLUGIN@ stack version EXIT 0
    STDOUT "✓ version: PluginRequire 1, PluginVersion 1\n- stack: not checked: only on Windows (stdcall)\n")
broken(unchecked-japanese-name DEFINE UNCHECKED_JAPANESE_NAME EXIT 1 LINE "✗ registration: function '反転' was added under tag 7 without vemu_check_tag(7, 0) just before it: ")
broken(unchecked-unreadable-name DEFINE UNCHECKED_UNREADABLE_NAME EXIT 1 LINE "✗ registration: function 1 (its name is not CP932) was added under tag 7 without vemu_check_tag(7, 0) just before it: ")
# A DLL that is nowhere, named: one that the plugin imports, and one that a
# DLL beside it imports, by check and by call.
broken(needs-missing-dll DEFINE NEEDS_MISSING_DLL ONLY windows EXIT 1 LINE "✗ loads: cannot load check-fixtures/broken-needs-missing-dll.dll: Module not found (error 126): gone.dll, which it imports, is not found beside it or where the system looks for DLLs: ")
broken(needs-dll-that-needs-missing DEFINE NEEDS_DLL_THAT_NEEDS_MISSING ONLY windows EXIT 1 LINE "(error 126): gone.dll, which needs-gone.dll imports, is not found beside it or where the system looks for DLLs: ")
vemu_host_case(call_needs_dll_that_needs_missing ONLY windows ARGS call check-fixtures/broken-needs-dll-that-needs-missing.dll nothing EXIT 2
    STDERR_HAS " (error 126): gone.dll, which needs-gone.dll imports, is not found beside it or where the system looks for DLLs\n")

# engine_contract: what an engine function refuses of what a plugin hands
# it, named with the function and the rule through call; check, which
# calls no script function, passes each. A function without arguments and
# a pattern that does not say how many it takes are sound.
foreach(fixture length-by-null length-by-one-byte unreadable-text keeps-argument pattern-unsaid)
    string(TOUPPER ${fixture} definition)
    string(REPLACE "-" "_" definition ${definition})
    broken(${fixture} DEFINE ${definition} EXIT 0 LINE "✓ registration: each tag checked before its function is added")
endforeach()
broken(empty-pattern DEFINE EMPTY_PATTERN EXIT 0 LINE "✓ registration: each tag checked before its function is added: 1 function (seven)\n")
vemu_host_case(call_length_by_null ARGS call check-fixtures/broken-length-by-null@SUFFIX@ length text:abc EXIT 1
    STDERR "vemu-host: length broke the engine's contract: vemu_var2str: the buffer cannot hold maximum + 1 bytes (null)\n")
vemu_host_case(call_length_by_one_byte ARGS call check-fixtures/broken-length-by-one-byte@SUFFIX@ length text:abc EXIT 0
    STDOUT "integer 3\n")
vemu_host_case(call_unreadable_text_refused ARGS call check-fixtures/broken-unreadable-text@SUFFIX@ unreadable 1 EXIT 1
    STDERR "vemu-host: unreadable broke the engine's contract: vemu_str2var: the text cannot be read up to its zero\n")
vemu_host_case(call_no_arguments ARGS call check-fixtures/broken-empty-pattern@SUFFIX@ seven EXIT 0 STDOUT "integer 7\n")
vemu_host_case(call_no_arguments_given_one ARGS call check-fixtures/broken-empty-pattern@SUFFIX@ seven 1 EXIT 2
    STDERR "vemu-host: seven () takes 0 arguments, got 1\n")
vemu_host_case(call_pattern_unsaid ARGS call check-fixtures/broken-pattern-unsaid@SUFFIX@ second 1 2 EXIT 2
    STDERR "vemu-host: second (A|AB) does not say how many arguments it takes: give --args N\n")
vemu_host_case(call_args_given ARGS call --args 2 check-fixtures/broken-pattern-unsaid@SUFFIX@ second 1 2 EXIT 0
    STDOUT "integer 2\n")
vemu_host_case(call_args_bad ARGS call --args x check-fixtures/broken-pattern-unsaid@SUFFIX@ second EXIT 2
    STDERR "vemu-host: --args x: give a number of arguments from 0 to 255\n")
vemu_host_case(list_args_refused ARGS list --args 2 check-fixtures/broken-pattern-unsaid@SUFFIX@ EXIT 2
    STDERR "vemu-host: --args does not apply to list\n")
broken(unreadable-name DEFINE UNREADABLE_NAME EXIT 1 LINE "✗ registration: ImportVemuFunction() broke the engine's contract: vemu_addFunction: the text cannot be read up to its zero: hand each engine function only what it accepts: dvemu_engine.h says, for each one, what it refuses\n")
# call and test on script functions of each result and ending
# (fixtures/script_functions.cpp, script_functions.tests).
set(script_functions check-fixtures/broken-script-functions@SUFFIX@)
vemu_host_case(call_times_out ARGS --timeout 1 call ${script_functions} hang 0 EXIT 1
    STDERR "vemu-host: hang did not return within 1 s: let every export and script function return: no endless loop, no wait for input or a lock (--timeout SECONDS sets the limit)\n")
vemu_host_case(call_ends_the_child ARGS call ${script_functions} leave 0 EXIT 1
    STDERR "vemu-host: leave failed: the plugin ended the process with exit status 3\n")
vemu_host_case(call_in_process ARGS --in-process call ${script_functions} add 40 2 EXIT 0 STDOUT "integer 42\n")
vemu_host_case(call_plugin_error ARGS call ${script_functions} refuse 0 EXIT 1
    STDERR "vemu-host: refuse failed: plugin error: no\n")
vemu_host_case(call_changes_directory ONLY native ARGS call ${script_functions} wander 0 EXIT 1 STDOUT "no value\n"
    STDERR "vemu-host: wander changed the current directory (@CWD@ before, / after): put the current directory back before returning, or open files by full paths: the host's relative paths now name other files\n")
set(script_function_lines "✓ answers 42\n✓ adds\n✓ greets\n✓ gives bytes\n✓ gives nothing\n✓ refuses\n✗ expects the wrong sum: expected integer 42, got integer 41\n✓ crashes as expected\n")
set(script_function_ends "✗ hangs: expected no value, got hang did not return within 1 s\n✗ leaves the process: expected integer 0, got the plugin ended the process with exit status 3 in leave\n")
# The crash's line: its fault's words, then where it happened.
vemu_host_case(test_cases UNSANITIZED ONLY native ARGS test ${script_functions} check-fixtures/script_functions.tests EXIT 1
    STDOUT_STARTS "${script_function_lines}✗ crashes unexpectedly: expected integer 1, got access violation (SIGSEGV) writing 0x0000000000000000 at broken-script-functions.so+0x"
    STDOUT_MATCHES " \\(crash\\+0x[0-9a-f]+[^)\n]*\\)\n${script_function_ends}✗ wanders off: expected no value, got wander changed the current directory \\([^\n]* before, / after\\): put the current directory back before returning, or open files by full paths: the host's relative paths now name other files\n✓ fails its engine call\n✓ answers after all\n9 passed, 5 failed\n$")
vemu_host_case(test_cases ONLY windows ARGS test ${script_functions} check-fixtures/script_functions.tests EXIT 1
    STDOUT_STARTS "${script_function_lines}✗ crashes unexpectedly: expected integer 1, got access violation (exception 0xc0000005) writing 0x00000000 at broken-script-functions.dll+0x"
    STDOUT_MATCHES " \\([^)\n]*crash[^)\n]*\\+0x[0-9a-f]+[^)\n]*\\)\n${script_function_ends}✗ wanders off: expected no value, got wander changed the current directory \\([^\n]* before, C:\\\\ after\\): put the current directory back before returning, or open files by full paths: the host's relative paths now name other files\n✓ fails its engine call\n✓ answers after all\n9 passed, 5 failed\n$")
# A sanitizer's report takes the crash's place: the rest goes on all the same.
vemu_host_case(test_cases SANITIZED ARGS test ${script_functions} check-fixtures/script_functions.tests EXIT 1
    STDOUT_HAS "${script_function_ends}" ANY_STDERR)
vemu_host_case(test_junit ARGS test --junit check-fixtures/script_functions.xml ${script_functions}
    check-fixtures/script_functions.tests EXIT 1 STDOUT_HAS "9 passed, 5 failed\n"
    JUNIT check-fixtures/script_functions.xml JUNIT_TOTALS "14 5")
vemu_host_case(test_chosen_cases ARGS test --case adds --case hangs --timeout 0.5 ${script_functions}
    check-fixtures/script_functions.tests EXIT 1
    STDOUT "✓ adds\n✗ hangs: expected no value, got hang did not return within 1 s\n1 passed, 1 failed\n")
vemu_host_case(test_passing_case ARGS test --case greets ${script_functions} check-fixtures/script_functions.tests
    EXIT 0 STDOUT "✓ greets\n1 passed, 0 failed\n")
vemu_host_case(test_in_process ARGS test --in-process --case refuses --case "expects the wrong sum" ${script_functions}
    check-fixtures/script_functions.tests EXIT 1
    STDOUT "✓ refuses\n✗ expects the wrong sum: expected integer 42, got integer 41\n1 passed, 1 failed\n")
vemu_host_case(test_list ARGS test --list check-fixtures/script_functions.tests EXIT 0
    STDOUT_STARTS "answers 42\nadds\ngreets\n")
vemu_host_case(test_unknown_case ARGS test --case nope ${script_functions} check-fixtures/script_functions.tests EXIT 2
    STDERR "vemu-host: unknown case 'nope' (vemu-host test --list names them)\n")
vemu_host_case(test_malformed ARGS test ${script_functions} check-fixtures/malformed.tests EXIT 2
    STDERR "vemu-host: check-fixtures/malformed.tests:2: case 'answers' has no expect line\n")
vemu_host_case(test_unreadable ARGS test ${script_functions} check-fixtures/no-such.tests EXIT 2
    STDERR "vemu-host: cannot read check-fixtures/no-such.tests: no such file\n")
vemu_host_case(test_without_file ARGS test ${script_functions} EXIT 2
    STDERR "vemu-host: usage: vemu-host test PLUGIN FILE...\n")
vemu_host_case(test_unknown_fail_function ARGS test ${script_functions} check-fixtures/unknown-fail.tests EXIT 2
    STDERR "vemu-host: check-fixtures/unknown-fail.tests:2: fail: unknown engine function 'vemu_nothing'\n")
# What ends the child before the first call: the load, the registration.
vemu_host_case(call_load_faults ONLY native UNSANITIZED ARGS call check-fixtures/broken-startup-faults@SUFFIX@ answer 0
    EXIT 1 STDERR "vemu-host: access violation (SIGSEGV) in loading the plugin\n")
vemu_host_case(test_registration_hangs ARGS --timeout 1 test check-fixtures/broken-import-loops@SUFFIX@
    check-fixtures/script_functions.tests EXIT 1
    STDERR "vemu-host: ImportVemuFunction() did not return within 1 s: let every export and script function return: no endless loop, no wait for input or a lock (--timeout SECONDS sets the limit)\n")
# A pattern that does not say how many arguments: the case's call does.
vemu_host_case(test_pattern_unsaid ARGS test check-fixtures/broken-pattern-unsaid@SUFFIX@
    check-fixtures/pattern-unsaid.tests EXIT 0 STDOUT "✓ second of two\n1 passed, 0 failed\n")

# check with several plugins and --junit (check_plugins_test.py runs the
# rest): a file that cannot be written fails after the results.
vemu_host_case(check_junit_unwritable ARGS check --junit no-such-folder/check.xml @PLUGIN@ registration EXIT 1
    STDOUT_STARTS "✓ registration: " STDERR_STARTS "vemu-host: cannot write no-such-folder/check.xml")
vemu_host_case(check_junit_without_file ARGS check --junit EXIT 2 STDERR "vemu-host: --junit needs FILE\n")
vemu_host_case(check_junit_of_another_command ARGS --junit x.xml info @PLUGIN@ EXIT 2
    STDERR "vemu-host: --junit does not apply to info\n")
# the library's clean-up code
broken(engine-in-cleanup DEFINE ENGINE_IN_CLEANUP EXIT 1 LINE "✗ unloads: vemu_var_new from the library's clean-up code: ")
# Windows' exit path after the unload, run by the child's own exit: an
# exit handler in the host's C runtime, a fiber-local storage callback;
# freed at the unload, sound.
broken(host-atexit-left DEFINE HOST_ATEXIT_LEFT ONLY windows EXIT 1 LINE "✗ unloads: as the process exited, an exit handler of the C runtime's (atexit, _onexit) ran into the unloaded plugin's code, at its offset 0x")
broken(fls-callback-left DEFINE FLS_CALLBACK_LEFT ONLY windows EXIT 1 LINE "✗ unloads: as the process ended, a fiber-local storage callback or DllMain on DLL_PROCESS_DETACH ran into the unloaded plugin's code, at its offset 0x")
broken(fls-callback-freed DEFINE FLS_CALLBACK_FREED ONLY windows EXIT 0 LINE "✓ unloads: ")
# where a fault is (fault_places.cpp): the module and offset, the nearest
# symbol (the symbol table's, or the registered script function's), and the
# source line where the file has debug information (place-debug, built with
# -g; place-stripped, with -s, has neither).
broken(place-debug DEFINE PLACE_NULL_WRITE UNSANITIZED ONLY native EXIT 1 MATCHES "✗ PluginInfo: PluginInfo\\(null, 0\\) failed: access violation \\(SIGSEGV\\) writing 0x0+ at broken-place-debug.so\\+0x[0-9a-f]+ \\(WritesNull\\(char\\*, int\\)[^)]*\\+0x[0-9a-f]+, fault_places.cpp:12\\): let no fault")
broken(place-debug DEFINE PLACE_NULL_WRITE ONLY windows EXIT 1 MATCHES "✗ PluginInfo: PluginInfo\\(null, 0\\) failed: access violation \\(exception 0xc0000005\\) writing 0x00000000 at broken-place-debug.dll\\+0x[0-9a-f]+ \\(WritesNull\\(char\\*, int\\)[^)]*\\+0x[0-9a-f]+, fault_places.cpp:12\\): let no fault")
# Debug information that the reader cannot read (compressed): the command
# that reads it instead.
broken(place-compressed DEFINE PLACE_NULL_WRITE UNSANITIZED ONLY native EXIT 1 MATCHES "✗ PluginInfo: PluginInfo\\(null, 0\\) failed: access violation \\(SIGSEGV\\) writing 0x0+ at broken-place-compressed.so\\+0x[0-9a-f]+ \\(WritesNull\\(char\\*, int\\)[^)]*\\+0x[0-9a-f]+\\); its line: `addr2line -e check-fixtures/broken-place-compressed.so -f -C 0x[0-9a-f]+`: let no fault")
# Under the sanitizers their report: UBSan's names the null store's line;
# AddressSanitizer's, the first frame in the plugin.
broken(place-debug DEFINE PLACE_NULL_WRITE SANITIZED ONLY native EXIT 1 LINE "✗ PluginInfo: UndefinedBehaviorSanitizer: store to null pointer of type 'int' (fault_places.cpp:12:")
broken(version-faults DEFINE VERSION_FAULTS SANITIZED ONLY native EXIT 1 MATCHES "✗ version: AddressSanitizer: SEGV on unknown address 0x0+10 [^\n]*, first in the plugin: PluginVersion [^\n]* in PluginVersion\\(\\): mend what the sanitizer found")
broken(place-stripped DEFINE PLACE_NULL_WRITE UNSANITIZED ONLY native EXIT 1 MATCHES "✗ PluginInfo: PluginInfo\\(null, 0\\) failed: access violation \\(SIGSEGV\\) writing 0x0+ at broken-place-stripped.so\\+0x[0-9a-f]+: let no fault")
broken(place-stripped DEFINE PLACE_NULL_WRITE ONLY windows EXIT 1 MATCHES "✗ PluginInfo: PluginInfo\\(null, 0\\) failed: access violation \\(exception 0xc0000005\\) writing 0x00000000 at broken-place-stripped.dll\\+0x[0-9a-f]+: let no fault")
# call: a stripped plugin's script function named by its registration.
vemu_host_case(call_place_stripped UNSANITIZED ARGS call check-fixtures/broken-place-stripped@SUFFIX@ writes_null 0 EXIT 1
    STDERR_MATCHES "^vemu-host: writes_null failed: access violation \\([^)]+\\) writing 0x0+ at broken-place-stripped@SUFFIX@\\+0x[0-9a-f]+ \\(writes_null\\+0x[0-9a-f]+\\)\n$")
# A fault inside the engine, during the plugin's call of vemu_str2var: its
# check of the text blinded by the plugin (natively, seccomp), the fault is
# named as the plugin's broken contract, with the plugin's call.
broken(place-in-engine DEFINE PLACE_IN_ENGINE ONLY native EXIT 0 LINE "✓ PluginInfo: ")
vemu_host_case(call_place_in_engine ONLY native UNSANITIZED ARGS call check-fixtures/broken-place-in-engine@SUFFIX@ stores_unreadable 0 EXIT 1
    STDERR_MATCHES "^vemu-host: stores_unreadable failed: the plugin's call of vemu_str2var faulted inside the engine: the plugin broke its contract \\(access violation \\(SIGSEGV\\) reading 0x0+10 at libdvemu.so\\+0x[0-9a-f]+ \\([^\n]*\\), called from broken-place-in-engine.so\\+0x[0-9a-f]+ \\(stores_unreadable\\+0x[0-9a-f]+, fault_places.cpp:[0-9]+\\)\\)\n$")
