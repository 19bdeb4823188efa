#include "console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

#include "wide.h"

// From the wide command line: argv holds the ANSI code page's form, which
// loses what the code page lacks.
std::vector<std::string> Utf8Arguments(int, char **)
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

namespace {

// C0 other than tab, LF and CR; DEL; C1: what UTF-8's bytes of Japanese
// characters become in a character set without them, where Wine strips
// their high bit or reads them as Latin-1.
bool HasControl(const std::string &utf8)
{
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xa0) return true;
    }
    return false;
}

// Under Wine, whether the Unix locale's character set holds Japanese: Wine
// makes a Unix path by it, and gives none for a name that it cannot hold.
// Windows has no such function, and its command line is UTF-16 throughout.
bool UnixLocaleLacksJapanese()
{
    using ToUnixName = char *(CDECL *)(const wchar_t *);
    const ToUnixName to_unix = reinterpret_cast<ToUnixName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (to_unix == nullptr) return false;
    char *name = to_unix(L"Z:\\\u3042");
    if (name == nullptr) return true;
    HeapFree(GetProcessHeap(), 0, name);
    return false;
}

// The console's output code page as found, when it was changed; 0 when not.
// The console outlives the process: what it shows after us is in it.
UINT found_code_page = 0;

void RestoreCodePage()
{
    if (found_code_page != 0) SetConsoleOutputCP(found_code_page);
}

// Ctrl+C and the console's closing end the process without exit handlers.
BOOL WINAPI RestoreOnControl(DWORD)
{
    RestoreCodePage();
    return FALSE;  // the next handler, the system's, ends the process
}

}  // namespace

int ArgumentNotWhole(const std::vector<std::string> &arguments)
{
    for (size_t i = 1; i < arguments.size(); ++i)
        if (HasControl(arguments[i])) return UnixLocaleLacksJapanese() ? static_cast<int>(i) : -1;
    return -1;
}

// Binary mode: lines end in \n alone, as natively. UTF-8 for a console,
// put back as found on every exit (a child sharing the console finds
// UTF-8 already, and leaves it).
void PrepareOutput()
{
    const UINT found = GetConsoleOutputCP();
    if (found != 0 && found != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        found_code_page = found;
        atexit(RestoreCodePage);
        SetConsoleCtrlHandler(RestoreOnControl, TRUE);
    }
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
