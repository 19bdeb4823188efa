// Frame-based structured exception handling for GCC on 32-bit Windows,
// which has no __try/__except. A frame is an exception registration record
// linked at FS:[0]; the system calls its handler in both passes of dispatch.
// Only exceptions that reach our frame are seen: anything the code below it
// raises and handles itself is left alone.
#ifndef VEMUPOINTER_WIN32_SEH_H
#define VEMUPOINTER_WIN32_SEH_H

#include <windows.h>

struct SehFrame {
    SehFrame *next;
    EXCEPTION_DISPOSITION(__cdecl *handler)(EXCEPTION_RECORD *, void *, CONTEXT *, void *);
};

static inline SehFrame *SehHead()
{
    SehFrame *head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

static inline void SehSetHead(SehFrame *head)
{
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

static inline bool SehUnwinding(const EXCEPTION_RECORD *record)
{
    return (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0;
}

// A frame that catches what its filter accepts: the frames above it are
// unwound (their handlers run their clean-up) and control resumes in
// SehCatch, which then returns false.
struct SehCatchFrame {
    SehFrame frame;
    bool (*accept)(const EXCEPTION_RECORD *, void *);
    void *accept_context;
    void *resume[5];
};

static EXCEPTION_DISPOSITION __cdecl SehCatchHandler(EXCEPTION_RECORD *record, void *frame, CONTEXT *, void *)
{
    SehCatchFrame *self = static_cast<SehCatchFrame *>(frame);
    if (SehUnwinding(record) || !self->accept(record, self->accept_context)) return ExceptionContinueSearch;
    // Returns once every frame above ours has been unwound, with ours at the
    // head of the chain again.
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(self->resume, 1);
}

// Runs call(context). Returns true when it completes, false when an
// exception that accept() took was caught.
__attribute__((noinline, unused)) static bool SehCatch(void (*call)(void *), void *context,
                                                       bool (*accept)(const EXCEPTION_RECORD *, void *),
                                                       void *accept_context)
{
    SehCatchFrame self;
    self.frame.handler = SehCatchHandler;
    self.frame.next = SehHead();
    self.accept = accept;
    self.accept_context = accept_context;
    if (__builtin_setjmp(self.resume)) {
        SehSetHead(self.frame.next);
        return false;
    }
    SehSetHead(&self.frame);
    call(context);
    SehSetHead(self.frame.next);
    return true;
}

#endif
