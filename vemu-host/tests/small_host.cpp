// A small host, to show that a fixture's fault harms a real one: it loads
// the plugin as a host does and does one thing after PluginInfo(null, 0).
//   small-host frame PLUGIN    its locals right above the call's arguments
//                              are compared after it (exit 3 when changed)
//   small-host engine PLUGIN   then asks the engine for a value
//   small-host stack PLUGIN    makes the call on a thread of 1 MiB of stack
//   small-host heap PLUGIN     allocates and frees small blocks before the
//                              call and after it, as a host does
// Exit 0, with a last line that says so, when the host went on unharmed
// (under Wine a crash's status is not always other than 0).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dvemu_engine.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

typedef int32_t(VEMU_CALL *Info)(char *, int32_t);

namespace {

Info LoadInfo(const char *path)
{
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(path);
    return library ? reinterpret_cast<Info>(reinterpret_cast<void *>(GetProcAddress(library, "PluginInfo"))) : nullptr;
#else
    void *library = dlopen(path, RTLD_NOW);
    return library ? reinterpret_cast<Info>(dlsym(library, "PluginInfo")) : nullptr;
#endif
}

const uint32_t kLocal = 0x11111111;

// Locals as a host's are: right above the call's outgoing arguments.
__attribute__((noinline)) int CallWithLocals(Info info)
{
    volatile uint32_t locals[16];
    for (volatile uint32_t &local : locals)
        local = kLocal;
    info(nullptr, 0);
    for (int i = 0; i < 16; ++i)
        if (locals[i] != kLocal) {
            printf("the host's local %d changed to 0x%08x\n", i, static_cast<unsigned>(locals[i]));
            return 3;
        }
    return 0;
}

// Blocks of the size that the plugin's are, so that its block lies among
// the host's.
void Churn()
{
    void *blocks[100];
    for (void *&block : blocks)
        block = malloc(24);
    for (void *block : blocks)
        free(block);
}

// The call on a thread with the stack of a host's main thread.
const size_t kHostStack = 1 << 20;
#if defined(_WIN32)
DWORD WINAPI CallInfo(LPVOID info)
{
    reinterpret_cast<Info>(info)(nullptr, 0);
    return 0;
}
int CallOnSmallStack(Info info)
{
    HANDLE thread = CreateThread(nullptr, kHostStack, CallInfo, reinterpret_cast<void *>(info),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return 2;
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    return code == 0 ? 0 : 3;
}
#else
void *CallInfo(void *info)
{
    reinterpret_cast<Info>(info)(nullptr, 0);
    return nullptr;
}
int CallOnSmallStack(Info info)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kHostStack);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, CallInfo, reinterpret_cast<void *>(info)) != 0) return 2;
    pthread_join(thread, nullptr);
    return 0;
}
#endif

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    Info info = LoadInfo(argv[2]);
    if (info == nullptr) return 2;
    if (strcmp(argv[1], "frame") == 0) {
        const int status = CallWithLocals(info);
        if (status == 0) puts("the host's locals kept");
        return status;
    }
    if (strcmp(argv[1], "stack") == 0) {
        const int status = CallOnSmallStack(info);
        if (status == 0) puts("the call returned on 1 MiB of stack");
        return status;
    }
    if (strcmp(argv[1], "heap") == 0) {
        Churn();
        info(nullptr, 0);
        Churn();
        puts("the host allocated and freed");
        return 0;
    }
    info(nullptr, 0);
    HostValue value = vemu_var_new("small host");
    printf("the engine gave %s\n", value != nullptr ? "a value" : "nothing");
    return value != nullptr ? 0 : 3;
}
