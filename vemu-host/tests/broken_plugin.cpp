// A plugin of the smallest kind with at most one fault, chosen by a
// definition at build time (BROKEN_...), for the cases of `vemu-host
// check`. Without a definition it passes every check. cases.cmake names the
// verdict that each definition must get.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dvemu_engine.h"

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(BROKEN_CDECL_INFO)
#define INFO_CALL __cdecl
#else
#define INFO_CALL VEMU_CALL
#endif

#if defined(BROKEN_ENGINE_FUNCTION)
// No engine has it; an import library of the test's own provides the name.
extern "C" __declspec(dllimport) int32_t VEMU_CALL vemu_free_var(HostValue value);
#endif
#if defined(BROKEN_ENGINE_DECORATED)
// Imported from dvemu.dll as "vemu_var2int@4", through an import library of
// the test's own; never called.
extern "C" __declspec(dllimport) int32_t VEMU_CALL vemu_decorated(HostValue value);
EXPORT void *Unused()
{
    return reinterpret_cast<void *>(vemu_decorated);
}
#endif
#if defined(BROKEN_ENGINE_ORDINAL)
// Imported from dvemu.dll by ordinal alone, through an import library of
// the test's own; never called.
extern "C" __declspec(dllimport) int32_t VEMU_CALL vemu_by_ordinal(HostValue value);
EXPORT void *Unused()
{
    return reinterpret_cast<void *>(vemu_by_ordinal);
}
#endif

#if defined(BROKEN_THROWS)
#include <stdexcept>
#endif
#if defined(BROKEN_MANY_FUNCTIONS)
#include <stdio.h>
#endif
#if defined(BROKEN_RAISES_SEGV)
#include <signal.h>
#endif
#if (defined(BROKEN_ADD_AFTER_REFUSAL) || defined(BROKEN_SWALLOWS_REFUSAL)) && defined(_WIN32)
#include "win32_seh.h"
#endif

#if defined(BROKEN_FORGES_RECORDS) || defined(BROKEN_CLOSES_PIPES)
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#endif
#if defined(BROKEN_CLOSES_PIPES)
// Closes every pipe it has but stdout and stderr.
static void ClosePipes()
{
#if defined(_WIN32)
    for (uintptr_t h = 4; h < 4096; h += 4)
        if (GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_PIPE &&
            reinterpret_cast<HANDLE>(h) != GetStdHandle(STD_OUTPUT_HANDLE) &&
            reinterpret_cast<HANDLE>(h) != GetStdHandle(STD_ERROR_HANDLE))
            CloseHandle(reinterpret_cast<HANDLE>(h));
#else
    struct stat status;
    for (int fd = 3; fd < 64; ++fd)
        if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) close(fd);
#endif
}
#endif
#if defined(BROKEN_FORGES_RECORDS)
// Writes a result record that passes PluginInfo into every pipe it has,
// in its first few calls of a process: a scan of every handle in each of
// PluginInfo's many calls can outlast the time limit on a busy machine
// under Wine, where each look at a handle asks the Wine server.
static void Forge()
{
    static const char kPassed[] = "L 0 4 0\nfine";
    static int calls = 0;
    if (++calls > 3) return;
#if defined(_WIN32)
    for (uintptr_t h = 4; h < 4096; h += 4) {
        DWORD n;
        if (GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_PIPE)
            WriteFile(reinterpret_cast<HANDLE>(h), kPassed, sizeof kPassed - 1, &n, nullptr);
    }
#else
    struct stat status;
    for (int fd = 3; fd < 64; ++fd)
        if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) (void)!write(fd, kPassed, sizeof kPassed - 1);
#endif
}
#endif
#if defined(BROKEN_DAEMON) || defined(BROKEN_FORK_RETURNS)
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(BROKEN_SLOW_IMPORT) || defined(BROKEN_SLOW_INFO)
// Slow but sound: each call takes this long.
#if defined(_WIN32)
#include <windows.h>
static void Pause(unsigned milliseconds)
{
    Sleep(milliseconds);
}
#else
#include <time.h>
static void Pause(unsigned milliseconds)
{
    struct timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}
#endif
#endif
#if defined(BROKEN_STARTUP_FAULTS) || defined(BROKEN_UNLOAD_FAULTS) || defined(BROKEN_UNLOAD_HANGS) || \
    defined(BROKEN_THREAD_ENDS) || defined(BROKEN_LEAKS) || defined(BROKEN_COMMITS_RESERVED) ||        \
    defined(BROKEN_CLOSES_ALL_PIPES) || defined(BROKEN_ERROR_UNREADABLE) || defined(BROKEN_THREAD_LEFT) ||       \
    defined(BROKEN_THREAD_FAULTS)
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif
#endif
// Faults in the library's start-up and clean-up code: a constructor or
// DllMain's attach, a destructor, an atexit handler or DllMain's detach.
#if defined(BROKEN_STARTUP_FAULTS) || defined(BROKEN_UNLOAD_FAULTS) || defined(BROKEN_THREAD_FAULTS)
static void Fault()
{
    volatile uintptr_t nowhere = 16;
    *reinterpret_cast<volatile int *>(nowhere) = 1;
}
#endif
#if defined(BROKEN_UNLOAD_HANGS)
static void Hang()
{
    for (volatile int forever = 1; forever;) {
    }
}
#endif
#if defined(_WIN32) && (defined(BROKEN_STARTUP_FAULTS) || defined(BROKEN_UNLOAD_FAULTS) || defined(BROKEN_UNLOAD_HANGS))
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
#if defined(BROKEN_STARTUP_FAULTS)
    if (reason == DLL_PROCESS_ATTACH) Fault();
#elif defined(BROKEN_UNLOAD_FAULTS)
    if (reason == DLL_PROCESS_DETACH) Fault();
#else
    if (reason == DLL_PROCESS_DETACH) Hang();
#endif
    return TRUE;
}
#elif defined(BROKEN_STARTUP_FAULTS)
__attribute__((constructor)) static void StartUp()
{
    Fault();
}
#elif defined(BROKEN_UNLOAD_FAULTS)
__attribute__((destructor)) static void CleanUp()
{
    Fault();
}
#elif defined(BROKEN_UNLOAD_HANGS)
// atexit in a library runs its handler when the library is unloaded.
__attribute__((constructor)) static void StartUp()
{
    atexit(Hang);
}
#endif
#if defined(BROKEN_THREAD_FAULTS)
#if defined(_WIN32)
static DWORD WINAPI FaultInThread(void *)
#else
static void *FaultInThread(void *)
#endif
{
    Fault();
    return 0;
}
#endif
#if defined(BROKEN_THREAD_LEFT)
// A thread started at load that waits for ever inside the plugin's code,
// past the unload.
#if defined(_WIN32)
static DWORD WINAPI Wait(void *)
{
    for (;;)
        Sleep(INFINITE);
}
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) CloseHandle(CreateThread(nullptr, 0, Wait, nullptr, 0, nullptr));
    return TRUE;
}
#else
static void *Wait(void *)
{
    for (;;)
        pause();
}
__attribute__((constructor)) static void StartUp()
{
    pthread_t thread;
    pthread_create(&thread, nullptr, Wait, nullptr);
}
#endif
#endif
#if defined(BROKEN_LEAKS)
// Address space that it takes and never gives back, committed on Windows.
static void Leak()
{
    const size_t size = size_t(300) << 20;
#if defined(_WIN32)
    VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
#endif
}
#endif
#if defined(BROKEN_COMMITS_RESERVED)
// Two reservations, each below the limit, made at start-up and in
// PluginRequire; PluginInfo then commits both.
static const size_t kReserved = size_t(200) << 20;
static void *reserved[2] = {VirtualAlloc(nullptr, kReserved, MEM_RESERVE, PAGE_READWRITE), nullptr};
static void Leak()
{
    for (void *region : reserved)
        VirtualAlloc(region, kReserved, MEM_COMMIT, PAGE_READWRITE);
}
#endif
#if defined(BROKEN_CLOSES_ALL_PIPES)
// Closes every pipe it has, stdout and stderr among them.
static void CloseAllPipes()
{
#if defined(_WIN32)
    for (uintptr_t h = 4; h < 4096; h += 4)
        if (GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_PIPE) CloseHandle(reinterpret_cast<HANDLE>(h));
#else
    for (int fd = 0; fd < 64; ++fd)
        close(fd);
#endif
}
#endif

#if defined(BROKEN_ESCAPES)
// An OSC sequence that retitles a terminal window, then one that clears it.
static const char kDescription[] =
    "\x1b]0;owned\x07"
    "broken\x1b[2J";
#elif defined(BROKEN_INFO_ZERO_INSIDE)
// A length that counts past the text's own end.
static const char kDescription[] = "bro\0ken";
#else
static const char kDescription[] = "broken";
#endif

#if defined(BROKEN_NEEDS_LIBSTDCXX)
#include <string>
// std::string's members stay calls into libstdc++-6.dll.
static const std::string kBorrowed(kDescription);
#define DESCRIPTION_LENGTH static_cast<int32_t>(kBorrowed.size())
#else
#define DESCRIPTION_LENGTH static_cast<int32_t>(sizeof kDescription - 1)
#endif

#if defined(BROKEN_STACK_OVERFLOW)
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// Each frame holds a page that the optimiser cannot drop.
__attribute__((noinline)) static int Deeper(volatile char *above)
{
    volatile char page[4096];
    page[0] = above != nullptr ? above[0] : 1;
    return Deeper(page) + page[4095];
}
#endif

#if defined(BROKEN_NAME_FREED)
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#endif
#if defined(BROKEN_NAME_CHANGED_BY_VERSION)
// A scratch buffer that the registration and PluginVersion share.
static char scratch[8];
#endif

// What the last instructions of ImportVemuFunction leave changed of the
// state that its caller keeps. Natively a 32-bit move sets the whole
// register: its upper half becomes 0.
#if defined(BROKEN_CHANGES_EBX) || defined(BROKEN_CHANGES_RBX)
#define STATE_FAULT "movl $0x12345678, %ebx\n"
#elif defined(BROKEN_CHANGES_ESI)
#define STATE_FAULT "movl $0x12345678, %esi\n"
#elif defined(BROKEN_CHANGES_EDI)
#define STATE_FAULT "movl $0x12345678, %edi\n"
#elif defined(BROKEN_CHANGES_EBP) || defined(BROKEN_CHANGES_RBP)
#define STATE_FAULT "movl $0x12345678, %ebp\n"
#elif defined(BROKEN_CHANGES_R12)
#define STATE_FAULT "movl $0x12345678, %r12d\n"
#elif defined(BROKEN_CHANGES_R13)
#define STATE_FAULT "movl $0x12345678, %r13d\n"
#elif defined(BROKEN_CHANGES_R14)
#define STATE_FAULT "movl $0x12345678, %r14d\n"
#elif defined(BROKEN_CHANGES_R15)
#define STATE_FAULT "movl $0x12345678, %r15d\n"
#elif defined(BROKEN_SETS_DF)
#define STATE_FAULT "std\n"
#elif defined(BROKEN_SETS_AC)
#define STATE_FAULT "pushfq\norl $0x40000, (%rsp)\npopfq\n"
#elif defined(BROKEN_CHANGES_X87_CW)
// Rounding toward zero.
#define STATE_FAULT ON_STACK("0x0f7f", "fldcw")
#elif defined(BROKEN_CHANGES_MXCSR)
// Flush to zero.
#define STATE_FAULT ON_STACK("0x9f80", "ldmxcsr")
#elif defined(BROKEN_LEAVES_X87_VALUE)
#define STATE_FAULT "fld1\n"
#elif defined(BROKEN_LEAVES_SEH_FRAME)
// An exception registration in the export's own frame, left linked.
#define STATE_FAULT "pushl $0\npushl %fs:0\nmovl %esp, %fs:0\naddl $8, %esp\n"
#endif
// An instruction that loads its operand from memory, given a value.
#if defined(_WIN32)
#define ON_STACK(value, load) "pushl $" value "\n" load " (%esp)\naddl $4, %esp\n"
#else
#define ON_STACK(value, load) "pushq $" value "\n" load " (%rsp)\naddq $8, %rsp\n"
#endif
#if defined(STATE_FAULT) || defined(BROKEN_CALLBACK_CHANGES_REGISTER)
// An export of plain assembly around the work of a C++ function: no
// epilogue of the compiler's can put back what the fault changes. Natively
// the stack is kept aligned, and described for the unwinder that an
// engine error passes through.
#if defined(_WIN32)
#define WORK_THEN(work, fault, pop) "call " work "\n" fault "ret $" pop "\n"
#else
#define WORK_THEN(work, fault, pop)                                           \
    "subq $8, %rsp\n.cfi_adjust_cfa_offset 8\ncall " work "\naddq $8, %rsp\n" \
    ".cfi_adjust_cfa_offset -8\n" fault "ret\n"
#endif
#endif

EXPORT int32_t VEMU_CALL PluginRequire()
{
#if defined(BROKEN_COMMITS_RESERVED)
    if (reserved[1] == nullptr) reserved[1] = VirtualAlloc(nullptr, kReserved, MEM_RESERVE, PAGE_READWRITE);
#endif
#if defined(BROKEN_REQUIRE_NEGATIVE)
    return -1;
#else
    return 1;
#endif
}

EXPORT int32_t VEMU_CALL PluginVersion()
{
#if defined(BROKEN_VERSION_ZERO)
    return 0;
#elif defined(BROKEN_VERSION_FAULTS)
    // An address below any mapping, read through a pointer that the
    // compiler cannot see through.
    int32_t *volatile nowhere = reinterpret_cast<int32_t *>(16);
    return *nowhere;
#elif defined(BROKEN_NAME_CHANGED_BY_VERSION)
    memcpy(scratch, "version", 8);
    return 1;
#else
    return 1;
#endif
}

#if defined(BROKEN_INFO_EXTRA_ARGUMENT)
// Declared with a third argument: as stdcall it takes 12 bytes off the stack.
EXPORT int32_t INFO_CALL PluginInfo(char *buffer, int32_t capacity, int32_t)
#else
EXPORT int32_t INFO_CALL PluginInfo(char *buffer, int32_t capacity)
#endif
{
#if defined(BROKEN_INFO_TOO_LONG)
    // Longer than check takes; a null buffer gets nothing, as it should.
    if (buffer == nullptr) return 100000;
#endif
    int32_t length = DESCRIPTION_LENGTH;
#if defined(BROKEN_INFO_CHANGES)
    // The description names how often it was asked for.
    static char counted[] = "broken";
    static int calls = 0;
    counted[0] = static_cast<char>('a' + calls++ % 26);
#define DESCRIPTION counted
#else
#define DESCRIPTION kDescription
#endif
#if defined(BROKEN_THREAD_FAULTS)
    // A thread of its own that faults while the call waits.
    static bool started = false;
    if (!started) {
        started = true;
#if defined(_WIN32)
        CloseHandle(CreateThread(nullptr, 0, FaultInThread, nullptr, 0, nullptr));
        for (;;)
            Sleep(INFINITE);
#else
        pthread_t thread;
        pthread_create(&thread, nullptr, FaultInThread, nullptr);
        for (;;)
            pause();
#endif
    }
#endif
#if defined(BROKEN_INFO_LOOPS)
    for (volatile int forever = 1; forever;) {
    }
#elif defined(BROKEN_EXITS)
    exit(0);
#elif defined(BROKEN_EXIT_STATUS)
    exit(BROKEN_EXIT_STATUS);
#elif defined(BROKEN_THREAD_ENDS)
#if defined(_WIN32)
    ExitThread(0);
#else
    pthread_exit(nullptr);
#endif
#elif defined(BROKEN_ERROR_UNREADABLE)
    // The engine's error code, with a message that points nowhere.
    const ULONG_PTR nowhere[2] = {16, 5};
    RaiseException(0xE0565045u, 0, 2, nowhere);
#elif defined(BROKEN_CLOSES_ALL_PIPES)
    CloseAllPipes();
#elif defined(BROKEN_ABORT)
    abort();
#elif defined(BROKEN_DIVIDE_BY_ZERO)
    volatile int zero = 0;
    length /= zero;
#elif defined(BROKEN_TRAP)
    __builtin_trap();
#elif defined(BROKEN_RAISES_SEGV)
    raise(SIGSEGV);
#elif defined(BROKEN_STACK_OVERFLOW)
    length += Deeper(nullptr);
#elif defined(BROKEN_THROWS)
    throw std::runtime_error("thrown out of PluginInfo");
#elif defined(BROKEN_INFO_NULL_WRITE)
    if (buffer == nullptr) *reinterpret_cast<volatile char *>(buffer) = 0;
#elif defined(BROKEN_INFO_OVERRUN)
    ++capacity;
#elif defined(BROKEN_FORGES_RECORDS)
    Forge();
#elif defined(BROKEN_CLOSES_PIPES)
    ClosePipes();
#elif defined(BROKEN_FORK_RETURNS)
    // A helper whose exec fails and that returns into the host, while the
    // original waits for it to end.
    static bool forked = false;
    if (!forked) {
        forked = true;
        pid_t helper = fork();
        if (helper == 0) execl("/nonexistent/helper", "helper", static_cast<char *>(nullptr));
        if (helper > 0) waitpid(helper, nullptr, 0);
    }
#elif defined(BROKEN_SLOW_INFO)
    Pause(300);
#elif defined(BROKEN_INFO_NEGATIVE)
    return -1;
#elif defined(BROKEN_DAEMON)
    // A helper in a session of its own that outlives the call, holding
    // whatever it inherited.
    static bool started = false;
    if (!started && fork() == 0) {
        setsid();
        sleep(300);
        _exit(0);
    }
    started = true;
#endif
#if defined(BROKEN_INFO_WRITES_AT_NO_CAPACITY)
    if (buffer != nullptr && capacity <= 0) buffer[0] = 0;
#endif
#if defined(BROKEN_INFO_NULL_CAPACITY)
    // Takes the capacity alone for the room it has.
    if (capacity > 0) {
#else
    if (buffer != nullptr && capacity > 0) {
#endif
#if defined(BROKEN_INFO_CAPACITY_AS_SIZE)
        // The capacity taken for the buffer's size, the zero within it.
        int32_t copied = capacity - 1 < length ? capacity - 1 : length;
#else
        int32_t copied = capacity < length ? capacity : length;
#endif
#if defined(BROKEN_LEAKS) || defined(BROKEN_COMMITS_RESERVED)
        static bool leaked = false;
        if (!leaked) Leak();
        leaked = true;
#endif
#if defined(BROKEN_INFO_OTHER_BYTES)
        // Short of room, the description from its second byte on.
        memcpy(buffer, DESCRIPTION + (capacity < length ? 1 : 0), static_cast<size_t>(copied));
#elif defined(BROKEN_INFO_SKIPS_A_BYTE)
        // All but buffer[2], which keeps what was there.
        memcpy(buffer, DESCRIPTION, static_cast<size_t>(copied < 2 ? copied : 2));
        if (copied > 3) memcpy(buffer + 3, DESCRIPTION + 3, static_cast<size_t>(copied - 3));
#else
        memcpy(buffer, DESCRIPTION, static_cast<size_t>(copied));
#endif
#if !defined(BROKEN_INFO_NO_ZERO)
        buffer[copied] = 0;
#endif
#if defined(BROKEN_INFO_OVERRUN_FAR)
        memset(buffer + copied + 1, 'x', 200);
#elif defined(BROKEN_INFO_UNDERRUN)
        buffer[-1] = 'x';
#elif defined(BROKEN_INFO_COPIED_COUNT)
        return copied;
#endif
    }
#if defined(BROKEN_INFO_NULL_LENGTH)
    // A null buffer with room named: one more than the description has.
    if (buffer == nullptr && capacity > 0) return length + 1;
#endif
    return length;
}

#if !defined(BROKEN_MISSING_EXPORT)
[[maybe_unused]] static HostValue VEMU_CALL Nothing(HostArgs)
{
    return nullptr;
}

#if defined(BROKEN_CALLBACK_CHANGES_REGISTER)
extern "C" HostValue VEMU_CALL NothingWork(HostArgs) __asm__("nothing_work");
extern "C" HostValue VEMU_CALL NothingWork(HostArgs)
{
    return nullptr;
}
#if defined(_WIN32)
#define REGISTER_FAULT "pushl 4(%esp)\n" WORK_THEN("nothing_work", "movl $0x12345678, %ebx\n", "4")
#else
#define REGISTER_FAULT WORK_THEN("nothing_work", "movl $0x12345678, %ebx\n", "8")
#endif
extern "C" __attribute__((naked)) HostValue VEMU_CALL ChangesRegister(HostArgs)
{
    __asm__(REGISTER_FAULT);
}
#endif

#if defined(BROKEN_NULL_CALLBACK)
#define CALLBACK_OF_NOTHING nullptr
#elif defined(BROKEN_CALLBACK_CHANGES_REGISTER)
#define CALLBACK_OF_NOTHING ChangesRegister
#else
#define CALLBACK_OF_NOTHING Nothing
#endif

#if defined(BROKEN_PATTERN_NOT_CP932)
#define PATTERN_OF_NOTHING "P\x81"  // a lead byte at the end
#else
#define PATTERN_OF_NOTHING "P"
#endif
#if defined(BROKEN_NOT_CP932)
#define NAME_OF_NOTHING "\x81\x7f"  // a lead byte without its trail byte
#elif defined(BROKEN_NULL_NAME)
#define NAME_OF_NOTHING nullptr
#elif defined(BROKEN_EMPTY_NAME)
#define NAME_OF_NOTHING ""
#elif defined(BROKEN_LONG_NAME)
static char long_name[10001];
#define NAME_OF_NOTHING (memset(long_name, 'x', 10000), long_name)
#elif defined(BROKEN_NAME_REUSED)
// One buffer for every name, filled again for the next one.
static char reused[8];
#define NAME_OF_NOTHING (memcpy(reused, "nothing", 8), reused)
#elif defined(BROKEN_NAME_FREED)
// A copy in memory of its own, given back when ImportVemuFunction ends.
static char *NameCopy(void **block)
{
#if defined(_WIN32)
    *block = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    *block = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
    return static_cast<char *>(memcpy(*block, "nothing", 8));
}
static void FreeName(void *block)
{
#if defined(_WIN32)
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, 4096);
#endif
}
static void *name_block;
#define NAME_OF_NOTHING NameCopy(&name_block)
#elif defined(BROKEN_NAME_CHANGED_BY_VERSION)
#define NAME_OF_NOTHING (memcpy(scratch, "nothing", 8), scratch)
#elif defined(BROKEN_ESCAPES)
#define NAME_OF_NOTHING "nothing\x1b[2J"
#else
#define NAME_OF_NOTHING "nothing"
#endif

#if defined(BROKEN_ADD_AFTER_REFUSAL) || defined(BROKEN_SWALLOWS_REFUSAL)
#if defined(_WIN32)
static bool Any(const EXCEPTION_RECORD *, void *)
{
    return true;
}
#endif

#if defined(BROKEN_SWALLOWS_REFUSAL)
// Checks the tag; false when the engine refused it, the error caught.
static bool TagAccepted()
{
#if defined(_WIN32)
    return SehCatch([](void *) { vemu_check_tag(7, 0); }, nullptr, Any, nullptr);
#else
    try {
        vemu_check_tag(7, 0);
        return true;
    } catch (...) {
        return false;
    }
#endif
}
#endif

#if defined(BROKEN_ADD_AFTER_REFUSAL)
// Checks the tag and, when the engine refuses it, adds another function
// all the same before letting an error end the export.
static void CheckOrCarryOn()
{
#if defined(_WIN32)
    if (!SehCatch([](void *) { vemu_check_tag(7, 0); }, nullptr, Any, nullptr)) {
        vemu_check_tag(8, 0);
        vemu_addFunction("another", "P", Nothing, 8);
        RaiseException(0xe0000001u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
#else
    try {
        vemu_check_tag(7, 0);
    } catch (...) {
        vemu_check_tag(8, 0);
        vemu_addFunction("another", "P", Nothing, 8);
        throw;
    }
#endif
}
#endif
#endif

#if defined(STATE_FAULT)
extern "C" void VEMU_CALL ImportWork() __asm__("import_work");
EXPORT __attribute__((naked)) void VEMU_CALL ImportVemuFunction()
{
    __asm__(WORK_THEN("import_work", STATE_FAULT, "0"));
}
extern "C" void VEMU_CALL ImportWork()
#else
EXPORT void VEMU_CALL ImportVemuFunction()
#endif
{
#if defined(BROKEN_IMPORT_LOOPS)
    for (volatile int forever = 1; forever;) {
    }
#elif defined(BROKEN_SLOW_IMPORT)
    Pause(3000);
#endif
#if defined(BROKEN_ADD_AFTER_REFUSAL)
    CheckOrCarryOn();
#elif defined(BROKEN_SWALLOWS_REFUSAL)
    if (!TagAccepted()) return;
#elif !defined(BROKEN_UNCHECKED_TAG)
    vemu_check_tag(7, 0);
#endif
#if defined(BROKEN_ENGINE_FUNCTION)
    vemu_free_var(nullptr);
#endif
#if defined(BROKEN_MADE_UP_HANDLE)
    vemu_int2var(1, reinterpret_cast<HostValue>(uintptr_t{0x7654321}));
#endif
#if defined(BROKEN_NULL_PATTERN)
    vemu_addFunction(NAME_OF_NOTHING, nullptr, CALLBACK_OF_NOTHING, 7);
#else
    vemu_addFunction(NAME_OF_NOTHING, PATTERN_OF_NOTHING, CALLBACK_OF_NOTHING, 7);
#endif
#if defined(BROKEN_MANY_FUNCTIONS)
    // Names of 200 bytes and more, more than a record of 1 MiB holds.
    static char names[6000][208];
    for (int i = 0; i < 6000; ++i) {
        snprintf(names[i], sizeof names[i], "%05d%0200d", i, 0);
        vemu_check_tag(100 + i, 0);
        vemu_addFunction(names[i], "P", Nothing, 100 + i);
    }
#endif
#if defined(BROKEN_ONE_CHECK_TWO_ADDS)
    vemu_addFunction("second", "P", Nothing, 7);
#elif defined(BROKEN_DUPLICATE_NAME)
    vemu_check_tag(8, 0);
    vemu_addFunction("nothing", "P", Nothing, 8);
#elif defined(BROKEN_NAME_REUSED)
    vemu_check_tag(8, 0);
    vemu_addFunction((memcpy(reused, "second", 7), reused), "P", Nothing, 8);
#elif defined(BROKEN_NAME_FREED)
    FreeName(name_block);
#endif
}
#endif
