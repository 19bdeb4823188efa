#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "host_platform.h"

std::vector<std::string> Utf8Arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareOutput() {}

static sigjmp_buf fault_jump;
static volatile sig_atomic_t fault_signal;

static void OnFault(int signal_number)
{
    fault_signal = signal_number;
    siglongjmp(fault_jump, 1);
}

// The jump leaves the plugin's and the engine's frames without unwinding
// them; whatever they held is abandoned, which is fine for a process that
// reports the fault and ends.
engine::Outcome GuardedInvoke(void (*call)(void *), void *context)
{
    static engine::Outcome outcome;
    struct sigaction action = {}, old_segv = {}, old_bus = {};
    action.sa_handler = OnFault;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &old_segv);
    sigaction(SIGBUS, &action, &old_bus);
    if (sigsetjmp(fault_jump, 1) == 0)
        outcome = engine::Invoke(call, context);
    else
        outcome = engine::Outcome{engine::Outcome::kOther, std::string(), static_cast<uint32_t>(fault_signal)};
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    return outcome;
}

std::string DescribeFault(const engine::Outcome &outcome)
{
    if (outcome.code == SIGSEGV) return "access violation (SIGSEGV)";
    if (outcome.code == SIGBUS) return "access violation (SIGBUS)";
    return "an unknown exception";
}

// ELF has no decorations and one calling convention: what is left to see
// before the engine loads the plugin is which exports dlsym finds.
bool InspectFile(const std::string &path, std::vector<CheckLine> *lines)
{
    void *library = dlopen(engine::LibraryPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return true;  // the load's own line says why
    std::string missing;
    for (const ExportName &e : kExports)
        if (dlsym(library, e.name) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(e.name);
    dlclose(library);
    if (missing.empty())
        lines->push_back(
            {CheckLine::kPassed, "exports", "PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction"});
    else
        lines->push_back(
            {CheckLine::kFailed, "exports", "no " + missing + ": export them with C linkage and default visibility"});
    return true;
}

int32_t CallMeasured(const void *function, const uintptr_t *arguments, int count, int *stack_left)
{
    *stack_left = -1;
    if (count == 0) return reinterpret_cast<int32_t (*)()>(const_cast<void *>(function))();
    return reinterpret_cast<int32_t (*)(char *, int32_t)>(const_cast<void *>(function))(
        reinterpret_cast<char *>(arguments[0]), static_cast<int32_t>(arguments[1]));
}
