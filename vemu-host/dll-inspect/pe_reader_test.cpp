// The PE reader against a small DLL image made here, sound and then broken
// in one field at a time: each break is a reason in words for the table it
// is in, and leaves the other table readable.
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "pe_reader.h"

namespace {

// Where the parts of the image lie: one section at RVA 0x1000, file 0x200.
enum : uint32_t {
    // In a PE32 optional header the data directories start 96 bytes in, here at file offset 0xb8.
    // Each takes 8 bytes, an RVA and then a size: exports at +0, imports at +8, base relocations
    // at +40.
    kDirectories = 0x58 + 96,  // the optional header's data directories
    kSection = 0x1000,
    kRaw = 0x200,
    // The longest name written below starts 0x800 into the section and takes 0x1000 bytes, so it
    // ends at 0x1800 with zeros still behind it.
    kSectionSize = 0x2000,  // room for the longest name a loader takes
    kExportDirectory = kSection,
    // The export tables are packed behind the 40-byte directory: two 4-byte addresses at 0x28, two
    // 4-byte name RVAs at 0x30, two 2-byte ordinal indexes at 0x38, and the strings from 0x40. A
    // third entry in one of them would run into the next.
    kFunctions = kSection + 0x28,
    kNames = kSection + 0x30,
    kOrdinals = kSection + 0x38,
    kImportDirectory = kSection + 0x80,
    // Two 4-byte thunks and their zero end take 12 bytes, so the lookup table ends at 0xcc, short
    // of the bound table at 0xd0, which ends at 0xdc, short of the hint and name at 0xe0.
    kLookup = kSection + 0xc0,
    kBound = kSection + 0xd0,
    kHintName = kSection + 0xe0,
};

// Writes the low byte first by shifting, so the image is the same on a host of either byte order.
// Nothing is checked here: at + 3 must lie inside the string.
void Put32(std::string *bytes, uint32_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}
void Put16(std::string *bytes, uint32_t at, uint32_t value)
{
    (*bytes)[at] = static_cast<char>(value);
    (*bytes)[at + 1] = static_cast<char>(value >> 8);
}
// Holds only for RVAs inside the section: 0x1028 becomes 0x228. An RVA in the headers is its own
// file offset and must not pass through here, since the subtraction would wrap.
uint32_t FileAt(uint32_t rva)
{
    return rva - kSection + kRaw;
}
// Copies the text's terminating zero too, so a text written over a longer one still ends where it
// should.
void PutText(std::string *bytes, uint32_t rva, const char *text)
{
    memcpy(&(*bytes)[FileAt(rva)], text, strlen(text) + 1);
}

// a.dll: exports First (ordinal 1) and Second (2); imports
// vemu_check_tag by name and ordinal 7 from dvemu.dll.
std::string SoundImage()
{
    // The zero fill is part of the image: it ends the import descriptors and both thunk tables,
    // and it gives the hint and the two function addresses their value of 0. The file is 0x2200
    // bytes and ends exactly where its section does, which the edge tests rely on.
    std::string bytes(kRaw + kSectionSize, '\0');
    bytes.replace(0, 2, "MZ");
    Put32(&bytes, 0x3c, 0x40);
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    Put16(&bytes, 0x44, 0x14c);      // i386
    Put16(&bytes, 0x46, 1);          // one section
    // 96 bytes of fixed fields and 16 directories of 8 bytes. The section table follows at 0x58 +
    // 224 = 0x138, and its one entry ends at 0x160.
    Put16(&bytes, 0x54, 224);        // optional header size
    Put16(&bytes, 0x56, 0x2102);     // DLL, 32-bit, executable
    Put16(&bytes, 0x58, 0x10b);      // PE32
    // The headers reach up to the section's data at 0x200. The edge cases below place a name at
    // the end of this range.
    Put32(&bytes, 0x58 + 60, kRaw);  // size of headers
    Put16(&bytes, 0x58 + 70, 0x0140);
    Put32(&bytes, 0x58 + 92, 16);
    Put32(&bytes, kDirectories, kExportDirectory);
    // Just the directory itself, without its tables or strings. An export whose address falls
    // inside this range counts as a forwarder, so the size decides what the addresses mean.
    Put32(&bytes, kDirectories + 4, 40);
    Put32(&bytes, kDirectories + 8, kImportDirectory);
    // One 20-byte descriptor and the all-zero one that ends the list.
    Put32(&bytes, kDirectories + 12, 40);
    uint32_t section = 0x58 + 224;
    bytes.replace(section, 6, ".edata");
    // The virtual and the raw size are equal, so the section's end in memory and the end of its
    // data in the file are the same bound: RVA 0x3000, file offset 0x2200.
    Put32(&bytes, section + 8, kSectionSize);
    Put32(&bytes, section + 12, kSection);
    Put32(&bytes, section + 16, kSectionSize);
    Put32(&bytes, section + 20, kRaw);

    uint32_t e = FileAt(kExportDirectory);
    Put32(&bytes, e + 12, kSection + 0x40);
    // The ordinal base. The ordinal table holds indexes without it, so indexes 0 and 1 are
    // exported as ordinals 1 and 2.
    Put32(&bytes, e + 16, 1);
    Put32(&bytes, e + 20, 2);
    Put32(&bytes, e + 24, 2);
    Put32(&bytes, e + 28, kFunctions);
    Put32(&bytes, e + 32, kNames);
    Put32(&bytes, e + 36, kOrdinals);
    Put32(&bytes, FileAt(kNames), kSection + 0x50);
    Put32(&bytes, FileAt(kNames) + 4, kSection + 0x60);
    // Indexes into the address table, one for each name in the same order; they are 16 bits wide
    // where the other two tables have 32.
    Put16(&bytes, FileAt(kOrdinals), 0);
    Put16(&bytes, FileAt(kOrdinals) + 2, 1);
    PutText(&bytes, kSection + 0x40, "a.dll");
    PutText(&bytes, kSection + 0x50, "First");
    PutText(&bytes, kSection + 0x60, "Second");

    uint32_t d = FileAt(kImportDirectory);
    Put32(&bytes, d, kLookup);
    Put32(&bytes, d + 12, kSection + 0xb0);
    Put32(&bytes, d + 16, kBound);
    PutText(&bytes, kSection + 0xb0, "dvemu.dll");
    // The lookup and the bound table start out alike, as in a DLL file that no loader has filled
    // in.
    for (uint32_t table : {kLookup, kBound}) {
        Put32(&bytes, FileAt(table), kHintName);
        // The top bit marks an import by ordinal, and the low 16 bits are the ordinal, 7. The
        // untouched zero after it ends the table.
        Put32(&bytes, FileAt(table) + 4, 0x80000007u);
    }
    // A 2-byte hint stands before the name, and the thunk points at the hint.
    PutText(&bytes, kHintName + 2, "vemu_check_tag");
    return bytes;
}

// Writes a space after each export, the last one too, so the expected strings end in a space:
// "First@1 Second@2 ".
std::string Exports(const pe::Image &image)
{
    std::string out;
    for (const pe::Export &e : image.exports)
        out += e.name + "@" + std::to_string(e.ordinal) + " ";
    return out;
}

// One "dll:name" or "dll:#ordinal" for each function, so an imported DLL without functions leaves
// no trace in the text.
std::string Imports(const pe::Image &image)
{
    std::string out;
    for (const pe::ImportedDll &dll : image.imports)
        for (const pe::Import &f : dll.functions)
            out += dll.name + ":" + (f.by_ordinal ? "#" + std::to_string(f.ordinal) : f.name) + " ";
    return out;
}

// A forwarder's address lies inside the export directory; one outside it
// is the file's own code.
TEST(PeReader, ReadsAForwardedExport)
{
    std::string bytes = SoundImage();
    // The directory now covers RVAs 0x1000 to 0x107f. The forwarder's text at 0x1070 takes 13
    // bytes with its zero and so ends inside it, short of the import directory at 0x1080. First
    // keeps address 0, which is outside, and so has no forwarder.
    Put32(&bytes, kDirectories + 4, 0x80);
    Put32(&bytes, FileAt(kFunctions) + 4, kSection + 0x70);
    PutText(&bytes, kSection + 0x70, "other.Second");
    pe::Image image = pe::Read(bytes);
    ASSERT_EQ(image.exports_error, "");
    ASSERT_EQ(image.exports.size(), 2u);
    EXPECT_EQ(image.exports[0].forwarder, "");
    EXPECT_EQ(image.exports[1].forwarder, "other.Second");
    EXPECT_EQ(image.exports[1].address, kSection + 0x70u);
}

// Movable only with a base relocation table that is not marked stripped.
TEST(PeReader, ReadsWhetherTheImageCanBeMoved)
{
    std::string bytes = SoundImage();
    Put32(&bytes, 0x58 + 28, 0x400000);
    Put32(&bytes, 0x58 + 56, 0x3000);
    pe::Image fixed = pe::Read(bytes);
    EXPECT_EQ(fixed.image_base, 0x400000u);
    EXPECT_EQ(fixed.image_size, 0x3000u);
    EXPECT_FALSE(fixed.relocatable);
    // Directory 5 is the base relocation table. The 8 bytes it names are zeros; its presence alone
    // turns the answer to true.
    Put32(&bytes, kDirectories + 5 * 8, kSection + 0x100);
    Put32(&bytes, kDirectories + 5 * 8 + 4, 8);
    EXPECT_TRUE(pe::Read(bytes).relocatable);
    Put16(&bytes, 0x56, 0x2103);  // and marked stripped
    EXPECT_FALSE(pe::Read(bytes).relocatable);
}

TEST(PeReader, ReadsTheTablesOfASoundImage)
{
    pe::Image image = pe::Read(SoundImage());
    ASSERT_EQ(image.headers_error, "");
    EXPECT_TRUE(pe::IsX86Dll(image));
    EXPECT_EQ(pe::Kind(image), "a 32-bit x86 DLL");
    EXPECT_EQ(image.dll_characteristics, 0x0140);
    EXPECT_EQ(image.exports_error, "");
    EXPECT_EQ(image.export_name, "a.dll");
    EXPECT_EQ(image.function_count, 2u);
    EXPECT_EQ(Exports(image), "First@1 Second@2 ");
    ASSERT_EQ(image.sections.size(), 1u);
    const pe::Section &section = image.sections[0];
    EXPECT_EQ(section.name, ".edata");
    EXPECT_EQ(section.rva, uint32_t(kSection));
    EXPECT_EQ(section.raw_offset, uint32_t(kRaw));
    EXPECT_EQ(section.raw_size, uint32_t(kSectionSize));
    EXPECT_EQ(section.virtual_size, uint32_t(kSectionSize));
    EXPECT_EQ(image.imports_error, "");
    EXPECT_EQ(Imports(image), "dvemu.dll:vemu_check_tag dvemu.dll:#7 ");
}

// An expected error of "" means that the table must read. With a headers_error the other two are
// not compared.
struct Break {
    const char *what;
    std::function<void(std::string *)> apply;
    const char *headers_error, *exports_error, *imports_error;
};

TEST(PeReader, EachBrokenFieldIsAReasonForItsOwnTable)
{
    const char *ok = "";
    const char *imports_read = "dvemu.dll:vemu_check_tag dvemu.dll:#7 ";
    // Several values are picked to wrap in 32 bits: 0x40000001 functions of 4 bytes come to 4
    // bytes, 0x40000000 names to none, and an import directory at 0xfffffff0 with 20 bytes ends at
    // 4. A check done in 32 bits would let them through. A directory at the section's end less 20
    // has only half of its 40 bytes there.
    const Break cases[] = {
        {"export directory far outside", [](std::string *b) { Put32(b, kDirectories, 0x7fff0000); }, ok,
         "the export directory points outside the image", ok},
        {"export directory ending past its section",
         [](std::string *b) { Put32(b, kDirectories, kSection + kSectionSize - 20); }, ok,
         "the export directory points outside the image", ok},
        {"name count past the section", [](std::string *b) { Put32(b, FileAt(kExportDirectory) + 24, 0x40000000); }, ok,
         "the export name table (1073741824 names) points outside the image", ok},
        {"function count wrapping 32 bits", [](std::string *b) { Put32(b, FileAt(kExportDirectory) + 20, 0x40000001); },
         ok, "the export address table (1073741825 entries) points outside the image", ok},
        {"a name's RVA outside", [](std::string *b) { Put32(b, FileAt(kNames) + 4, 0x90000000u); }, ok,
         "export name 2 points outside the image", ok},
        {"a name without its zero",
         [](std::string *b) {
             // The last four bytes of section and file become letters, so the name meets the end
             // of both before a zero.
             Put32(b, FileAt(kNames) + 4, kSection + kSectionSize - 4);
             b->replace(b->size() - 4, 4, "abcd");
         },
         ok, "export name 2 points outside the image", ok},
        {"an ordinal past the function count", [](std::string *b) { Put16(b, FileAt(kOrdinals) + 2, 5); }, ok,
         "export Second has ordinal index 5, past the 2 functions", ok},
        {"import directory far outside", [](std::string *b) { Put32(b, kDirectories + 8, 0xfffffff0u); }, ok, ok,
         "the import directory points outside the image"},
        {"import directory without its end",
         [](std::string *b) {
             // A copy of the first descriptor fills the section's last 20 bytes, RVA 0x2fec. It
             // reads as a good one, but the next would start at 0x3000, past the section, so no
             // all-zero descriptor is met.
             b->replace(b->size() - 20, 20, b->substr(FileAt(kImportDirectory), 20));
             Put32(b, kDirectories + 8, kSection + kSectionSize - 20);
         },
         ok, ok, "the import directory runs past its section without an end"},
        {"an imported DLL's name outside", [](std::string *b) { Put32(b, FileAt(kImportDirectory) + 12, 0x7000); }, ok,
         ok, "the name of imported DLL 1 points outside the image"},
        {"lookup table outside", [](std::string *b) { Put32(b, FileAt(kImportDirectory), 0x7000); }, ok, ok,
         "the import table of dvemu.dll points outside the image"},
        {"a thunk naming a point outside", [](std::string *b) { Put32(b, FileAt(kLookup), 0x7ffffffe); }, ok, ok,
         "import 1 from dvemu.dll points outside the image"},
        {"the file cut inside its section", [](std::string *b) { b->resize(kRaw + 0x100); },
         "section 1 lies past the end of the file", ok, ok},
        {"no MZ", [](std::string *b) { (*b)[0] = 'X'; }, "no PE headers: not a Windows DLL", ok, ok},
        {"new header offset past the end", [](std::string *b) { Put32(b, 0x3c, 0xfffffff0u); },
         "no PE headers: not a Windows DLL", ok, ok},
        {"section count past the file", [](std::string *b) { Put16(b, 0x46, 0xffff); },
         "the section table lies past the end of the file", ok, ok},
    };
    for (const Break &c : cases) {
        // A fresh image each time, so that no break carries over into the next case.
        std::string bytes = SoundImage();
        c.apply(&bytes);
        pe::Image image = pe::Read(bytes);
        EXPECT_EQ(image.headers_error, c.headers_error) << c.what;
        // With a headers error the other fields are not valid, so there is nothing more to
        // compare.
        if (*c.headers_error != 0) continue;
        EXPECT_EQ(image.exports_error, c.exports_error) << c.what;
        EXPECT_EQ(image.imports_error, c.imports_error) << c.what;
        // A broken export table must leave the imports not just without an error but with their
        // full content.
        if (*c.exports_error != 0) {
            EXPECT_EQ(Imports(image), imports_read) << c.what;
        }
    }
}

TEST(PeReader, NamesWhatAnImageOfAnotherKindIs)
{
    // Only the machine and the magic change; the rest keeps its 32-bit layout, which is enough for
    // Kind() to name the file.
    std::string bytes = SoundImage();
    Put16(&bytes, 0x44, 0x8664);
    Put16(&bytes, 0x58, 0x20b);
    pe::Image image = pe::Read(bytes);
    EXPECT_FALSE(pe::IsX86Dll(image));
    EXPECT_EQ(pe::Kind(image), "a 64-bit x86-64 DLL");
    // 0x2102 without the DLL bit, 0x2000, makes it a program.
    Put16(&bytes, 0x56, 0x0102);
    EXPECT_EQ(pe::Kind(pe::Read(bytes)), "a 64-bit x86-64 program (EXE)");
}

// The whole reading in one line: the headers' error, or each table's
// error or what it holds.
std::string Summary(const pe::Image &image)
{
    if (!image.headers_error.empty()) return image.headers_error;
    // The "|" follows directly on the exports' part. After a good table Exports() has left a space
    // before it, after an error there is none, hence "image| imports" in the expected texts.
    return "exports " +
           (image.exports_error.empty() ? image.export_name + ": " + Exports(image) : image.exports_error) +
           "| imports " + (image.imports_error.empty() ? Imports(image) : image.imports_error);
}

struct Edge {
    const char *what;
    std::function<void(std::string *)> apply;
    std::string summary;
};

// Each bound at its edge: what ends at the last byte of the file, the
// headers or a section reads, what ends one byte further does not; an
// index reads up to, not including, its count; and no name is longer than
// 4095 bytes.
TEST(PeReader, EachBoundHoldsAtItsExactEdge)
{
    const std::string sound = "exports a.dll: First@1 Second@2 | imports dvemu.dll:vemu_check_tag dvemu.dll:#7 ";
    const std::string no_imports = "exports a.dll: First@1 Second@2 | imports ";
    // RVA 0x3000. A table of n bytes that ends with the file starts at end - n.
    const uint32_t end = kSection + kSectionSize;  // also the end of the file
    const uint32_t long_name = kSection + 0x800;
    // The returned function outlives this call, so it keeps the size by value; the makers below do
    // the same with what they capture.
    auto cut = [](size_t size) { return [size](std::string *b) { b->resize(size); }; };
    // Section table moved to the end of an optional header of this size.
    auto optional_header = [](uint32_t size) {
        // The directory count stays 16, so only the header's size limits what may be read. With 96
        // + 8 the moved section entry starts at 0xc0, over the import directory's own slot, and
        // reading that slot would take the section's name for an RVA. With 96 + 16 it starts at
        // 0xc8 and both directories survive.
        return [size](std::string *b) {
            b->replace(0x58 + size, 40, b->substr(0x58 + 224, 40));
            Put16(b, 0x54, size);
        };
    };
    // Overwrites zeros from section offset 0x800 with the letters; the zero fill behind them ends
    // the name. At 4095 bytes the name is the longest that reads, at 4096 it is refused although
    // its zero is in the file.
    auto name_of_second = [long_name](size_t length) {
        return [long_name, length](std::string *b) {
            b->replace(FileAt(long_name), length, std::string(length, 'N'));
            Put32(b, FileAt(kNames) + 4, long_name);
        };
    };
    // The cuts follow the layout: the PE header ends at 0x58, the optional header at 0x138, the
    // section table at 0x160 and the section at 0x2200. A file cut exactly at one part's end gets
    // past that part and fails on the next.
    const Edge cases[] = {
        {"the file ending one byte into the PE header", cut(0x57), "no PE headers: not a Windows DLL"},
        {"the file ending with the PE header", cut(0x58), "the optional header lies past the end of the file"},
        {"the file ending one byte before the optional header's end", cut(0x58 + 223),
         "the optional header lies past the end of the file"},
        {"the file ending with the optional header", cut(0x58 + 224),
         "the section table lies past the end of the file"},
        {"the file ending one byte into the section table", cut(0x58 + 224 + 39),
         "the section table lies past the end of the file"},
        {"the file ending with the section table", cut(0x58 + 224 + 40), "section 1 lies past the end of the file"},
        {"the file ending one byte before its section", cut(kRaw + kSectionSize - 1),
         "section 1 lies past the end of the file"},
        {"the ordinal table ending with the file",
         [end](std::string *b) {
             // The two indexes are moved along with the table, to RVA 0x2ffc, so the exports read
             // as before. One byte further on, the case below needs no copy, as the table is
             // refused before an index is read.
             b->replace(b->size() - 4, 4, b->substr(FileAt(kOrdinals), 4));
             Put32(b, FileAt(kExportDirectory) + 36, end - 4);
         },
         sound},
        {"the ordinal table ending one byte past the file",
         [end](std::string *b) { Put32(b, FileAt(kExportDirectory) + 36, end - 3); },
         "exports the export ordinal table (2 entries) points outside the image| imports dvemu.dll:vemu_check_tag "
         "dvemu.dll:#7 "},
        {"a name whose zero is the file's last byte",
         [end](std::string *b) {
             // The explicit length of 4 takes the zero along, which lands on the file's last byte.
             b->replace(b->size() - 4, 4, std::string("abc", 4));
             Put32(b, FileAt(kNames) + 4, end - 4);
         },
         "exports a.dll: First@1 abc@2 | imports dvemu.dll:vemu_check_tag dvemu.dll:#7 "},
        {"a name whose zero is the headers' last byte",
         [](std::string *b) {
             // Six bytes with the zero, at 0x1fa to 0x1ff. RVAs in the headers equal file offsets,
             // so kRaw - 6 serves as both.
             b->replace(kRaw - 6, 6, std::string("h.dll", 6));
             Put32(b, FileAt(kExportDirectory) + 12, kRaw - 6);
         },
         "exports h.dll: First@1 Second@2 | imports dvemu.dll:vemu_check_tag dvemu.dll:#7 "},
        {"a name running to the headers' end without its zero",
         [](std::string *b) {
             // The next byte in the file, at 0x200, is the zero that begins the export directory.
             // A reader that looked only for the end of the file would find it and accept "abcd",
             // so this case proves the bound at the headers' end.
             b->replace(kRaw - 4, 4, "abcd");
             Put32(b, FileAt(kExportDirectory) + 12, kRaw - 4);
         },
         "exports the export directory's own name points outside the image| imports dvemu.dll:vemu_check_tag "
         "dvemu.dll:#7 "},
        {"an ordinal index equal to the function count", [](std::string *b) { Put16(b, FileAt(kOrdinals) + 2, 2); },
         "exports export Second has ordinal index 2, past the 2 functions| imports dvemu.dll:vemu_check_tag "
         "dvemu.dll:#7 "},
        {"a directory count of 1: no import directory", [](std::string *b) { Put32(b, 0x58 + 92, 1); }, no_imports},
        {"an optional header with room for one directory only", optional_header(96 + 8), no_imports},
        {"an optional header with room for two directories", optional_header(96 + 16), sound},
        {"a name of 4095 bytes", name_of_second(4095),
         "exports a.dll: First@1 " + std::string(4095, 'N') + "@2 | imports dvemu.dll:vemu_check_tag dvemu.dll:#7 "},
        {"a name of 4096 bytes", name_of_second(4096),
         "exports export name 2 points outside the image| imports dvemu.dll:vemu_check_tag dvemu.dll:#7 "},
    };
    for (const Edge &c : cases) {
        std::string bytes = SoundImage();
        c.apply(&bytes);
        EXPECT_EQ(Summary(pe::Read(bytes)), c.summary) << c.what;
    }
}

}  // namespace
