/* Cで失敗: the plugin's error raised from C, through the same helper as
 * the C++ functions use. */
#include "dvemu_engine.h"
#include "vemu_plugin_error.h"

/* Cからのエラー */
static const char c_error[] = "\x43\x82\xA9\x82\xE7\x82\xCC\x83\x47\x83\x89\x81\x5B";

HostValue VEMU_CALL fail_in_c(HostArgs args)
{
    (void)args;
    vemu_raise_plugin_error(c_error, sizeof c_error - 1);
}
