// pe-tables FILE: a 32-bit DLL's export and import tables as plain lines in
// a fixed order, for scripts that compare two builds of a DLL.
// pe-tables --break exports|imports FILE COPY: COPY is FILE with that data
// directory pointed far outside the image, for the tests of its readers.
// pe-tables --pad MIB FILE COPY: COPY is FILE with zeros after it up to
// MIB MiB, written as a hole where the file system has them.
// pe-tables --damage PART FILE COPY: COPY is FILE with one part of its
// headers or tables broken (Damage() names them), for the tests of check.
// Exit status: 0 done, 1 a table does not read, 2 bad input or no file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pe_reader.h"

static bool Slurp(const char *path, std::string *bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    *bytes = out.str();
    return static_cast<bool>(in);
}

static int Break(const char *which, const char *from, const char *to)
{
    std::string bytes;
    if (!Slurp(from, &bytes)) return fprintf(stderr, "pe-tables: cannot read %s\n", from), 2;
    pe::Image image = pe::Read(bytes);
    int index = strcmp(which, "exports") == 0 ? 0 : strcmp(which, "imports") == 0 ? 1 : -1;
    if (index < 0 || !pe::IsX86Dll(image)) return fprintf(stderr, "pe-tables: cannot break %s of %s\n", which, from), 2;
    const char far_away[4] = {0, 0, static_cast<char>(0xff), 0x7f};
    bytes.replace(image.directories_at + 8 * index, 4, far_away, 4);
    std::ofstream out(to, std::ios::binary);
    out << bytes;
    return out ? 0 : 2;
}

static int Pad(const char *mib, const char *from, const char *to)
{
    std::string bytes;
    if (!Slurp(from, &bytes)) return fprintf(stderr, "pe-tables: cannot read %s\n", from), 2;
    std::ofstream out(to, std::ios::binary);
    out << bytes;
    out.seekp((static_cast<std::streamoff>(atoi(mib)) << 20) - 1);
    out.put('\0');
    return out ? 0 : 2;
}

// Little-endian fields of a file's bytes, and where an RVA lies in them.
struct Fields {
    std::string *bytes;
    uint32_t Get(uint64_t at, int size) const
    {
        uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>((*bytes)[at + i]);
        return value;
    }
    void Set(uint64_t at, uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
    }
    // Of a file that pe::Read has read: its tables lie in its sections.
    // *last: the RVA of the last 20 bytes of the section's data.
    uint64_t At(uint32_t rva, uint32_t *last = nullptr) const
    {
        uint64_t nt = Get(0x3c, 4), optional = nt + 24, table = optional + Get(nt + 20, 2);
        for (uint32_t i = 0; i < Get(nt + 6, 2); ++i) {
            uint64_t s = table + 40 * i;
            uint32_t start = Get(s + 12, 4), size = Get(s + 16, 4);
            if (last != nullptr) *last = start + size - 20;
            if (rva >= start && rva - start < size) return Get(s + 20, 4) + (rva - start);
        }
        return 0;
    }
};

// Each part: a file cut one byte short of a part's end, or one field of a
// table set to a value that no sound file holds.
static int Damage(const char *part, const char *from, const char *to)
{
    std::string bytes;
    if (!Slurp(from, &bytes)) return fprintf(stderr, "pe-tables: cannot read %s\n", from), 2;
    pe::Image image = pe::Read(bytes);
    if (!pe::IsX86Dll(image) || !image.exports_error.empty() || !image.imports_error.empty())
        return fprintf(stderr, "pe-tables: cannot damage %s\n", from), 2;
    Fields f = {&bytes};
    const uint32_t far_away = 0x7fff0000u;
    uint64_t optional = image.directories_at - 96, table = optional + f.Get(optional - 4, 2);
    uint64_t exports = f.At(f.Get(image.directories_at, 4)), imports = f.At(f.Get(image.directories_at + 8, 4));
    std::string which = part;
    if (which == "optional-cut")
        bytes.resize(table - 1);
    else if (which == "optional-short")
        f.Set(optional - 4, 95, 2);
    else if (which == "sections-cut")
        bytes.resize(table + 40 * f.Get(optional - 18, 2) - 1);
    else if (which == "section-cut")
        bytes.resize(f.Get(table + 20, 4) + f.Get(table + 16, 4) - 1);
    else if (which == "export-name")
        f.Set(exports + 12, far_away, 4);
    else if (which == "export-functions")
        f.Set(exports + 20, 0x40000000u, 4);
    else if (which == "export-names")
        f.Set(exports + 24, 0x40000000u, 4);
    else if (which == "export-ordinals")
        f.Set(exports + 36, far_away, 4);
    else if (which == "export-name-1")
        f.Set(f.At(f.Get(exports + 32, 4)), far_away, 4);
    else if (which == "ordinal-index")
        f.Set(f.At(f.Get(exports + 36, 4)), f.Get(exports + 20, 4), 2);
    else if (which == "import-dll-name")
        f.Set(imports + 12, far_away, 4);
    else if (which == "import-table")
        f.Set(imports, far_away, 4), f.Set(imports + 16, far_away, 4);
    else if (which == "imports-unended") {
        // The first descriptor alone, at the very end of its section.
        uint32_t last = 0;
        f.At(f.Get(image.directories_at + 8, 4), &last);
        bytes.replace(f.At(last), 20, bytes.substr(imports, 20));
        f.Set(image.directories_at + 8, last, 4);
    } else if (which == "import-1")
        f.Set(f.At(f.Get(imports, 4) != 0 ? f.Get(imports, 4) : f.Get(imports + 16, 4)), far_away, 4);
    else
        return fprintf(stderr, "pe-tables: no part %s to damage\n", part), 2;
    std::ofstream out(to, std::ios::binary);
    out << bytes;
    return out ? 0 : 2;
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--break") == 0) return Break(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "--pad") == 0) return Pad(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "--damage") == 0) return Damage(argv[2], argv[3], argv[4]);
    if (argc != 2)
        return fputs(
                   "usage: pe-tables FILE | pe-tables --break exports|imports FILE COPY | pe-tables --pad MIB FILE "
                   "COPY | pe-tables --damage PART FILE COPY\n",
                   stderr),
               2;
    std::string bytes;
    if (!Slurp(argv[1], &bytes)) return fprintf(stderr, "pe-tables: cannot read %s\n", argv[1]), 2;
    pe::Image image = pe::Read(bytes);
    if (!image.headers_error.empty())
        return fprintf(stderr, "pe-tables: %s: %s\n", argv[1], image.headers_error.c_str()), 1;
    for (const std::string *error : {&image.exports_error, &image.imports_error})
        if (!error->empty()) return fprintf(stderr, "pe-tables: %s: %s\n", argv[1], error->c_str()), 1;
    std::vector<std::string> lines;
    char hex[16];
    snprintf(hex, sizeof hex, "0x%04x", image.dll_characteristics);
    lines.push_back(std::string("dll characteristics ") + hex);
    if (image.has_exports) {
        lines.push_back("export name " + image.export_name);
        lines.push_back("export timestamp " + std::to_string(image.export_timestamp));
        lines.push_back("ordinal base " + std::to_string(image.ordinal_base));
        lines.push_back("address slots " + std::to_string(image.function_count));
        lines.push_back("names " + std::to_string(image.exports.size()));
        for (const pe::Export &e : image.exports)
            lines.push_back("export " + std::to_string(e.ordinal) + " " + e.name);
    }
    for (const pe::ImportedDll &dll : image.imports) {
        lines.push_back("import dll " + dll.name);
        for (const pe::Import &f : dll.functions)
            lines.push_back("import " + dll.name + " " +
                            (f.by_ordinal ? "ordinal " + std::to_string(f.ordinal) : f.name));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string &line : lines)
        printf("%s\n", line.c_str());
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
