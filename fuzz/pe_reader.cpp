// The PE reader, fed any file: every offset, size and count is checked
// before it is read, so that no input reads outside the bytes, and a file
// whose headers read says what it is.
// Input: the file's bytes.
#include <string>

#include "check.h"
#include "pe_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A heap copy of exactly the input's size: a read past it is a finding.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const pe::Image image = pe::Read(bytes);
    if (image.headers_error.empty()) FUZZ_CHECK(!pe::Kind(image).empty());
    // Every name is bytes of the file, up to its zero.
    for (const pe::Export &e : image.exports)
        FUZZ_CHECK(e.name.size() < bytes.size());
    for (const pe::ImportedDll &dll : image.imports)
        FUZZ_CHECK(dll.name.size() < bytes.size());
    return 0;
}
