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

DWORD WINAPI Idle(void *)
{
    for (;;)
        Sleep(INFINITE);
}

}  // namespace

extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK vemu_host_thread_event = OnThreadEvent;

// The engine's Invoke already catches every structured exception.
bool GuardedCall(void (*function)(void *), void *context, Ending *)
{
    function(context);
    return true;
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
