#include "library.h"

#include <windows.h>

#include <tlhelp32.h>

#include "wide.h"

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

namespace {

HMODULE ModuleOf(const void *address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

// True when the address lies in a section of the mapped image that its
// section table marks executable.
bool InExecutableSection(HMODULE module, const void *address)
{
    const unsigned char *base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    uintptr_t rva = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        DWORD size = section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (rva >= section->VirtualAddress && rva - section->VirtualAddress < size)
            return (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
    }
    return false;  // the headers, or past the last section
}

}  // namespace

CodePlace PlaceOf(const void *address, const void *own, std::string *library)
{
    HMODULE module = ModuleOf(address);
    if (module == nullptr) return CodePlace::kNoLibrary;
    if (module != ModuleOf(own)) {
        wchar_t name[MAX_PATH + 1] = {};
        GetModuleFileNameW(module, name, MAX_PATH);
        *library = Utf8(name);
        return CodePlace::kOtherLibrary;
    }
    return InExecutableSection(module, address) ? CodePlace::kOwnCode : CodePlace::kOwnData;
}

bool RangeFree(uint64_t start, uint64_t size, std::string *library)
{
    MEMORY_BASIC_INFORMATION region;
    for (uint64_t at = start; at < start + size && at <= UINTPTR_MAX;) {
        if (VirtualQuery(reinterpret_cast<const void *>(static_cast<uintptr_t>(at)), &region, sizeof region) !=
            sizeof region)
            return true;  // past the address space: nothing lies there
        // A reservation of the process's own alone, as Wine keeps for its
        // loader, is not taken for an occupant.
        if (region.State == MEM_COMMIT || (region.State == MEM_RESERVE && region.Type != MEM_PRIVATE)) {
            wchar_t name[MAX_PATH + 1] = {};
            library->clear();
            if (region.Type == MEM_IMAGE &&
                GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), name, MAX_PATH) != 0)
                *library = Utf8(name);
            return false;
        }
        at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

namespace {

DWORD WINAPI DoNothing(void *)
{
    return 0;
}

}  // namespace

bool StartAndJoinThread()
{
    HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
    if (thread == nullptr) return false;
    // Its end runs the thread-detach code too; a hang there is the
    // parent's time limit's.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}

bool ModuleAt(uintptr_t address, std::string *path, uintptr_t *bias)
{
    HMODULE module = ModuleOf(reinterpret_cast<const void *>(address));
    if (module == nullptr) return false;
    wchar_t name[MAX_PATH + 1] = {};
    GetModuleFileNameW(module, name, MAX_PATH);
    *path = Utf8(name);
    *bias = reinterpret_cast<uintptr_t>(module);
    return true;
}
