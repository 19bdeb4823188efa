#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>

#include "engine.h"  // LibraryPath alone: the C API has no such call
#include "host_output.h"
#include "host_platform.h"

const bool kPluginsArePeFiles = false;

std::vector<std::string> Utf8Arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareOutput()
{
    signal(SIGPIPE, SIG_IGN);
}

std::string NotARegularFile(const std::string &path)
{
    std::string opened = engine::LibraryPath(path);
    // Non-blocking: opening a FIFO must not wait for a writer.
    int fd = open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? "no such file" : strerror(errno);
    struct stat status;
    std::string reason;
    if (fstat(fd, &status) != 0)
        reason = strerror(errno);
    else if (S_ISDIR(status.st_mode))
        reason = "a folder, not a plugin file";
    else if (S_ISFIFO(status.st_mode))
        reason = "a FIFO, not a plugin file";
    else if (!S_ISREG(status.st_mode))
        reason = "not a regular file";
    close(fd);
    return reason;
}

bool ReadPluginBytes(const std::string &path, std::string *bytes)
{
    FILE *file = fopen(engine::LibraryPath(path).c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[65536];
    size_t n;
    while (bytes->size() < kMostPluginBytes && (n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, n);
    bool read = !ferror(file);
    fclose(file);
    return read;
}

bool MissingExports(const std::string &path, std::vector<std::string> *missing, intptr_t *opened)
{
    void *library = dlopen(engine::LibraryPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    for (const char *name : {"PluginRequire", "PluginVersion", "PluginInfo", "ImportVemuFunction"})
        if (dlsym(library, name) == nullptr) missing->push_back(name);
    *opened = reinterpret_cast<intptr_t>(library);
    return true;
}

int32_t UnloadPlugin(dvemu_plugin plugin, intptr_t library, uint32_t *caught)
{
    *caught = 0;  // a fault here ends the process
    int32_t unloaded = dvemu_unload_plugin(plugin);
    if (library != 0) dlclose(reinterpret_cast<void *>(library));
    return unloaded;
}

std::vector<uint64_t> ThreadIds()
{
    std::vector<uint64_t> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *task = readdir(tasks))
            if (task->d_name[0] != '.') ids.push_back(strtoull(task->d_name, nullptr, 10));
        closedir(tasks);
    }
    return ids;
}

bool StillMapped(const void *address)
{
    Dl_info info;
    return dladdr(address, &info) != 0;
}

const char kStartUpCode[] = "its constructors";
const char kCleanUpCode[] = "its destructors and atexit handlers";

// The file's program headers, of either class, against its size.
template <typename Header, typename Segment>
static std::string SegmentPastEnd(const std::string &bytes)
{
    Header header;
    memcpy(&header, bytes.data(), sizeof header);
    uint64_t table_end = header.e_phoff + uint64_t(header.e_phnum) * header.e_phentsize;
    if (header.e_phentsize < sizeof(Segment) || table_end > bytes.size())
        return "its program headers end past the file's " + std::to_string(bytes.size()) + " bytes";
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Segment segment;
        memcpy(&segment, bytes.data() + header.e_phoff + uint64_t(i) * header.e_phentsize, sizeof segment);
        uint64_t end = uint64_t(segment.p_offset) + segment.p_filesz;
        if (segment.p_type == PT_LOAD && end > bytes.size())
            return "segment " + std::to_string(i) + " ends at byte " + std::to_string(end) + ", past the file's " +
                   std::to_string(bytes.size());
    }
    return std::string();
}

std::string CutShort(const std::string &path)
{
    std::string bytes;
    if (!ReadPluginBytes(path, &bytes) || bytes.size() < sizeof(Elf64_Ehdr) || bytes.compare(0, 4, ELFMAG) != 0)
        return std::string();  // no ELF file: the loader's own error names it
    if (bytes[EI_CLASS] == ELFCLASS64) return SegmentPastEnd<Elf64_Ehdr, Elf64_Phdr>(bytes);
    if (bytes[EI_CLASS] == ELFCLASS32) return SegmentPastEnd<Elf32_Ehdr, Elf32_Phdr>(bytes);
    return std::string();
}

MemoryUse MemoryInUse()
{
    unsigned long long pages = 0;
    if (FILE *statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
        fclose(statm);
    }
    return {pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), 0};
}

// A fault's signal, or this for a fault in the stack's guard region, or
// this plus the signal for one that kill or raise sent, which is no fault.
enum { kStackOverflow = 1000, kSent = 2000 };

static sigjmp_buf fault_jump;
static volatile sig_atomic_t fault_code;
static uintptr_t stack_low;

static pthread_t calling_thread;

static void OnFault(int signal_number, siginfo_t *info, void *)
{
    // Another thread, the plugin's own: no jump into the calling thread's
    // frames, but the parent told, and the signal's own end.
    if (!pthread_equal(pthread_self(), calling_thread)) {
        if (report_ending != nullptr) report_ending("elsewhere", static_cast<uint32_t>(signal_number));
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    bool overflow = signal_number == SIGSEGV && address + (1u << 20) >= stack_low && address < stack_low + 65536;
    fault_code = info->si_code <= 0 ? kSent + signal_number : overflow ? kStackOverflow : signal_number;
    siglongjmp(fault_jump, 1);
}

// The handler runs on a stack of its own, so that it can report a
// stack overflow too.
static void PrepareFaultStack()
{
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    static char alternate[1 << 16];
    stack_t stack = {};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);
    pthread_attr_t attributes;
    void *low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &low, &size);
        pthread_attr_destroy(&attributes);
    }
    stack_low = reinterpret_cast<uintptr_t>(low);
}

// A thread that ends inside a call (pthread_exit, a cancellation) unwinds
// through the engine, whose catch-all then aborts the process: the parent
// hears of it first. Should the unwinding pass the engine by, the thread's
// key tells it as the thread ends.
struct Call {
    void (*call)(void *);
    void *context;
};

static void ThreadEnded(void *)
{
    if (report_ending != nullptr) report_ending("thread", 0);
}

// The forced unwind has no object behind its reference: the sanitizer's
// null check would take the library's own idiom for a fault.
__attribute__((no_sanitize("null"))) static void WatchingThread(void *context)
{
    static pthread_key_t key;
    static bool made = pthread_key_create(&key, ThreadEnded) == 0;
    Call *call = static_cast<Call *>(context);
    if (made) pthread_setspecific(key, call);
    try {
        call->call(call->context);
    } catch (abi::__forced_unwind &) {
        if (made) pthread_setspecific(key, nullptr);
        ThreadEnded(nullptr);
        throw;
    }
    if (made) pthread_setspecific(key, nullptr);
}

// The jump leaves the plugin's and the engine's frames without unwinding
// them; whatever they held is abandoned, which is fine for a process that
// reports the fault and ends soon after.
Outcome GuardedInvoke(void (*function)(void *), void *context)
{
    PrepareFaultStack();
    calling_thread = pthread_self();
    Call call = {function, context};
    static Outcome outcome;
    struct sigaction action = {}, old_segv = {}, old_bus = {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &old_segv);
    sigaction(SIGBUS, &action, &old_bus);
    if (sigsetjmp(fault_jump, 1) == 0)
        outcome = Invoke(WatchingThread, &call);
    else
        outcome = Outcome{DVEMU_OTHER, static_cast<uint32_t>(fault_code), std::string()};
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    return outcome;
}

std::string DescribeFault(const Outcome &outcome)
{
    if (outcome.code == SIGSEGV) return "access violation (SIGSEGV)";
    if (outcome.code == SIGBUS) return "access violation (SIGBUS)";
    if (outcome.code == kStackOverflow) return "stack overflow";
    if (outcome.code > kSent) {
        const char *name = sigabbrev_np(static_cast<int>(outcome.code - kSent));
        return "signal " + std::to_string(outcome.code - kSent) + " (SIG" + (name != nullptr ? name : "?") +
               ") sent by kill or raise, not a fault";
    }
    // What the engine catches that is neither its error nor the plugin's.
    return "an unhandled C++ exception";
}

static pid_t probe_pid = 0;

bool ReturnedInACopy()
{
    if (probe_pid == 0 || getpid() == probe_pid) return false;
    kill(probe_pid, SIGKILL);
    return true;
}

void PrepareChild()
{
    probe_pid = getpid();
    // A child outlives no parent, even one that is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

bool WriteToParent(intptr_t out, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(static_cast<int>(out), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void WriteToStderr(const std::string &bytes)
{
    WriteToParent(2, bytes);
}

void AwaitEnd()
{
    for (;;)
        pause();
}

intptr_t ParentHandle(const std::string &)
{
    return -1;
}

bool StartChild(const std::vector<std::string> &arguments, Child *child, std::string *error)
{
    // Whatever the child starts and leaves behind, even in a session of its
    // own, becomes ours when the child ends, for EndChild to end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int results[2], output[2];
    if (pipe2(results, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + strerror(errno);
        return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + strerror(errno);
        close(results[0]);
        close(results[1]);
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that a kill reaches whatever it starts.
        setpgid(0, 0);
        dup2(output[1], 1);
        dup2(output[1], 2);
        close(results[0]);
        close(output[0]);
        _exit(ChildMain(arguments, results[1]));
    }
    close(results[1]);
    close(output[1]);
    if (pid < 0) {
        *error = std::string("cannot start a child process: ") + strerror(errno);
        close(results[0]);
        close(output[0]);
        return false;
    }
    setpgid(pid, pid);  // also here, against the race with the child's own
    *child = Child();
    child->process = pid;
    child->results = results[0];
    child->output = output[0];
    return true;
}

static double Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Reads what is there on fd into *into; false at its end.
static bool Drain(int fd, std::string *into, size_t limit)
{
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    if (into->size() < limit) into->append(buffer, static_cast<size_t>(n));
    return true;
}

bool ReadChild(Child *child, double seconds, std::string *results, bool *timed_out)
{
    double deadline = Now() + seconds;
    *timed_out = false;
    for (;;) {
        pollfd fds[2] = {{static_cast<int>(child->results), POLLIN, 0}, {static_cast<int>(child->output), POLLIN, 0}};
        int count = child->output >= 0 ? 2 : 1;
        double left = deadline - Now();
        if (left <= 0) {
            *timed_out = true;
            return false;
        }
        int ready = poll(fds, count, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (count == 2 && fds[1].revents != 0 && !Drain(static_cast<int>(child->output), &child->captured, 65536)) {
            close(static_cast<int>(child->output));
            child->output = -1;
        }
        if (fds[0].revents != 0) {
            size_t before = results->size();
            if (!Drain(static_cast<int>(child->results), results, SIZE_MAX)) return false;
            if (results->size() > before) return true;
        }
    }
}

// Ends the processes that the child left, which are ours now; each one's
// own children become ours in turn as it ends.
static void EndOrphans()
{
    for (int round = 0; round < 64; ++round) {
        std::vector<pid_t> orphans;
        if (DIR *tasks = opendir("/proc/self/task")) {
            while (dirent *task = readdir(tasks)) {
                if (task->d_name[0] == '.') continue;
                FILE *list = fopen(("/proc/self/task/" + std::string(task->d_name) + "/children").c_str(), "r");
                int pid;
                while (list != nullptr && fscanf(list, "%d", &pid) == 1)
                    orphans.push_back(pid);
                if (list != nullptr) fclose(list);
            }
            closedir(tasks);
        }
        if (orphans.empty()) return;
        for (pid_t orphan : orphans)
            kill(orphan, SIGKILL);
        for (pid_t orphan : orphans)
            while (waitpid(orphan, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
}

bool WaitForEnd(Child *child, double seconds, const std::string &stop)
{
    double deadline = Now() + seconds;
    pid_t pid = static_cast<pid_t>(child->process);
    for (;;) {
        pid_t done = waitpid(pid, &child->status, WNOHANG);
        if (done == pid) {
            child->ended = true;
            return true;
        }
        if (done < 0 && errno != EINTR) return false;
        double left = deadline - Now();
        if (left <= 0 || (!stop.empty() && child->captured.find(stop) != std::string::npos)) return false;
        // Woken by its output; its end is looked for every few milliseconds.
        pollfd output = {static_cast<int>(child->output), POLLIN, 0};
        int ready = poll(&output, child->output >= 0 ? 1 : 0, static_cast<int>(std::min(left * 1000, 5.0)) + 1);
        if (ready > 0 && !Drain(static_cast<int>(child->output), &child->captured, 65536)) {
            close(static_cast<int>(child->output));
            child->output = -1;
        }
    }
}

ChildEnd EndChild(Child *child, bool kill_it, double seconds)
{
    pid_t pid = static_cast<pid_t>(child->process);
    if (!kill_it && !child->ended && !WaitForEnd(child, seconds, std::string())) kill_it = true;
    kill_it = kill_it && !child->ended;
    int status = child->status;
    if (kill_it) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    // Ended or killed: the wait is for what SIGKILL does at once.
    if (!child->ended)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    kill(-pid, SIGKILL);  // whatever it started and left behind
    EndOrphans();
    if (child->output >= 0) {
        // What is there now: a process that still holds the pipe is not
        // waited for.
        pollfd output = {static_cast<int>(child->output), POLLIN, 0};
        while (child->captured.size() < 65536 && poll(&output, 1, 0) > 0 &&
               Drain(static_cast<int>(child->output), &child->captured, 65536)) {
        }
        close(static_cast<int>(child->output));
    }
    close(static_cast<int>(child->results));
    child->output = child->results = -1;
    if (kill_it) return {ChildEnd::kKilled, SIGKILL};
    if (WIFSIGNALED(status)) return {ChildEnd::kSignal, static_cast<uint32_t>(WTERMSIG(status))};
    return {ChildEnd::kExited, static_cast<uint32_t>(WEXITSTATUS(status))};
}

// The first report of a sanitizer that the plugin was built with, such as
// "UndefinedBehaviorSanitizer: division by zero (broken.cpp:93:12)".
static std::string SanitizerReport(const std::string &captured)
{
    size_t at = captured.find(": runtime error: ");
    if (at != std::string::npos) {
        size_t start = captured.rfind('\n', at), end = captured.find('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::string place = captured.substr(start, at - start);
        place = place.substr(place.rfind('/') == std::string::npos ? 0 : place.rfind('/') + 1);
        return "UndefinedBehaviorSanitizer: " + captured.substr(at + 17, end - at - 17) + " (" + place + ")";
    }
    at = captured.find("ERROR: AddressSanitizer: ");
    if (at == std::string::npos) return std::string();
    size_t end = captured.find('\n', at);
    return captured.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

void DescribeEnd(const ChildEnd &end, const Evidence &evidence, const std::string &captured, std::string *words,
                 std::string *remedy)
{
    if (evidence.what == "thread") {
        *words = "the calling thread ended (pthread_exit or pthread_cancel)";
        *remedy = "return from every export: a plugin never ends the host's thread";
        return;
    }
    if (evidence.what == "elsewhere") {
        const char *name = sigabbrev_np(static_cast<int>(evidence.code));
        *words = std::string("a thread other than the calling one faulted (SIG") + (name != nullptr ? name : "?") + ")";
        *remedy = std::string("a fault in any thread ends the host, in the plugin's own threads too: ") + kDebugger;
        return;
    }
    std::string report = SanitizerReport(captured);
    if (!report.empty()) {
        *words = Escaped(report);
        *remedy = "mend what the sanitizer found: it names the place in the plugin's source";
        return;
    }
    if (end.kind == ChildEnd::kExited) {
        *words = "the plugin ended the process with exit status " + std::to_string(end.code);
        *remedy = "return from every export: a plugin never ends the host's process";
        return;
    }
    int signal_number = static_cast<int>(end.code);
    const char *name = sigabbrev_np(signal_number);
    std::string signal_name = std::string("SIG") + (name != nullptr ? name : "?");
    if (signal_number == SIGABRT && captured.find("terminate called") != std::string::npos) {
        *words = "an unhandled C++ exception ended the process (terminate)";
        *remedy = "catch every C++ exception inside the plugin: only the engine's errors may leave an export";
    } else if (signal_number == SIGABRT) {
        *words = "aborted (SIGABRT)";
        *remedy = std::string("an assertion or abort() in the plugin: ") + kDebugger;
    } else if (signal_number == SIGSEGV || signal_number == SIGBUS) {
        *words = "access violation (" + signal_name + ")";
        *remedy = std::string("the plugin reached memory that is not its own: ") + kDebugger;
    } else if (signal_number == SIGFPE) {
        *words = "an arithmetic fault (SIGFPE), such as a division by zero";
        *remedy = std::string("check divisors before dividing: ") + kDebugger;
    } else if (signal_number == SIGILL || signal_number == SIGTRAP) {
        *words = "a trap or an illegal instruction (" + signal_name + ")";
        *remedy = std::string("a __builtin_trap, an unreachable point reached or a breakpoint: ") + kDebugger;
    } else {
        *words = "signal " + std::to_string(signal_number) + " (" + signal_name + ")";
        *remedy = std::string("the plugin raised it or had it sent: ") + kDebugger;
    }
}
