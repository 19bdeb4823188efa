#include "world_state.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

#include "own_proc_file_linux.h"

extern char **environ;

namespace {

// FNV-1a over the entries' addresses and bytes: a change of either shows.
uint64_t HashEnvironment()
{
    uint64_t hash = 14695981039346656037ull;
    const uint64_t kPrime = 1099511628211ull;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        hash = (hash ^ reinterpret_cast<uintptr_t>(*entry)) * kPrime;
        for (const char *c = *entry; *c != 0; ++c)
            hash = (hash ^ static_cast<unsigned char>(*c)) * kPrime;
        hash = (hash ^ 0xff) * kPrime;
    }
    return hash;
}

// The process's caught and ignored signals as the system shows them (bit
// n - 1 for signal n); false when it does not.
bool CaughtAndIgnored(uint64_t *caught, uint64_t *ignored)
{
    static OwnProcFile status = {"/proc/self/status", -1, 0};
    char text[4096];
    if (ReadOwnProcFile(&status, text, sizeof text) <= 0) return false;
    const char *ign = strstr(text, "\nSigIgn:"), *cgt = strstr(text, "\nSigCgt:");
    if (ign == nullptr || cgt == nullptr) return false;
    *ignored = strtoull(ign + 8, nullptr, 16);
    *caught = strtoull(cgt + 8, nullptr, 16);
    return true;
}

}  // namespace

void ReadWorld(World *world)
{
    char directory[PATH_MAX];
    world->directory = getcwd(directory, sizeof directory) != nullptr ? directory : "";
    world->environment = HashEnvironment();
    const char *locale = setlocale(LC_ALL, nullptr);
    world->locale = locale != nullptr ? locale : "";
    locale_t current = uselocale(static_cast<locale_t>(0));
    world->thread_locale = current == LC_GLOBAL_LOCALE ? 0 : reinterpret_cast<uintptr_t>(current);
    world->code_page = 0;
    world->error_mode = 0;
    for (int fd = 0; fd < 3; ++fd) {
        StreamIdentity &stream = world->streams[fd];
        struct stat status;
        stream = StreamIdentity();
        stream.open = fstat(fd, &status) == 0;
        if (!stream.open) continue;
        stream.device = status.st_dev;
        stream.inode = status.st_ino;
        stream.mode = status.st_mode;
        stream.flags = fcntl(fd, F_GETFD) | (fcntl(fd, F_GETFL) << 8);
    }
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    world->blocked = 0;
    // Which signals the process catches, in one read: only those have a
    // handler and flags to ask sigaction for, a call each.
    uint64_t caught = ~uint64_t(0), ignored = 0;
    const bool masks = CaughtAndIgnored(&caught, &ignored);
    for (int n = 1; n < kWorldSignals; ++n) {
        if (sigismember(&mask, n) == 1) world->blocked |= uint64_t(1) << (n - 1);
        struct sigaction action = {};
        world->signals[n] = SignalAction();
        const uint64_t bit = uint64_t(1) << (n - 1);
        if (masks && (caught & bit) == 0) {
            world->signals[n].handler = (ignored & bit) != 0 ? reinterpret_cast<uintptr_t>(SIG_IGN) : 0;
            continue;
        }
        // The two whose action no process can change, and a call less each.
        if (n == SIGKILL || n == SIGSTOP || sigaction(n, nullptr, &action) != 0) continue;
        world->signals[n].handler = (action.sa_flags & SA_SIGINFO) != 0
                                        ? reinterpret_cast<uintptr_t>(action.sa_sigaction)
                                        : reinterpret_cast<uintptr_t>(action.sa_handler);
        // The C library adds its restorer to every action that it sets: no
        // change of the action's own. A default or ignored action has no
        // flags that matter.
        const uint64_t kRestorer = 0x04000000;
        if (world->signals[n].handler > 1)
            world->signals[n].flags = static_cast<uint64_t>(action.sa_flags) & ~kRestorer;
    }
    world->exception_filter = 0;
}

std::vector<std::string> EnvironmentEntries()
{
    std::vector<std::string> entries;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.push_back(*entry);
    return entries;
}

bool EntryInImage(std::string *entry)
{
    for (char **at = environ; at != nullptr && *at != nullptr; ++at) {
        Dl_info image;
        if (dladdr(*at, &image) == 0) continue;
        *entry = *at;
        return true;
    }
    return false;
}

void DropVariable(const std::string &name)
{
    unsetenv(name.c_str());
}

const char *WorldSignalName(int n)
{
    const char *name = sigabbrev_np(n);
    return name != nullptr ? name : "";
}
