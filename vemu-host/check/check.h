// vemu-host check: a plugin against what the engine needs, as a table of
// named checks. The checks that read the file run here; those that call
// into the plugin run in a child process with a time limit, so that
// nothing the plugin does can take vemu-host down with it.
#ifndef VEMU_HOST_CHECK_H
#define VEMU_HOST_CHECK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host_engine.h"
#include "host_platform.h"

// The four exports that the engine finds by name, with the bytes of their
// arguments, which a stdcall decoration names (PluginInfo@8).
struct ExportName {
    const char *name;
    int argument_bytes;
};
extern const ExportName kExports[4];

// One line of `check`. The message and remedy are UTF-8 with the plugin's
// bytes escaped; a passed line has no remedy.
struct CheckLine {
    enum Mark { kPassed, kFailed, kSkipped } mark;
    std::string message;
    std::string remedy;
};

struct CheckOptions {
    double timeout = 5;  // seconds per probe
    bool in_process = false;
    bool only_failed = false;
    bool json = false;
};

// Prints the table of checks: name, what it probes, how it can end and the
// usual remedy.
int ListChecks(const CheckOptions &options);

// Checks the plugin at path; names, when not empty, choose the checks.
int Check(const CheckOptions &options, const std::string &path, const std::vector<std::string> &names);

// The checks that read the plugin's file, where plugins are PE files:
// a line for each of file, exports, imports, engine functions. *why_not:
// set when the file must not be loaded, to why.
void ReadFileChecks(const std::string &path, std::vector<CheckLine> *lines, std::string *why_not);

// Empty when the plugin's file has no damaged table; else the first damage
// found, for a command that must not hand such a file to the loader.
std::string DamagedTables(const std::string &path);

// A probe's view of the plugin, and how it reports which call it is in.
struct Probe {
    std::string path;
    Plugin plugin;
    bool faulted;  // a call ended in a fault: the process may be damaged
    void (*calling)(const std::string &call, void *context);
    void *context;
    intptr_t opened = 0;  // natively the library as the exports check opened it
    // The call being made, the address space before it, and the first call
    // of the check that grew it past the limit, with the growth.
    std::string call;
    MemoryUse memory = {0, 0};
    std::string grown;  // the call, what grew and by how much, in words
    // The exports that have returned normally in this process, so that a
    // later probe may call them again without risking an earlier fault.
    std::vector<const void *> returned = {};
    // The first call that left the caller's state changed: the probe's ✗.
    CheckLine changed = {CheckLine::kPassed, "", ""};
    // The process's threads before the library was first opened in it.
    std::vector<uint64_t> threads_before = {};
    bool threads_known = false;
};
void Calling(Probe *probe, const std::string &call);
// In a copy of the probe child that returned from the call named: tells
// the parent so, in one write, and waits to be ended.
[[noreturn]] void ReportCopy(const std::string &call);
// Ends the measure of the call being made: its growth of the address space.
void CallEnded(Probe *probe);

// A check's line, or the ✗ of the first engine call that its calls made
// with a handle the engine never gave out, as the engine's record shows.
CheckLine HandleMisuse(const CheckLine &line);

// The checks that call into the plugin, each run by the probe child.
CheckLine ProbeNativeExports(Probe *probe);
CheckLine ProbeLoad(Probe *probe);
CheckLine ProbeVersion(Probe *probe);
CheckLine ProbeStack(Probe *probe);
CheckLine ProbeInfo(Probe *probe);
CheckLine ProbeRegistration(Probe *probe);
CheckLine ProbeRefusal(Probe *probe);
CheckLine ProbeUnload(Probe *probe);

#endif
