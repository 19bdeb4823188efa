// The one reader of 32-bit PE files in the project: the tests, vemu-host
// (its checks, and the symbols of where a fault is) and the release checks
// all take a DLL's headers, sections, exports and imports from here. It
// reads the file's bytes, never a loaded image, and checks every offset,
// size and count against the file before it reads through it, so that a
// broken file is a reason in words, never a fault or a long loop.
#ifndef VEMU_PE_READER_H
#define VEMU_PE_READER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace pe {

enum : uint16_t { kMachineI386 = 0x14c, kMachineAmd64 = 0x8664, kMachineArm64 = 0xaa64 };
enum : uint16_t { kFileRelocsStripped = 0x0001, kFileDll = 0x2000, kMagicPe32 = 0x10b };

struct Export {
    std::string name;
    uint32_t ordinal;  // biased: the ordinal base added
    // For an export that the loader takes from another DLL, its
    // "DLL.NAME" (or "DLL.#ordinal"); empty for one of the file's own.
    std::string forwarder;
    uint32_t address = 0;  // its RVA (a forwarder's: of its name)
};

struct Section {
    std::string name;  // as the header holds it: "/N" for a long one
    uint32_t rva, virtual_size, raw_size, raw_offset, flags;
};

struct Import {
    bool by_ordinal;
    uint16_t ordinal;  // when by_ordinal
    std::string name;  // otherwise
};

struct ImportedDll {
    std::string name;
    std::vector<Import> functions;
};

struct Image {
    // Empty when the headers read; else why they do not. The other fields
    // are valid only when it is empty.
    std::string headers_error;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t magic = 0;
    uint16_t dll_characteristics = 0;
    uint32_t timestamp = 0;
    // Where it asks to be mapped, how much it takes there, and whether the
    // loader can move it elsewhere: a base relocation table, not stripped.
    uint32_t image_base = 0;
    uint32_t image_size = 0;
    bool relocatable = false;
    std::vector<Section> sections;  // as far as they read
    // The COFF symbol table that a linker may leave (0: none); its string
    // table follows it.
    uint32_t symbol_table = 0, symbol_count = 0;
    // Where the data directories lie in the file, for a test that breaks one.
    uint64_t directories_at = 0;

    // Each table with its own error: one broken table leaves the other
    // readable. A file without the table has it empty and no error.
    std::string exports_error;
    bool has_exports = false;
    std::string export_name;
    uint32_t export_timestamp = 0;
    uint32_t ordinal_base = 0;
    uint32_t function_count = 0;
    std::vector<Export> exports;  // named exports, in the name table's order

    std::string imports_error;
    std::vector<ImportedDll> imports;
};

// The reader's words for what does not read, as templates with ‹NAME›
// placeholders (message_template.h), which check's catalog lists.
extern const char kNoPeHeaders[], kOptionalHeaderPastEnd[], kOptionalHeaderShort[], kSectionTablePastEnd[],
    kSectionPastEnd[], kExportDirectoryOutside[], kExportNameOutside[], kExportAddressesOutside[],
    kExportNamesOutside[], kExportOrdinalsOutside[], kExportNameNOutside[], kOrdinalIndexPast[],
    kImportDirectoryOutside[], kImportDirectoryUnended[], kImportDllNameOutside[], kImportTableOutside[],
    kImportOutside[];

// Reads an image from a file's bytes.
Image Read(const std::string &bytes);

// True for a 32-bit x86 DLL whose headers read.
bool IsX86Dll(const Image &image);

// What the headers say the file is, such as "a 64-bit x86-64 DLL".
std::string Kind(const Image &image);

}  // namespace pe

#endif
