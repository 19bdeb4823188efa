// The source line of an address, from a DWARF line table (.debug_line,
// versions 2 to 5, as GCC and MinGW write it), read from its bytes alone:
// whatever the bytes hold, the reader stays within them.
#ifndef VEMU_WHERE_DWARF_LINES_H
#define VEMU_WHERE_DWARF_LINES_H

#include <stdint.h>

#include <string>

struct DwarfSections {
    std::string line;      // .debug_line
    std::string line_str;  // .debug_line_str (version 5's paths)
    std::string str;       // .debug_str
};

struct SourceLine {
    std::string file;  // the path's last component
    uint32_t line = 0;
};

enum class LineFound {
    kFound,
    kNotCovered,  // the tables read, and no row holds the address
    kUnreadable,  // a table this reader cannot read (a form it does not know, damaged bytes)
};

// address as the table has it: an ELF file's virtual address, a PE file's
// address at its preferred base.
LineFound FindSourceLine(const DwarfSections &sections, uint64_t address, SourceLine *found);

#endif
