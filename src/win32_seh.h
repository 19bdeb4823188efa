// Frame-based structured exception handling on 32-bit Windows, by hand.
// The host's errors and the plugin's own are structured exceptions, which a
// host of any language filters; C++ catch never sees them (and the DLL is
// built without C++ exceptions). MinGW's GCC has no __try/__except, and
// the DLL is one source for GCC and clang alike, so it links exception
// registration records itself.
//
// A record is linked at FS:[0], the head of the thread's chain, which the
// system walks from the head on every exception, calling each handler in
// both passes of dispatch: first to ask who takes the exception, then, with
// an unwinding flag, on the way to the frame that took it. The system
// accepts a record only on the thread's stack and 4-byte aligned, so each
// is a local of the function that links it, and that function unlinks it
// before it returns: a stale head would point into a dead frame. The DLL
// has no SafeSEH table, so a handler anywhere in it is allowed.
//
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

// The "memory" clobber keeps the record's fields stored before the record
// is linked: the system may read it at the next instruction.
static inline void SehSetHead(SehFrame *head)
{
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

static inline bool SehUnwinding(const EXCEPTION_RECORD *record)
{
    return (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0;
}

// A frame that catches what its filter accepts. The filter runs in the
// first pass, while every frame of the raise still stands, so it may read
// the record and its parameters (the plugin's message lives in the raising
// frame) but must not raise. Once it accepts, the frames above ours are
// unwound, each handler running its clean-up (the engine's frames
// included), and control resumes in SehCatch, which unlinks our record and
// returns false: the chain is then as SehCatch's caller had it. resume is
// __builtin_setjmp's buffer: frame pointer, resume address and stack
// pointer only, and jumping back restores those alone, the unwinding being
// RtlUnwind's and done by then.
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
// exception that accept() took was caught; the chain's head is where it was
// either way. Never inlined: the record and the resume buffer belong to one
// activation of SehCatch, which outlives the call, and self is not written
// after the setjmp, so its fields hold when control comes back.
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
