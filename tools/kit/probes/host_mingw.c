/* A host written from the Windows kit's headers and libdvemu.a alone, built
 * with MinGW GCC: it loads the release's vemupointer.dll through the control
 * API and calls both of its functions on a guarded block holding "hello".
 *   kit-host.exe PLUGIN
 * Prints the import's outcome and each result's bytes; exit status 0 when
 * every call returned and the plugin unloaded. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dvemu_control.h"

/* Calls NAME (UTF-8) with an address and MODE, or with the address and a
 * size when MODE is null; prints what comes back as bytes in hex. */
static int call(const char *name, uint32_t address, const char *mode, int32_t size)
{
    char cp932[64];
    int32_t length = dvemu_utf8_to_cp932(name, (int32_t)strlen(name), cp932, sizeof cp932);
    dvemu_function function = dvemu_function_callback(dvemu_find_function(cp932, length));
    dvemu_value arguments[2] = {dvemu_make_integer((int32_t)address), dvemu_make_integer(size)};
    if (mode != NULL) {
        length = dvemu_utf8_to_cp932(mode, (int32_t)strlen(mode), cp932, sizeof cp932);
        arguments[1] = dvemu_make_text(cp932, length);
    }
    dvemu_outcome outcome = {sizeof outcome};
    dvemu_value result = dvemu_call_function(function, dvemu_make_args(arguments, 2), &outcome);
    char bytes[64];
    length = dvemu_bytes_of(result, bytes, sizeof bytes);
    printf("kind %d type %d:", outcome.kind, dvemu_type_of(result));
    for (int32_t i = 0; i < length && i < (int32_t)sizeof bytes; ++i)
        printf(" %02x", (unsigned char)bytes[i]);
    printf("\n");
    return outcome.kind == DVEMU_RETURNED ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) return 2;
    dvemu_plugin plugin = dvemu_load_plugin(argv[1]);
    if (plugin == NULL) return 3;
    dvemu_outcome outcome = {sizeof outcome};
    dvemu_call_procedure(dvemu_plugin_import(plugin), &outcome);
    printf("imported: kind %d, %d functions\n", outcome.kind, dvemu_function_count());
    char *memory = dvemu_map_guarded(6);
    memcpy(memory, "hello", 6);
    int failed = call("ポインタデータ取得", (uint32_t)(uintptr_t)memory, "文字列", 0);
    failed |= call("ポインタバイナリ取得", (uint32_t)(uintptr_t)memory, NULL, 3);
    dvemu_unmap_guarded(memory, 6);
    return failed | dvemu_unload_plugin(plugin);
}
