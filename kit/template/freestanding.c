/* For a plugin built without any C runtime (clang-cl or clang for the MSVC
 * target with lld-link /nodefaultlib): the compiler calls memcpy and
 * memset on its own for struct copies and zero-filled arrays, whatever
 * -fno-builtin says, so the plugin carries its own. Compile this file
 * freestanding (-ffreestanding, for clang-cl /clang:-ffreestanding), which
 * keeps the compiler from turning these loops back into calls to
 * themselves. Leave it out of a build that links a C runtime. */
#include <stddef.h>

void *memcpy(void *target, const void *source, size_t count)
{
    unsigned char *to = (unsigned char *)target;
    const unsigned char *from = (const unsigned char *)source;
    while (count-- > 0)
        *to++ = *from++;
    return target;
}

void *memset(void *target, int byte, size_t count)
{
    unsigned char *to = (unsigned char *)target;
    while (count-- > 0)
        *to++ = (unsigned char)byte;
    return target;
}
