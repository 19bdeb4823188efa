#include "after_unload.h"

#include "child.h"
#include "fault_guard.h"
#include "library.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

uintptr_t PageSize()
{
    return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
}

bool Inside(const CodeRange &range, uintptr_t address)
{
    return address >= range.start && address < range.end;
}

// Statics, as the fault handler has no context of its own: the range, the
// phase being exercised, the first fault into the range, the thread that
// exercises and its jump back; in the exit path's copy, where it reports.
CodeRange watched = {0, 0};
volatile sig_atomic_t phase = 0, phase_signal = 0;
volatile sig_atomic_t seen = 0;
RangeFault first;
pthread_t exercising;
sigjmp_buf jump;
volatile sig_atomic_t armed = 0;
pid_t watching_pid = 0;
int report_fd = -1;
struct sigaction previous_segv, previous_bus;

void Park()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;)
        pause();
}

void OnRangeFault(int signal_number, siginfo_t *info, void *)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (!Inside(watched, address)) {
        // Not ours: the fault again, under the handler before.
        sigaction(signal_number, signal_number == SIGBUS ? &previous_bus : &previous_segv, nullptr);
        return;
    }
    if (!seen) {
        seen = 1;
        first.phase = static_cast<Exercise>(phase);
        first.signal = phase_signal;
        first.address = address;
    }
    if (getpid() != watching_pid) {
        // The exit path's copy: it tells and ends.
        if (report_fd >= 0) {
            const RangeFault copy = first;
            ssize_t written = write(report_fd, &copy, sizeof copy);
            (void)written;
        }
        _exit(0);
    }
    if (armed && pthread_equal(pthread_self(), exercising)) siglongjmp(jump, 1);
    // Another thread, the plugin's timer or its pool's: it stops here, the
    // exercise goes on.
    Park();
}

void Watch(const CodeRange &range)
{
    watched = range;
    seen = 0;
    first = RangeFault();
    watching_pid = getpid();
    exercising = pthread_self();
    struct sigaction action = {};
    action.sa_sigaction = OnRangeFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_segv);
    sigaction(SIGBUS, &action, &previous_bus);
}

void Unwatch()
{
    sigaction(SIGSEGV, &previous_segv, nullptr);
    sigaction(SIGBUS, &previous_bus, nullptr);
}

void SetPhase(Exercise now, int signal_number = 0)
{
    phase_signal = signal_number;
    phase = static_cast<sig_atomic_t>(now);
}

// Runs function on this thread; false when a fault into the range jumped
// back out of it.
bool Guarded(void (*function)(void *), void *context)
{
    armed = 1;
    bool returned = sigsetjmp(jump, 1) == 0;
    if (returned) function(context);
    armed = 0;
    return returned;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits for the flag, in steps, until the deadline.
void WaitFor(volatile sig_atomic_t *flag, double deadline)
{
    while (!*flag && Now() < deadline) {
        struct timespec step = {0, 5 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

void Throw(void *)
{
    try {
        throw std::runtime_error("after the unload");
    } catch (std::exception &) {
    }
}

// The signals that a host may get, each delivered only where its handler
// is a function: a default or ignored one runs nothing of the plugin's.
const int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2,  SIGPIPE, SIGALRM,
                        SIGTERM, SIGCHLD, SIGCONT,   SIGTSTP, SIGTTIN,  SIGTTOU, SIGURG,
                        SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, SIGIO,   SIGPWR};

void Raise(void *context)
{
    raise(*static_cast<int *>(context));
}

volatile sig_atomic_t thread_done = 0;

void *EndAThread(void *)
{
    thread_done = 1;
    return nullptr;
}

void Fork(void *context)
{
    *static_cast<pid_t *>(context) = fork();
}

// The exit path's copy: its only thread ends as a host's main thread may
// (the key destructors and thread_local destructors run), then the process
// exits (atexit and on_exit handlers, static destructors). An atexit
// handler of its own, registered last, runs first and marks the exit.
void MarkExit()
{
    SetPhase(Exercise::kExit);
}

// The end of the copy's exit handlers: the program's own destructors run
// after every one of them (atexit, on_exit, static destructors), as the
// dynamic loader finalizes the program first of all that is loaded. The
// copy says so (a report of no fault), so that the end of its process is
// not waited for.
__attribute__((destructor)) void ExitHandlersRan()
{
    if (report_fd < 0 || getpid() == watching_pid) return;
    const RangeFault none;
    ssize_t written = write(report_fd, &none, sizeof none);
    (void)written;
    report_fd = -1;
}

[[noreturn]] void EndInCopy(int fd)
{
    report_fd = fd;
    SetEndingHook(nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
    }
    // No alternate stack of the fault guard's: a sanitizer frees the one
    // that it finds as the thread ends, taking it for its own.
    stack_t none = {};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    atexit(MarkExit);
    SetPhase(Exercise::kExitThreadEnd);
    pthread_exit(nullptr);
}

}  // namespace

CodeRange LibraryRange(const void *address)
{
    // The library's span, in whole pages: what the reservation maps.
    uintptr_t first = 0, end = 0;
    if (!LibrarySpan(address, &first, &end)) return {0, 0};
    const uintptr_t page = PageSize();
    return {first & ~(page - 1), (end + page - 1) & ~(page - 1)};
}

bool ReserveRange(const CodeRange &range)
{
    if (range.end <= range.start) return false;
    void *at = mmap(reinterpret_cast<void *>(range.start), range.end - range.start, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == MAP_FAILED) return false;
    if (at != reinterpret_cast<void *>(range.start)) {
        // A kernel without MAP_FIXED_NOREPLACE treats it as a hint.
        munmap(at, range.end - range.start);
        return false;
    }
    return true;
}

std::vector<HandlerLeft> HandlersInto(const CodeRange &range)
{
    std::vector<HandlerLeft> left;
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now = {};
        if (sigaction(s, nullptr, &now) != 0) continue;
        uintptr_t handler = (now.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<uintptr_t>(now.sa_sigaction)
                                                             : reinterpret_cast<uintptr_t>(now.sa_handler);
        if (Inside(range, handler)) left.push_back({s, handler});
    }
    return left;
}

namespace {

// The timers of /proc/self/timers: each id, and its signal.
std::vector<std::pair<int, int>> Timers()
{
    std::vector<std::pair<int, int>> timers;
    if (FILE *listed = fopen("/proc/self/timers", "r")) {
        char line[256];
        while (fgets(line, sizeof line, listed) != nullptr) {
            int number = 0;
            if (sscanf(line, "ID: %d", &number) == 1) timers.push_back({number, 0});
            if (sscanf(line, "signal: %d", &number) == 1 && !timers.empty()) timers.back().second = number;
        }
        fclose(listed);
    }
    return timers;
}

}  // namespace

std::vector<int> TimerIds()
{
    std::vector<int> ids;
    for (const auto &timer : Timers())
        ids.push_back(timer.first);
    return ids;
}

std::vector<ArmedTimer> ArmedTimers(const std::vector<int> &before)
{
    std::vector<ArmedTimer> armed_timers;
    for (const auto &timer : Timers()) {
        const int id = timer.first;
        bool old = false;
        for (int b : before)
            old = old || b == id;
        struct itimerspec value = {};
        // By the kernel's id, which /proc lists: the C library's timer_t
        // for a thread's timer is no kernel id.
        if (old || syscall(SYS_timer_gettime, id, &value) != 0) continue;
        if (value.it_value.tv_sec == 0 && value.it_value.tv_nsec == 0) continue;
        // The C library's own signals, below those that it gives out,
        // reach its helper thread, which calls the timer's function.
        const bool in_thread = timer.second >= 32 && timer.second < SIGRTMIN;
        armed_timers.push_back(
            {id, static_cast<double>(value.it_value.tv_sec) + value.it_value.tv_nsec * 1e-9, in_thread});
    }
    return armed_timers;
}

RangeFault ExerciseAfterUnload(const CodeRange &range, const std::vector<int> &timers_before, double wait_seconds)
{
    Watch(range);
    const double deadline = Now() + wait_seconds;
    SetPhase(Exercise::kException);
    Guarded(Throw, nullptr);
    for (int s : kSignals) {
        if (seen) break;
        struct sigaction now = {};
        sigaction(s, nullptr, &now);
        if ((now.sa_flags & SA_SIGINFO) == 0 && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN)) continue;
        SetPhase(Exercise::kSignal, s);
        int signal_number = s;
        Guarded(Raise, &signal_number);
    }
    // The exit path's copy, forked now so that it runs its course while
    // a thread ends and the timers are waited for here; what it finds
    // counts only when they find nothing, as does a fault of a fork
    // handler.
    int report[2] = {-1, -1};
    pid_t copy = -1;
    RangeFault fork_fault;
    if (!seen && pipe(report) == 0) {
        SetPhase(Exercise::kFork);
        Guarded(Fork, &copy);
        if (copy == 0) {
            close(report[0]);
            EndInCopy(report[1]);
        }
        close(report[1]);
        if (seen) {
            fork_fault = first;
            seen = 0;
        }
    }
    if (!seen) {
        SetPhase(Exercise::kThreadEnd);
        thread_done = 0;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, EndAThread, nullptr) == 0) {
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += static_cast<time_t>(wait_seconds) + 1;
            // A thread that faulted in its end stays parked: it is left.
            if (pthread_timedjoin_np(thread, nullptr, &until) != 0) pthread_detach(thread);
        }
    }
    // The timers that send a signal, due within the wait, waited for until
    // the last of them has fired, or a fault came. One whose function runs
    // in the C library's helper thread is not waited for: that thread
    // blocks every signal, so that a fault there ends the process at once.
    while (!seen) {
        double due = -1;
        for (const ArmedTimer &timer : ArmedTimers(timers_before))
            if (!timer.in_thread && Now() + timer.seconds <= deadline && timer.seconds > due) due = timer.seconds;
        if (due < 0) break;
        SetPhase(Exercise::kTimers);
        // A little past the expiry, for its callback's thread to run.
        WaitFor(&seen, std::min(deadline, Now() + due + 0.05));
    }
    if (!seen && fork_fault.phase != Exercise::kNone) {
        seen = 1;
        first = fork_fault;
    }
    if (copy > 0) {
        SetPhase(Exercise::kFork);
        bool reported = false;
        if (!seen) {
            struct pollfd ready = {report[0], POLLIN, 0};
            double left = std::max(0.05, deadline - Now());
            RangeFault told;
            reported = poll(&ready, 1, static_cast<int>(left * 1000)) == 1 &&
                       read(report[0], &told, sizeof told) == static_cast<ssize_t>(sizeof told);
            if (reported && told.phase != Exercise::kNone && !seen) {
                seen = 1;
                first = told;
            }
        }
        kill(copy, SIGKILL);
        // A copy that reported, or that a fault here made needless, has
        // nothing more to do: its end is left to the system.
        if (reported || seen)
            ChildKilled(copy);
        else
            waitpid(copy, nullptr, 0);
    }
    if (report[0] >= 0) close(report[0]);
    Unwatch();
    SetPhase(Exercise::kNone);
    return seen ? first : RangeFault();
}

void PrepareExitWatch() {}

bool WatchTheExit(const CodeRange &, void (*)(const RangeFault &))
{
    return false;
}
