// vemupointer: script functions that read process memory at an address that
// the script gives, as a text, a 32-bit integer or a byte block.
#include <string.h>

#include "dll_plugin_helper.h"
#include "dvemu_import.h"
#include "vemupointer.h"

// All texts are CP932 bytes.
static const char kDescription[] =  // ポインターの指すデータを返すプラグイン
    "\x83\x7c\x83\x43\x83\x93\x83\x5e\x81\x5b\x82\xcc\x8e\x77\x82\xb7\x83\x66\x81\x5b"
    "\x83\x5e\x82\xf0\x95\xd4\x82\xb7\x83\x76\x83\x89\x83\x4f\x83\x43\x83\x93";
static const char kModeText[] = "\x95\xb6\x8e\x9a\x97\xf1";  // 文字列
static const char kModeInteger[] = "\x90\xae\x90\x94";       // 整数

// Addresses travel in the engine's 32-bit integers; zero-extension keeps
// the upper half of a 32-bit address space reachable.
static const unsigned char *IntToAddress(int32_t integer)
{
    return reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(static_cast<uint32_t>(integer)));
}

static HostValue VEMU_CALL ReadPointerData(HostArgs args)
{
    HostValue address_arg = vemu_getFuncArg(args, 0);
    HostValue mode_arg = vemu_getFuncArg(args, 1);
    const unsigned char *address = IntToAddress(ValueToInt(address_arg));
    Text mode;
    ValueToText(mode_arg, &mode);
    // A mode on the heap is longer than any that matches. It is released
    // before any further engine call, so nothing of ours is on the heap while
    // the engine works; a short mode needs no release.
    if (TextOnHeap(&mode)) {
        TextRelease(&mode);
        return nullptr;
    }
    if (TextEquals(&mode, kModeText, sizeof kModeText - 1)) {
        // Handed to the engine in place, without a copy of our own.
        const char *text = reinterpret_cast<const char *>(address);
        int32_t length = address == nullptr ? 0 : static_cast<int32_t>(strlen(text));
        return NewTextValue(text, length);
    }
    if (TextEquals(&mode, kModeInteger, sizeof kModeInteger - 1)) {
        // Byte by byte: the address need not be aligned, and the value is
        // little-endian whatever the build.
        uint32_t bits = static_cast<uint32_t>(address[0]) | static_cast<uint32_t>(address[1]) << 8 |
                        static_cast<uint32_t>(address[2]) << 16 | static_cast<uint32_t>(address[3]) << 24;
        return NewIntValue(static_cast<int32_t>(bits));
    }
    return nullptr;
}

static HostValue VEMU_CALL ReadPointerBinary(HostArgs args)
{
    HostValue address_arg = vemu_getFuncArg(args, 0);
    HostValue size_arg = vemu_getFuncArg(args, 1);
    const unsigned char *address = IntToAddress(ValueToInt(address_arg));
    int32_t size = ValueToInt(size_arg);
    HostValue value = NewValue();
    // The engine copies the block itself; size is the script's to get right.
    vemu_bin2var(address, size, value);
    return value;
}

extern const FunctionRow kFunctions[] = {
    {"\x83\x7c\x83\x43\x83\x93\x83\x5e\x83\x66\x81\x5b\x83\x5e\x8e\xe6\x93\xbe",  // ポインタデータ取得
     "P\x82\xf0"
     "A\x82\xc5",  // PをAで
     0, ReadPointerData,
     // 整数をポインタとして扱いデータ内容を返す。Aには「文字列」か「整数」を指定
     "\x90\xae\x90\x94\x82\xf0\x83\x7c\x83\x43\x83\x93\x83\x5e\x82\xc6\x82\xb5\x82\xc4\x88\xb5\x82\xa2"
     "\x83\x66\x81\x5b\x83\x5e\x93\xe0\x97\x65\x82\xf0\x95\xd4\x82\xb7\x81\x42"
     "A\x82\xc9\x82\xcd\x81\x75\x95\xb6\x8e\x9a\x97\xf1\x81\x76\x82\xa9\x81\x75\x90\xae\x90\x94\x81\x76"
     "\x82\xf0\x8e\x77\x92\xe8",
     // ぽいんたでーたしゅとく
     "\x82\xdb\x82\xa2\x82\xf1\x82\xbd\x82\xc5\x81\x5b\x82\xbd\x82\xb5\x82\xe3\x82\xc6\x82\xad"},
    {"\x83\x7c\x83\x43\x83\x93\x83\x5e\x83\x6f\x83\x43\x83\x69\x83\x8a\x8e\xe6\x93\xbe",  // ポインタバイナリ取得
     "P\x82\xf0"
     "A\x82\xc5",  // PをAで
     0, ReadPointerBinary,
     // 整数をポインタとして扱いバイナリデータ内容を返す。Aにはバイナリサイズを指定
     "\x90\xae\x90\x94\x82\xf0\x83\x7c\x83\x43\x83\x93\x83\x5e\x82\xc6\x82\xb5\x82\xc4\x88\xb5\x82\xa2"
     "\x83\x6f\x83\x43\x83\x69\x83\x8a\x83\x66\x81\x5b\x83\x5e\x93\xe0\x97\x65\x82\xf0\x95\xd4\x82\xb7"
     "\x81\x42"
     "A\x82\xc9\x82\xcd\x83\x6f\x83\x43\x83\x69\x83\x8a\x83\x54\x83\x43\x83\x59\x82\xf0\x8e\x77\x92\xe8",
     // ぽいんたばいなりしゅとく
     "\x82\xdb\x82\xa2\x82\xf1\x82\xbd\x82\xce\x82\xa2\x82\xc8\x82\xe8\x82\xb5\x82\xe3\x82\xc6\x82\xad"},
};
extern const int kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

extern "C" {

VEMU_EXPORT int32_t VEMU_CALL PluginRequire()
{
    return 1;
}

VEMU_EXPORT int32_t VEMU_CALL PluginVersion()
{
    return 1;
}

VEMU_EXPORT int32_t VEMU_CALL PluginInfo(char *buffer, int32_t capacity)
{
    const int32_t length = sizeof kDescription - 1;
    if (buffer != nullptr && capacity > 0) {
        int32_t count = capacity < length ? capacity : length;
        memcpy(buffer, kDescription, static_cast<size_t>(count));
        buffer[count] = 0;
    }
    return length;
}

// No error handling: a refused row ends the walk and its error reaches the
// host; the rows before it stay registered.
VEMU_EXPORT void VEMU_CALL ImportVemuFunction()
{
    for (int i = 0; i < kFunctionCount; ++i) {
        const FunctionRow &row = kFunctions[i];
        RegisterFunction(row.name, row.pattern, row.tag, row.callback, row.description, row.reading);
    }
}
}
