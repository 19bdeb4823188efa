// vemu-host check: a plugin against what the engine needs, as a table of
// named checks. The checks that read the file run here; those that call
// into the plugin run in a child process with a time limit, so that
// nothing the plugin does can take vemu-host down with it.
#ifndef VEMU_CHECK_CHECK_COMMAND_H
#define VEMU_CHECK_CHECK_COMMAND_H

#include <stdint.h>

#include <string>
#include <vector>

// A check's verdict and its line. The message and remedy are UTF-8 with
// the plugin's bytes escaped; a passed line has no remedy, and a check not
// made has why as its reason, which its message says ("not checked: ..."). A warning (`!`) is a
// thing that a sound plugin may do but that hurts some hosts: it passes,
// unless --strict.
struct CheckLine {
    enum Mark { kPassed, kFailed, kNotChecked, kWarning } mark;
    std::string message;
    std::string remedy;
    std::string reason = {};  // of a check not made
};

// A line that the check was not made, and why: it could not be, or (not
// tried) it does not apply to this plugin.
CheckLine NotChecked(const std::string &why);
CheckLine NotTried(const std::string &why);

struct CheckOptions {
    double timeout = 5;  // seconds per check
    bool in_process = false;
    bool only_failed = false;
    bool json = false;
    bool strict = false;  // a warning fails
    std::string junit;    // not empty: the file that gets the results as JUnit XML
};

// Prints the table of checks: name, what it looks at, how it can end and
// the usual remedy.
int ListChecks(const CheckOptions &options);

// Checks each plugin that the operands name; the checks' names among them,
// when there are any, choose the checks. The first operand is a plugin;
// after it, a check's name is a check, and an operand that reads as a path
// is one more plugin, which stands before the checks. With several
// plugins, each prints a block under a heading, then a summary line.
int Check(const CheckOptions &options, const std::vector<std::string> &operands);

// Empty when the plugin's file, at opened as the engine's loader opens it
// (dvemu::LibraryPath), has no damaged table; else the first damage
// found, for a command that must not hand such a file to the loader.
std::string TableDamage(const std::string &opened);

#endif
