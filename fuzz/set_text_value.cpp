// SetTextValue and NewTextValue with any bytes: the engine receives them
// all, zero bytes included, and the empty text never as an empty block.
#include <string>

#include "check.h"
#include "dvemu_control.hpp"
#include "dvemu_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An empty text may come without any bytes at all.
    const char *bytes = size == 0 ? nullptr : reinterpret_cast<const char *>(data);
    const int32_t length = static_cast<int32_t>(size);
    const std::string expected(reinterpret_cast<const char *>(data), size);
    // The engine's record: the empty text as a zero byte, any other with its
    // exact length.
    const std::string expected_call =
        size == 0 ? "vemu_str2var(\"\",v1)"
                  : "vemu_bin2var(" + dvemu::Pointer(bytes) + "," + std::to_string(length) + ",v1)";

    dvemu::Reset();
    HostValue value = dvemu::MakeInteger(7);
    SetTextValue(value, bytes, length);
    FUZZ_CHECK(dvemu::TypeOf(value) == DVEMU_TEXT && dvemu::BytesOf(value) == expected);
    FUZZ_CHECK(dvemu::CallLines().size() == 1 && dvemu::CallLines()[0] == expected_call);

    dvemu::Reset();
    value = NewTextValue(bytes, length);
    FUZZ_CHECK(dvemu::TypeOf(value) == DVEMU_TEXT && dvemu::BytesOf(value) == expected);
    FUZZ_CHECK(dvemu::CallLines().size() == 2 && dvemu::CallLines()[0] == "vemu_var_new(null)=v1" &&
               dvemu::CallLines()[1] == expected_call);
    return 0;
}
