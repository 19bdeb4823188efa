/*
 * Runs plugin code in a child process and tells how that process ended, through Win32 calls. The
 * parent's path is StartChild, then ReadChild and WaitForEnd, then EndChild, which closes the
 * handles kept in Child; DescribeEnd turns the outcome into words and a remedy. In the child,
 * PrepareChild installs hooks that pass the cause to report_ending before the process dies,
 * because an exit status alone is ambiguous. Those hooks share probe_thread, so PrepareChild must
 * run on the thread that will call the plugin. The remaining functions check files, count threads
 * and measure memory.
 */
#include <windows.h>

#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "engine.h"  // LibraryPath alone: the C API has no such call
#include "host_platform.h"

static std::string Utf8(const wchar_t *wide)
{
    // The length of -1 makes the count include the terminating null, which the resize below drops:
    // "é" gives 3, then 2 bytes. A failed conversion gives 0, and the one-byte string made for it
    // keeps that resize from going below zero.
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

static std::wstring Wide(const std::string &utf8)
{
    // An explicit length, so no terminator is counted, unlike in Utf8. An empty argument yields 0
    // and so an empty string.
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}

// From the wide command line: argv holds the ANSI code page's form, which
// loses what the code page lacks.
std::vector<std::string> Utf8Arguments(int, char **)
{
    std::vector<std::string> arguments;
    int count = 0;
    // The array and its strings are one allocation, hence the single LocalFree. As in argv, the
    // program's name comes first; on failure the list is empty, without even that name.
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf8(wide[i]));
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

const bool kPluginsArePeFiles = true;

// The path as the engine's loader opens it, \\?\ beyond MAX_PATH.
static std::wstring Opened(const std::string &path)
{
    std::string opened = engine::LibraryPath(path);
    // An empty answer from LibraryPath falls back to the path as given, so the file calls still
    // have a name to fail on.
    return Wide(opened.empty() ? path : opened);
}

std::string NotARegularFile(const std::string &path)
{
    std::wstring full = Opened(path);
    // Asked before the file is opened: CreateFileW refuses a folder without
    // FILE_FLAG_BACKUP_SEMANTICS, and a folder would then be reported as a file that cannot be
    // opened.
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return "no such file";
        if (code == ERROR_INVALID_NAME) return "not a valid file name";
        return "cannot read its attributes (error " + std::to_string(code) + ")";
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder, not a plugin file";
    // Shares every kind of access, so that a file which another process holds open for writing or
    // deletion can still be checked.
    HANDLE file = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "cannot open it (error " + std::to_string(GetLastError()) + ")";
    // A device name such as NUL can be opened like a file; only the handle's type tells it from
    // one on disk. An empty string means a regular file.
    DWORD type = GetFileType(file);
    CloseHandle(file);
    return type == FILE_TYPE_DISK ? std::string() : "not a regular file";
}

bool ReadPluginBytes(const std::string &path, std::string *bytes)
{
    HANDLE file = CreateFileW(Opened(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD n = 0;
    bool read = true;
    // The size is tested before each read, so *bytes can pass kMostPluginBytes by up to 65535
    // bytes. A successful read of 0 bytes is the file's end; stopping at the limit also returns
    // true.
    while (bytes->size() < kMostPluginBytes && (read = ReadFile(file, buffer, sizeof buffer, &n, nullptr) != 0) &&
           n > 0)
        bytes->append(buffer, n);
    CloseHandle(file);
    return read;
}

bool MissingExports(const std::string &, std::vector<std::string> *, intptr_t *)
{
    return false;  // the export table is read from the file instead
}

// The first code that NoteFault saw during an unload, 0 for none. It is set with an interlocked
// call because a vectored handler runs in whichever thread raised the exception.
static volatile LONG first_fault = 0;

static LONG CALLBACK NoteFault(EXCEPTION_POINTERS *exception)
{
    DWORD code = exception->ExceptionRecord->ExceptionCode;
    // Only codes of error severity count: 0xc0000005 is noted, a breakpoint's 0x80000003 is not.
    // The exchange stores a code only while the value is still 0, so a later fault cannot hide the
    // first.
    if (code >= 0xc0000000u) InterlockedCompareExchange(&first_fault, static_cast<LONG>(code), 0);
    // Only watches: the search goes on to the handlers that would have run anyway. Vectored
    // handlers come before these, so an exception that is caught later is noted too.
    return EXCEPTION_CONTINUE_SEARCH;
}

int32_t UnloadPlugin(dvemu_plugin plugin, intptr_t, uint32_t *caught)
{
    // Cleared before the handler is added, or a code from an earlier unload would be reported
    // again and block the new one. If the handler cannot be added, *caught is 0.
    first_fault = 0;
    void *watch = AddVectoredExceptionHandler(1, NoteFault);
    int32_t unloaded = dvemu_unload_plugin(plugin);
    if (watch != nullptr) RemoveVectoredExceptionHandler(watch);
    *caught = static_cast<uint32_t>(first_fault);
    return unloaded;
}

std::vector<uint64_t> ThreadIds()
{
    typedef LONG(NTAPI * QueryThread)(HANDLE, ULONG, void *, ULONG, ULONG *);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    QueryThread query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryInformationThread")));
    std::vector<uint64_t> ids;
    // A thread snapshot covers the whole system whatever process id is passed, which is why the
    // loop compares each entry's owner.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry = {};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        // Where it started (ThreadQuerySetWin32StartAddress): one of the
        // system's pools or its loader's workers starts in ntdll.
        void *start = nullptr;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        // If the thread cannot be opened or queried, start stays null and the thread is counted
        // rather than left out.
        if (thread != nullptr && query != nullptr) query(thread, 9, &start, sizeof start, nullptr);
        if (thread != nullptr) CloseHandle(thread);
        HMODULE module = nullptr;
        // The module's reference count is left alone, so nothing has to be released. A start
        // address outside every loaded module fails the lookup, and that thread is counted.
        if (start != nullptr && ntdll != nullptr &&
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(start), &module) &&
            module == ntdll)
            continue;
        ids.push_back(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return ids;
}

bool StillMapped(const void *address)
{
    HMODULE module = nullptr;
    // Looks the address up among the loaded modules without taking a reference; a counted one
    // would itself keep the module loaded.
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module) != 0;
}

const char kStartUpCode[] = "DllMain on DLL_PROCESS_ATTACH, and its constructors";
const char kCleanUpCode[] = "DllMain on DLL_PROCESS_DETACH, its destructors and atexit handlers";

std::string CutShort(const std::string &)
{
    return std::string();  // the PE checks found the file sound before it was loaded
}

MemoryUse MemoryInUse()
{
    MemoryUse used = {0, 0};
    MEMORY_BASIC_INFORMATION region;
    // Walks the address space from 0, region by region, until VirtualQuery fails above the last
    // address it can describe. Reserved memory counts as address space alone, committed memory in
    // both sums: 1 MB reserved with 64 KB of it committed adds 1 MB and 64 KB.
    for (const char *at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        if (region.State != MEM_FREE) used.address_space += region.RegionSize;
        if (region.State == MEM_COMMIT) used.committed += region.RegionSize;
        const char *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
        // Ends the walk if the address wraps round or does not advance.
        if (next <= at) break;
        at = next;
    }
    return used;
}

// The engine's Invoke already catches every structured exception.
Outcome GuardedInvoke(void (*call)(void *), void *context)
{
    return Invoke(call, context);
}

// Words for an exception code; empty for one without a name of its own.
static std::string ExceptionWords(uint32_t code)
{
    char hex[40];
    snprintf(hex, sizeof hex, "exception 0x%08x", static_cast<unsigned>(code));
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return std::string("access violation (") + hex + ")";
        case EXCEPTION_STACK_OVERFLOW:
            return std::string("stack overflow (") + hex + ")";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return std::string("integer division by zero (") + hex + ")";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return std::string("an illegal instruction (") + hex + ")";
        case EXCEPTION_BREAKPOINT:
            return std::string("a breakpoint or trap (") + hex + ")";
        case 0xc0000409:
            return std::string("a fail-fast or stack buffer overrun (") + hex + ")";
        case 0xe06d7363:  // what Microsoft's C++ throws
            return std::string("an unhandled C++ exception (") + hex + ")";
        case 0xe0565045:  // a plugin error that the engine could not read
            return std::string("a plugin error whose message cannot be read (") + hex + ")";
    }
    // A code without a case still gets its number, such as "exception 0xc0000008", so callers can
    // put the result straight into a sentence.
    return hex;
}

std::string DescribeFault(const Outcome &outcome)
{
    return ExceptionWords(outcome.code);
}

// The thread that calls the plugin.
static DWORD probe_thread = 0;

static LONG WINAPI EndOnUnhandled(EXCEPTION_POINTERS *exception)
{
    // The filter runs in the thread that raised the exception, so the current thread's id tells
    // the calling thread from another one.
    if (report_ending != nullptr)
        report_ending(GetCurrentThreadId() == probe_thread ? "exception" : "elsewhere",
                      exception->ExceptionRecord->ExceptionCode);
    // The code becomes the exit status as well, so EndChild returns it even when no report was
    // made. Ending here also skips the exit handlers and DllMain calls of a process already at
    // fault.
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The runtime's abort() raises SIGABRT before it exits with status 3,
// which exit(3) gives as well.
static void OnAbort(int)
{
    if (report_ending != nullptr) report_ending("abort", 0);
}

// A thread that ends inside a call (ExitThread) reaches this as it ends;
// a second thread keeps it from being the last one, whose ExitThread
// would end the process instead.

static void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID)
{
    // The callback runs for every thread of the process. A probe_thread of 0 means PrepareChild
    // has not run, as in the parent, and then nothing is reported.
    if (reason == DLL_THREAD_DETACH && probe_thread != 0 && GetCurrentThreadId() == probe_thread &&
        report_ending != nullptr)
        report_ending("thread", 0);
}
// The linker sorts the .CRT$XL sections by suffix into the table of TLS callbacks that the loader
// calls. Nothing refers to this pointer by name, so without "used" it could be dropped.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK vemu_host_thread_event = OnThreadEvent;

static DWORD WINAPI Idle(void *)
{
    for (;;)
        Sleep(INFINITE);
}

void PrepareChild()
{
    // No system error boxes: one would hold the child until somebody closed it or its time ran
    // out.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnUnhandled);
    signal(SIGABRT, OnAbort);
    probe_thread = GetCurrentThreadId();
    // Closing the handle does not end the thread, which sleeps until the process ends.
    HANDLE idle = CreateThread(nullptr, 65536, Idle, nullptr, 0, nullptr);
    if (idle != nullptr) CloseHandle(idle);
}

bool ReturnedInACopy()
{
    return false;  // no fork
}

void WriteToStderr(const std::string &bytes)
{
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

void AwaitEnd()
{
    for (;;)
        Sleep(INFINITE);
}

bool WriteToParent(intptr_t out, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // A write may take only part of the bytes, so the loop goes on from done. Writing 0 bytes
        // counts as failure, or the loop might never end.
        if (!WriteFile(reinterpret_cast<HANDLE>(out), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                       nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

intptr_t ParentHandle(const std::string &text)
{
    // The decimal number that StartChild put after --probe-child. An inherited handle has the same
    // value in the child as in the parent.
    return static_cast<intptr_t>(strtoull(text.c_str(), nullptr, 10));
}

// One argument as CommandLineToArgvW reads it back.
static std::wstring Quoted(const std::wstring &argument)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there they are doubled and one more escapes
        // the quote, so one backslash and a quote become three and a quote. Before any other
        // character they stand as they are.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

static std::string LastError(const char *what)
{
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// On success *child holds the process, the job and the read ends of both pipes, for EndChild to
// close. On failure they are all closed here and *child is left as it was.
bool StartChild(const std::vector<std::string> &arguments, Child *child, std::string *error)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE results_read, results_write, output_read, output_write;
    if (!CreatePipe(&results_read, &results_write, &inherit, 0)) {
        *error = LastError("cannot make a pipe");
        return false;
    }
    if (!CreatePipe(&output_read, &output_write, &inherit, 0)) {
        *error = LastError("cannot make a pipe");
        CloseHandle(results_read);
        CloseHandle(results_write);
        return false;
    }
    // Both ends were created inheritable; the read ends are withdrawn so that only the parent
    // holds them. If the parent goes, the child's writes then fail instead of waiting for a
    // reader.
    SetHandleInformation(results_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    // The child's output is captured: it gets no way to our own terminal.
    for (DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(standard), HANDLE_FLAG_INHERIT, 0);
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size())));
    std::wstring command =
        Quoted(self) + L" --probe-child " + std::to_wstring(reinterpret_cast<uintptr_t>(results_write));
    for (const std::string &argument : arguments)
        command += L" " + Quoted(Wide(argument));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    PROCESS_INFORMATION process = {};
    // A job that holds the child and whatever it starts, all ended together.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Closing the last handle to the job ends every process in it, which EndChild relies on for
    // whatever the plugin started.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (job != nullptr) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // Started suspended, so that it is in the job before its first instruction; a process it
    // started earlier would escape the job. CreateProcessW may write into the command line, hence
    // the writable buffer.
    bool started = CreateProcessW(self.c_str(), &command[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                                  &startup, &process) != 0;
    if (!started) *error = LastError("cannot start a child process");
    // The parent must give up its own write ends: while it held them, the pipes would never report
    // their end and Drain would never return false.
    CloseHandle(results_write);
    CloseHandle(output_write);
    if (!started) {
        CloseHandle(results_read);
        CloseHandle(output_read);
        if (job != nullptr) CloseHandle(job);
        return false;
    }
    if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    *child = Child();
    child->process = reinterpret_cast<intptr_t>(process.hProcess);
    child->job = reinterpret_cast<intptr_t>(job);
    child->results = reinterpret_cast<intptr_t>(results_read);
    child->output = reinterpret_cast<intptr_t>(output_read);
    return true;
}

// Reads what is waiting in the pipe; false at its end.
static bool Drain(intptr_t pipe, std::string *into, size_t limit)
{
    DWORD waiting = 0;
    // ReadFile would block on an empty pipe, so only bytes already waiting are read. The peek
    // fails once the pipe is empty and its last writer has gone, which is the end.
    if (!PeekNamedPipe(reinterpret_cast<HANDLE>(pipe), nullptr, 0, nullptr, &waiting, nullptr)) return false;
    while (waiting > 0) {
        // Large reads: a plugin that prints much must not wait on ours.
        static char buffer[65536];
        DWORD n = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(pipe), buffer, waiting < sizeof buffer ? waiting : sizeof buffer, &n,
                      nullptr))
            return false;
        // Past the limit, bytes are still read but dropped, so the child never stalls on a full
        // pipe. With a limit of 65536 and 100000 bytes waiting, a full first read is kept and the
        // remaining 34464 are discarded.
        if (into->size() < limit) into->append(buffer, n);
        waiting -= n;
    }
    return true;
}

bool ReadChild(Child *child, double seconds, std::string *results, bool *timed_out)
{
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    *timed_out = false;
    for (;;) {
        // Output is drained before results in every round; a child blocked on printing could never
        // get to its next result.
        if (child->output != -1 && !Drain(child->output, &child->captured, 65536)) {
            CloseHandle(reinterpret_cast<HANDLE>(child->output));
            child->output = -1;
        }
        size_t before = results->size();
        // False with *timed_out unset means that the child's end of the pipe is closed. The
        // deadline is tested only after this read, so a result that has already arrived is
        // returned even when the time is up.
        if (!Drain(child->results, results, SIZE_MAX)) return false;
        if (results->size() > before) return true;
        if (GetTickCount64() >= deadline) {
            *timed_out = true;
            return false;
        }
        // Woken by the child's end, or after a millisecond to look again.
        WaitForSingleObject(reinterpret_cast<HANDLE>(child->process), 1);
    }
}

bool WaitForEnd(Child *child, double seconds, const std::string &stop)
{
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        if (child->output != -1 && !Drain(child->output, &child->captured, 65536)) {
            CloseHandle(reinterpret_cast<HANDLE>(child->output));
            child->output = -1;
        }
        // Searches all that was captured, not just the latest read, so a stop text split over two
        // reads is still found. False here does not mean that the child has ended.
        if (!stop.empty() && child->captured.find(stop) != std::string::npos) return false;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // Woken by its end; its output is looked at every few milliseconds.
        if (WaitForSingleObject(reinterpret_cast<HANDLE>(child->process),
                                static_cast<DWORD>(deadline - now < 5 ? deadline - now : 5)) == WAIT_OBJECT_0)
            return true;
    }
}

ChildEnd EndChild(Child *child, bool kill, double seconds)
{
    HANDLE process = reinterpret_cast<HANDLE>(child->process);
    if (!kill && !WaitForEnd(child, seconds, std::string())) kill = true;
    // A child that ended by itself just before the kill keeps its own exit status and is not
    // reported as killed.
    if (kill && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) kill = false;
    if (kill) {
        // The job takes the child's descendants too. TerminateProcess follows for a child that has
        // no job or could not be put into it.
        if (child->job != 0) TerminateJobObject(reinterpret_cast<HANDLE>(child->job), 1);
        TerminateProcess(process, 1);
        WaitForSingleObject(process, static_cast<DWORD>(seconds * 1000));
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    if (child->output != -1) {
        // Takes only what is waiting now: a surviving process may still hold the pipe open, and
        // waiting for its end could take forever.
        Drain(child->output, &child->captured, 65536);
        CloseHandle(reinterpret_cast<HANDLE>(child->output));
    }
    CloseHandle(reinterpret_cast<HANDLE>(child->results));
    if (child->job != 0) CloseHandle(reinterpret_cast<HANDLE>(child->job));  // ends what is left in it
    CloseHandle(process);
    child->output = child->results = -1;
    child->job = 0;
    // The kill sets status 1, which a plugin's own exit(1) gives too, so the kind tells them
    // apart.
    if (kill) return {ChildEnd::kKilled, 1};
    return {ChildEnd::kExited, code};
}

void DescribeEnd(const ChildEnd &end, const Evidence &evidence, const std::string &captured, std::string *words,
                 std::string *remedy)
{
    // Evidence from the child is weighed before the exit status, which is ambiguous by itself:
    // status 3 may be abort() or exit(3).
    bool exception = evidence.what == "exception";
    // An uncaught C++ exception arrives by one of two ways: as abort() after the runtime printed
    // "terminate called", or as an unhandled exception with the C++ code.
    bool terminate = (evidence.what == "abort" && captured.find("terminate called") != std::string::npos) ||
                     (exception && evidence.code == 0xe06d7363u);
    if (evidence.what == "elsewhere") {
        *words = "a thread other than the calling one faulted (" + ExceptionWords(evidence.code) + ")";
        *remedy = std::string("a fault in any thread ends the host, in the plugin's own threads too: ") + kDebugger;
    } else if (evidence.what == "thread") {
        *words = "the calling thread ended (ExitThread)";
        *remedy = "return from every export: a plugin never ends the host's thread";
    } else if (terminate) {
        *words = "an unhandled C++ exception ended the process (terminate)";
        *remedy = "catch every C++ exception inside the plugin: only the engine's errors may leave an export";
    } else if (evidence.what == "abort") {
        *words = "aborted (abort())";
        *remedy = std::string("an assertion or abort() in the plugin: ") + kDebugger;
    } else if (exception && evidence.code == EXCEPTION_STACK_OVERFLOW) {
        *words = ExceptionWords(evidence.code);
        *remedy = std::string("an endless recursion or a very large local array: ") + kDebugger;
    } else if (exception) {
        *words = ExceptionWords(evidence.code);
        *remedy = std::string("the plugin faulted where nothing could catch it: ") + kDebugger;
    } else {
        char hex[16] = "";
        // A status above 255 is shown in hexadecimal too, since it may be an exception code:
        // 3221225477 gets " (0xc0000005)", while 3 stays plain.
        if (end.code > 255) snprintf(hex, sizeof hex, " (0x%08x)", static_cast<unsigned>(end.code));
        *words = "the plugin ended the process with exit status " + std::to_string(end.code) + hex;
        *remedy = "return from every export: a plugin never ends the host's process";
    }
}
