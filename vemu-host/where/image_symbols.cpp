/*
 * Turns the bytes of an ELF or PE file into a list of function symbols plus copies of its DWARF
 * line sections, and finds the symbol for an address in that list. ReadImageSymbols picks a parser
 * by the leading magic bytes, and the parser fills the caller's ImageFacts. Symbols are appended
 * in table order, and NearestSymbol relies on that order to settle ties. Addresses stay in the
 * file's own terms, so a caller must take off the load address before a lookup.
 */
#include "image_symbols.h"

#include <cxxabi.h>
#include <stdlib.h>
#include <string.h>

#include "file_bytes.h"
#include "pe_reader.h"

namespace {

// Little-endian fields at an offset, 0 past the end: a damaged file reads
// as one without symbols, never past its bytes.
struct Bytes {
    // A reference, not a copy: the string must outlive this view.
    const std::string &data;
    uint64_t U(uint64_t at, int size) const { return LittleEndianAt(data, at, size); }
    // Subtracts rather than adding at and size, whose sum could wrap round for a huge offset and
    // seem to fit.
    bool Has(uint64_t at, uint64_t size) const { return at <= data.size() && data.size() - at >= size; }
    // A zero-ended name at, at most 512 bytes.
    std::string Name(uint64_t at) const { return TextAt(data, at, 512); }
};

std::string Demangled(const std::string &name)
{
    // The demangler also accepts bare type codes, so without this check a C function named i would
    // come out as int.
    if (name.compare(0, 2, "_Z") != 0) return name;
    int status = 0;
    char *plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (plain == nullptr) return name;
    std::string out = status == 0 ? plain : name;
    // The demangler allocates its result with malloc, so it is freed here once copied into out.
    free(plain);
    return out;
}

const uint32_t kElfFunction = 2;  // STT_FUNC

bool ReadElf(const Bytes &b, ImageFacts *facts)
{
    // Byte 4 is the ELF class: 2 means 64-bit. It decides the offset and width of the fields
    // below.
    const bool wide = b.U(4, 1) == 2;
    if (b.U(5, 1) != 1) return false;  // little-endian only
    const uint64_t section_table = b.U(wide ? 0x28 : 0x20, wide ? 8 : 4);
    const uint64_t entry_size = b.U(wide ? 0x3a : 0x2e, 2), count = b.U(wide ? 0x3c : 0x30, 2),
                   names_index = b.U(wide ? 0x3e : 0x32, 2);
    // Still an ELF file, only one without a usable section table, so the answer is true with no
    // symbols. Both factors are 16-bit fields, so the product cannot overflow.
    if (entry_size == 0 || !b.Has(section_table, entry_size * count)) return true;
    struct Section {
        uint32_t name, type, link;
        uint64_t offset, size, entry, flags;
    };
    std::vector<Section> sections;
    for (uint64_t at = 0; at < count; at++) {
        const uint64_t h = section_table + at * entry_size;
        Section s;
        s.name = static_cast<uint32_t>(b.U(h, 4));
        s.type = static_cast<uint32_t>(b.U(h + 4, 4));
        s.flags = b.U(h + 8, wide ? 8 : 4);
        s.offset = b.U(h + (wide ? 0x18 : 0x10), wide ? 8 : 4);
        s.size = b.U(h + (wide ? 0x20 : 0x14), wide ? 8 : 4);
        s.link = static_cast<uint32_t>(b.U(h + (wide ? 0x28 : 0x18), 4));
        s.entry = b.U(h + (wide ? 0x38 : 0x24), wide ? 8 : 4);
        sections.push_back(s);
    }
    const uint32_t kNoBits = 8;
    const uint64_t kCompressed = 0x800;
    if (names_index < sections.size())
        for (const Section &s : sections) {
            const std::string name = b.Name(sections[names_index].offset + s.name);
            std::string *bytes = name == ".debug_line"       ? &facts->dwarf.line
                                 : name == ".debug_line_str" ? &facts->dwarf.line_str
                                 : name == ".debug_str"      ? &facts->dwarf.str
                                                             : nullptr;
            // A section of this type has no bytes in the file, so it does not count as having line
            // information.
            if (bytes == nullptr || s.type == kNoBits) continue;
            if (name == ".debug_line") facts->debug_lines = true;
            // debug_lines is already set for a compressed .debug_line, so a caller can tell
            // compressed lines from absent ones; the section's text stays empty.
            if ((s.flags & kCompressed) != 0) {
                facts->lines_compressed = true;
                continue;
            }
            if (b.Has(s.offset, s.size))
                *bytes = b.data.substr(static_cast<size_t>(s.offset), static_cast<size_t>(s.size));
        }
    const uint32_t kSymtab = 2, kDynsym = 11;
    for (const Section &s : sections) {
        // An entry size of 0 would keep the loop below from advancing. link is the index of the
        // string table that holds this table's names.
        if ((s.type != kSymtab && s.type != kDynsym) || s.entry == 0 || s.link >= sections.size()) continue;
        const uint64_t strings = sections[s.link].offset;
        for (uint64_t at = s.offset; at + s.entry <= s.offset + s.size && b.Has(at, s.entry); at += s.entry) {
            const uint64_t name = b.U(at, 4);
            // The 32-bit and 64-bit symbol records order their fields differently, not just in
            // width: info is at 12 in one and at 4 in the other.
            const uint64_t info = b.U(at + (wide ? 4 : 12), 1), section = b.U(at + (wide ? 6 : 14), 2);
            const uint64_t value = b.U(at + (wide ? 8 : 4), wide ? 8 : 4),
                           size = b.U(at + (wide ? 16 : 8), wide ? 8 : 4);
            // The low four bits of info are the type, the high ones the binding: 0x12 is a global
            // function. Section 0 marks a symbol defined elsewhere.
            if ((info & 0xf) != kElfFunction || section == 0 || value == 0) continue;
            facts->symbols.push_back({Demangled(b.Name(strings + name)), value, size});
        }
    }
    return true;
}

// The headers, sections and exports through the project's PE reader; the
// COFF symbols, which it does not read, here.
bool ReadPe(const Bytes &b, ImageFacts *facts)
{
    const pe::Image image = pe::Read(b.data);
    if (image.headers_error == pe::kNoPeHeaders) return false;
    facts->format = ImageFacts::kPe;
    facts->preferred_base = image.image_base;
    // The COFF string table follows the symbols.
    const uint64_t kSymbolSize = 18;
    const uint64_t strings = image.symbol_table + uint64_t(image.symbol_count) * kSymbolSize;
    for (const pe::Section &section : image.sections) {
        std::string name = section.name;
        // A section header has room for 8 name bytes, so a longer name such as .debug_line is
        // stored as a slash and a decimal offset into the string table: /4 means offset 4.
        if (!name.empty() && name[0] == '/' && image.symbol_table != 0)
            name = b.Name(strings + static_cast<uint64_t>(strtoul(name.c_str() + 1, nullptr, 10)));
        std::string *bytes = name == ".debug_line"       ? &facts->dwarf.line
                             : name == ".debug_line_str" ? &facts->dwarf.line_str
                             : name == ".debug_str"      ? &facts->dwarf.str
                                                         : nullptr;
        if (bytes == nullptr) continue;
        if (name == ".debug_line") facts->debug_lines = true;
        // The raw size is padded to the file alignment. With a virtual size of 0x1234 and a raw
        // size of 0x1400, only 0x1234 bytes are kept, so padding is not read as table data.
        const uint64_t size = section.virtual_size != 0 && section.virtual_size < section.raw_size
                                  ? section.virtual_size
                                  : section.raw_size;
        if (b.Has(section.raw_offset, size))
            *bytes = b.data.substr(static_cast<size_t>(section.raw_offset), static_cast<size_t>(size));
    }
    // Exports go in before the COFF symbols so that their names win ties in NearestSymbol. A
    // forwarder names a function in another library and has no code here.
    for (const pe::Export &e : image.exports)
        if (e.forwarder.empty() && e.address != 0) facts->symbols.push_back({e.name, e.address, 0});
    const bool underscored = image.machine == pe::kMachineI386;  // C names carry a leading underscore
    const uint64_t kMostSymbols = uint64_t(1) << 20;
    for (uint64_t at = 0; image.symbol_table != 0 && at < image.symbol_count && at < kMostSymbols; at++) {
        const uint64_t s = image.symbol_table + at * kSymbolSize;
        if (!b.Has(s, kSymbolSize)) break;
        const uint64_t value = b.U(s + 8, 4), section = b.U(s + 12, 2), type = b.U(s + 14, 2), aux = b.U(s + 17, 1);
        // A function, or an assembly routine's external label in code
        // (___chkstk_ms, say), which has no type.
        const uint64_t kFunctionType = 0x20, kExternal = 2, kCode = 0x20;
        const uint64_t storage = b.U(s + 16, 1);
        // Section numbers count from 1. The special values 0, 0xffff (absolute) and 0xfffe (debug)
        // fail the range check before the number is used as an index.
        const bool code =
            section >= 1 && section <= image.sections.size() && (image.sections[section - 1].flags & kCode) != 0;
        if (code && ((type & 0xf0) == kFunctionType || (type == 0 && storage == kExternal && aux == 0))) {
            // Four zero bytes mean a long name, with its string table offset in the next four.
            // Otherwise the name fills up to 8 bytes and has no ending zero when it uses them all.
            std::string name =
                b.U(s, 4) == 0 ? b.Name(strings + b.U(s + 4, 4)) : b.data.substr(static_cast<size_t>(s), 8);
            name = name.substr(0, name.find('\0'));
            // Must come before demangling: __Z3foov becomes _Z3foov, which then reads as foo().
            if (underscored && !name.empty() && name[0] == '_') name.erase(0, 1);
            facts->symbols.push_back({Demangled(name), image.sections[section - 1].rva + value, 0});
        }
        // Auxiliary records take up slots in the same table and would be misread as symbols: at
        // index 5 with one of them, the next symbol is at 7.
        at += aux;
    }
    return true;
}

}  // namespace

bool ReadImageSymbols(const std::string &bytes, ImageFacts *facts)
{
    *facts = ImageFacts();
    Bytes b = {bytes};
    // The literal is split because E is a hex digit and would be taken into the \x7f escape.
    if (bytes.compare(0, 4,
                      "\x7f"
                      "ELF") == 0)
        return ReadElf(b, facts);
    if (bytes.compare(0, 2, "MZ") == 0) return ReadPe(b, facts);
    return false;
}

// Makes one pass over the unsorted list. The result points into facts.symbols, so it holds only
// while that vector is alive and unchanged.
const ImageSymbol *NearestSymbol(const ImageFacts &facts, uint64_t address)
{
    const ImageSymbol *nearest = nullptr, *holding = nullptr;
    for (const ImageSymbol &symbol : facts.symbols) {
        if (symbol.address > address) continue;
        // Among nested ranges the one that starts last wins, as the innermost. The end is
        // exclusive.
        if (symbol.size != 0 && address < symbol.address + symbol.size &&
            (holding == nullptr || symbol.address > holding->address))
            holding = &symbol;
        // Of two at one address, the first: an export's name before the
        // symbol table's, which follows it.
        if (nearest == nullptr || symbol.address > nearest->address) nearest = &symbol;
    }
    return holding != nullptr ? holding : nearest;
}
