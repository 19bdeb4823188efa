/*
 * Examines a plugin's file, and looks for the DLLs it needs, through the Win32 API, with names
 * passed through Wide for the wide-character calls. Attributes sort out missing paths and folders
 * before a handle is opened, and the bytes are read in blocks. A DLL is looked for among the
 * loaded modules first, then in up to three folders.
 */
#include "files.h"

#include <windows.h>

#include "wide.h"

const bool kPluginsArePeFiles = true;

FileProblem WhyNotARegularFile(const std::string &opened)
{
    std::wstring full = Wide(opened);
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {FileProblem::kNoSuchFile, code};
        if (code == ERROR_INVALID_NAME) return {FileProblem::kInvalidName, code};
        return {FileProblem::kNoAttributes, code};
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {FileProblem::kFolder, 0};
    HANDLE file = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {FileProblem::kDoesNotOpen, GetLastError()};
    // A character device such as a console can open like a file, but its type is not disk, so it
    // gives kNotRegular.
    DWORD type = GetFileType(file);
    CloseHandle(file);
    return {type == FILE_TYPE_DISK ? FileProblem::kNone : FileProblem::kNotRegular, 0};
}

bool ReadPluginBytes(const std::string &opened, std::string *bytes)
{
    HANDLE file = CreateFileW(Wide(opened).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD n = 0;
    bool read = true;
    // A successful read of 0 bytes is the end of the file and leaves read true; a failed one sets
    // it false and ends the loop.
    while (bytes->size() < kMostPluginBytes && (read = ReadFile(file, buffer, sizeof buffer, &n, nullptr) != 0) &&
           n > 0)
        bytes->append(buffer, n);
    CloseHandle(file);
    return read;
}

FileCut WhereCutShort(const std::string &)
{
    return FileCut();  // the PE checks found the file sound before it was loaded
}

bool DllFound(const std::string &opened, const std::string &dll)
{
    std::wstring name = Wide(dll);
    if (GetModuleHandleW(name.c_str()) != nullptr) return true;
    std::wstring beside = Wide(opened);
    size_t slash = beside.find_last_of(L"\\/");
    // The separator is kept, as the name is appended directly. A path without one leaves this
    // entry empty, and the loop below skips it.
    beside = slash == std::wstring::npos ? std::wstring() : beside.substr(0, slash + 1);
    wchar_t folder[MAX_PATH + 1] = {};
    std::wstring folders[3] = {beside};
    if (GetSystemDirectoryW(folder, MAX_PATH) != 0) folders[1] = std::wstring(folder) + L"\\";
    if (GetWindowsDirectoryW(folder, MAX_PATH) != 0) folders[2] = std::wstring(folder) + L"\\";
    for (const std::wstring &in : folders) {
        if (in.empty()) continue;
        DWORD attributes = GetFileAttributesW((in + name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
    }
    return false;
}
