#include "library.h"

#include <windows.h>

#include <tlhelp32.h>

bool MissingExports(const std::string &, const std::vector<const char *> &, std::vector<std::string> *, intptr_t *)
{
    return false;  // the export table is read from the file instead
}

void CloseLibrary(intptr_t) {}

namespace {

// Statics, as the vectored handler has no context of its own.
volatile LONG first_fault = 0;
void *fault_watch = nullptr;

// The first code of a fault proper: 0xc0000000 and above.
const DWORD kFirstFaultCode = 0xc0000000u;

LONG CALLBACK NoteFault(EXCEPTION_POINTERS *exception)
{
    DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (code >= kFirstFaultCode) InterlockedCompareExchange(&first_fault, static_cast<LONG>(code), 0);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void WatchFaults()
{
    first_fault = 0;
    fault_watch = AddVectoredExceptionHandler(1, NoteFault);
}

uint32_t FaultsSeen()
{
    if (fault_watch != nullptr) RemoveVectoredExceptionHandler(fault_watch);
    fault_watch = nullptr;
    return static_cast<uint32_t>(first_fault);
}

namespace {

typedef LONG(NTAPI *QueryThread)(HANDLE, ULONG, void *, ULONG, ULONG *);
// NtQueryInformationThread's classes: where a thread started, and its
// basic information, whose second field is its TEB.
const ULONG kThreadStartAddress = 9;
const ULONG kThreadBasicInformation = 0;
struct ThreadBasics {
    LONG exit_status;
    void *teb;
    void *client_id[2];
    ULONG_PTR affinity;
    LONG priority, base_priority;
};

QueryThread ThreadQuery()
{
    return reinterpret_cast<QueryThread>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
}

bool Within(uintptr_t address, uintptr_t first, uintptr_t end)
{
    return address >= first && address < end;
}

// Whether the suspended thread's program counter, or a word of its stack
// from the stack pointer to the stack's base (its live frames, whose return
// addresses are among them), lies in the span. Nothing here allocates: the
// thread may hold the heap's lock.
bool FramesIn(HANDLE thread, QueryThread query, uintptr_t first, uintptr_t end)
{
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) return false;
#if defined(_WIN64)
    uintptr_t pc = context.Rip, sp = context.Rsp;
#else
    uintptr_t pc = context.Eip, sp = context.Esp;
#endif
    if (Within(pc, first, end)) return true;
    ThreadBasics basics = {};
    if (query == nullptr || query(thread, kThreadBasicInformation, &basics, sizeof basics, nullptr) < 0 ||
        basics.teb == nullptr)
        return false;
    uintptr_t base = reinterpret_cast<uintptr_t>(static_cast<NT_TIB *>(basics.teb)->StackBase);
    const uintptr_t kMostBytes = 1 << 20;
    if (base > sp + kMostBytes) base = sp + kMostBytes;
    for (uintptr_t at = sp & ~(sizeof(uintptr_t) - 1); at + sizeof(uintptr_t) <= base; at += sizeof(uintptr_t))
        if (Within(*reinterpret_cast<const uintptr_t *>(at), first, end)) return true;
    return false;
}

}  // namespace

std::vector<uint64_t> ThreadIds()
{
    std::vector<uint64_t> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

bool LibrarySpan(const void *address, uintptr_t *first, uintptr_t *end)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return false;
    const unsigned char *base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    *first = reinterpret_cast<uintptr_t>(base);
    *end = *first + nt->OptionalHeader.SizeOfImage;
    return true;
}

// Suspending and reading a thread returns at once: seconds bounds nothing
// here.
std::vector<uint64_t> ThreadsIn(uintptr_t first, uintptr_t end, const std::vector<uint64_t> &threads, double)
{
    QueryThread query = ThreadQuery();
    std::vector<uint64_t> in;
    for (uint64_t id : threads) {
        if (id == GetCurrentThreadId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE,
                                   static_cast<DWORD>(id));
        if (thread == nullptr) continue;  // it ended
        void *start = nullptr;
        if (query != nullptr) query(thread, kThreadStartAddress, &start, sizeof start, nullptr);
        bool mine = Within(reinterpret_cast<uintptr_t>(start), first, end);
        if (!mine && SuspendThread(thread) != static_cast<DWORD>(-1)) {
            mine = FramesIn(thread, query, first, end);
            ResumeThread(thread);
        }
        CloseHandle(thread);
        if (mine) in.push_back(id);
    }
    return in;
}

bool StillMapped(const void *address)
{
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module) != 0;
}
