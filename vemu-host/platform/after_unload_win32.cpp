#include "after_unload.h"

#include <windows.h>

#include <stdlib.h>
#include <tlhelp32.h>

#include "library.h"

namespace {

bool Inside(const CodeRange &range, uintptr_t address)
{
    return address >= range.start && address < range.end;
}

// Statics, as the vectored handlers have no context of their own.
CodeRange watched = {0, 0};
volatile LONG phase = 0;
volatile LONG seen = 0;
RangeFault first;
DWORD exercising = 0;
DWORD started = 0;                       // the thread that the exercise starts and ends
const DWORD kExerciseCode = 0xe0564155;  // vemu-host's own, raised and handled here
// Set while the process's own exit is watched: told of a fault into the
// range, after which the process ends with this status.
void (*exit_report)(const RangeFault &) = nullptr;
const UINT kEndedInTheExit = 3;

DWORD WINAPI ParkThread(void *)
{
    for (;;)
        Sleep(INFINITE);
}

void Park()
{
    ParkThread(nullptr);
}

// First of all vectored handlers: a fault into the range is noted. On the
// exercising thread, where a vectored or continue handler of the
// plugin's faulted as it was called, the call is undone as if the handler
// had returned EXCEPTION_CONTINUE_SEARCH (both take one argument, stdcall).
// Another thread, a pool's, stops there.
LONG WINAPI OnFirst(EXCEPTION_POINTERS *exception)
{
    const EXCEPTION_RECORD *record = exception->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t address = record->ExceptionInformation[1];
    if (!Inside(watched, address)) return EXCEPTION_CONTINUE_SEARCH;
    if (InterlockedCompareExchange(&seen, 1, 0) == 0) {
        // Which thread ran into it tells the way, whatever the exercise had
        // reached: a pool's thread runs timers and pool work, which may come
        // due in any phase on a busy machine.
        const DWORD self = GetCurrentThreadId();
        first.phase = self == exercising || self == started ? static_cast<Exercise>(phase) : Exercise::kTimers;
        first.address = address;
    }
    if (exit_report != nullptr) {
        exit_report(first);
        TerminateProcess(GetCurrentProcess(), kEndedInTheExit);
    }
    CONTEXT *context = exception->ContextRecord;
#if defined(_M_IX86) || defined(__i386__)
    if (GetCurrentThreadId() == exercising && context->Eip == address) {
        const DWORD *stack = reinterpret_cast<const DWORD *>(context->Esp);
        context->Eip = stack[0];
        context->Esp += 8;
        context->Eax = EXCEPTION_CONTINUE_SEARCH;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    context->Eip = reinterpret_cast<DWORD>(Park);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Last of them: the exercise's own exception ends here.
LONG WINAPI OnLast(EXCEPTION_POINTERS *exception)
{
    return exception->ExceptionRecord->ExceptionCode == kExerciseCode ? EXCEPTION_CONTINUE_EXECUTION
                                                                      : EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI EndAThread(void *)
{
    return 0;
}

// The last of the C runtime's exit handlers to run: the process's end
// follows.
void __cdecl ExitHandlersRan()
{
    if (exit_report != nullptr) phase = static_cast<LONG>(Exercise::kExitEnd);
}

}  // namespace

CodeRange LibraryRange(const void *address)
{
    uintptr_t first = 0, end = 0;
    return LibrarySpan(address, &first, &end) ? CodeRange{first, end} : CodeRange{0, 0};
}

bool ReserveRange(const CodeRange &range)
{
    if (range.end <= range.start) return false;
    void *at = VirtualAlloc(reinterpret_cast<void *>(range.start), range.end - range.start, MEM_RESERVE, PAGE_NOACCESS);
    return at == reinterpret_cast<void *>(range.start);
}

std::vector<HandlerLeft> HandlersInto(const CodeRange &range)
{
    std::vector<HandlerLeft> left;
    // The filter is read by setting it: the one read is set back at once.
    LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(filter);
    if (Inside(range, reinterpret_cast<uintptr_t>(filter))) left.push_back({0, reinterpret_cast<uintptr_t>(filter)});
    return left;
}

// No list of the timer queues' or the pools' timers can be read: the
// pools' threads stand for them, those that start in ntdll.
std::vector<int> TimerIds()
{
    typedef LONG(NTAPI * QueryThread)(HANDLE, ULONG, void *, ULONG, ULONG *);
    const ULONG kStartAddress = 9;  // ThreadQuerySetWin32StartAddress
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    QueryThread query =
        reinterpret_cast<QueryThread>(reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryInformationThread")));
    std::vector<int> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE || query == nullptr) return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        void *start = nullptr;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        query(thread, kStartAddress, &start, sizeof start, nullptr);
        CloseHandle(thread);
        HMODULE module = nullptr;
        if (start != nullptr &&
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(start), &module) &&
            module == ntdll)
            ids.push_back(static_cast<int>(entry.th32ThreadID));
    }
    CloseHandle(snapshot);
    return ids;
}

std::vector<ArmedTimer> ArmedTimers(const std::vector<int> &)
{
    return {};
}

RangeFault ExerciseAfterUnload(const CodeRange &range, const std::vector<int> &timers_before, double wait_seconds)
{
    watched = range;
    seen = 0;
    first = RangeFault();
    exercising = GetCurrentThreadId();
    started = 0;
    void *front = AddVectoredExceptionHandler(1, OnFirst);
    void *back = AddVectoredExceptionHandler(0, OnLast);
    phase = static_cast<LONG>(Exercise::kException);
    RaiseException(kExerciseCode, 0, 0, nullptr);
    if (!seen) {
        // Its start and end run the DLLs' thread attach and detach, the
        // TLS and fiber-local callbacks. Started suspended, so that its id
        // is known before any of them runs.
        phase = static_cast<LONG>(Exercise::kThreadEnd);
        HANDLE thread = CreateThread(nullptr, 65536, EndAThread, nullptr, CREATE_SUSPENDED, &started);
        if (thread != nullptr) {
            ResumeThread(thread);
            WaitForSingleObject(thread, static_cast<DWORD>(wait_seconds * 1000) + 1000);
            CloseHandle(thread);
        }
    }
    // Pool work and timer-queue timers can be pending only where a pool's
    // thread started since the load: then the wait, ended by a fault.
    bool pool = false;
    for (int id : TimerIds()) {
        bool old = false;
        for (int b : timers_before)
            old = old || b == id;
        pool = pool || !old;
    }
    if (!seen && pool) {
        phase = static_cast<LONG>(Exercise::kTimers);
        const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(wait_seconds * 1000);
        while (!seen && GetTickCount64() < until)
            Sleep(5);
    }
    RemoveVectoredExceptionHandler(back);
    RemoveVectoredExceptionHandler(front);
    phase = 0;
    return seen ? first : RangeFault();
}

void PrepareExitWatch()
{
    atexit(ExitHandlersRan);
}

bool WatchTheExit(const CodeRange &range, void (*report)(const RangeFault &fault))
{
    watched = range;
    seen = 0;
    first = RangeFault();
    exercising = GetCurrentThreadId();
    started = 0;
    phase = static_cast<LONG>(Exercise::kExit);
    exit_report = report;
    // Left in place: the process ends with it.
    return AddVectoredExceptionHandler(1, OnFirst) != nullptr;
}
