// ValueToText against an engine that reports any length, zero or negative
// included, over any bytes, and that may fail the second read.
// Input: a flags byte (bit 0: the second vemu_var2str raises), the reported
// length as 4 little-endian bytes, then the value's bytes.
#include <string>

#include "check.h"
#include "dvemu_control.hpp"
#include "dvemu_import.h"
#include "engine_platform.h"  // the engine's error, natively a C++ exception

// Positive reports are folded below this, so that a report costs at most
// this much memory; every negative report is kept as it comes.
enum { kLargestLength = 1 << 16 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5) return 0;
    const bool fail_second = (data[0] & 1) != 0;
    int32_t length = ReadInt32(data + 1);
    if (length > kLargestLength) length = length % kLargestLength + 1;
    const std::string bytes(reinterpret_cast<const char *>(data + 5), size - 5);

    dvemu::Reset();
    HostValue value = dvemu::MakeText(bytes);
    dvemu::SetReportedLength(value, length);
    if (fail_second) dvemu::FailCall("vemu_var2str", 2, dvemu::Failure::kRaise);
    Text text;
    try {
        ValueToText(value, &text);
    } catch (const engine::HostError &) {
        // Whatever the plugin held on the heap it has released on the way
        // out; a leak would show as a LeakSanitizer finding too.
        FUZZ_CHECK(fail_second && length > 255 && dvemu::CallLines().size() == 2);
        FUZZ_CHECK(text.bytes == text.inline_bytes);
        return 0;
    }

    // The maxima asked for: 255, then the reported length if above it.
    const std::string reported = "=" + std::to_string(length);
    const std::vector<std::string> &calls = dvemu::CallLines();
    FUZZ_CHECK(calls[0] == "vemu_var2str(v1,255)" + reported);
    if (length > 255) {
        FUZZ_CHECK(calls.size() == 2 && calls[1] == "vemu_var2str(v1," + std::to_string(length) + ")" + reported);
    } else {
        FUZZ_CHECK(calls.size() == 1);
    }
    const int32_t expected_length = length > 0 ? length : 0;
    FUZZ_CHECK(text.length == expected_length);
    FUZZ_CHECK(text.bytes[text.length] == 0);
    // The bytes that the engine wrote in the last read.
    size_t written = static_cast<size_t>(length > 255 ? length : 255);
    if (written > bytes.size()) written = bytes.size();
    size_t compared = static_cast<size_t>(expected_length) < written ? static_cast<size_t>(expected_length) : written;
    FUZZ_CHECK(memcmp(text.bytes, bytes.data(), compared) == 0);
    TextRelease(&text);
    return 0;
}
