// vemu-host: loads a plugin through the stand-in engine, shows what it says
// about itself and what it registers, calls its script functions and checks
// it (check/). Texts cross to the plugin as CP932 and reach the terminal
// as UTF-8, with control characters escaped. Exit statuses: host_output.h.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog.h"
#include "check_command.h"
#include "child.h"
#include "child_items.h"
#include "console.h"
#include "dvemu_control.hpp"
#include "effect_words.h"
#include "endings.h"
#include "fault_place.h"
#include "files.h"
#include "host_output.h"
#include "outcome_ending.h"
#include "plugin_limits.h"
#include "run_cases.h"
#include "script_call.h"

namespace {

// Printed to stdout for --help and to stderr when no command is given; the second case also ends
// with kBadInput. The text is kept by hand beside kOptions and ParseOption, so a new or changed
// option has to be written in all three places.
const char kUsage[] =
    "usage: vemu-host [OPTION...] COMMAND [OPTION...] [--] PLUGIN [NAME ARG... | CHECK... | FILE...]\n"
    "  info PLUGIN            version, requirement and description\n"
    "  list PLUGIN            registers the plugin's functions and lists them\n"
    "  call PLUGIN NAME ARG... calls a registered function; each ARG is one of\n"
    "      42, -1, 0x10       an integer\n"
    "      text:WORDS         a text (so is a bare word that reads as no number)\n"
    "      @text:WORDS        the address of the text's CP932 bytes and a zero\n"
    "      @hex:0A0B          the address of these bytes\n"
    "  check PLUGIN... [CHECK...] checks each plugin against what the engine\n"
    "                         needs; CHECK names the checks to run (default: all).\n"
    "                         The first operand is a plugin; after it, a check's\n"
    "                         name is a check, and a path (with a folder, .dll or\n"
    "                         .so, or of a file that is there) another plugin\n"
    "  test PLUGIN FILE...    runs the cases of each file, each a call and the\n"
    "                         result expected of it (docs/usage.md, test)\n"
    "  --args N               call: the function takes N arguments, where its\n"
    "                         pattern does not say how many\n"
    "  --fail FUNCTION[:N]    the engine raises an error in its Nth call of\n"
    "                         FUNCTION (default: every call), e.g. vemu_check_tag\n"
    "  --hex                  shows a text result as bytes (integers stay decimal)\n"
    "  --timeout SECONDS      check: the time limit of each check; call, test: of\n"
    "                         each call (default 5)\n"
    "  --in-process           check, call, test: calls the plugin in vemu-host\n"
    "                         itself, without a time limit, for a debugger\n"
    "  --only-failed          check: shows only the failed checks and the warnings\n"
    "  --strict               check: a warning (!) fails too (exit status 1)\n"
    "  --json                 check: the results as JSON, one object per check\n"
    "                         (several plugins: one per plugin, with its checks)\n"
    "  --list                 check: lists the checks, without a PLUGIN; test: the\n"
    "                         cases' names, without loading the plugin\n"
    "  --case NAME            test: runs only this case (repeatable)\n"
    "  --junit FILE           check, test: also writes the results as JUnit XML\n"
    "  --messages             check: every line that a check can print, with its\n"
    "                         remedy and platforms, without a PLUGIN (--json too)\n"
    "  --version              the version of vemu-host\n"
    "Options stand before the operands; -- ends them. PLUGIN is a path, also\n"
    "without a folder: no search path is tried.\n";

// What one pass over the command line yields. The command may stand after its options, so it is
// not yet known while they are parsed; an option that several commands share is therefore written
// into the struct of each of them, and a command later gets just its own struct.
struct Options {
    CallOptions call;
    TestOptions test;
    CheckOptions check;
    bool list = false;
    bool messages = false;
    std::vector<std::string> used;  // the options given, for the command's own
    std::string command;
    std::vector<std::string> operands;
    // Both are acted on before the command is looked at, so they work without one.
    bool help = false, version = false;
};

// Each option: the value it takes (null for none) and the commands it
// applies to (null for every one).
struct OptionRow {
    // value is the word shown in the "needs" message. commands is a list of command names parted
    // by single spaces, which RefuseForeignOptions matches as whole words.
    const char *name, *value, *commands;
};
// A row here makes an option known; its effect is the branch in ParseOption. A row without a
// branch would be accepted and do nothing, and a row with a value whose branch does not step over
// it would leave the value to be read as the command or an operand.
const OptionRow kOptions[] = {
    {"--help", nullptr, nullptr},
    {"-h", nullptr, nullptr},
    {"--version", nullptr, nullptr},
    {"--hex", nullptr, "call info list"},
    {"--fail", "FUNCTION[:N]", "call info list"},
    {"--args", "N", "call"},
    {"--timeout", "SECONDS", "check call test"},
    {"--in-process", nullptr, "check call test"},
    {"--only-failed", nullptr, "check"},
    {"--strict", nullptr, "check"},
    {"--json", nullptr, "check"},
    {"--messages", nullptr, "check"},
    {"--list", nullptr, "check test"},
    {"--junit", "FILE", "check test"},
    {"--case", "NAME", "test"},
};

// Matches the whole name, so neither a shortened option nor the form --timeout=5 is found. The
// pointer is into the constant table and stays valid; null means an unknown option.
const OptionRow *FindOption(const std::string &option)
{
    for (const OptionRow &row : kOptions)
        if (option == row.name) return &row;
    return nullptr;
}

// One option at arguments[*i], and its value if it takes one.
int ParseOption(const std::vector<std::string> &arguments, size_t *i, Options *options)
{
    // Bound before the index moves: the branches below advance *i to the value, while this still
    // names the option for the messages.
    const std::string &option = arguments[*i];
    // Kept as given, since whether it fits the command can be judged only after the whole line is
    // parsed.
    options->used.push_back(option);
    const OptionRow *row = FindOption(option);
    if (row == nullptr) return Fail(kBadInput, "unknown option '%s'", option.c_str());
    // Makes each arguments[++*i] below stay in range. It asks only that something follows: in
    // "--junit --json check", the file's path is "--json".
    if (row->value != nullptr && *i + 1 == arguments.size())
        return Fail(kBadInput, "%s needs %s", option.c_str(), row->value);
    if (option == "--help" || option == "-h") {
        options->help = true;
    } else if (option == "--version") {
        options->version = true;
    } else if (option == "--hex") {
        options->call.hex = true;
    } else if (option == "--in-process") {
        // Set in all three structs, as the command may still be unknown here.
        options->check.in_process = options->call.in_process = options->test.in_process = true;
    } else if (option == "--junit") {
        // The increment moves the loop index of ParseOptions as well, so that the value is not
        // read a second time as the command or an operand.
        options->test.junit = options->check.junit = arguments[++*i];
        if (options->check.junit.empty()) return Fail(kBadInput, "--junit: the file's path is empty");
    } else if (option == "--case") {
        options->test.cases.push_back(arguments[++*i]);
    } else if (option == "--only-failed") {
        options->check.only_failed = true;
    } else if (option == "--json") {
        options->check.json = true;
    } else if (option == "--strict") {
        options->check.strict = true;
    } else if (option == "--messages") {
        options->messages = true;
    } else if (option == "--list") {
        // Two meanings under one name: RunCommand reads options->list for check, and test gets its
        // own flag in TestOptions.
        options->list = options->test.list = true;
    } else if (option == "--timeout") {
        const std::string &value = arguments[++*i];
        double seconds = 0;
        if (!ParseSeconds(value, &seconds))
            return Fail(kBadInput, "--timeout %s: give a number of seconds above 0", value.c_str());
        options->check.timeout = options->call.timeout = options->test.timeout = seconds;
    } else if (option == "--args") {
        int32_t count = 0;
        std::string error;
        const std::string &value = arguments[++*i];
        // ParseInteger accepts negative numbers, so the range is tested here: -1 and 256 are
        // refused, 0 and 255 pass. Its own error text is dropped for one message that covers both
        // cases.
        if (!ParseInteger(value, &count, &error) || count < 0 || count > 255)
            return Fail(kBadInput, "--args %s: give a number of arguments from 0 to 255", value.c_str());
        options->call.arguments = count;
    } else if (option == "--fail") {
        const std::string &rule = arguments[++*i];
        FailRule parsed;
        std::string error;
        if (!ParseFailRule(rule, &parsed, &error)) return Fail(kBadInput, "%s", error.c_str());
        // A rule can be well formed and still name no engine function. It is refused now, as a
        // misspelt name would otherwise match no call and the run would look as if the plugin had
        // withstood the failure.
        if (!dvemu::EngineFunction(parsed.function))
            return Fail(kBadInput, "--fail: unknown engine function '%s'", parsed.function.c_str());
        // Appended, so that --fail can be given several times, each with its own function and
        // count.
        options->call.failures.push_back(parsed);
    }
    return kOk;
}

// vemu-host [OPTION...] COMMAND [OPTION...] [--] OPERAND...: options stand
// before the operands, so that one written after them is not taken for an
// argument unnoticed; -- ends them, for an operand that starts with --.
// Arguments such as -1 are operands.
int ParseOptions(const std::vector<std::string> &arguments, Options *options)
{
    // Once true, everything that follows is the command or an operand, a second "--" included.
    bool ended = false;
    // Starts at 1, past the program's own name. ParseOption may advance i further, by one for an
    // option that takes a value.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (!ended && argument == "--") {
            ended = true;
            continue;
        }
        // The length test keeps a bare "--" from counting as an option. With a single dash only -h
        // is one, so "call p.dll f -1" passes -1 on to the function.
        bool option = !ended && ((argument.size() > 2 && argument.compare(0, 2, "--") == 0) || argument == "-h");
        // The command is not among the operands, so options are still taken between it and PLUGIN:
        // "call --hex p.dll f" is accepted, "call p.dll --hex f" is refused.
        if (option && !options->operands.empty())
            return Fail(kBadInput, "option '%s' after the operands: put options before PLUGIN (-- ends the options)",
                        argument.c_str());
        if (option) {
            int status = ParseOption(arguments, &i, options);
            if (status != kOk) return status;
        } else if (options->command.empty()) {
            // The first argument that is no option is the command, even when "--" came before it.
            options->command = argument;
        } else {
            options->operands.push_back(argument);
        }
    }
    return kOk;
}

// The options that apply to a command.
int RefuseForeignOptions(const Options &options)
{
    const std::string &command = options.command;
    for (const std::string &option : options.used) {
        const OptionRow *row = FindOption(option);
        // A row without a command list, such as --help, applies everywhere.
        if (row == nullptr || row->commands == nullptr) continue;
        // The spaces on both sides make the search match whole names, also at the ends of the
        // list: " call info list " contains " list " but not " lis ".
        const std::string commands = std::string(" ") + row->commands + " ";
        if (commands.find(" " + command + " ") == std::string::npos)
            return Fail(kBadInput, "%s does not apply to %s", option.c_str(), command.c_str());
    }
    return kOk;
}

// GuardedInvoke hands its function a single pointer, so this carries the plugin in and the answers
// out.
struct InfoCall {
    dvemu::Plugin *plugin;
    int32_t require, version, length;
    std::string description;
};

// Runs under GuardedInvoke, because each of these calls enters the plugin's code. The description
// takes two calls: one without a buffer for its length, one to copy the bytes.
void RunInfo(void *context)
{
    InfoCall *call = static_cast<InfoCall *>(context);
    call->require = call->plugin->require();
    call->version = call->plugin->version();
    call->length = call->plugin->info(nullptr, 0);
    // Zero or a negative length means nothing to copy; the description stays empty and the second
    // call is not made.
    if (call->length <= 0) return;
    // A longer description is shown by its first bytes, not dropped.
    const int32_t capacity = std::min(call->length, kMostDescriptionBytes);
    // Room for the zero that follows the copied bytes.
    call->description.assign(static_cast<size_t>(capacity) + 1, '\0');
    // The plugin is told the capacity without the extra byte, so a zero written right after the
    // copied bytes still lands inside the string.
    call->plugin->info(&call->description[0], capacity);
    // Cuts at the first zero, or at capacity if there is none: 10 announced bytes with a zero at
    // index 4 leave 4.
    call->description.resize(strnlen(call->description.data(), static_cast<size_t>(capacity)));
}

// Prints after all calls have come back, so a failure in one of them shows its message alone and
// no half-filled answers.
int Info(dvemu::Plugin *plugin)
{
    InfoCall call = {plugin, 0, 0, 0, std::string()};
    // An empty string from FailureWords stands for a call that ended well; Import relies on the
    // same.
    std::string failure = FailureWords(GuardedInvoke(RunInfo, &call));
    if (!failure.empty()) return Fail(kFailed, "%s", failure.c_str());
    printf("version %d\nrequirement %d\ndescription %s\n", call.version, call.require,
           ShownShort(call.description).c_str());
    return kOk;
}

// Gives import_functions the signature that GuardedInvoke calls; the context is the plugin itself,
// as there is no result to carry back.
void RunImport(void *context)
{
    static_cast<dvemu::Plugin *>(context)->import_functions();
}

// Runs the plugin's registration and reports a failure at once. What was registered is read
// afterwards from dvemu::Functions(), as List does.
int Import(dvemu::Plugin *plugin)
{
    std::string failure = FailureWords(GuardedInvoke(RunImport, plugin));
    if (failure.empty()) return kOk;
    return Fail(kFailed, "registration failed: %s", failure.c_str());
}

int List(dvemu::Plugin *plugin)
{
    // Held back until the loop below is done, so that a failed registration still gives its exit
    // status after the list.
    int status = Import(plugin);
    // What was registered before a refusal stays registered, and is shown.
    for (const dvemu::Registered &f : dvemu::Functions())
        printf("%s\t%s\ttag %d\n", ShownShort(f.name).c_str(), ShownShort(f.pattern).c_str(), f.tag);
    return status;
}

// The child's items: a call's or the cases of test.
bool RunCommandItems(Run *run, ItemSink *sink, const std::vector<std::string> &arguments, bool stop_on_fault)
{
    if (arguments.empty()) return true;
    // The first word picks the kind of items and is dropped here. Any word other than "test" is
    // run as a call.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (arguments[0] == "test") return RunTestItems(run, sink, rest, stop_on_fault);
    return RunCallItem(run, sink, rest, stop_on_fault);
}

int RunCommand(const std::vector<std::string> &arguments)
{
    if (arguments.empty()) return Fail(kBadInput, "no command line");
    Options options;
    int status = ParseOptions(arguments, &options);
    if (status != kOk) return status;
    // Comes before any check of the command, so "vemu-host --help nonsense" prints the usage and
    // succeeds. With both flags given, help wins over version. A failed write turns into kFailed.
    if (options.help) return fputs(kUsage, stdout) < 0 ? kFailed : kOk;
    if (options.version) return printf("vemu-host %s\n", VEMU_HOST_VERSION) < 0 ? kFailed : kOk;
    const std::string &command = options.command;
    const std::vector<std::string> &operands = options.operands;
    if (command.empty()) {
        fputs(kUsage, stderr);
        return kBadInput;
    }
    // Tested before the options are matched to the command; otherwise a misspelt command given
    // with --hex would be answered with "--hex does not apply to" it, which hides the real
    // mistake.
    if (command != "info" && command != "list" && command != "call" && command != "check" && command != "test")
        return Fail(kBadInput, "unknown command '%s' (try --help)", command.c_str());
    status = RefuseForeignOptions(options);
    if (status != kOk) return status;
    // This and the --list case need no plugin, so they come before the operands are counted. With
    // both options given, the messages are printed and the list is not.
    if (command == "check" && options.messages) {
        if (!operands.empty()) return Fail(kBadInput, "check --messages takes no PLUGIN");
        return PrintMessages(options.check.json);
    }
    if (command == "check" && options.list) {
        if (!operands.empty()) return Fail(kBadInput, "check --list takes no PLUGIN");
        return ListChecks(options.check);
    }
    // Gets its operands as they are, ahead of the count and path checks below.
    if (command == "test") return TestCommand(options.test, operands);
    bool many = command == "call" || command == "check";
    // call needs a plugin and a function name, the others at least a plugin. info and list take
    // exactly one: "info a.dll b.dll" is refused rather than its second path ignored.
    if (operands.size() < (command == "call" ? 2u : 1u) || (!many && operands.size() > 1))
        return Fail(kBadInput, "usage: vemu-host %s PLUGIN%s", command.c_str(),
                    command == "call"    ? " NAME ARG..."
                    : command == "check" ? "... [CHECK...]"
                                         : "");

    const std::string &path = operands[0];
    if (path.empty()) return Fail(kBadInput, "no plugin: the path is empty");
    // Leaves before the loadability test, since its operands may be several plugins mixed with
    // names of checks. Only the first operand has been tested for being empty.
    if (command == "check") return Check(options.check, operands);
    const std::string error = WhyNotLoadable(path);
    if (!error.empty()) return Fail(kBadInput, "cannot load %s: %s", path.c_str(), error.c_str());
    // The count check above guarantees two operands, so operands[1] exists and begin() + 2 is at
    // most end(): a call without arguments passes an empty list.
    if (command == "call")
        return CallCommand(options.call, path, operands[1],
                           std::vector<std::string>(operands.begin() + 2, operands.end()));
    // Only info and list get this far; call received its rules within options.call. They are set
    // before the plugin is loaded, so that they are in place for whatever it asks of the engine
    // from then on.
    for (const FailRule &rule : options.call.failures)
        dvemu::FailCall(rule.function, rule.nth, dvemu::Failure::kRaise);
    dvemu::Plugin plugin;
    std::string failure;
    if (!dvemu::LoadPlugin(path, &plugin, &failure)) return Fail(kBadInput, "%s", failure.c_str());
    NotePlugin(plugin);
    if (command == "info") return Info(&plugin);
    return List(&plugin);
}

}  // namespace

int main(int argc, char **argv)
{
    PrepareOutput();
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    // Under Wine in a locale without Japanese, what arrived is not what was typed.
    const int lost = arguments.size() > 1 && arguments[1] == kChildOption ? -1 : ArgumentNotWhole(arguments);
    // Index 0 is the program's own name, so a lost argument has an index above 0. The -1 set for a
    // child process skips the check.
    if (lost > 0) {
        std::string shown = arguments[static_cast<size_t>(lost)];
        // Cuts at 64 bytes, so that a long argument does not bury the advice that follows it in
        // the message.
        if (shown.size() > 64) shown = shown.substr(0, 64) + "...";
        return Fail(kBadInput,
                    "the argument '%s' did not arrive as UTF-8: Wine read the command line in a locale without "
                    "Japanese characters: run it in an installed UTF-8 locale (LC_ALL=C.UTF-8 wine vemu-host.exe ...)",
                    shown.c_str());
    }
    // Started again by check, call and test to run their calls, on both systems.
    if (arguments.size() > 2 && arguments[1] == kChildOption)
        EndChildProcess(RunChild(std::vector<std::string>(arguments.begin() + 3, arguments.end()),
                                 ResultsHandle(arguments[2]), RunCommandItems));
    // A kBadInput from here survives an output failure below, as its cause is the command line;
    // other statuses, success included, become kFailed when stdout could not be written.
    int status = RunCommand(arguments);
    // A full disk or a closed pipe must not pass for success.
    if ((fflush(stdout) != 0 || ferror(stdout)) && status != kBadInput)
        status = Fail(kFailed, "cannot write the output: %s", strerror(errno));
    // The plugin stays loaded: its callbacks and registered texts may still
    // be reached by the engine's records until the process ends.
    return status;
}
