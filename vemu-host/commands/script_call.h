// Calling one of the plugin's script functions, for `call` and `test`:
// the arguments as engine values, the call through check's Measure (the
// caller's state, the handles, the memory and the world around it), the
// result in call's words; and the call command, run in a child as check's
// rows are.
#ifndef VEMU_COMMANDS_SCRIPT_CALL_H
#define VEMU_COMMANDS_SCRIPT_CALL_H

#include <string>
#include <vector>

#include "case_file.h"
#include "child_items.h"
#include "dvemu_control.hpp"
#include "ending.h"
#include "run.h"

// The parts of a child's argument that commas separate (one for none).
std::vector<std::string> CommaSeparated(const std::string &joined);

// One command-line argument as an engine value (42, text:WORDS, @hex:0A0B...).
bool MakeValue(const std::string &argument, dvemu_value *value, std::string *error);

// A result as call prints it: integer 42, text "..." (N bytes), bytes ...
// (N bytes), no value; lines of 256 bytes for a long result shown as bytes.
std::string ResultWords(dvemu_value value, bool hex);

// What came of a call of a script function.
struct ScriptCall {
    bool made = false;
    std::string error;  // not made: why (an unknown function, a bad argument)
    Ending ending;
    dvemu_value value = nullptr;
    CheckLine checks = {CheckLine::kPassed, "", ""};  // the first ✗ or warning that the checks found
    std::string failed_function;                      // the engine function that a fail rule made fail
    std::string shown;                                // the call as its lines name it
};

// Loads the plugin in run and has it register its functions; false after
// the setup's line went to sink (exit status 2 for kNotChecked, else 1).
bool PrepareCalls(Run *run, ItemSink *sink);

// Calls the function (its UTF-8 name) with the arguments, the rules making
// engine calls fail during this call alone. given: the number of arguments
// that it takes where its pattern does not say (dvemu::PatternArguments),
// -1 for none given.
ScriptCall CallScriptFunction(Run *run, const std::string &name, const std::vector<std::string> &arguments,
                              const std::vector<FailRule> &failures, int given);

// The words of a call that did not return, as call prints them after
// "NAME failed: ": an engine error that a rule made names its function; a
// broken contract is its whole line.
std::string CallFailureWords(const ScriptCall &call);

// The child's work of call: one item, the call that its arguments give.
bool RunCallItem(Run *run, ItemSink *sink, const std::vector<std::string> &arguments, bool stop_on_fault);

// The lines of items run in vemu-host itself (--in-process), by item (-1:
// the setup's).
class KeptLines : public ItemSink {
public:
    void Begin(int item) override { current_ = item; }
    void Line(const CheckLine &line) override { lines.push_back({current_, line}); }
    std::vector<std::pair<int, CheckLine>> lines;

private:
    int current_ = -1;
};

// A run of items in vemu-host itself, on the plugin at path, each call
// within limit seconds.
void PrepareInProcess(Run *run, const std::string &path, double limit);

// Why the plugin's file must not be handed to the loader, in words; empty
// when it may.
std::string WhyNotLoadable(const std::string &path);

struct CallOptions {
    bool hex = false;
    int arguments = -1;  // --args: -1 when the pattern is to say
    std::vector<FailRule> failures;
    double timeout = 5;
    bool in_process = false;
};

// vemu-host call PLUGIN NAME ARG...: the exit status.
int CallCommand(const CallOptions &options, const std::string &path, const std::string &name,
                const std::vector<std::string> &arguments);

#endif
