// The engine's structured exception frames, for GCC and clang on 32-bit
// Windows, which have no __try/__except: a frame is an exception
// registration record linked at FS:[0], whose handler the system calls in
// both passes of dispatch. A host's try/finally and try/except are such
// frames, and the engine's own frames behave as theirs.
//
// The plugin's src/win32_seh.h is the same idea on the other side of the
// interface, and keeps its own copy on purpose: the plugin stands on the
// interface headers alone and its code is frozen, so the two share the
// name and the technique, never a file.
#ifndef VEMU_ENGINE_WIN32_SEH_H
#define VEMU_ENGINE_WIN32_SEH_H

#include <windows.h>

namespace engine {

struct Frame {
    Frame *next;
    EXCEPTION_DISPOSITION(__cdecl *handler)(EXCEPTION_RECORD *, void *, CONTEXT *, void *);
};

inline Frame *ChainHead()
{
    Frame *head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

inline void SetChainHead(Frame *head)
{
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// The second pass: the frame is being left, not asked.
inline bool Unwinding(const EXCEPTION_RECORD *record)
{
    return (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0;
}

// Runs call(context). Returns true when it completes, false when it was
// left by an exception that accept(record, accept_context) took: the frames
// above are unwound first, their handlers running their clean-up.
bool CatchIf(void (*call)(void *), void *context, bool (*accept)(const EXCEPTION_RECORD *, void *),
             void *accept_context);

}  // namespace engine

#endif
