// vemu-host test PLUGIN FILE...: the cases of each file (case_file.h), each
// a call of a script function, run in one child with a time limit on each
// call; a case that faults or hangs fails alone and a fresh child runs the
// rest. One line per case, then "N passed, N failed".
#ifndef VEMU_COMMANDS_RUN_CASES_H
#define VEMU_COMMANDS_RUN_CASES_H

#include <string>
#include <vector>

#include "child_items.h"
#include "run.h"

struct TestOptions {
    double timeout = 5;  // each call's, unless its case gives one
    std::string junit;   // a JUnit XML report's path, or empty
    std::vector<std::string> cases;
    bool list = false;
    bool in_process = false;
};

// operands: PLUGIN FILE... (with --list the files alone will do); the
// exit status.
int TestCommand(const TestOptions &options, const std::vector<std::string> &operands);

// The child's work of test: the cases that its arguments name, FILE
// INDEX,... for each file.
bool RunTestItems(Run *run, ItemSink *sink, const std::vector<std::string> &arguments, bool stop_on_fault);

#endif
