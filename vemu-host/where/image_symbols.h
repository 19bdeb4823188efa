// The symbols of a library's file, read from its bytes alone (no system
// call, no loader): an ELF file's .symtab and .dynsym, a 32-bit PE file's
// export table (pe_reader.h) and the COFF symbol table that MinGW leaves
// unless stripped; and
// what tells where its source lines are.
#ifndef VEMU_WHERE_IMAGE_SYMBOLS_H
#define VEMU_WHERE_IMAGE_SYMBOLS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "dwarf_lines.h"

struct ImageSymbol {
    std::string name;  // demangled, without an i386 PE's leading underscore
    uint64_t address;  // the file's own: an ELF virtual address, a PE relative virtual address
    uint64_t size;     // 0 where the table does not say
};

struct ImageFacts {
    enum Format { kElf, kPe } format = kElf;  // kPe: a 32-bit PE file
    uint64_t preferred_base = 0;              // a PE file's image base; an ELF file's 0
    bool debug_lines = false;                 // it has a .debug_line section
    bool lines_compressed = false;            // and it is compressed, which the reader does not read
    DwarfSections dwarf;                      // the sections that tell its source lines
    std::vector<ImageSymbol> symbols;
};

// False when the bytes are neither an ELF nor a PE file.
bool ReadImageSymbols(const std::string &bytes, ImageFacts *facts);

// The symbol at or nearest below address, preferring one whose size holds
// it; null when none lies below.
const ImageSymbol *NearestSymbol(const ImageFacts &facts, uint64_t address);

#endif
