// A plugin's file as the engine's loader opens it: what it is, and its
// bytes. Reasons are kinds and system error codes, never words.
#ifndef VEMU_PLATFORM_FILES_H
#define VEMU_PLATFORM_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// True where plugins are PE files that `check` reads before loading them
// (32-bit Windows).
extern const bool kPluginsArePeFiles;

// The file's name without its folders: either separator, as Windows takes
// both.
inline std::string FileName(const std::string &path)
{
    return path.substr(path.find_last_of("/\\") + 1);
}

// Each path here is the plugin's as the engine's loader opens it (UTF-8),
// which the engine tells (dvemu_library_path): these read the file that it
// loads.

// Why the path does not name a regular file that opens for reading.
struct FileProblem {
    enum Kind {
        kNone,
        kNoSuchFile,
        kFolder,
        kFifo,
        kNotRegular,
        kInvalidName,   // Windows
        kNoAttributes,  // Windows: code
        kDoesNotOpen,   // Windows: code
        kSystemError,   // natively: errno in code
    } kind = kNone;
    uint32_t code = 0;
};
FileProblem WhyNotARegularFile(const std::string &opened);

// The file, up to its first kMostPluginBytes: a DLL that a 32-bit process
// can load has its headers and sections there, and what lies past them no
// loader maps. False when it does not read.
const size_t kMostPluginBytes = size_t(256) << 20;
bool ReadPluginBytes(const std::string &opened, std::string *bytes);

// Windows: true when a DLL of that name lies beside the plugin, in the
// system's folders, or is loaded already; natively false.
bool DllFound(const std::string &opened, const std::string &dll);

// Natively, how an ELF file is cut short: the part that the loader maps
// and the file's own size. On Windows the PE checks read the file first,
// and nothing is reported here.
struct FileCut {
    enum Kind {
        kWhole,
        kProgramHeaders,  // the program header table ends past the file
        kSegment,         // a loaded segment ends past the file
    } kind = kWhole;
    unsigned segment = 0;
    uint64_t end = 0;   // where the segment ends
    uint64_t size = 0;  // the file's size
};
FileCut WhereCutShort(const std::string &opened);

#endif
