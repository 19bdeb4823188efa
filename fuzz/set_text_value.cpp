// SetTextValue and NewTextValue with any bytes: the engine receives them
// all, zero bytes included, and the empty text never as an empty block.
#include <string>

#include "check.h"
#include "dvemu_import.h"
#include "fake_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An empty text may come without any bytes at all.
    const char *bytes = size == 0 ? nullptr : reinterpret_cast<const char *>(data);
    const int32_t length = static_cast<int32_t>(size);
    const std::string expected(reinterpret_cast<const char *>(data), size);
    const char *expected_call = size == 0 ? "vemu_str2var" : "vemu_bin2var";

    fake::Reset();
    HostValue value = fake::Integer(7);
    SetTextValue(value, bytes, length);
    FUZZ_CHECK(fake::KindOf(value) == fake::Kind::kText && fake::BytesOf(value) == expected);
    FUZZ_CHECK(fake::Calls().size() == 1 && strcmp(fake::Calls()[0].function, expected_call) == 0);
    FUZZ_CHECK(size == 0 || fake::Calls()[0].number == length);

    fake::Reset();
    value = NewTextValue(bytes, length);
    FUZZ_CHECK(fake::KindOf(value) == fake::Kind::kText && fake::BytesOf(value) == expected);
    FUZZ_CHECK(fake::Calls().size() == 2 && strcmp(fake::Calls()[0].function, "vemu_var_new") == 0 &&
               strcmp(fake::Calls()[1].function, expected_call) == 0);
    return 0;
}
