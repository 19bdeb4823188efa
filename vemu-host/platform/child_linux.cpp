#include "child.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

extern char **environ;

const char kChildOption[] = "--probe-child";

namespace {

double Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Reads what is there on fd into *into; false at its end.
bool Drain(int fd, std::string *into, size_t limit)
{
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    if (into->size() < limit) into->append(buffer, static_cast<size_t>(n));
    return true;
}

// Takes what the child's output holds now and closes its pipes: a process
// that still holds the output pipe is not waited for.
void CloseWhatIsThere(Child *child)
{
    if (child->output >= 0) {
        pollfd output = {static_cast<int>(child->output), POLLIN, 0};
        while (child->captured.size() < kMostCaptured && poll(&output, 1, 0) > 0 &&
               Drain(static_cast<int>(child->output), &child->captured, kMostCaptured)) {
        }
        close(static_cast<int>(child->output));
    }
    close(static_cast<int>(child->results));
    child->output = child->results = -1;
}

// Ends the processes that the child left, which are ours now; each one's
// own children become ours in turn as it ends, for at most this many
// generations.
const int kOrphanGenerations = 64;
void EndOrphans()
{
    for (int round = 0; round < kOrphanGenerations; ++round) {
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

// Whether a process other than those known is ours: a child of one of
// our threads, as /proc shows them (a process that one of the child's own
// left behind included, once its parent ended).
bool OthersThan(const std::vector<pid_t> &known)
{
    bool others = false;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return true;
    while (dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string path = "/proc/self/task/" + std::string(task->d_name) + "/children";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[256];
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0) continue;
        text[n] = 0;
        char *at = text, *end = nullptr;
        for (long pid = strtol(at, &end, 10); end != at; pid = strtol(at = end, &end, 10))
            others = others || std::find(known.begin(), known.end(), static_cast<pid_t>(pid)) == known.end();
        // More than the buffer holds is more than the child.
        others = others || n == sizeof text - 1;
    }
    closedir(tasks);
    return others;
}

// Children that LeaveChild left to end by themselves, reaped once they
// have.
std::vector<pid_t> left_children;

void ReapLeftChildren()
{
    std::vector<pid_t> still;
    for (pid_t pid : left_children)
        if (waitpid(pid, nullptr, WNOHANG) == 0) still.push_back(pid);
    left_children.swap(still);
}

// The child's own pid, for ReturnedInACopy: a static, as a forked copy of
// the process is told apart by it alone, whatever frames it returned to.
pid_t child_pid = 0;

}  // namespace

bool StartChild(const std::vector<std::string> &arguments, Child *child, StartFailure *failure)
{
    ReapLeftChildren();
    // Whatever the child starts and leaves behind, even in a session of its
    // own, becomes ours when the child ends, for EndChild to end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int results[2], output[2];
    if (pipe2(results, O_CLOEXEC) != 0) {
        *failure = {StartFailure::kPipe, uint32_t(errno)};
        return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        *failure = {StartFailure::kPipe, uint32_t(errno)};
        close(results[0]);
        close(results[1]);
        return false;
    }
    // The command line, made before the child starts.
    const std::string handle = std::to_string(results[1]);
    std::vector<const char *> argv = {"vemu-host", kChildOption, handle.c_str()};
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // A sanitizer's frames name their module too, so that the parent can
    // tell the plugin's from the host's and the engine's.
    const char kFormat[] = "stack_trace_format=\"    #%n %p %F %L {%m+%o}\"";
    std::vector<std::string> variables;
    bool asan_options = false;
    for (char **variable = environ; *variable != nullptr; variable++) {
        std::string entry = *variable;
        if (entry.compare(0, 13, "ASAN_OPTIONS=") == 0) {
            asan_options = true;
            if (entry.find("stack_trace_format") == std::string::npos)
                entry += std::string(entry.size() > 13 ? ":" : "") + kFormat;
        }
        variables.push_back(entry);
    }
    if (!asan_options) variables.push_back(std::string("ASAN_OPTIONS=") + kFormat);
    std::vector<const char *> envp;
    for (const std::string &entry : variables)
        envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    // Spawned, not forked: no copy of our address space is made only to be
    // dropped by the exec. A group of its own, so that a kill reaches
    // whatever it starts; its output into the pipe; the results pipe alone
    // crosses the exec (a dup2 onto itself clears its close-on-exec flag).
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    posix_spawn_file_actions_adddup2(&actions, results[1], results[1]);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes,
                                    const_cast<char *const *>(argv.data()), const_cast<char *const *>(envp.data()));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(results[1]);
    close(output[1]);
    if (spawned != 0) {
        *failure = {StartFailure::kProcess, uint32_t(spawned)};
        close(results[0]);
        close(output[0]);
        return false;
    }
    *child = Child();
    child->process = pid;
    child->results = results[0];
    child->output = output[0];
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
        if (count == 2 && fds[1].revents != 0 &&
            !Drain(static_cast<int>(child->output), &child->captured, kMostCaptured)) {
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

bool WaitForEnd(Child *child, double seconds, const std::string &stop)
{
    // How often the child's end is looked for while its output is quiet.
    const double kLookEvery = 5;  // ms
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
        pollfd output = {static_cast<int>(child->output), POLLIN, 0};
        int ready = poll(&output, child->output >= 0 ? 1 : 0, static_cast<int>(std::min(left * 1000, kLookEvery)) + 1);
        if (ready > 0 && !Drain(static_cast<int>(child->output), &child->captured, kMostCaptured)) {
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
    CloseWhatIsThere(child);
    if (kill_it) return {ChildEnd::kKilled, SIGKILL};
    if (WIFSIGNALED(status)) return {ChildEnd::kSignal, static_cast<uint32_t>(WTERMSIG(status))};
    return {ChildEnd::kExited, static_cast<uint32_t>(WEXITSTATUS(status))};
}

bool LeaveChild(Child *child)
{
    const pid_t pid = static_cast<pid_t>(child->process);
    if (child->ended || OthersThan({pid})) return false;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    left_children.push_back(pid);
    ReapLeftChildren();
    CloseWhatIsThere(child);
    return true;
}

intptr_t ResultsHandle(const std::string &text)
{
    char *end = nullptr;
    long fd = strtol(text.c_str(), &end, 10);
    return text.empty() || *end != 0 || fd < 0 ? -1 : fd;
}

void PrepareChild(EndingHook hook)
{
    child_pid = getpid();
    // The C library's own signals (from 32 up to SIGRTMIN), which
    // posix_spawn leaves ignored across the exec: at their default, as a
    // host started by fork and exec has them. Its sigaction refuses them,
    // hence the system call.
    struct {
        uintptr_t handler, flags, restorer;
        uint64_t mask;
    } to_default = {reinterpret_cast<uintptr_t>(SIG_DFL), 0, 0, 0};
    for (int n = 32; n < SIGRTMIN; ++n)
        syscall(SYS_rt_sigaction, n, &to_default, nullptr, sizeof to_default.mask);
    // A child outlives no parent, even one that is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    SetEndingHook(hook);
}

// The child's children that it killed and left to end by themselves.
static std::vector<pid_t> killed_children;

void ChildKilled(intptr_t process)
{
    killed_children.push_back(static_cast<pid_t>(process));
}

bool ProcessesLeft()
{
    for (;;) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid < 0 && errno == EINTR) continue;
        if (pid < 0) return errno != ECHILD;
        // Running still: none left if all are those that it killed.
        if (pid == 0) return killed_children.empty() || OthersThan(killed_children);
    }
}

bool ReturnedInACopy()
{
    if (child_pid == 0 || getpid() == child_pid) return false;
    kill(child_pid, SIGKILL);
    return true;
}

bool WriteAll(intptr_t handle, const std::string &bytes)
{
    return WriteAll(handle, bytes.data(), bytes.size());
}

bool WriteAll(intptr_t handle, const char *bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(static_cast<int>(handle), bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void WriteToStderr(const std::string &bytes)
{
    WriteAll(2, bytes);
}

void AwaitEnd()
{
    for (;;)
        pause();
}

void EndChildProcess(int status)
{
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}
