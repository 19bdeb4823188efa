#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#include "host_platform.h"

// From the wide command line: argv holds the ANSI code page's form, which
// loses what the code page lacks.
std::vector<std::string> Utf8Arguments(int, char **)
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) {
        int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(length > 0 ? static_cast<size_t>(length) : 1, '\0');
        if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &utf8[0], length, nullptr, nullptr);
        utf8.resize(utf8.size() - 1);
        arguments.push_back(utf8);
    }
    LocalFree(wide);
    return arguments;
}

// Binary mode: lines end in \n alone, as natively.
void PrepareOutput()
{
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

const unsigned char *PlaceBytes(const std::string &bytes)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    size_t page = info.dwPageSize;
    size_t rounded = (bytes.size() / page + 1) * page;
    unsigned char *memory =
        static_cast<unsigned char *>(VirtualAlloc(nullptr, rounded + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (memory == nullptr) return nullptr;
    DWORD old;
    if (!VirtualProtect(memory + rounded, page, PAGE_NOACCESS, &old)) return nullptr;
    memcpy(memory, bytes.data(), bytes.size());
    return memory;
}

// The engine's Invoke already catches every structured exception.
engine::Outcome GuardedInvoke(void (*call)(void *), void *context)
{
    return engine::Invoke(call, context);
}

std::string DescribeFault(const engine::Outcome &outcome)
{
    char code[40];
    snprintf(code, sizeof code, "exception 0x%08x", static_cast<unsigned>(outcome.code));
    if (outcome.code == EXCEPTION_ACCESS_VIOLATION) return std::string("access violation (") + code + ")";
    return code;
}
