#include "fault_guard.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <ucontext.h>

#include "thread_stack_linux.h"

namespace {

// A fault's signal, or this for a fault in the stack's guard region, or
// this plus the signal for one that kill or raise sent, which is no fault.
enum { kStackOverflowCode = 1000, kSentCode = 2000 };

// Statics, as the signal handler has no context of its own to reach:
// where to jump back to, what it saw, and which thread's faults are ours.
sigjmp_buf fault_jump;
volatile sig_atomic_t fault_code;
void *volatile fault_address;
uintptr_t stack_low, stack_high;
// Where the fault happened: its program counter, its access, and a copy of
// the stack's words above its stack pointer, which the calls made after
// the jump overwrite.
uintptr_t fault_pc;
Ending::Access fault_access;
const size_t kStackWords = 2048;
uintptr_t fault_stack[kStackWords];
size_t fault_stack_words;
pthread_t calling_thread;
EndingHook ending_hook = nullptr;

// How far below the stack's low end a fault still counts as an overflow
// (a frame larger than the guard page jumps past it), and how far above.
const uintptr_t kOverflowBelow = uintptr_t(1) << 20, kOverflowAbove = 65536;

// The program counter, the stack pointer and, on x86, the page fault's
// error code (bit 1: a write, bit 4: an instruction fetch) of the context.
// The copy reads other frames' words, AddressSanitizer's red zones among
// them.
__attribute__((no_sanitize("address"))) void NoteWhere(const ucontext_t *context, uintptr_t address)
{
    uintptr_t pc = 0, sp = 0;
    fault_access = Ending::kUnknownAccess;
#if defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
    pc = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
    sp = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
#else
    pc = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_EIP]);
    sp = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_ESP]);
#endif
    const uintptr_t error = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_ERR]);
    const uintptr_t kWriteBit = 2, kFetchBit = 16;
    fault_access = (error & kFetchBit) != 0   ? Ending::kExecute
                   : (error & kWriteBit) != 0 ? Ending::kWrite
                                              : Ending::kRead;
#elif defined(__aarch64__)
    pc = static_cast<uintptr_t>(context->uc_mcontext.pc);
    sp = static_cast<uintptr_t>(context->uc_mcontext.sp);
#endif
    if (pc == address) fault_access = Ending::kExecute;
    fault_pc = pc;
    fault_stack_words = 0;
    if (sp == 0 || sp >= stack_high || sp < stack_low) return;
    const uintptr_t *word = reinterpret_cast<const uintptr_t *>(sp);
    while (fault_stack_words < kStackWords && reinterpret_cast<uintptr_t>(word + 1) <= stack_high)
        fault_stack[fault_stack_words++] = *word++;
}

// The address ranges of the loaded libraries' executable segments, the
// program's own aside.
struct CodeRanges {
    uintptr_t first[256], end[256];
    size_t count;
};

int AddCode(struct dl_phdr_info *info, size_t, void *data)
{
    CodeRanges *ranges = static_cast<CodeRanges *>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0) return 0;
    for (ElfW(Half) at = 0; at < info->dlpi_phnum; at++) {
        const ElfW(Phdr) &header = info->dlpi_phdr[at];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0 || ranges->count == 256) continue;
        ranges->first[ranges->count] = info->dlpi_addr + header.p_vaddr;
        ranges->end[ranges->count++] = info->dlpi_addr + header.p_vaddr + header.p_memsz;
    }
    return 0;
}

// The copied words that lie in a library's code, the nearest first.
void NoteReturns(Ending *fault)
{
    static CodeRanges ranges;
    ranges.count = 0;
    dl_iterate_phdr(AddCode, &ranges);
    fault->return_count = 0;
    for (size_t at = 0; at < fault_stack_words && fault->return_count < Ending::kMostReturns; at++)
        for (size_t range = 0; range < ranges.count; range++)
            if (fault_stack[at] >= ranges.first[range] && fault_stack[at] < ranges.end[range]) {
                fault->returns[fault->return_count++] = fault_stack[at];
                break;
            }
}

void OnFault(int signal_number, siginfo_t *info, void *context)
{
    // Another thread, the plugin's own: no jump into the calling thread's
    // frames, but the parent told, and the signal's own end.
    if (!pthread_equal(pthread_self(), calling_thread)) {
        if (ending_hook != nullptr) {
            Ending elsewhere;
            elsewhere.kind = Ending::kFaultElsewhere;
            elsewhere.signal = signal_number;
            ending_hook(elsewhere);
        }
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    bool overflow =
        signal_number == SIGSEGV && address + kOverflowBelow >= stack_low && address < stack_low + kOverflowAbove;
    fault_code = info->si_code <= 0 ? kSentCode + signal_number : overflow ? kStackOverflowCode : signal_number;
    fault_address = info->si_addr;
    NoteWhere(static_cast<const ucontext_t *>(context), address);
    siglongjmp(fault_jump, 1);
}

// The handler runs on a stack of its own, so that it can report a stack
// overflow too.
void PrepareFaultStack()
{
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    // Room for the handler and the jump, well past MINSIGSTKSZ.
    const size_t kHandlerStack = size_t(1) << 16;
    static char alternate[kHandlerStack];
    stack_t stack = {};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);
    stack_low = ThreadStackLow();
    stack_high = ThreadStackHigh();
}

void RestoreUnlessReplaced(int signal_number, const struct sigaction &old)
{
    struct sigaction now = {};
    if (sigaction(signal_number, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == OnFault)
        sigaction(signal_number, &old, nullptr);
}

struct Call {
    void (*function)(void *);
    void *context;
};

void ThreadEnded(void *)
{
    if (ending_hook == nullptr) return;
    Ending ended;
    ended.kind = Ending::kThreadEnded;
    ending_hook(ended);
}

}  // namespace

void SetEndingHook(EndingHook hook)
{
    ending_hook = hook;
}

// A thread that ends inside a call (pthread_exit, a cancellation) unwinds
// through the engine, whose catch-all then aborts the process: the parent
// hears of it first. Should the unwinding pass the engine by, the thread's
// key tells it as the thread ends. The forced unwind has no object behind
// its reference: the sanitizer's null check would take the library's own
// idiom for a fault.
__attribute__((no_sanitize("null"))) void CallWatchingThread(void (*function)(void *), void *context)
{
    static pthread_key_t key;
    static bool made = pthread_key_create(&key, ThreadEnded) == 0;
    Call call = {function, context};
    if (made) pthread_setspecific(key, &call);
    try {
        function(context);
    } catch (abi::__forced_unwind &) {
        if (made) pthread_setspecific(key, nullptr);
        ThreadEnded(nullptr);
        throw;
    }
    if (made) pthread_setspecific(key, nullptr);
}

// The jump leaves the plugin's and the engine's frames without unwinding
// them; whatever they held is abandoned, which is fine for a process that
// reports the fault and ends soon after. What the call produced reaches
// the caller through context, an object that the jump does not touch: a
// local of this frame written between sigsetjmp and the jump would be
// indeterminate after it.
bool GuardedCall(void (*function)(void *), void *context, Ending *fault, bool probe)
{
    // In the child, a sanitizer's own handler reports a fault first, with
    // its frames: the guard would hide it. The child ends, and its parent
    // reads the report.
    static const bool sanitized = dlsym(RTLD_DEFAULT, "__sanitizer_print_stack_trace") != nullptr;
    if (sanitized && ending_hook != nullptr && !probe) {
        function(context);
        return true;
    }
    PrepareFaultStack();
    calling_thread = pthread_self();
    struct sigaction action = {}, old_segv = {}, old_bus = {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &old_segv);
    sigaction(SIGBUS, &action, &old_bus);
    bool returned = sigsetjmp(fault_jump, 1) == 0;
    if (returned) function(context);
    // An action that the plugin set in place of the guard's stays, for the
    // caller to see as the plugin left it.
    RestoreUnlessReplaced(SIGSEGV, old_segv);
    RestoreUnlessReplaced(SIGBUS, old_bus);
    if (returned) return true;
    *fault = Ending();
    const int code = fault_code;
    fault->address = reinterpret_cast<uintptr_t>(fault_address);
    if (code < kSentCode) {
        fault->pc = fault_pc;
        fault->access = fault_access;
        NoteReturns(fault);
    }
    if (code == kStackOverflowCode) {
        fault->kind = Ending::kStackOverflow;
        fault->signal = SIGSEGV;
    } else if (code > kSentCode) {
        fault->kind = Ending::kSignalSent;
        fault->signal = code - kSentCode;
    } else {
        fault->kind = Ending::kAccessViolation;
        fault->signal = code;
    }
    return false;
}

const char *SignalAbbreviation(int signal)
{
    return sigabbrev_np(signal);
}

Ending::Kind KindOfSignal(int signal)
{
    switch (signal) {
        case SIGABRT:
            return Ending::kAbort;
        case SIGSEGV:
        case SIGBUS:
            return Ending::kAccessViolation;
        case SIGFPE:
            return Ending::kArithmeticFault;
        case SIGILL:
        case SIGTRAP:
            return Ending::kTrap;
    }
    return Ending::kOtherFault;
}

void AddFaultPlace(Ending *) {}

// Natively the engine's outcome for what is neither its error nor the
// plugin's is a C++ exception that it caught: the guard takes the faults.
Ending::Kind KindOfException(uint32_t)
{
    return Ending::kCppException;
}
