// The line table reader on tables made here (versions 4 and 5), on damaged
// ones, and on this test's own file where it carries debug information.
#include "dwarf_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "image_symbols.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

// Calls append in order and return the object, so one chain spells out a run of table bytes.
struct Bytes {
    std::string out;
    Bytes &U(uint64_t value, int size)
    {
        for (int i = 0; i < size; i++)
            out += static_cast<char>(value >> (8 * i) & 0xff);
        return *this;
    }
    Bytes &Uleb(uint64_t value)
    {
        // Seven bits a byte, low bits first, the top bit set while more follow: 0x90 gives 90 01.
        // Testing at the end lets 0 still take one byte.
        do {
            unsigned char byte = value & 0x7f;
            value >>= 7;
            out += static_cast<char>(byte | (value != 0 ? 0x80 : 0));
        } while (value != 0);
        return *this;
    }
    Bytes &Text(const std::string &text)
    {
        out += text;
        out += '\0';
        return *this;
    }
};

// Rows: 0x1000 line 10, 0x1010 line 15, the sequence ending at 0x1020.
std::string Program(bool set_file_zero)
{
    Bytes p;
    // The file register starts at 1, but version 5 counts files from 0, so its one file must be
    // selected first.
    if (set_file_zero) p.U(4, 1).Uleb(0);
    p.U(0, 1).Uleb(9).U(2, 1).U(0x1000, 8);  // set_address
    // The line register starts at 1, so 9 more gives 10. The operand is a signed LEB128, but below
    // 0x40 both encodings give the same byte, so Uleb can write it.
    p.U(3, 1).Uleb(9).U(1, 1);               // advance_line 9, copy
    p.U(2, 1).Uleb(0x10).U(3, 1).Uleb(5).U(1, 1);
    p.U(2, 1).Uleb(0x10).U(0, 1).Uleb(1).U(1, 1);  // end_sequence
    return p.out;
}

// Operand counts of standard opcodes 1 to 12. The opcode base of 13 in Unit is this array's length
// plus one; the two must change together.
const unsigned char kOpcodeLengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

// Built from the inside out, since both length fields count only the bytes after themselves: one
// the rest of the header, the other the rest of the unit.
std::string Unit(int version, const std::string &tables, const std::string &program)
{
    Bytes header;
    header.U(1, 1);
    if (version >= 4) header.U(1, 1);
    header.U(1, 1).U(static_cast<uint8_t>(-5), 1).U(14, 1).U(13, 1);
    for (unsigned char length : kOpcodeLengths)
        header.U(length, 1);
    header.out += tables;
    Bytes unit;
    unit.U(static_cast<uint64_t>(version), 2);
    // Version 5 puts the address size (8) and segment selector size (0) before the header length.
    if (version >= 5) unit.U(8, 1).U(0, 1);
    unit.U(header.out.size(), 4);
    unit.out += header.out + program;
    Bytes whole;
    whole.U(unit.out.size(), 4);
    return whole.out + unit.out;
}

std::string Version4()
{
    Bytes tables;
    tables.U(0, 1);                                  // no directories
    tables.Text("src/a.c").Uleb(0).Uleb(0).Uleb(0);  // file 1
    tables.U(0, 1);
    return Unit(4, tables.out, Program(false));
}

// Paths in .debug_line_str, files from 0; form a path's form.
std::string Version5(uint64_t file_form)
{
    Bytes tables;
    tables.U(1, 1).Uleb(1).Uleb(0x1f).Uleb(1).U(0, 4);          // directories: a line_strp path
    tables.U(2, 1).Uleb(1).Uleb(file_form).Uleb(2).Uleb(0x0b);  // files: path, directory index
    tables.Uleb(1);
    // 0x08 is text held inline; another form gets one zero byte, the size of a strx1 index.
    if (file_form == 0x08)
        tables.Text("b.c");
    else
        tables.U(0, 1);
    tables.U(0, 1);
    return Unit(5, tables.out, Program(true));
}

TEST(DwarfLinesTest, FindsTheRowThatHoldsTheAddress)
{
    // Both tables describe the same rows, so they must give the same lines. 0x1008 lies between
    // two rows and takes the earlier one.
    for (const DwarfSections &sections :
         {DwarfSections{Version4(), "", ""}, DwarfSections{Version5(0x08), "/d\0", ""}}) {
        SourceLine line;
        ASSERT_EQ(FindSourceLine(sections, 0x1008, &line), LineFound::kFound);
        EXPECT_EQ(line.line, 10u);
        EXPECT_TRUE(line.file == "a.c" || line.file == "b.c") << line.file;
        ASSERT_EQ(FindSourceLine(sections, 0x1010, &line), LineFound::kFound);
        EXPECT_EQ(line.line, 15u);
        // The end row covers nothing, so 0x1020 is already outside.
        EXPECT_EQ(FindSourceLine(sections, 0x1020, &line), LineFound::kNotCovered);
        EXPECT_EQ(FindSourceLine(sections, 0xfff, &line), LineFound::kNotCovered);
    }
    // A second unit after the first is read too.
    const std::string two = Version4() + Version5(0x08);
    SourceLine line;
    EXPECT_EQ(FindSourceLine(DwarfSections{two, "", ""}, 0x1004, &line), LineFound::kFound);
}

TEST(DwarfLinesTest, AFormItDoesNotKnowOrDamagedBytesAreUnreadableNeverReadPast)
{
    SourceLine line;
    // strx1 (0x25) needs .debug_str_offsets, which the reader does not take.
    EXPECT_EQ(FindSourceLine(DwarfSections{Version5(0x25), "", ""}, 0x1008, &line), LineFound::kUnreadable);
    EXPECT_EQ(FindSourceLine(DwarfSections{"", "", ""}, 0x1008, &line), LineFound::kNotCovered);
    std::string version = Version4();
    // Bytes 0 to 3 are the unit's length, so byte 4 is the version's low byte.
    version[4] = 9;  // version 9
    EXPECT_EQ(FindSourceLine(DwarfSections{version, "", ""}, 0x1008, &line), LineFound::kUnreadable);
    // Every cut and every byte's flip: an answer, never a read past the bytes.
    const std::string whole = Version5(0x08);
    for (size_t cut = 0; cut < whole.size(); cut++)
        FindSourceLine(DwarfSections{whole.substr(0, cut), "/d", ""}, 0x1008, &line);
    for (size_t at = 0; at < whole.size(); at++) {
        std::string flipped = whole;
        flipped[at] = static_cast<char>(~flipped[at]);
        FindSourceLine(DwarfSections{flipped, "", ""}, 0x1008, &line);
    }
}

#if !defined(_WIN32)
extern "C" __attribute__((noinline, used)) int dwarf_lines_probe(int value)
{
    return value * 5 + 2;
}

TEST(DwarfLinesTest, ReadsThisTestsOwnLines)
{
    std::ifstream file("/proc/self/exe", std::ios::binary);
    std::ostringstream read;
    read << file.rdbuf();
    ImageFacts facts;
    ASSERT_TRUE(ReadImageSymbols(read.str(), &facts));
    if (!facts.debug_lines) GTEST_SKIP() << "built without debug information";
    Dl_info info;
    struct link_map *map = nullptr;
    ASSERT_NE(
        dladdr1(reinterpret_cast<void *>(&dwarf_lines_probe), &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP),
        0);
    SourceLine line;
    // The table holds link-time addresses; subtracting l_addr, the load bias, turns the running
    // address into one.
    ASSERT_EQ(FindSourceLine(facts.dwarf, reinterpret_cast<uintptr_t>(&dwarf_lines_probe) - map->l_addr, &line),
              LineFound::kFound);
    EXPECT_EQ(line.file, "dwarf_lines_test.cpp");
    // A lower bound, so lines added above the probe do not fail it; moving the probe near the top
    // of the file would.
    EXPECT_GE(line.line, 140u);
}
#endif

}  // namespace
