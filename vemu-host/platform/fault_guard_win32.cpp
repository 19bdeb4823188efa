#include "fault_guard.h"

#include <windows.h>

#include <signal.h>

namespace {

// Statics, as the exception filter, the abort handler and the TLS callback
// have no context of their own: the hook and the thread that calls the
// plugin.
EndingHook ending_hook = nullptr;
DWORD calling_thread = 0;

const uint32_t kCppExceptionCode = 0xe06d7363;           // what Microsoft's C++ throws
const uint32_t kUnreadablePluginErrorCode = 0xe0565045;  // a plugin error that the engine could not read

void Tell(Ending::Kind kind, uint32_t exception)
{
    if (ending_hook == nullptr) return;
    Ending ending;
    ending.kind = kind;
    ending.exception = exception;
    ending_hook(ending);
}

LONG WINAPI EndOnUnhandled(EXCEPTION_POINTERS *exception)
{
    const uint32_t code = exception->ExceptionRecord->ExceptionCode;
    Tell(GetCurrentThreadId() == calling_thread ? KindOfException(code) : Ending::kFaultElsewhere, code);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The runtime's abort() raises SIGABRT before it exits with status 3,
// which exit(3) gives as well.
void OnAbort(int)
{
    Tell(Ending::kAbort, 0);
}

// A thread that ends inside a call (ExitThread) reaches this as it ends;
// a second thread keeps it from being the last one, whose ExitThread
// would end the process instead.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_DETACH && calling_thread != 0 && GetCurrentThreadId() == calling_thread)
        Tell(Ending::kThreadEnded, 0);
}

// The first chance of the last exception raised in the calling thread
// during a guarded call, before the engine's frame catches it: its code,
// where it happened and a copy of the stack above it.
struct FirstChance {
    uint32_t code;
    uintptr_t pc, address;
    Ending::Access access;
    static const size_t kStackWords = 2048;
    uintptr_t stack[kStackWords];
    size_t stack_words;
};
FirstChance first_chance;
DWORD guarded_thread = 0;

LONG WINAPI NoteFirstChance(EXCEPTION_POINTERS *exception)
{
    if (GetCurrentThreadId() != guarded_thread) return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD *record = exception->ExceptionRecord;
    first_chance.code = record->ExceptionCode;
    first_chance.pc = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    first_chance.address = 0;
    first_chance.access = Ending::kUnknownAccess;
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        const ULONG_PTR kWrite = 1, kExecute = 8;
        first_chance.access = record->ExceptionInformation[0] == kWrite     ? Ending::kWrite
                              : record->ExceptionInformation[0] == kExecute ? Ending::kExecute
                                                                            : Ending::kRead;
        first_chance.address = record->ExceptionInformation[1];
        if (first_chance.address == first_chance.pc) first_chance.access = Ending::kExecute;
    }
    first_chance.stack_words = 0;
#if defined(_M_IX86) || defined(__i386__)
    const uintptr_t sp = exception->ContextRecord->Esp;
#else
    const uintptr_t sp = exception->ContextRecord->Rsp;
#endif
    const uintptr_t high = reinterpret_cast<uintptr_t>(reinterpret_cast<NT_TIB *>(NtCurrentTeb())->StackBase);
    const uintptr_t *word = reinterpret_cast<const uintptr_t *>(sp);
    while (sp != 0 && sp < high && first_chance.stack_words < FirstChance::kStackWords &&
           reinterpret_cast<uintptr_t>(word + 1) <= high)
        first_chance.stack[first_chance.stack_words++] = *word++;
    return EXCEPTION_CONTINUE_SEARCH;
}

// In a library's executable pages, the program's own aside.
bool InLibraryCode(uintptr_t address)
{
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void *>(address), &region, sizeof region) != sizeof region) return false;
    const DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && region.Type == MEM_IMAGE && (region.Protect & kExecutable) != 0 &&
           region.AllocationBase != GetModuleHandleW(nullptr);
}

DWORD WINAPI Idle(void *)
{
    for (;;)
        Sleep(INFINITE);
}

}  // namespace

extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK vemu_host_thread_event = OnThreadEvent;

// The engine's Invoke already catches every structured exception; a
// vectored handler sees each one first, to tell where it happened.
bool GuardedCall(void (*function)(void *), void *context, Ending *, bool)
{
    static bool added = AddVectoredExceptionHandler(1, NoteFirstChance) != nullptr;
    (void)added;
    first_chance.code = 0;
    guarded_thread = GetCurrentThreadId();
    function(context);
    guarded_thread = 0;
    return true;
}

void AddFaultPlace(Ending *ending)
{
    if (first_chance.code == 0 || first_chance.code != ending->exception) return;
    ending->pc = first_chance.pc;
    ending->address = first_chance.address;
    ending->access = first_chance.access;
    ending->return_count = 0;
    for (size_t at = 0; at < first_chance.stack_words && ending->return_count < Ending::kMostReturns; at++)
        if (InLibraryCode(first_chance.stack[at])) ending->returns[ending->return_count++] = first_chance.stack[at];
}

void CallWatchingThread(void (*function)(void *), void *context)
{
    function(context);
}

void SetEndingHook(EndingHook hook)
{
    SetUnhandledExceptionFilter(EndOnUnhandled);
    signal(SIGABRT, OnAbort);
    calling_thread = GetCurrentThreadId();
    ending_hook = hook;
    // A small stack: the thread only sleeps.
    const SIZE_T kIdleStack = 65536;
    HANDLE idle = CreateThread(nullptr, kIdleStack, Idle, nullptr, 0, nullptr);
    if (idle != nullptr) CloseHandle(idle);
}

const char *SignalAbbreviation(int)
{
    return nullptr;
}

Ending::Kind KindOfSignal(int)
{
    return Ending::kOtherFault;
}

Ending::Kind KindOfException(uint32_t code)
{
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return Ending::kAccessViolation;
        case EXCEPTION_STACK_OVERFLOW:
            return Ending::kStackOverflow;
        case kCppExceptionCode:
            return Ending::kCppException;
        case kUnreadablePluginErrorCode:
            return Ending::kUnreadablePluginError;
    }
    return Ending::kOtherFault;
}
