#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dvemu_control.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h> /* after windows.h, whose types it uses */

/* main's arguments are in the ANSI code page, which cannot hold every path:
 * the wide command line, as UTF-8, is what dvemu_load_plugin takes. */
static char **utf8_arguments(int *argc, char **argv)
{
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), argc);
    char **utf8 = wide != NULL ? calloc((size_t)*argc + 1, sizeof *utf8) : NULL;
    if (utf8 == NULL) {
        fprintf(stderr, "the command line cannot be read\n");
        exit(2);
    }
    for (int i = 0; i < *argc; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
        utf8[i] = size > 0 ? malloc((size_t)size) : NULL;
        if (utf8[i] == NULL || WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8[i], size, NULL, NULL) != size) {
            fprintf(stderr, "argument %d has no UTF-8 form\n", i);
            exit(2);
        }
    }
    LocalFree(wide);
    (void)argv;
    return utf8;
}
#else
/* The arguments are the bytes given, UTF-8 in a UTF-8 locale. */
static char **utf8_arguments(int *argc, char **argv)
{
    (void)argc;
    return argv;
}
#endif

/* How much of a text of that length a buffer of that capacity holds: the
 * dvemu_* functions return the full length, whatever they copied. */
static int shown(int32_t length, size_t capacity)
{
    return length < 0 ? 0 : (size_t)length > capacity ? (int)capacity : (int)length;
}

/* Prints a CP932 text as UTF-8, whole: a cut one may end inside a
 * character and not convert. */
static void print_cp932(const char *what, const char *text, int32_t length)
{
    int32_t size = dvemu_cp932_to_utf8(text, length, NULL, 0);
    char *utf8 = size > 0 ? malloc((size_t)size) : NULL;
    if (utf8 != NULL) dvemu_cp932_to_utf8(text, length, utf8, size);
    printf("%s: %.*s\n", what, utf8 != NULL ? (int)size : 0, utf8 != NULL ? utf8 : "");
    free(utf8);
}

/* Prints the thread's message, CP932 as every message is. */
static void print_message(const char *what)
{
    int32_t length = dvemu_outcome_message(NULL, 0);
    char *message = length > 0 ? malloc((size_t)length) : NULL;
    if (message != NULL) dvemu_outcome_message(message, length);
    print_cp932(what, message != NULL ? message : "", message != NULL ? length : 0);
    free(message);
}

int main(int argc, char **argv)
{
    argv = utf8_arguments(&argc, argv);
    if (argc != 2) return 2;
    dvemu_plugin plugin = dvemu_load_plugin(argv[1]);
    if (plugin == NULL) {
        print_message("no plugin");
        return 1;
    }
    printf("requires %d, version %d\n", dvemu_plugin_require(plugin)(), dvemu_plugin_version(plugin)());

    /* PluginInfo writes a zero after at most capacity bytes, so its capacity
     * is one less than the buffer; a dvemu_* function's is the buffer's size. */
    char info[64];
    int32_t info_length = dvemu_plugin_info(plugin)(info, sizeof info - 1);
    print_cp932("info", info, shown(info_length, sizeof info - 1));

    dvemu_outcome outcome = {.size = sizeof outcome};
    dvemu_call_procedure(dvemu_plugin_import(plugin), &outcome);
    printf("imported: kind %d, %d functions\n", outcome.kind, dvemu_function_count());

    /* What the plugin reads must lie below 4 GiB. */
    char *memory = dvemu_map_guarded(6);
    if (memory == NULL) {
        print_message("no memory");
        return 1;
    }
    memcpy(memory, "hello", 6);
    char name[64], mode[16];
    int32_t name_length =
        dvemu_utf8_to_cp932("ポインタデータ取得", (int32_t)strlen("ポインタデータ取得"), name, sizeof name);
    int32_t mode_length = dvemu_utf8_to_cp932("文字列", (int32_t)strlen("文字列"), mode, sizeof mode);
    dvemu_value arguments[2] = {dvemu_make_integer((int32_t)(uintptr_t)memory), dvemu_make_text(mode, mode_length)};
    dvemu_function data = dvemu_function_callback(dvemu_find_function(name, name_length));
    dvemu_value result = dvemu_call_function(data, dvemu_make_args(arguments, 2), &outcome);
    char bytes[16];
    int32_t length = dvemu_bytes_of(result, bytes, sizeof bytes);
    printf("called: kind %d, \"%.*s\"\n", outcome.kind, shown(length, sizeof bytes), bytes);

    dvemu_reset();
    dvemu_refuse_tag(0, DVEMU_RAISE);
    dvemu_call_procedure(dvemu_plugin_import(plugin), &outcome);
    printf("refused: kind %d\n", outcome.kind);
    print_message("message");
    for (int32_t i = 0; i < dvemu_call_count(); ++i) {
        char line[256];
        int32_t n = dvemu_call_line(i, line, sizeof line);
        printf("  %.*s\n", shown(n, sizeof line), line);
    }

    dvemu_unmap_guarded(memory, 6);
    return dvemu_unload_plugin(plugin) == 0 ? 0 : 1;
}
