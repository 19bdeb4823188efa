// Counts the instructions of one call into the 32-bit DLL, and of the same
// call into its hand-written baseline, by single-stepping under Windows (or
// Wine): the trap flag is set just before the call, a vectored exception
// handler counts every single step and sets the flag again, and counting
// stops at the call's return address. Each step is classed by the module
// that its instruction lies in: the plugin or this program (own code),
// dvemu.dll (the engine), anything else (the C library and the system).
//
//   instruction_counter [--check]
//
// Prints one line per case. Each side of a case runs three times, each from
// a fresh engine and after one uncounted call; the last two runs must agree
// to the instruction, the first only settles the heap.
// Exit status: 0 done (with --check: every target met), 1 the plugin did not
// load or two runs of a case differed, 2 bad arguments, 3 a target missed.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "baseline.h"
#include "cases.h"
#include "dvemu_control.hpp"

namespace {

enum Class { kOwn, kEngine, kSystem, kClasses };

struct Module {
    uintptr_t start, end;
};

Module plugin_module, own_module, engine_module;

// The headers of a module the loader mapped, so they are sound.
const IMAGE_NT_HEADERS *HeadersOf(HMODULE handle)
{
    const unsigned char *base = reinterpret_cast<const unsigned char *>(handle);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
}

Module ModuleOf(HMODULE handle)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(handle);
    return {start, start + HeadersOf(handle)->OptionalHeader.SizeOfImage};
}

// GNU ld writes its own major version, 2, into the optional header; lld
// writes LLVM's. Which toolchain made the DLL picks its limits.
bool LinkedByGnuLd(HMODULE handle)
{
    return HeadersOf(handle)->OptionalHeader.MajorLinkerVersion == 2;
}

bool Within(const Module &m, uintptr_t address)
{
    return address >= m.start && address < m.end;
}

// Written by the handler only while a traced call runs; it touches nothing
// else, since a step may stop anywhere, inside a heap lock included.
volatile LONG tracing;
uintptr_t return_address;
unsigned long counts[kClasses];

LONG CALLBACK CountStep(EXCEPTION_POINTERS *exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP || !tracing)
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT *context = exception->ContextRecord;
    uintptr_t eip = context->Eip;
    if (eip == return_address) {
        tracing = 0;
        context->EFlags &= ~0x100u;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    // The instruction at eip runs next; the step after it reports it done.
    Class c = Within(plugin_module, eip) || Within(own_module, eip) ? kOwn
              : Within(engine_module, eip)                          ? kEngine
                                                                    : kSystem;
    ++counts[c];
    context->EFlags |= 0x100u;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Calls a stdcall function of one argument, or of none, with the trap flag
// set: the first step reports the callee's first instruction, the last one
// its return here. The argument is pushed either way; a function of none
// leaves it, and it is taken off after the return.
__attribute__((noinline)) void TracedCall(void *function, HostArgs args, bool has_argument)
{
    uint32_t left = has_argument ? 0 : 4;
    tracing = 1;
    __asm__ volatile(
        "movl $1f, %0\n\t"
        "pushl %2\n\t"
        "pushfl\n\t"
        "orl $0x100, (%%esp)\n\t"
        "popfl\n\t"
        "call *%1\n"
        "1:\n\t"
        "addl %3, %%esp"
        : "=m"(return_address)
        : "r"(function), "r"(args), "r"(left)
        : "eax", "ecx", "edx", "memory", "cc");
}

struct Count {
    unsigned long by_class[kClasses];
    unsigned long Total() const { return by_class[kOwn] + by_class[kEngine] + by_class[kSystem]; }
    bool operator==(const Count &other) const { return memcmp(by_class, other.by_class, sizeof by_class) == 0; }
};

// One side of a case: a script function's callback, or the registration.
struct Side {
    HostFunction callback;
    void(VEMU_CALL *import)();
};

void CallOnce(const Side &side, HostArgs args, bool traced)
{
    void *function = side.callback ? reinterpret_cast<void *>(side.callback) : reinterpret_cast<void *>(side.import);
    if (traced)
        TracedCall(function, args, side.callback != nullptr);
    else if (side.callback)
        side.callback(args);
    else
        side.import();
}

// Each run starts from a fresh engine and makes one uncounted call first, so
// that the counted call meets the engine's tables and the heap as they stay.
bool Measure(const BenchCase &c, const Side &side, Count *count)
{
    Count runs[3];
    for (Count &run : runs) {
        Inputs inputs = Prepare(c);
        CallOnce(side, inputs.args, false);
        if (c.kind == kRegister) inputs = Prepare(c);
        memset(counts, 0, sizeof counts);
        CallOnce(side, inputs.args, true);
        memcpy(run.by_class, counts, sizeof counts);
    }
    *count = runs[2];
    if (runs[1] == runs[2]) return true;
    fprintf(stderr, "instruction_counter: %s: two runs differ: %lu/%lu/%lu and %lu/%lu/%lu\n", c.name,
            runs[1].by_class[kOwn], runs[1].by_class[kEngine], runs[1].by_class[kSystem], runs[2].by_class[kOwn],
            runs[2].by_class[kEngine], runs[2].by_class[kSystem]);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    bool check = argc == 2 && strcmp(argv[1], "--check") == 0;
    if (argc > 2 || (argc == 2 && !check)) {
        fprintf(stderr, "usage: instruction_counter [--check]\n");
        return 2;
    }
    dvemu::Plugin plugin;
    std::string error;
    // The library the build made, or the one that VEMU_PLUGIN names (another
    // toolchain's), loaded as a host loads a plugin.
    const char *path = getenv("VEMU_PLUGIN");
    if (path == nullptr || *path == 0) path = VEMUPOINTER_PATH;
    if (!dvemu::LoadPlugin(path, &plugin, &error)) {
        fprintf(stderr, "instruction_counter: %s\n", error.c_str());
        return 1;
    }
    dvemu::Reset();
    plugin.import_functions();
    dvemu_function data = dvemu::CallbackOf(kDataName);
    dvemu_function binary = dvemu::CallbackOf(kBinaryName);
    if (data == nullptr || binary == nullptr) {
        fprintf(stderr, "instruction_counter: the plugin registered no pointer functions\n");
        return 1;
    }
    Side plugin_sides[] = {{data, nullptr}, {binary, nullptr}, {nullptr, plugin.import_functions}};
    Side baseline_sides[] = {{BaselineData, nullptr}, {BaselineBinary, nullptr}, {nullptr, BaselineImport}};

    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(plugin.require), &module);
    plugin_module = ModuleOf(module);
    const bool gnu_ld = LinkedByGnuLd(module);
    printf("limits for a DLL linked by %s\n", gnu_ld ? "GNU ld (GCC)" : "lld (clang)");
    own_module = ModuleOf(GetModuleHandleW(nullptr));
    engine_module = ModuleOf(GetModuleHandleA("dvemu.dll"));
    PVOID handler = AddVectoredExceptionHandler(1, CountStep);

    printf("%-18s %21s %21s %7s %7s %7s %s\n", "", "plugin", "baseline", "own", "own", "total", "");
    printf("%-18s %6s %7s %6s %6s %7s %6s %7s %7s %7s %s\n", "case", "own", "engine", "system", "own", "engine",
           "system", "extra", "ratio", "ratio", "target");
    int status = 0;
    std::vector<Count> own_counts(static_cast<size_t>(kCaseCount));
    for (int i = 0; i < kCaseCount; ++i) {
        const BenchCase &c = kCases[i];
        if (c.kind == kValueToText) continue;  // not an export of the DLL
        Count p, b;
        if (!Measure(c, plugin_sides[c.kind], &p) || !Measure(c, baseline_sides[c.kind], &b)) {
            status = 1;
            continue;
        }
        own_counts[static_cast<size_t>(i)] = p;
        long extra = static_cast<long>(p.by_class[kOwn]) - static_cast<long>(b.by_class[kOwn]);
        std::string target = "-";
        bool met = true;
        if (gnu_ld && c.dll_allowance >= 0) {
            met = extra <= c.dll_allowance;
            target = "+" + std::to_string(c.dll_allowance);
        } else if (!gnu_ld && c.clang_dll_ceiling >= 0) {
            met = p.by_class[kOwn] <= static_cast<unsigned long>(c.clang_dll_ceiling);
            target = "own <= " + std::to_string(c.clang_dll_ceiling);
        }
        if (c.at_most_as != nullptr) {
            for (int j = 0; j < i; ++j)
                if (strcmp(kCases[j].name, c.at_most_as) == 0) {
                    met = met && p.by_class[kOwn] <= own_counts[static_cast<size_t>(j)].by_class[kOwn];
                    target += ", <= " + std::string(c.at_most_as);
                }
        }
        if (!met && status == 0) status = 3;
        printf("%-18s %6lu %7lu %6lu %6lu %7lu %6lu %+7ld %7.3f %7.3f %s%s\n", c.name, p.by_class[kOwn],
               p.by_class[kEngine], p.by_class[kSystem], b.by_class[kOwn], b.by_class[kEngine], b.by_class[kSystem],
               extra, static_cast<double>(p.by_class[kOwn]) / static_cast<double>(b.by_class[kOwn]),
               static_cast<double>(p.Total()) / static_cast<double>(b.Total()), target.c_str(), met ? "" : "  MISSED");
    }
    printf("(instructions of one call; own: the plugin or the baseline, engine: dvemu.dll, system: the rest)\n");
    RemoveVectoredExceptionHandler(handler);
    dvemu::Reset();
    return check || status == 1 ? status : 0;
}
