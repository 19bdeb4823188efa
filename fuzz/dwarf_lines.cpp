// The fault's place readers, fed any bytes: a library's file for its
// symbols and line tables, and a line table itself. No input reads
// outside the bytes, and every answer's file name is the input's.
// Input: the bytes, as a file and as .debug_line.
#include <string>

#include "check.h"
#include "dwarf_lines.h"
#include "image_symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A heap copy of exactly the input's size: a read past it is a finding.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    ImageFacts facts;
    if (ReadImageSymbols(bytes, &facts)) {
        for (const ImageSymbol &symbol : facts.symbols)
            NearestSymbol(facts, symbol.address + 1);
        SourceLine line;
        FindSourceLine(facts.dwarf, 0x1008, &line);
    }
    const DwarfSections sections = {bytes, bytes.substr(0, size / 2), std::string()};
    for (uint64_t address : {uint64_t(0), uint64_t(0x1008), uint64_t(0x10001000)}) {
        SourceLine line;
        if (FindSourceLine(sections, address, &line) == LineFound::kFound) FUZZ_CHECK(line.file.size() <= size);
    }
    return 0;
}
