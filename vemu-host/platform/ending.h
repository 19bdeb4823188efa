// How a call into the plugin ended, or the child process that made it:
// kinds, numbers, codes, addresses and raw captured text, never words.
// The platform units and the engine's outcome (check/outcome_ending.h)
// produce it; check's endings unit alone turns it into words.
#ifndef VEMU_PLATFORM_ENDING_H
#define VEMU_PLATFORM_ENDING_H

#include <stdint.h>

#include <string>

struct Ending {
    enum Kind {
        kReturned,
        kPluginError,            // text: its message, CP932
        kUnreadablePluginError,  // Windows: a plugin error whose message does not read
        kEngineError,
        kAccessViolation,  // signal (natively) or exception (Windows), address
        kStackOverflow,
        kArithmeticFault,  // natively SIGFPE
        kTrap,             // natively SIGILL or SIGTRAP
        kOtherFault,       // Windows: any other exception code; natively any other signal
        kSignalSent,       // natively a signal that kill or raise sent: no fault
        kCppException,     // an unhandled C++ exception
        kAbort,
        kThreadEnded,  // the thread that called the plugin ended inside the call
        kExited,       // status
        kForkedCopy,   // a copy that the plugin forked returned from the call
        kPipeLost,     // the plugin closed or replaced the results pipe
        kPipeClosedLivedOn,
        kTimeLimit,
        kSanitizer,       // text: the sanitizer's report, as captured
        kFaultElsewhere,  // in a thread other than the calling one: signal or exception
        // The heap's own checks failed after the call: signal, which heap
        // (HeapState::Kind); exception, _heapchk's code or the damaged
        // block's offset.
        kHeapDamaged,
        kMallocReport,  // natively: glibc's malloc ended the process; text, its message
    };
    Kind kind = kReturned;
    int signal = 0;          // natively: the signal's number
    uint32_t exception = 0;  // Windows: the exception's code
    uint32_t status = 0;     // kExited: the exit status
    uintptr_t address = 0;   // a fault's address, where known: what was read or written
    std::string text;
    // Where a fault of the calling thread happened: the program counter,
    // how the address was reached, and the first words on the stack above
    // it that lie in the plugin's or the engine's code (return addresses,
    // mostly), the nearest first.
    enum Access { kUnknownAccess, kRead, kWrite, kExecute };
    Access access = kUnknownAccess;
    uintptr_t pc = 0;
    static const int kMostReturns = 16;
    uintptr_t returns[kMostReturns] = {};
    int return_count = 0;
    // kEngineError for a contract that the plugin broke: the engine's rule
    // (DVEMU_RULE_...) and the engine function's index; 0 otherwise.
    int broken_rule = 0;
    int broken_function = 0;
};

#endif
