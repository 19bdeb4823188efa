/*
 * Parses the bytes of a PE file into an Image: the headers first, then the section table, then the
 * export and import directories. Read fills the image step by step, and a File beside it turns
 * image addresses (RVAs) into file offsets through a reference to that same image's sections.
 * Trouble in the headers ends the reading with headers_error set, while exports and imports report
 * errors of their own and do not stop each other. What was read before an error stays in the
 * image, so a caller has to look at the error strings as well as the data.
 */
#include "pe_reader.h"

#include <string.h>

#include "message_template.h"

namespace pe {

// The words between ‹ and › match the keys that the Fill calls below pass, so the two must change
// together. Positions of sections, names and imports are given counting from 1; the ordinal index
// in kOrdinalIndexPast is the raw value, counting from 0.
const char kNoPeHeaders[] = "no PE headers: not a Windows DLL";
const char kOptionalHeaderPastEnd[] = "the optional header lies past the end of the file";
const char kOptionalHeaderShort[] = "the optional header is too short for a 32-bit image";
const char kSectionTablePastEnd[] = "the section table lies past the end of the file";
const char kSectionPastEnd[] = "section ‹N› lies past the end of the file";
const char kExportDirectoryOutside[] = "the export directory points outside the image";
const char kExportNameOutside[] = "the export directory's own name points outside the image";
const char kExportAddressesOutside[] = "the export address table (‹N› entries) points outside the image";
const char kExportNamesOutside[] = "the export name table (‹N› names) points outside the image";
const char kExportOrdinalsOutside[] = "the export ordinal table (‹N› entries) points outside the image";
const char kExportNameNOutside[] = "export name ‹N› points outside the image";
const char kOrdinalIndexPast[] = "export ‹NAME› has ordinal index ‹N›, past the ‹M› functions";
const char kImportDirectoryOutside[] = "the import directory points outside the image";
const char kImportDirectoryUnended[] = "the import directory runs past its section without an end";
const char kImportDllNameOutside[] = "the name of imported DLL ‹N› points outside the image";
const char kImportTableOutside[] = "the import table of ‹DLL› points outside the image";
const char kImportOutside[] = "import ‹N› from ‹DLL› points outside the image";

namespace {

// The file and where its sections lie in it. Every read goes through
// Offset, which answers only for bytes that lie in the file.
struct File {
    File(const std::string &b, const std::vector<Section> &s) : bytes(b), sections(s) {}
    // Held by reference, so the string must outlive the File.
    const std::string &bytes;
    uint32_t headers_size = 0;
    const std::vector<Section> &sections;  // the image's, as they read

    // The offset is compared first so that the subtraction cannot wrap. In a file of 100 bytes, 4
    // bytes at 96 fit and 5 do not; adding offset and size instead could overflow for large
    // values.
    bool Fits(uint64_t offset, uint64_t size) const { return offset <= bytes.size() && size <= bytes.size() - offset; }

    // Little-endian, whatever the host's byte order or the alignment. Neither reader checks its
    // range: the caller must already have an answer from Fits or Offset that covers these bytes.
    uint32_t U16(uint64_t offset) const
    {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
        return p[0] | p[1] << 8;
    }
    uint32_t U32(uint64_t offset) const
    {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
        // The top byte is widened before the shift, since a value of 0x80 or more moved up by 24
        // would not fit in an int.
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }

    // The file offset of size bytes at an RVA, all of them in one section
    // (or in the headers) and in the file.
    bool Offset(uint32_t rva, uint64_t size, uint64_t *offset, uint64_t *room = nullptr) const
    {
        // Addresses in the headers equal their file offsets. Fits is needed here because
        // headers_size comes straight from the file. A size of 0 passes too, so an empty table
        // whose address is 0 is accepted when headers_size is not 0.
        if (rva < headers_size && size <= headers_size - rva && Fits(rva, size)) {
            *offset = rva;
            if (room != nullptr) *room = headers_size - rva;
            return true;
        }
        for (const Section &s : sections) {
            // Measured by raw_size, so a part of a section that exists only in memory is not
            // found. With rva 0x1000, raw_size 0x200 and raw_offset 0x400, address 0x1010 gives
            // offset 0x410 and room 0x1f0. Fits is not asked again, because Read keeps only
            // sections whose raw bytes lie in the file; one with raw_size 0 never matches. Where
            // sections overlap, the first wins.
            if (rva < s.rva || rva - s.rva >= s.raw_size || size > s.raw_size - (rva - s.rva)) continue;
            *offset = static_cast<uint64_t>(s.raw_offset) + (rva - s.rva);
            if (room != nullptr) *room = s.raw_size - (rva - s.rva);
            return true;
        }
        return false;
    }

    // A zero-terminated name at an RVA; false when it does not end in its
    // section or is longer than any name a loader takes.
    bool Name(uint32_t rva, std::string *name) const
    {
        uint64_t offset = 0, room = 0;
        if (!Offset(rva, 1, &offset, &room)) return false;
        // The terminator must be among these bytes, so the longest name accepted has 4095
        // characters.
        if (room > 4096) room = 4096;
        const char *start = bytes.data() + offset;
        const void *end = memchr(start, 0, static_cast<size_t>(room));
        if (end == nullptr) return false;
        name->assign(start, static_cast<const char *>(end));
        return true;
    }
};

// More than any linker writes; sections that alias one another could
// otherwise make a table run on through the whole 32-bit space.
const uint32_t kMostEntries = 1u << 16;

// Returns an empty string on success, else the error's words. Only named exports are listed;
// functions exported by ordinal alone show up in function_count but get no entry.
std::string ReadExports(const File &file, uint32_t rva, uint32_t size, Image *image)
{
    uint64_t at = 0;
    if (!file.Offset(rva, 40, &at)) return kExportDirectoryOutside;
    image->has_exports = true;
    image->export_timestamp = file.U32(at + 4);
    image->ordinal_base = file.U32(at + 16);
    image->function_count = file.U32(at + 20);
    uint32_t name_count = file.U32(at + 24), functions = file.U32(at + 28), names = file.U32(at + 32),
             ordinals = file.U32(at + 36);
    if (!file.Name(file.U32(at + 12), &image->export_name)) return kExportNameOutside;
    uint64_t names_at = 0, ordinals_at = 0, functions_at = 0;
    // The three tables are checked whole before the loop, which then reads their entries without
    // asking again. The 64-bit products matter: 0x40000000 entries of 4 bytes would wrap to a size
    // of 0 in 32 bits.
    if (!file.Offset(functions, 4ull * image->function_count, &functions_at))
        return Fill(kExportAddressesOutside, {{"N", std::to_string(image->function_count)}});
    if (!file.Offset(names, 4ull * name_count, &names_at))
        return Fill(kExportNamesOutside, {{"N", std::to_string(name_count)}});
    if (!file.Offset(ordinals, 2ull * name_count, &ordinals_at))
        return Fill(kExportOrdinalsOutside, {{"N", std::to_string(name_count)}});
    for (uint32_t i = 0; i < name_count; ++i) {
        Export e;
        if (!file.Name(file.U32(names_at + 4ull * i), &e.name))
            return Fill(kExportNameNOutside, {{"N", std::to_string(i + 1)}});
        uint32_t index = file.U16(ordinals_at + 2ull * i);
        // The address table was checked for function_count entries only, so an index past it must
        // be refused before functions_at is read.
        if (index >= image->function_count)
            return Fill(kOrdinalIndexPast,
                        {{"NAME", e.name}, {"N", std::to_string(index)}, {"M", std::to_string(image->function_count)}});
        // With an ordinal base of 5, index 2 is ordinal 7.
        e.ordinal = image->ordinal_base + index;
        // An address inside the export directory is a forwarder's name.
        const uint32_t address = file.U32(functions_at + 4ull * index);
        e.address = address;
        // The lower bound is tested first, so that the subtraction cannot wrap.
        if (address >= rva && address - rva < size && !file.Name(address, &e.forwarder))
            return Fill(kExportNameNOutside, {{"N", std::to_string(i + 1)}});
        image->exports.push_back(e);
    }
    return std::string();
}

// Walks the 20-byte descriptors up to the one that ends the list, and for each DLL its table of
// 4-byte entries up to a zero. A DLL is added only once its whole table has been read, so one that
// fails is missing from the image while those before it stay.
std::string ReadImports(const File &file, uint32_t rva, Image *image)
{
    // Kept in 64 bits, as thunk is below, so that running past the 32-bit space is noticed rather
    // than wrapping round to low addresses.
    for (uint64_t descriptor = rva;; descriptor += 20) {
        uint64_t at = 0;
        if (descriptor > UINT32_MAX || image->imports.size() >= kMostEntries ||
            !file.Offset(static_cast<uint32_t>(descriptor), 20, &at))
            return image->imports.empty() ? kImportDirectoryOutside : kImportDirectoryUnended;
        uint32_t lookup = file.U32(at), name = file.U32(at + 12), bound = file.U32(at + 16);
        if (name == 0 && lookup == 0 && bound == 0) return std::string();
        ImportedDll dll;
        if (!file.Name(name, &dll.name))
            return Fill(kImportDllNameOutside, {{"N", std::to_string(image->imports.size() + 1)}});
        // The lookup table; old linkers leave only the bound one.
        uint64_t thunk = lookup != 0 ? lookup : bound;
        for (;; thunk += 4) {
            uint64_t thunk_at = 0;
            if (thunk > UINT32_MAX || dll.functions.size() >= kMostEntries ||
                !file.Offset(static_cast<uint32_t>(thunk), 4, &thunk_at))
                return Fill(kImportTableOutside, {{"DLL", dll.name}});
            uint32_t value = file.U32(thunk_at);
            if (value == 0) break;
            // The top bit marks an import by ordinal: 0x80000010 is ordinal 16. Without it the
            // value is the address of a 2-byte hint followed by the name, hence the + 2, and the
            // low 16 bits stored here are no ordinal.
            Import function = {(value & 0x80000000u) != 0, static_cast<uint16_t>(value & 0xffff), std::string()};
            if (!function.by_ordinal && !file.Name(value + 2, &function.name))
                return Fill(kImportOutside, {{"N", std::to_string(dll.functions.size() + 1)}, {"DLL", dll.name}});
            dll.functions.push_back(function);
        }
        image->imports.push_back(dll);
    }
}

}  // namespace

Image Read(const std::string &bytes)
{
    Image image;
    // The File sees each section as soon as it is pushed below, because it refers to
    // image.sections itself.
    File file(bytes, image.sections);
    if (!file.Fits(0, 64) || bytes.compare(0, 2, "MZ") != 0) {
        image.headers_error = kNoPeHeaders;
        return image;
    }
    // Held in 64 bits, so that the sums built on it cannot wrap.
    uint64_t nt = file.U32(0x3c);
    // 24 bytes are the 4 of the signature and the 20 of the file header. The length is given to
    // std::string because the signature contains zero bytes.
    if (!file.Fits(nt, 24) || bytes.compare(nt, 4, std::string("PE\0\0", 4)) != 0) {
        image.headers_error = kNoPeHeaders;
        return image;
    }
    image.machine = static_cast<uint16_t>(file.U16(nt + 4));
    uint32_t section_count = file.U16(nt + 6);
    image.timestamp = file.U32(nt + 8);
    image.symbol_table = file.U32(nt + 12);
    image.symbol_count = file.U32(nt + 16);
    uint32_t optional_size = file.U16(nt + 20);
    image.characteristics = static_cast<uint16_t>(file.U16(nt + 22));
    uint64_t optional = nt + 24;
    if (optional_size < 2 || !file.Fits(optional, optional_size)) {
        image.headers_error = kOptionalHeaderPastEnd;
        return image;
    }
    image.magic = static_cast<uint16_t>(file.U16(optional));
    // Returns with headers_error empty and no sections read, so an empty error alone does not mean
    // a 32-bit image; IsX86Dll tests the magic as well.
    if (image.magic != kMagicPe32) return image;  // Kind() still says what it is
    // The fixed fields of a 32-bit optional header take 96 bytes, and the data directories follow.
    // The reads below up to offset 92 rely on this check.
    if (optional_size < 96) {
        image.headers_error = kOptionalHeaderShort;
        return image;
    }
    image.dll_characteristics = static_cast<uint16_t>(file.U16(optional + 70));
    image.image_base = file.U32(optional + 28);
    image.image_size = file.U32(optional + 56);
    file.headers_size = file.U32(optional + 60);
    uint32_t directory_count = file.U32(optional + 92);
    image.directories_at = optional + 96;
    // The section table starts where the optional header ends by its stated size, which varies
    // with the number of directories.
    uint64_t table = optional + optional_size;
    if (!file.Fits(table, 40ull * section_count)) {
        image.headers_error = kSectionTablePastEnd;
        return image;
    }
    for (uint32_t i = 0; i < section_count; ++i) {
        uint64_t s = table + 40ull * i;
        const std::string name = bytes.substr(static_cast<size_t>(s), 8);
        // A name of fewer than 8 characters is padded with zeros; one that fills all 8 has no
        // terminator, and find then returns npos, which keeps it whole.
        Section section = {name.substr(0, name.find('\0')),
                           file.U32(s + 12),
                           file.U32(s + 8),
                           file.U32(s + 16),
                           file.U32(s + 20),
                           file.U32(s + 36)};
        // A section without raw bytes may carry any offset, as nothing is read from it.
        if (section.raw_size != 0 && !file.Fits(section.raw_offset, section.raw_size)) {
            image.headers_error = Fill(kSectionPastEnd, {{"N", std::to_string(i + 1)}});
            return image;
        }
        image.sections.push_back(section);
    }
    // Gives a directory's address, or its size with field 4, and 0 for one that is absent. The
    // stated count is not enough, since the entry must also lie within the optional header: index
    // 1 needs 96 + 16 = 112 bytes.
    auto directory = [&](uint32_t index, uint32_t field = 0) {
        return index < directory_count && 96 + 8ull * (index + 1) <= optional_size
                   ? file.U32(optional + 96 + 8ull * index + field)
                   : 0u;
    };
    // The base relocation directory: index 5, its size at offset 4.
    image.relocatable = (image.characteristics & kFileRelocsStripped) == 0 && directory(5, 4) != 0;
    // Both readers look addresses up in the sections, so they must come after the loop above.
    if (directory(0) != 0) image.exports_error = ReadExports(file, directory(0), directory(0, 4), &image);
    if (directory(1) != 0) image.imports_error = ReadImports(file, directory(1), &image);
    return image;
}

// Errors in the exports or imports do not count here; only the headers decide.
bool IsX86Dll(const Image &image)
{
    return image.headers_error.empty() && image.machine == kMachineI386 && image.magic == kMagicPe32 &&
           (image.characteristics & kFileDll) != 0;
}

// Goes by machine and characteristics alone, which Read sets before it looks at the magic, so it
// also describes images that Read does not follow further.
std::string Kind(const Image &image)
{
    std::string machine = image.machine == kMachineI386    ? "a 32-bit x86"
                          : image.machine == kMachineAmd64 ? "a 64-bit x86-64"
                          : image.machine == kMachineArm64 ? "a 64-bit ARM"
                                                           : "another processor's";
    return machine + ((image.characteristics & kFileDll) ? " DLL" : " program (EXE)");
}

}  // namespace pe
