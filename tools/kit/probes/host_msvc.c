/* The same host through dvemu.lib: built with clang for the MSVC target and
 * linked by lld-link freestanding, with no C library to print with, so its
 * exit status names the step that went wrong (0 when none did). It loads
 * bin/vemupointer.dll from the kit's folder. */
#include <stdint.h>

#include "dvemu_control.h"

static int32_t length_of(const char *text)
{
    int32_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

/* The callback registered under NAME (UTF-8). */
static dvemu_function function(const char *name)
{
    char cp932[64];
    int32_t length = dvemu_utf8_to_cp932(name, length_of(name), cp932, sizeof cp932);
    return dvemu_function_callback(dvemu_find_function(cp932, length));
}

/* 0 when VALUE's bytes are EXPECTED. */
static int differs(dvemu_value value, const char *expected)
{
    char bytes[16];
    int32_t length = dvemu_bytes_of(value, bytes, sizeof bytes);
    if (length != length_of(expected)) return 1;
    for (int32_t i = 0; i < length; ++i)
        if (bytes[i] != expected[i]) return 1;
    return 0;
}

int start(void)
{
    dvemu_plugin plugin = dvemu_load_plugin("bin/vemupointer.dll");
    if (plugin == 0) return 10;
    dvemu_outcome outcome = {sizeof outcome};
    dvemu_call_procedure(dvemu_plugin_import(plugin), &outcome);
    if (outcome.kind != DVEMU_RETURNED || dvemu_function_count() != 2) return 11;
    char *memory = dvemu_map_guarded(6);
    const char hello[] = "hello";
    for (int i = 0; i < 6; ++i)
        memory[i] = hello[i];
    char mode[16];
    int32_t mode_length = dvemu_utf8_to_cp932("文字列", length_of("文字列"), mode, sizeof mode);
    dvemu_value text_arguments[2] = {dvemu_make_integer((int32_t)(uintptr_t)memory),
                                     dvemu_make_text(mode, mode_length)};
    dvemu_value text =
        dvemu_call_function(function("ポインタデータ取得"), dvemu_make_args(text_arguments, 2), &outcome);
    if (outcome.kind != DVEMU_RETURNED || differs(text, "hello")) return 12;
    dvemu_value block_arguments[2] = {dvemu_make_integer((int32_t)(uintptr_t)memory), dvemu_make_integer(3)};
    dvemu_value block =
        dvemu_call_function(function("ポインタバイナリ取得"), dvemu_make_args(block_arguments, 2), &outcome);
    if (outcome.kind != DVEMU_RETURNED || differs(block, "hel")) return 13;
    dvemu_unmap_guarded(memory, 6);
    return dvemu_unload_plugin(plugin) == 0 ? 0 : 14;
}
