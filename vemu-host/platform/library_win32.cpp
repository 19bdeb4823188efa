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

std::vector<uint64_t> ThreadIds()
{
    typedef LONG(NTAPI * QueryThread)(HANDLE, ULONG, void *, ULONG, ULONG *);
    // ThreadQuerySetWin32StartAddress: where a thread started.
    const ULONG kStartAddress = 9;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    QueryThread query =
        reinterpret_cast<QueryThread>(reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryInformationThread")));
    std::vector<uint64_t> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        // One of the system's pools or its loader's workers starts in ntdll.
        void *start = nullptr;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread != nullptr && query != nullptr) query(thread, kStartAddress, &start, sizeof start, nullptr);
        if (thread != nullptr) CloseHandle(thread);
        HMODULE module = nullptr;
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
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module) != 0;
}
