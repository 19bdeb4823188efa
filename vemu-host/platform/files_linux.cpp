/*
 * Examines a plugin's file on Linux without loading it: why a path is not a readable regular file,
 * what its bytes are, and whether an ELF file ends before what its program headers promise. The
 * functions share no state, and those that read open the path anew and close it before returning.
 * For the cut, WhereCutShort reads the headers and picks the 32- or 64-bit layout, then
 * SegmentPastEnd compares them with the file's size.
 */
#include "files.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

const bool kPluginsArePeFiles = false;

FileProblem WhyNotARegularFile(const std::string &opened)
{
    // Non-blocking: opening a FIFO must not wait for a writer.
    int fd = open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing folder in the path gives ENOENT too; a path that runs through a plain file gives
    // ENOTDIR, and so kSystemError.
    if (fd < 0) return {errno == ENOENT ? FileProblem::kNoSuchFile : FileProblem::kSystemError, uint32_t(errno)};
    struct stat status;
    FileProblem problem;
    if (fstat(fd, &status) != 0)
        problem = {FileProblem::kSystemError, uint32_t(errno)};
    else if (S_ISDIR(status.st_mode))
        problem.kind = FileProblem::kFolder;
    else if (S_ISFIFO(status.st_mode))
        problem.kind = FileProblem::kFifo;
    else if (!S_ISREG(status.st_mode))
        problem.kind = FileProblem::kNotRegular;
    close(fd);
    return problem;
}

bool ReadPluginBytes(const std::string &opened, std::string *bytes)
{
    FILE *file = fopen(opened.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[65536];
    size_t n;
    // What bytes already holds counts toward the limit. 256 MiB is 4096 whole buffers, so a string
    // that starts empty stops exactly there.
    while (bytes->size() < kMostPluginBytes && (n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, n);
    bool read = !ferror(file);
    fclose(file);
    return read;
}

// The file's program headers, of either class, against its size: bytes
// holds the file's start, up to the end of the program header table.
template <typename Header, typename Segment>
static FileCut SegmentPastEnd(const std::string &bytes, uint64_t size)
{
    Header header;
    memcpy(&header, bytes.data(), sizeof header);
    FileCut cut;
    cut.size = size;
    uint64_t table_end = header.e_phoff + uint64_t(header.e_phnum) * header.e_phentsize;
    if (header.e_phentsize < sizeof(Segment) || table_end > size || table_end > bytes.size()) {
        cut.kind = FileCut::kProgramHeaders;
        return cut;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Segment segment;
        memcpy(&segment, bytes.data() + header.e_phoff + uint64_t(i) * header.e_phentsize, sizeof segment);
        // Only p_filesz counts: the loader fills the rest of p_memsz with zeros. An offset of
        // 0x2000 with 0x1500 bytes ends at 0x3500, past a file of 0x3000 bytes.
        uint64_t end = uint64_t(segment.p_offset) + segment.p_filesz;
        if (segment.p_type == PT_LOAD && end > size) {
            cut.kind = FileCut::kSegment;
            cut.segment = i;
            cut.end = end;
            return cut;
        }
    }
    return FileCut();
}

FileCut WhereCutShort(const std::string &opened)
{
    // The headers alone, and the file's size: no segment's bytes.
    const int fd = open(opened.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileCut();  // the loader's own error names it
    struct stat status;
    // Sized for the 64-bit header, the larger of the two; a file shorter than that stays kWhole.
    std::string bytes(sizeof(Elf64_Ehdr), '\0');
    FileCut cut;
    if (fstat(fd, &status) == 0 && pread(fd, &bytes[0], bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
        bytes.compare(0, 4, ELFMAG) == 0 && (bytes[EI_CLASS] == ELFCLASS64 || bytes[EI_CLASS] == ELFCLASS32)) {
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        const bool wide = bytes[EI_CLASS] == ELFCLASS64;
        uint64_t table_end = 0;
        if (wide) {
            Elf64_Ehdr header;
            memcpy(&header, bytes.data(), sizeof header);
            table_end = header.e_phoff + uint64_t(header.e_phnum) * header.e_phentsize;
        } else {
            Elf32_Ehdr header;
            memcpy(&header, bytes.data(), sizeof header);
            table_end = header.e_phoff + uint64_t(header.e_phnum) * header.e_phentsize;
        }
        // A table past the file's end is a cut of its own: read what is there.
        const uint64_t wanted = std::min<uint64_t>(std::max<uint64_t>(table_end, bytes.size()), size);
        // With a 64-byte header and 13 entries of 56 bytes after it, the table ends at 792: a
        // 500-byte file is read to 500, and SegmentPastEnd then reports kProgramHeaders.
        bytes.resize(static_cast<size_t>(wanted));
        const ssize_t got = pread(fd, &bytes[0], bytes.size(), 0);
        if (got == static_cast<ssize_t>(bytes.size()))
            cut = wide ? SegmentPastEnd<Elf64_Ehdr, Elf64_Phdr>(bytes, size)
                       : SegmentPastEnd<Elf32_Ehdr, Elf32_Phdr>(bytes, size);
    }
    close(fd);
    return cut;
}

bool DllFound(const std::string &, const std::string &)
{
    return false;
}
