/*
 * Takes a snapshot of the process state through Win32 and the C runtime, resetting or overwriting
 * every field of World so that nothing from an earlier read lingers. Most parts are plain queries,
 * but the signal handlers and the exception filter can be learned only by replacing them, so
 * ReadWorld briefly changes both and restores them before it returns. The environment goes in as a
 * hash alone; EnvironmentEntries gives the texts behind it.
 */
#include "world_state.h"

#include <windows.h>

#include <io.h>
#include <locale.h>
#include <mbctype.h>
#include <signal.h>

#include "wide.h"

namespace {

const DWORD kStdHandles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// The C runtime's signals, whose table the host shares with the plugin.
const int kCrtSignals[] = {SIGINT, SIGILL, SIGFPE, SIGSEGV, SIGTERM, SIGBREAK, SIGABRT};
typedef void (*SignalHandler)(int);

// The filter in place: the swap returns it, the second swap puts it back.
uintptr_t ExceptionFilter()
{
    LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(current);
    return reinterpret_cast<uintptr_t>(current);
}

}  // namespace

void ReadWorld(World *world)
{
    static wchar_t directory[32768];  // the longest path, off the stack
    DWORD length = GetCurrentDirectoryW(32768, directory);
    // A length of 32768 or more is the size needed, not a path written, so it counts as unknown,
    // like 0.
    world->directory = length > 0 && length < 32768 ? Utf8(directory) : "";
    uint64_t hash = 14695981039346656037ull;
    if (wchar_t *block = GetEnvironmentStringsW()) {
        const wchar_t *c = block;
        // Two zeros in a row end the block. The single zero between entries is hashed too, so A=1
        // then B=2 differs from one entry A=1B=2.
        while (c[0] != 0 || c[1] != 0)
            hash = (hash ^ static_cast<uint16_t>(*c++)) * 1099511628211ull;
        FreeEnvironmentStringsW(block);
    }
    world->environment = hash;
    const char *locale = setlocale(LC_ALL, nullptr);
    world->locale = locale != nullptr ? locale : "";
    world->thread_locale = GetThreadLocale();
    world->code_page = _getmbcp();
    world->error_mode = GetErrorMode();
    for (int i = 0; i < 3; ++i) {
        StreamIdentity &stream = world->streams[i];
        stream = StreamIdentity();
        HANDLE handle = GetStdHandle(kStdHandles[i]);
        DWORD flags = 0;
        stream.handle = reinterpret_cast<uintptr_t>(handle);
        // Kept even when the Win32 handle is not open, since the two can differ.
        stream.crt_handle = static_cast<uintptr_t>(_get_osfhandle(i));
        stream.open = handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags);
        if (!stream.open) continue;
        stream.mode = GetFileType(handle);
        BY_HANDLE_FILE_INFORMATION file;
        if (stream.mode == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &file)) {
            stream.device = file.dwVolumeSerialNumber;
            // The high half goes in bits 32 to 63: high 1 and low 5 give 0x100000005.
            stream.inode = (uint64_t(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
        }
    }
    world->blocked = 0;
    for (SignalAction &action : world->signals)
        action = SignalAction();
    // No call reads a handler: swapped for "ignore" and back, which no
    // signal can fall between to end the process.
    for (int n : kCrtSignals) {
        // A signal that the runtime refuses keeps handler 0, the same value as SIG_DFL.
        SignalHandler handler = signal(n, SIG_IGN);
        if (handler == SIG_ERR) continue;
        signal(n, handler);
        world->signals[n].handler = reinterpret_cast<uintptr_t>(handler);
    }
    world->exception_filter = ExceptionFilter();
}

std::vector<std::string> EnvironmentEntries()
{
    std::vector<std::string> entries;
    if (wchar_t *block = GetEnvironmentStringsW()) {
        // Each step passes an entry and its zero; the empty entry ends the block.
        for (const wchar_t *entry = block; *entry != 0; entry += wcslen(entry) + 1)
            entries.push_back(Utf8(entry));
        FreeEnvironmentStringsW(block);
    }
    return entries;
}

bool EntryInImage(std::string *)
{
    return false;
}

void DropVariable(const std::string &) {}

const char *WorldSignalName(int n)
{
    switch (n) {
        case SIGINT:
            return "INT";
        case SIGILL:
            return "ILL";
        case SIGFPE:
            return "FPE";
        case SIGSEGV:
            return "SEGV";
        case SIGTERM:
            return "TERM";
        case SIGBREAK:
            return "BREAK";
        case SIGABRT:
            return "ABRT";
    }
    return "";
}
