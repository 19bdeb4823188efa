/*
 * Two script-function callbacks, their registration and a text reader, each a bare sequence of
 * engine calls. The callbacks fetch their arguments by index, turn the integer into an address,
 * and return a new engine value holding the bytes or integer found there. An unmatched mode
 * returns null with no value made. Everything passes through arguments and engine handles; no
 * state is kept here between calls.
 */
#include "baseline.h"

#include <stdlib.h>
#include <string.h>

#include "dvemu_import.h"

// The memory that a script's integer names, as the plugin reads it.
static const unsigned char *IntToAddress(int32_t integer)
{
    // Going through uint32_t zero-extends: -2147483648 becomes 0x80000000 in a 64-bit build, where
    // direct widening would set the upper 32 bits too.
    return reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(static_cast<uint32_t>(integer)));
}

// Keeps the compiler from dropping a read whose result nothing uses.
static inline void KeepRead(const void *p)
{
    __asm__ volatile("" : : "r"(p) : "memory");
}

HostValue VEMU_CALL BaselineData(HostArgs args)
{
    HostValue address_arg = vemu_getFuncArg(args, 0);
    HostValue mode_arg = vemu_getFuncArg(args, 1);
    const unsigned char *address = IntToAddress(vemu_var2int(address_arg));
    char mode[257];
    int32_t length = mode_arg == nullptr ? 0 : vemu_var2str(mode_arg, mode, 255);
    if (length > 255) {
        // Read in full, as the plugin must, though no longer mode can match.
        char *full = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (full == nullptr) abort();
        vemu_var2str(mode_arg, full, length);
        KeepRead(full);
        free(full);
        return nullptr;
    }
    // Length is tested first, so memcmp never reads the unset buffer that a null mode leaves.
    if (length == 6 && memcmp(mode, kModeText, 6) == 0) {
        HostValue value = vemu_var_new(nullptr);
        // The text ends at the first zero byte; a null address counts as empty and is never read.
        size_t size = address == nullptr ? 0 : strlen(reinterpret_cast<const char *>(address));
        if (size == 0)
            vemu_str2var("", value);
        else
            vemu_bin2var(address, static_cast<int32_t>(size), value);
        return value;
    }
    if (length == 4 && memcmp(mode, kModeInteger, 4) == 0) {
        int32_t integer;
        memcpy(&integer, address, 4);  // both builds are little-endian
        HostValue value = vemu_var_new(nullptr);
        vemu_int2var(integer, value);
        return value;
    }
    return nullptr;
}

HostValue VEMU_CALL BaselineBinary(HostArgs args)
{
    HostValue address_arg = vemu_getFuncArg(args, 0);
    HostValue size_arg = vemu_getFuncArg(args, 1);
    const unsigned char *address = IntToAddress(vemu_var2int(address_arg));
    int32_t size = vemu_var2int(size_arg);
    HostValue value = vemu_var_new(nullptr);
    vemu_bin2var(address, size, value);
    return value;
}

void VEMU_CALL BaselineImport()
{
    // Each registration has its own tag check; merging them would make the baseline one engine
    // call short.
    vemu_check_tag(0, 0);
    vemu_addFunction(kDataName, words::kPattern, BaselineData, 0);
    vemu_check_tag(0, 0);
    vemu_addFunction(kBinaryName, words::kPattern, BaselineBinary, 0);
}

void BaselineToText(HostValue value)
{
    if (value == nullptr) return;
    char bytes[257];
    char *text = bytes;
    int32_t length = vemu_var2str(value, bytes, 255);
    if (length > 255) {
        // A length of 256 still fits bytes with its terminator, so only the second read is added;
        // 257 takes a 258-byte heap block.
        if (length > 256) text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (text == nullptr) abort();
        vemu_var2str(value, text, length);
    }
    KeepRead(text);
    if (text != bytes) free(text);
}
