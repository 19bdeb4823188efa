/* A native host, built from the Linux kit by the command its readme shows:
 * it loads the template's build and calls 足す with 2 and 40.
 * Prints "kind KIND: SUM"; exit status 3 when the plugin does not load. */
#include <stdio.h>
#include <string.h>

#include "dvemu_control.h"

int main(void)
{
    dvemu_plugin plugin = dvemu_load_plugin("template/build/plugin.so");
    if (plugin == NULL) return 3;
    dvemu_outcome outcome = {sizeof outcome};
    dvemu_call_procedure(dvemu_plugin_import(plugin), &outcome);
    char name[16];
    int32_t length = dvemu_utf8_to_cp932("足す", (int32_t)strlen("足す"), name, sizeof name);
    dvemu_value arguments[2] = {dvemu_make_integer(2), dvemu_make_integer(40)};
    dvemu_value sum = dvemu_call_function(dvemu_function_callback(dvemu_find_function(name, length)),
                                          dvemu_make_args(arguments, 2), &outcome);
    printf("kind %d: %d\n", outcome.kind, dvemu_integer_of(sum));
    return dvemu_unload_plugin(plugin);
}
