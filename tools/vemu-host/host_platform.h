// What vemu-host does differently on each platform: how it gets its
// arguments and writes UTF-8, where it places bytes for the plugin to read,
// how a fault inside a plugin call is caught and named, and what `check`
// can see of a plugin's file and of its calling convention.
#ifndef VEMU_HOST_PLATFORM_H
#define VEMU_HOST_PLATFORM_H

#include <stdint.h>

#include <string>
#include <vector>

#include "engine.h"

// The command line as UTF-8, program name first.
std::vector<std::string> Utf8Arguments(int argc, char **argv);

// Makes stdout and stderr take UTF-8 bytes unchanged.
void PrepareOutput();

// engine::Invoke that also survives an access violation in the plugin or in
// the engine: natively a caught signal, reported as kOther.
engine::Outcome GuardedInvoke(void (*call)(void *), void *context);

// One line for an outcome of kind kOther.
std::string DescribeFault(const engine::Outcome &outcome);

// The four exports that the engine finds by name, with the bytes of their
// arguments, which a stdcall decoration names (PluginInfo@8).
struct ExportName {
    const char *name;
    int argument_bytes;
};
constexpr ExportName kExports[] = {
    {"PluginRequire", 0}, {"PluginVersion", 0}, {"PluginInfo", 8}, {"ImportVemuFunction", 0}};

// One line of `check`: its mark, the check's name and a reason or detail.
struct CheckLine {
    enum Mark { kPassed, kFailed, kSkipped } mark;
    std::string name;
    std::string text;  // UTF-8
};

// The checks that read the file before it is loaded: on Windows its headers,
// exports and imports; natively the exports that dlsym finds. False when
// the file must not be loaded.
bool InspectFile(const std::string &path, std::vector<CheckLine> *lines);

// Calls an export that takes no arguments (count 0) or PluginInfo's buffer
// and capacity (count 2) and returns its result. *stack_left: the bytes it
// left on the stack, 0 for stdcall and 4 per argument for cdecl; -1 where
// the platform has one convention only.
int32_t CallMeasured(const void *function, const uintptr_t *arguments, int count, int *stack_left);

#endif
