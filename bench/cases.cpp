#include "cases.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "address.h"
#include "baseline.h"
#include "dvemu_control.hpp"

static const char kModeUnknown[] = "\x95\xb6\x8e\x9a";  // 文字: as long as 整数, so both comparisons run

// Natively the limits are the ones that both builds must meet: the short
// paths may cost a few instructions beside the engine calls themselves, the
// long mode a frame that releases the heap text if the engine fails. In the
// 32-bit DLL even a call of ours that only forwards costs 4 instructions or
// more (call, frame, return), so there each short path's limit is 3 above
// the least that GCC or clang spends on it and no less than the most: no
// such call fits through under either toolchain. Natively one can become a
// single jump, below any limit worth setting. The clang DLL's ceilings are
// what its baseline spent when clang built it (62 text, 48 integer, 40
// unknown mode, 53 long mode, 32 binary) plus those same limits.
const BenchCase kCases[] = {
    {"data_text_6", kData, kModeText, 6, 12, 4, 66, nullptr},
    {"data_text_300", kData, kModeText, 300, 12, 4, 66, nullptr},
    {"data_integer", kData, kModeInteger, 4, 12, 3, 51, nullptr},
    {"data_mode_unknown", kData, kModeUnknown, 4, 12, 4, 44, nullptr},
    {"data_mode_300", kData, nullptr, 300, 60, 60, 113, nullptr},
    {"binary_4", kBinary, nullptr, 4, 12, 3, 35, nullptr},
    {"binary_64KiB", kBinary, nullptr, 64 << 10, 12, 3, 35, "binary_4"},
    {"register", kRegister, nullptr, 0, -1, -1, -1, nullptr},
    {"value_to_text_255", kValueToText, nullptr, 255, -1, -1, -1, nullptr},
    {"value_to_text_256", kValueToText, nullptr, 256, -1, -1, -1, nullptr},
    {"value_to_text_10000", kValueToText, nullptr, 10000, -1, -1, -1, nullptr},
};
const int kCaseCount = sizeof kCases / sizeof kCases[0];

enum : size_t { kMemorySize = (64 << 10) + 4096 };

// Low memory, readable, from the engine's guarded region: the engine's
// integers carry its address.
unsigned char *CaseMemory(size_t size)
{
    static unsigned char *const memory = static_cast<unsigned char *>(dvemu_map_guarded(kMemorySize));
    if (memory == nullptr || size > kMemorySize) abort();
    return memory;
}

Inputs Prepare(const BenchCase &c)
{
    dvemu::Reset();
    dvemu::SetRecording(false);
    if (c.kind == kRegister) return {nullptr, nullptr};
    if (c.kind == kValueToText) return {nullptr, dvemu::MakeText(std::string(c.payload, 't'))};
    unsigned char *memory = CaseMemory(c.payload + 1);
    memset(memory, 'x', c.payload);
    memory[c.payload] = 0;
    HostValue address = dvemu::MakeInteger(AddressOf(memory));
    HostValue second = c.kind == kBinary ? dvemu::MakeInteger(static_cast<int32_t>(c.payload))
                                         : dvemu::MakeText(c.mode ? c.mode : std::string(c.payload, 'm'));
    return {dvemu::MakeArgs({address, second}), nullptr};
}
