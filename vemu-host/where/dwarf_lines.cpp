/*
 * Finds the source file and line of a code address in DWARF line tables, versions 2 to 5.
 * FindSourceLine goes through the units of the line section one after another, and ReadUnit
 * decodes a unit's header and then runs its line program until two neighbouring rows enclose the
 * address. Reads of the line section go through a Cursor, whose failure flag sticks, so the code
 * can read several fields and test once afterwards. A damaged unit does not end the search as long
 * as its length could be read.
 */
#include "dwarf_lines.h"

#include <vector>

#include "file_bytes.h"

namespace {

// A cursor over bytes that reads little-endian fields; past the end it
// reads zeros and remembers that it failed.
struct Cursor {
    // A reference, so the section's bytes must outlive the cursor.
    const std::string &data;
    uint64_t at;
    // Exclusive, and at most the size of data. ReadUnit lowers it to the unit's end once that is
    // known.
    uint64_t end;
    bool failed = false;

    // Compares by subtraction, because at + size could wrap for a huge size read from the data:
    // with at 10 and end 12, a size of 4 fails as 2 < 4. After one failure it stays false, even
    // for a size that would fit.
    bool Has(uint64_t size)
    {
        if (at > end || end - at < size) failed = true;
        return !failed;
    }
    uint64_t U(int size)
    {
        if (!Has(static_cast<uint64_t>(size))) return 0;
        const uint64_t value = LittleEndianAt(data, at, size);
        at += static_cast<uint64_t>(size);
        return value;
    }
    // Seven bits per byte, lowest first, with the high bit set while more follow: 0x80 0x01 is 0 +
    // (1 << 7) = 128.
    uint64_t Uleb()
    {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            if (!Has(1)) return 0;
            const unsigned char byte = static_cast<unsigned char>(data[static_cast<size_t>(at++)]);
            // A shift of 64 or more would be undefined. The bits beyond are dropped, but their
            // bytes are still consumed, so the next field starts at the right place.
            if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
    }
    int64_t Sleb()
    {
        // In unsigned arithmetic, which wraps: any bytes give a value.
        uint64_t value = 0;
        int shift = 0;
        unsigned char byte = 0;
        do {
            if (!Has(1)) return 0;
            byte = static_cast<unsigned char>(data[static_cast<size_t>(at++)]);
            if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            shift += 7;
        } while ((byte & 0x80) != 0);
        // Bit 0x40 of the last byte is the sign and is spread over the bits above: 0x7f gives 127
        // with shift 7, and setting the rest makes it -1. With shift at 64 or more no bits are
        // left to fill.
        if (shift < 64 && (byte & 0x40) != 0) value |= ~uint64_t(0) << shift;
        return static_cast<int64_t>(value);
    }
    std::string Text()
    {
        std::string text;
        while (Has(1) && data[static_cast<size_t>(at)] != 0)
            text += data[static_cast<size_t>(at++)];
        // Steps over the closing zero. If the data ended first, this leaves the cursor failed and
        // the text read so far is returned.
        if (Has(1)) at++;
        return text;
    }
};

const uint64_t kPath = 1, kDirectoryIndex = 2;
const uint64_t kFormBlock = 0x09, kFormData1 = 0x0b, kFormData2 = 0x05, kFormData4 = 0x06, kFormData8 = 0x07,
               kFormData16 = 0x1e, kFormString = 0x08, kFormStrp = 0x0e, kFormLineStrp = 0x1f, kFormUdata = 0x0f;

// One value of a version 5 entry, as a number and a text; false for a
// form that this reader does not know.
bool ReadForm(Cursor *c, uint64_t form, int offset_size, const DwarfSections &s, uint64_t *number, std::string *text)
{
    // Sets either number or text, or neither for skipped forms, so the caller clears both first.
    // True means only that the form is known; a read past the end shows in c->failed.
    switch (form) {
        case kFormString:
            *text = c->Text();
            return true;
        case kFormLineStrp:
            *text = TextAt(s.line_str, c->U(offset_size));
            return true;
        case kFormStrp:
            *text = TextAt(s.str, c->U(offset_size));
            return true;
        case kFormUdata:
            *number = c->Uleb();
            return true;
        case kFormData1:
            *number = c->U(1);
            return true;
        case kFormData2:
            *number = c->U(2);
            return true;
        case kFormData4:
            *number = c->U(4);
            return true;
        case kFormData8:
            *number = c->U(8);
            return true;
        case kFormData16:
            c->U(8), c->U(8);
            return true;
        // Skipped by its length. A length that does not fit marks the cursor failed instead of
        // moving it out of range.
        case kFormBlock: {
            const uint64_t length = c->Uleb();
            if (c->Has(length)) c->at += length;
            return true;
        }
    }
    // Without knowing the form, its size is unknown too, and nothing after it could be located.
    return false;
}

// Version 5's directory or file entries: their paths and directory indexes.
bool ReadEntries(Cursor *c, int offset_size, const DwarfSections &s, std::vector<std::string> *paths,
                 std::vector<uint64_t> *directories)
{
    // The entries describe themselves: first a list of pairs, content type and form, then the
    // entries, each holding one value per pair in that order.
    const uint64_t format_count = c->U(1);
    std::vector<std::pair<uint64_t, uint64_t>> formats;
    for (uint64_t i = 0; i < format_count && !c->failed; i++) {
        const uint64_t type = c->Uleb();
        formats.push_back({type, c->Uleb()});
    }
    const uint64_t count = c->Uleb();
    // With an empty format list an entry takes no bytes, so the cursor would not fail and a huge
    // count would keep the loop running; this bounds it.
    const uint64_t kMostEntries = 1 << 20;
    if (count > kMostEntries) return false;
    for (uint64_t i = 0; i < count && !c->failed; i++) {
        std::string path;
        uint64_t directory = 0;
        // Every value is read, also those of no interest, as that is what moves the cursor to the
        // next one.
        for (const auto &format : formats) {
            uint64_t number = 0;
            std::string text;
            if (!ReadForm(c, format.second, offset_size, s, &number, &text)) return false;
            if (format.first == kPath) path = text;
            if (format.first == kDirectoryIndex) directory = number;
        }
        paths->push_back(path);
        directories->push_back(directory);
    }
    return !c->failed;
}

// Cuts at either kind of slash, whatever system this runs on: "src\sub/a.cpp" gives "a.cpp".
std::string LastComponent(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One unit's table, from c at its start; *next is where the next one
// starts.
LineFound ReadUnit(const DwarfSections &s, uint64_t start, uint64_t address, SourceLine *found, uint64_t *next)
{
    Cursor c = {s.line, start, s.line.size()};
    uint64_t length = c.U(4);
    int offset_size = 4;
    // This length announces the 64-bit format: the real length follows in 8 bytes, and section
    // offsets are 8 bytes wide too.
    if (length == 0xffffffff) {
        length = c.U(8);
        offset_size = 8;
    }
    if (c.failed || !c.Has(length)) return LineFound::kUnreadable;
    const uint64_t unit_end = c.at + length;
    *next = unit_end;
    // From here on, a wrong count or size fails at the unit's end instead of reading into the next
    // unit.
    c.end = unit_end;
    const uint64_t version = c.U(2);
    if (version < 2 || version > 5) return LineFound::kUnreadable;
    if (version >= 5) c.U(2);  // address size, segment selector size
    const uint64_t header_length = c.U(offset_size);
    // The header length counts from just behind its own field, so this is taken before anything
    // more is read.
    const uint64_t program = c.at + header_length;
    const uint64_t minimum_length = c.U(1);
    if (version >= 4) c.U(1);  // maximum operations per instruction
    const bool default_statement = c.U(1) != 0;
    // A signed byte: 0xfb is -5.
    const int64_t line_base = static_cast<int8_t>(c.U(1));
    const uint64_t line_range = c.U(1), opcode_base = c.U(1);
    std::vector<uint64_t> lengths;
    // Opcode 1 has its operand count at index 0, so an opcode_base of 13 gives 12 entries.
    for (uint64_t i = 1; i < opcode_base && !c.failed; i++)
        lengths.push_back(c.U(1));
    std::vector<std::string> files;
    if (version >= 5) {
        std::vector<std::string> directory_paths, file_paths;
        std::vector<uint64_t> unused, file_directories;
        if (!ReadEntries(&c, offset_size, s, &directory_paths, &unused) ||
            !ReadEntries(&c, offset_size, s, &file_paths, &file_directories))
            return LineFound::kUnreadable;
        files = file_paths;
    } else {
        // The include directories, ended by an empty text; they are read only to get past them.
        while (!c.failed && c.Text().size() != 0) {
        }
        for (std::string name = c.Text(); !c.failed && !name.empty(); name = c.Text()) {
            c.Uleb(), c.Uleb(), c.Uleb();
            files.push_back(name);
        }
    }
    // A zero line_range would divide by zero in the program below.
    if (c.failed || line_range == 0 || program > unit_end) return LineFound::kUnreadable;
    c.at = program;
    // Version 5 counts files from 0, the earlier ones from 1.
    const uint64_t first_file = version >= 5 ? 0 : 1;
    struct Row {
        uint64_t address = 0, file = 1, line = 1;
    };
    Row row, previous;
    bool statement = default_statement, have_previous = false;
    auto emit = [&]() -> bool {
        if (have_previous && previous.address <= address && address < row.address) return true;
        previous = row;
        have_previous = true;
        return false;
    };
    auto answer = [&]() {
        // May wrap for file 0 before version 5; the comparison with first_file below then gives
        // "?".
        const uint64_t index = previous.file - first_file;
        found->file = previous.file >= first_file && index < files.size() ? LastComponent(files[index]) : "?";
        found->line = static_cast<uint32_t>(previous.line);
        return LineFound::kFound;
    };
    (void)statement;
    while (!c.failed && c.at < unit_end) {
        const uint64_t opcode = c.U(1);
        // One byte advances both address and line, then emits a row. With opcode_base 13,
        // line_base -5 and line_range 14, opcode 75 gives 62: the address moves by 62 / 14 = 4
        // units, the line by -5 + 62 % 14 = 1.
        if (opcode >= opcode_base) {
            const uint64_t adjusted = opcode - opcode_base;
            row.address += (adjusted / line_range) * minimum_length;
            row.line += static_cast<uint64_t>(line_base + static_cast<int64_t>(adjusted % line_range));
            if (emit()) return answer();
            continue;
        }
        switch (opcode) {
            case 0: {
                const uint64_t size = c.Uleb();
                if (size == 0 || !c.Has(size)) return LineFound::kUnreadable;
                // The size includes the sub-opcode, so jumping here passes over operands and
                // unknown sub-opcodes alike.
                const uint64_t after = c.at + size;
                const uint64_t sub = c.U(1);
                if (sub == 1) {  // end of a sequence: its last row ends it
                    if (emit()) return answer();
                    row = Row();
                    statement = default_statement;
                    // Keeps the gap between two sequences from being taken for a range of the last
                    // row.
                    have_previous = false;
                } else if (sub == 2) {
                    // The address fills what the size leaves after the sub-opcode: size 9 means 8
                    // bytes, size 5 means 4.
                    row.address = c.U(static_cast<int>(size - 1 > 8 ? 8 : size - 1));
                }
                c.at = after;
                break;
            }
            case 1:
                if (emit()) return answer();
                break;
            case 2:
                row.address += c.Uleb() * minimum_length;
                break;
            case 3:
                row.line += static_cast<uint64_t>(c.Sleb());
                break;
            case 4:
                row.file = c.Uleb();
                break;
            case 5:
                // The column, not kept but consumed.
                c.Uleb();
                break;
            case 6:
                statement = !statement;
                break;
            case 8:
                // The address step of opcode 255 without a row: (255 - 13) / 14 = 17 units in the
                // example above.
                row.address += ((255 - opcode_base) / line_range) * minimum_length;
                break;
            case 9:
                // A plain two-byte amount, not multiplied by minimum_length.
                row.address += c.U(2);
                break;
            default:
                // Any other standard opcode: its operands, as the header counts them.
                for (uint64_t i = 0; opcode >= 1 && opcode - 1 < lengths.size() && i < lengths[opcode - 1]; i++)
                    c.Uleb();
                break;
        }
    }
    return c.failed ? LineFound::kUnreadable : LineFound::kNotCovered;
}

}  // namespace

LineFound FindSourceLine(const DwarfSections &sections, uint64_t address, SourceLine *found)
{
    if (sections.line.empty()) return LineFound::kNotCovered;
    // Remembered rather than returned, as a later unit may still hold the address. It decides the
    // answer only when none does.
    bool unreadable = false;
    const size_t kMostUnits = 100000;
    uint64_t at = 0;
    for (size_t units = 0; units < kMostUnits && at < sections.line.size(); units++) {
        // Stands if the unit's length cannot be read: the start of the next unit is then unknown
        // and the search ends.
        uint64_t next = sections.line.size();
        const LineFound unit = ReadUnit(sections, at, address, found, &next);
        if (unit == LineFound::kFound) return unit;
        if (unit == LineFound::kUnreadable) unreadable = true;
        if (next <= at) break;
        at = next;
    }
    return unreadable ? LineFound::kUnreadable : LineFound::kNotCovered;
}
