// Both script functions with any mode bytes and any size, over memory whose
// last readable byte ends the data: reading one byte further faults.
// Input: a flags byte (bit 0: ReadPointerBinary, else ReadPointerData;
// bit 1: address 0; bit 2: no second argument), the size as 4 little-endian
// bytes, a mode length byte, the mode's bytes, then the memory's bytes.
#include <string>

#include "address.h"
#include "check.h"
#include "dvemu_control.hpp"
#include "dvemu_import_types.h"
#include "vemupointer.h"
#include "vemupointer_words.h"

namespace {

const std::string kModeText(words::kModeText);
const std::string kModeInteger(words::kModeInteger);
enum { kMemory = 1 << 16 };

void FuzzData(const std::string &mode, bool missing_mode, const unsigned char *address)
{
    const bool text_mode = !missing_mode && mode == kModeText;
    const bool integer_mode = !missing_mode && mode == kModeInteger;
    // Address 0 faults in integer mode: the script's duty, not the plugin's.
    if (integer_mode && address == nullptr) return;
    std::vector<HostValue> values{dvemu::MakeInteger(AddressOf(address))};
    if (!missing_mode) values.push_back(dvemu::MakeText(mode));
    HostValue result = kFunctions[0].callback(dvemu::MakeArgs(values));
    if (text_mode) {
        const char *text = reinterpret_cast<const char *>(address);
        FUZZ_CHECK(dvemu::TypeOf(result) == DVEMU_TEXT);
        FUZZ_CHECK(dvemu::BytesOf(result) == (address == nullptr ? "" : text));
    } else if (integer_mode) {
        uint32_t bits = address[0] | address[1] << 8 | address[2] << 16 | static_cast<uint32_t>(address[3]) << 24;
        FUZZ_CHECK(dvemu::TypeOf(result) == DVEMU_INTEGER);
        FUZZ_CHECK(dvemu::IntegerOf(result) == static_cast<int32_t>(bits));
    } else {
        FUZZ_CHECK(result == nullptr && dvemu::ValueCount() == static_cast<int>(values.size()));
    }
}

void FuzzBinary(int32_t size, const unsigned char *address)
{
    HostValue result =
        kFunctions[1].callback(dvemu::MakeArgs({dvemu::MakeInteger(AddressOf(address)), dvemu::MakeInteger(size)}));
    FUZZ_CHECK(dvemu::ValueCount() == 3 && dvemu::TypeOf(result) == DVEMU_TEXT);
    const std::vector<std::string> &calls = dvemu::CallLines();
    FUZZ_CHECK(calls.size() == 6 && calls[0] == "vemu_getFuncArg(a1,0)=v1" && calls[1] == "vemu_getFuncArg(a1,1)=v2" &&
               calls[5] == "vemu_bin2var(" + dvemu::Pointer(address) + "," + std::to_string(size) + ",v3)");
    FUZZ_CHECK(dvemu::BytesOf(result) ==
               (size > 0 ? std::string(reinterpret_cast<const char *>(address), static_cast<size_t>(size)) : ""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static unsigned char *const end = static_cast<unsigned char *>(dvemu_map_guarded(kMemory)) + kMemory;
    if (size < 6) return 0;
    const bool binary = (data[0] & 1) != 0, address_zero = (data[0] & 2) != 0, missing_mode = (data[0] & 4) != 0;
    int32_t block = ReadInt32(data + 1);
    size_t mode_length = data[5] % (size - 5);
    const std::string mode(reinterpret_cast<const char *>(data + 6), mode_length);
    // The memory's bytes and a zero, at least 4 bytes, ending at the guard.
    std::string image(reinterpret_cast<const char *>(data + 6 + mode_length), size - 6 - mode_length);
    image += '\0';
    if (image.size() < 4) image.resize(4, '\0');
    if (image.size() > kMemory) image.erase(0, image.size() - kMemory);
    unsigned char *start = end - image.size();
    memcpy(start, image.data(), image.size());

    dvemu::Reset();
    if (!binary) {
        FuzzData(mode, missing_mode, address_zero ? nullptr : start);
    } else {
        // A positive size reads the block that ends at the guard.
        if (block > kMemory) block %= kMemory + 1;
        if (block > 0) start = end - block;
        FuzzBinary(block, address_zero && block <= 0 ? nullptr : start);
    }
    return 0;
}
