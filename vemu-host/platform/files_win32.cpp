#include "files.h"

#include <windows.h>

#include "wide.h"

const bool kPluginsArePeFiles = true;

// As the engine's loader: the full path, and beyond MAX_PATH only the
// \\?\ form opens.
std::string LibraryPath(const std::string &path)
{
    std::wstring wide = Wide(path), full;
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    full.assign(size, L'\0');
    if (size == 0 || (size = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr)) == 0) return std::string();
    full.resize(size);
    if (full.size() >= MAX_PATH && full.compare(0, 4, L"\\\\?\\") != 0)
        full = full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC" + full.substr(1) : L"\\\\?\\" + full;
    return Utf8(full.c_str());
}

static std::wstring Opened(const std::string &path)
{
    std::string opened = LibraryPath(path);
    return Wide(opened.empty() ? path : opened);
}

FileProblem WhyNotARegularFile(const std::string &path)
{
    std::wstring full = Opened(path);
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
    DWORD type = GetFileType(file);
    CloseHandle(file);
    return {type == FILE_TYPE_DISK ? FileProblem::kNone : FileProblem::kNotRegular, 0};
}

bool ReadPluginBytes(const std::string &path, std::string *bytes)
{
    HANDLE file = CreateFileW(Opened(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD n = 0;
    bool read = true;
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

bool DllFound(const std::string &plugin_path, const std::string &dll)
{
    std::wstring name = Wide(dll);
    if (GetModuleHandleW(name.c_str()) != nullptr) return true;
    std::wstring beside = Opened(plugin_path);
    size_t slash = beside.find_last_of(L"\\/");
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
