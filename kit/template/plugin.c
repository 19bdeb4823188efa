/* A minimal plugin of dvemu: one script function, 足す (AとBを), which
 * returns the sum of two integers. It builds as C or as C++, for 32-bit
 * Windows (a DLL, exports named by plugin.def) and natively (a .so whose
 * exports keep their plain names by C linkage).
 *
 * Every text that crosses to the engine is CP932 bytes, written here as
 * escaped byte literals so that the source stays ASCII whatever editor
 * opens it. It calls no C library function, so it also builds freestanding
 * (no runtime library at all). */
#include <stdint.h>

#include "dvemu_engine.h"
#include "vemu_plugin.h"

/* 足す */
#define ADD_NAME "\x91\xAB\x82\xB7"
/* AとBを: the arguments' form in a script */
#define ADD_PATTERN "\x41\x82\xC6\x42\x82\xF0"
/* 二つの整数の和を返すテンプレートのプラグイン */
static const char description[] =
    "\x93\xF1\x82\xC2\x82\xCC\x90\xAE\x90\x94\x82\xCC\x98\x61\x82\xF0\x95\xD4\x82\xB7"
    "\x83\x65\x83\x93\x83\x76\x83\x8C\x81\x5B\x83\x67\x82\xCC\x83\x76\x83\x89\x83\x4F\x83\x43\x83\x93";

#ifdef __cplusplus
extern "C" {
#endif

/* 足す: A + B, wrapping around as the engine's 32-bit integers do. */
static HostValue VEMU_CALL add(HostArgs args)
{
    uint32_t a = (uint32_t)vemu_var2int(vemu_getFuncArg(args, 0));
    uint32_t b = (uint32_t)vemu_var2int(vemu_getFuncArg(args, 1));
    HostValue result = vemu_var_new(0);
    vemu_int2var((int32_t)(a + b), result);
    return result;
}

/* One row per script function. Each tag is checked before its function is
 * added: an engine that refuses the tag raises from vemu_check_tag, and
 * that error leaves ImportVemuFunction as it is. */
static const struct {
    const char *name;
    const char *pattern;
    HostFunction callback;
    int32_t tag;
} functions[] = {
    {ADD_NAME, ADD_PATTERN, add, 0},
};

int32_t VEMU_CALL PluginRequire(void)
{
    return 1;
}

int32_t VEMU_CALL PluginVersion(void)
{
    return 1;
}

/* At most capacity bytes of the description and a zero after them: the
 * buffer holds capacity + 1 bytes. The full length whatever the capacity. */
int32_t VEMU_CALL PluginInfo(char *buffer, int32_t capacity)
{
    int32_t length = (int32_t)sizeof description - 1;
    if (buffer != 0 && capacity > 0) {
        int32_t count = capacity < length ? capacity : length;
        for (int32_t i = 0; i < count; ++i)
            buffer[i] = description[i];
        buffer[count] = 0;
    }
    return length;
}

void VEMU_CALL ImportVemuFunction(void)
{
    for (uint32_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        vemu_check_tag(functions[i].tag, 0);
        vemu_addFunction(functions[i].name, functions[i].pattern, functions[i].callback, functions[i].tag);
    }
}

#ifdef __cplusplus
}
#endif
