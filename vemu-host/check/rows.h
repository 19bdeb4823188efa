// The table of checks: each row's name, what `check --list` says of it,
// where it applies, its role and its function.
#ifndef VEMU_CHECK_ROWS_H
#define VEMU_CHECK_ROWS_H

#include "check_command.h"
#include "run.h"

// What a row does, which decides where and when the runner runs it.
enum class Role {
    kReadsFile,     // reads the file, in vemu-host itself, before anything loads it
    kOpensLibrary,  // opens the library (natively, for its exports), in the child
    kLoads,         // loads the plugin: every later row needs it
    kCalls,         // calls into the loaded plugin
    kUnloads,       // unloads it, last
};

// Where a row applies: everywhere, or only where plugins are PE files
// (32-bit Windows), or only where they are not.
enum class RowPlatform { kEverywhere, kPeFiles, kNotPeFiles };

struct CheckRow {
    const char *name;
    const char *looks_at;  // what it looks at
    const char *fails_on;  // how it can fail
    const char *remedy;    // what usually mends it
    RowPlatform platform;
    Role role;
    CheckLine (*check)(Run *run);
    // For a row of one platform alone, why it has no place on the other.
    const char *why_there = nullptr;
};

extern const CheckRow kRows[];
extern const int kRowCount;

bool OnThisPlatform(const CheckRow &row);
// The row of that name on this platform, or -1.
int RowNamed(const std::string &name);
// The row of that name on the other platform alone, or -1: a list of
// checks that names it works on both.
int RowElsewhere(const std::string &name);
// Why that row is not checked here: "only on Windows (stdcall)".
std::string WhyNotHere(const CheckRow &row);
// True for a row that the child runs: one that opens, loads, calls or
// unloads the plugin.
bool InChild(const CheckRow &row);
// True for a row whose failure leaves the plugin unloaded for the rest.
bool LoadsPlugin(const CheckRow &row);

#endif
