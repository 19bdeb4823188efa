#include "library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

bool MissingExports(const std::string &path, const std::vector<const char *> &names, std::vector<std::string> *missing,
                    intptr_t *opened)
{
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    for (const char *name : names)
        if (dlsym(library, name) == nullptr) missing->push_back(name);
    *opened = reinterpret_cast<intptr_t>(library);
    return true;
}

void CloseLibrary(intptr_t library)
{
    if (library != 0) dlclose(reinterpret_cast<void *>(library));
}

void WatchFaults() {}

uint32_t FaultsSeen()
{
    return 0;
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

namespace {

struct Segments {
    uintptr_t base;     // the library's load bias, as dladdr gives it
    uintptr_t address;  // the one looked for
    bool found;         // the library was seen
    bool executable;
};

int InExecutableSegment(dl_phdr_info *info, size_t, void *context)
{
    Segments *segments = static_cast<Segments *>(context);
    bool same = false;
    for (int i = 0; i < info->dlpi_phnum && !same; ++i) {
        const ElfW(Phdr) &h = info->dlpi_phdr[i];
        // dladdr's base is where the first segment is mapped.
        same = h.p_type == PT_LOAD && info->dlpi_addr + h.p_vaddr - h.p_offset == segments->base;
    }
    if (!same) return 0;
    segments->found = true;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &h = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + h.p_vaddr;
        if (h.p_type == PT_LOAD && (h.p_flags & PF_X) != 0 && segments->address >= start &&
            segments->address - start < h.p_memsz)
            segments->executable = true;
    }
    return 1;
}

}  // namespace

CodePlace PlaceOf(const void *address, const void *own, std::string *library)
{
    Dl_info at, owner;
    if (dladdr(address, &at) == 0) return CodePlace::kNoLibrary;
    if (dladdr(own, &owner) == 0 || at.dli_fbase != owner.dli_fbase) {
        *library = at.dli_fname != nullptr ? at.dli_fname : "";
        return CodePlace::kOtherLibrary;
    }
    Segments segments = {reinterpret_cast<uintptr_t>(owner.dli_fbase), reinterpret_cast<uintptr_t>(address), false,
                         false};
    dl_iterate_phdr(InExecutableSegment, &segments);
    // A library that dl_iterate_phdr does not show is not told apart.
    return segments.executable || !segments.found ? CodePlace::kOwnCode : CodePlace::kOwnData;
}

bool RangeFree(uint64_t, uint64_t, std::string *)
{
    return true;
}

bool StartAndJoinThread()
{
    return true;
}

namespace {

// The library's span, found by an address in one of its segments.
struct Span {
    uintptr_t address;
    uintptr_t first, end;
};

int SpanOf(dl_phdr_info *info, size_t, void *data)
{
    Span *span = static_cast<Span *>(data);
    bool holds = false;
    uintptr_t first = UINTPTR_MAX, end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        uintptr_t from = info->dlpi_addr + segment.p_vaddr, to = from + segment.p_memsz;
        holds = holds || (span->address >= from && span->address < to);
        if (from < first) first = from;
        if (to > end) end = to;
    }
    if (!holds) return 0;
    span->first = first;
    span->end = end;
    return 1;
}

// What the handler saw on the thread that it interrupted, one thread at a
// time: target is the thread asked, 0 once its answer is no longer awaited.
// The handler then holds the thread until its stack has been read (the
// answer's reader posts scanned) or release_by passes. Its own unwinding
// would read the code at each return address, which faults for code that
// is no longer mapped: the stack's words are read instead.
volatile pid_t target = 0;
volatile uintptr_t seen_pc = 0, seen_sp = 0;
// The threads found in the span: each is held in the handler for good, as
// its return would run code that is no longer mapped.
const int kMostHeld = 64;
volatile pid_t held[kMostHeld];
volatile int held_count = 0;

bool Held(pid_t thread)
{
    for (int i = 0; i < held_count; ++i)
        if (held[i] == thread) return true;
    return false;
}
struct timespec release_by;
sem_t answered, scanned;

pid_t ThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void Sample(int, siginfo_t *, void *context)
{
    int saved = errno;
    const pid_t me = ThreadId();
    if (target == me) {
        const mcontext_t &machine = static_cast<ucontext_t *>(context)->uc_mcontext;
#if defined(__x86_64__)
        seen_pc = static_cast<uintptr_t>(machine.gregs[REG_RIP]);
        seen_sp = static_cast<uintptr_t>(machine.gregs[REG_RSP]);
#elif defined(__i386__)
        seen_pc = static_cast<uintptr_t>(machine.gregs[REG_EIP]);
        seen_sp = static_cast<uintptr_t>(machine.gregs[REG_ESP]);
#else
        (void)machine;
#endif
        sem_post(&answered);
        while (sem_timedwait(&scanned, &release_by) != 0 && errno == EINTR) {
        }
        while (Held(me))
            pause();
    }
    errno = saved;
}

bool Within(uintptr_t address, uintptr_t first, uintptr_t end)
{
    return address >= first && address < end;
}

// Whether the thread's status says that it blocks the signal.
bool Blocks(uint64_t id, int signal)
{
    std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 7, "SigBlk:") == 0) {
            unsigned long long mask = strtoull(line.c_str() + 7, nullptr, 16);
            return (mask >> (signal - 1)) & 1;
        }
    return false;
}

// The end of the mapping that holds address, or 0.
uintptr_t MappingEnd(uintptr_t address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        if (sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2 && address >= from && address < to)
            return static_cast<uintptr_t>(to);
    }
    return 0;
}

// Whether the program counter, or a word of the stack from the stack
// pointer up (the live frames, whose return addresses are among them), lies
// in the span.
// Another thread's stack holds a sanitizer's poisoned bytes and changes
// under the read: neither is a fault of this read.
__attribute__((no_sanitize("address", "thread"))) int StackIn(uintptr_t pc, uintptr_t sp, uintptr_t first,
                                                              uintptr_t end)
{
    if (Within(pc, first, end)) return 1;
    const uintptr_t kMostBytes = 1 << 20;
    uintptr_t top = MappingEnd(sp);
    if (top > sp + kMostBytes) top = sp + kMostBytes;
    for (uintptr_t at = sp & ~(sizeof(uintptr_t) - 1); at + sizeof(uintptr_t) <= top; at += sizeof(uintptr_t))
        if (Within(*reinterpret_cast<const uintptr_t *>(at), first, end)) return 1;
    return 0;
}

// A thread in a system call as the system shows it: its program counter in
// the span, or a word of its stack from the stack pointer up; -1 when it
// shows nothing (it runs, or the system does not tell). A signal would end
// such a call and return into code that may be unmapped: it is read here
// first.
int ShownIn(uint64_t id, uintptr_t first, uintptr_t end)
{
    std::ifstream file("/proc/self/task/" + std::to_string(id) + "/syscall");
    if (!file) return -1;
    std::string text;
    std::getline(file, text);
    std::istringstream words(text);
    std::vector<std::string> fields;
    for (std::string word; words >> word;)
        fields.push_back(word);
    if (fields.size() < 3) return -1;  // running
    uintptr_t sp = static_cast<uintptr_t>(strtoull(fields[fields.size() - 2].c_str(), nullptr, 16));
    uintptr_t pc = static_cast<uintptr_t>(strtoull(fields.back().c_str(), nullptr, 16));
    return StackIn(pc, sp, first, end);
}

}  // namespace

bool LibrarySpan(const void *address, uintptr_t *first, uintptr_t *end)
{
    Span span = {reinterpret_cast<uintptr_t>(address), 0, 0};
    if (dl_iterate_phdr(SpanOf, &span) == 0) return false;
    *first = span.first;
    *end = span.end;
    return true;
}

const int kShowTries = 100;

std::vector<uint64_t> ThreadsIn(uintptr_t first, uintptr_t end, const std::vector<uint64_t> &threads, double seconds)
{
    std::vector<uint64_t> in;
    const int signal = SIGRTMIN + 3;
    static bool ready = false;
    if (!ready) {
        sem_init(&answered, 0, 0);
        sem_init(&scanned, 0, 0);
        ready = true;
    }
    struct sigaction action = {}, before = {};
    action.sa_sigaction = Sample;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &before);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (uint64_t id : threads) {
        if (static_cast<pid_t>(id) == ThreadId()) continue;
        // A thread that the system shows running may be between two waits,
        // or not yet scheduled since it started; one that blocks the signal
        // is asked again while there is time, and a few times for the rest.
        int shown = ShownIn(id, first, end);
        const bool blocks = Blocks(id, signal);
        for (int tries = 1; shown < 0 && (blocks || tries < kShowTries) && std::chrono::steady_clock::now() < deadline;
             ++tries) {
            sched_yield();
            shown = ShownIn(id, first, end);
        }
        if (shown < 0 && !blocks) {
            while (sem_trywait(&answered) == 0 || sem_trywait(&scanned) == 0) {
            }
            auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            long long ns = until.tv_nsec + (left.count() > 0 ? left.count() : 0);
            until.tv_sec += static_cast<time_t>(ns / 1000000000);
            until.tv_nsec = static_cast<long>(ns % 1000000000);
            release_by = until;
            target = static_cast<pid_t>(id);
            if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(id), signal) != 0) {
                target = 0;
                continue;  // it ended
            }
            int waited;
            do
                waited = sem_timedwait(&answered, &until);
            while (waited != 0 && errno == EINTR);
            target = 0;
            if (waited == 0) {
                shown = StackIn(seen_pc, seen_sp, first, end);
                if (shown != 0 && held_count < kMostHeld) held[held_count++] = static_cast<pid_t>(id);
                sem_post(&scanned);
            }
        }
        if (shown != 0) in.push_back(id);
    }
    // A held thread stays in the handler, which stays installed.
    if (held_count == 0) sigaction(signal, &before, nullptr);
    return in;
}

bool ModuleAt(uintptr_t address, std::string *path, uintptr_t *bias)
{
    Dl_info info = {};
    struct link_map *map = nullptr;
    if (dladdr1(reinterpret_cast<void *>(address), &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        return false;
    // The program's own link map has no name: its file is /proc/self/exe's.
    std::string name = map->l_name != nullptr && map->l_name[0] != 0 ? map->l_name : "";
    if (name.empty()) {
        char target[4096];
        ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
        if (length > 0) name.assign(target, static_cast<size_t>(length));
    }
    *path = name;
    *bias = map->l_addr;
    return true;
}
