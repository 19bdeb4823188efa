// A small host that unloads a plugin and goes on, to show the harm of what
// a fixture of fixtures/after_unload.cpp leaves behind: it opens the
// library, calls PluginVersion, unloads it, then does as ACTION says.
// Exit 0 and a last line when it went on unharmed; a crash shows the harm.
//   unload_host PLUGIN signal|exit|thread-end|fork|wait|exception|unhandled
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The line that a host which went on prints: under Wine a crash can end
// with status 0.
static void WentOn(const char *action)
{
    printf("the host went on after %s\n", action);
    fflush(stdout);
}

#if defined(_WIN32)
static LONG WINAPI Handled(EXCEPTION_POINTERS *)
{
    return EXCEPTION_CONTINUE_EXECUTION;
}

// The host's own filter: it reports the exception and ends well.
static LONG WINAPI Report(EXCEPTION_POINTERS *)
{
    WentOn("unhandled");
    ExitProcess(0);
}
#endif

int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    const char *action = argv[2];
#if defined(_WIN32)
    if (strcmp(action, "unhandled") == 0) SetUnhandledExceptionFilter(Report);
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) return 2;
    auto version =
        reinterpret_cast<int(__stdcall *)()>(reinterpret_cast<void *>(GetProcAddress(library, "PluginVersion")));
    if (version == nullptr) return 2;
    version();
    FreeLibrary(library);
    if (strcmp(action, "exception") == 0) {
        AddVectoredExceptionHandler(0, Handled);
        RaiseException(0xe0000001, 0, 0, nullptr);
    } else if (strcmp(action, "unhandled") == 0) {
        RaiseException(0xe0000001, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
#else
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 2;
    auto version = reinterpret_cast<int (*)()>(dlsym(library, "PluginVersion"));
    if (version == nullptr) return 2;
    version();
    dlclose(library);
    if (strcmp(action, "signal") == 0) raise(SIGUSR1);
    // What harms it runs as the thread ends, after the line.
    if (strcmp(action, "thread-end") == 0) {
        WentOn(action);
        pthread_exit(nullptr);
    }
    if (strcmp(action, "fork") == 0) {
        pid_t copy = fork();
        if (copy == 0) _exit(0);
        int status = 0;
        if (copy < 0 || waitpid(copy, &status, 0) != copy || status != 0) return 1;
    }
#endif
    // A host that goes on a while: what the plugin armed fires within it.
    if (strcmp(action, "wait") == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What an exit handler does comes after the line.
    WentOn(action);
    return 0;
}
