// pe-tables FILE: a 32-bit DLL's export and import tables as plain lines in
// a fixed order, for scripts that compare two builds of a DLL.
// pe-tables --break exports|imports FILE COPY: COPY is FILE with that data
// directory pointed far outside the image, for the tests of its readers.
// pe-tables --pad MIB FILE COPY: COPY is FILE with zeros after it up to
// MIB MiB, written as a hole where the file system has them.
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

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--break") == 0) return Break(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "--pad") == 0) return Pad(argv[2], argv[3], argv[4]);
    if (argc != 2)
        return fputs("usage: pe-tables FILE | pe-tables --break exports|imports FILE COPY | pe-tables --pad MIB FILE "
                     "COPY\n",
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
