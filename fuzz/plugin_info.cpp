// PluginInfo with any capacity into a heap buffer of exactly capacity + 1
// bytes, so that AddressSanitizer sees a single byte written too many.
// Input: a flags byte (bit 0: a null buffer), then the capacity as 4
// little-endian bytes.
#include <string>

#include "check.h"
#include "vemupointer.h"

// Capacities above this are folded below it: past 38 they all take the
// same road, and the buffer stays small.
enum { kLargestCapacity = 1 << 12 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string description = [] {
        std::string bytes(38, '\0');
        PluginInfo(&bytes[0], 38);
        return bytes;
    }();
    if (size < 5) return 0;
    const bool null_buffer = (data[0] & 1) != 0;
    int32_t capacity = ReadInt32(data + 1);
    if (capacity > kLargestCapacity) capacity %= kLargestCapacity;
    // A capacity below zero gets a buffer of no bytes at all.
    const size_t bytes = capacity >= 0 ? static_cast<size_t>(capacity) + 1 : 0;
    char *buffer = static_cast<char *>(malloc(bytes));
    memset(buffer, 0xCC, bytes);

    FUZZ_CHECK(PluginInfo(null_buffer ? nullptr : buffer, capacity) == 38);
    size_t copied = 0;
    if (!null_buffer && capacity > 0) {
        copied = capacity < 38 ? static_cast<size_t>(capacity) : 38;
        FUZZ_CHECK(memcmp(buffer, description.data(), copied) == 0);
        FUZZ_CHECK(buffer[copied] == 0);
        ++copied;
    }
    for (size_t i = copied; i < bytes; ++i)
        FUZZ_CHECK(buffer[i] == '\xCC');
    free(buffer);
    return 0;
}
