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
#include "console.h"
#include "dvemu_control.hpp"
#include "effect_words.h"
#include "endings.h"
#include "fault_place.h"
#include "files.h"
#include "host_output.h"
#include "outcome_ending.h"
#include "plugin_limits.h"
#include "state_thunk.h"
#include "world.h"

namespace {

const char kUsage[] =
    "usage: vemu-host [OPTION...] COMMAND [OPTION...] [--] PLUGIN [NAME ARG... | CHECK...]\n"
    "  info PLUGIN            version, requirement and description\n"
    "  list PLUGIN            registers the plugin's functions and lists them\n"
    "  call PLUGIN NAME ARG... calls a registered function; each ARG is one of\n"
    "      42, -1, 0x10       an integer\n"
    "      text:WORDS         a text (so is a bare word that reads as no number)\n"
    "      @text:WORDS        the address of the text's CP932 bytes and a zero\n"
    "      @hex:0A0B          the address of these bytes\n"
    "  check PLUGIN [CHECK...] checks the plugin against what the engine needs;\n"
    "                         CHECK names the checks to run (default: all)\n"
    "  --args N               call: the function takes N arguments, where its\n"
    "                         pattern does not say how many\n"
    "  --fail FUNCTION[:N]    the engine raises an error in its Nth call of\n"
    "                         FUNCTION (default: every call), e.g. vemu_check_tag\n"
    "  --hex                  shows a text result as bytes (integers stay decimal)\n"
    "  --timeout SECONDS      check: the time limit of each check (default 5)\n"
    "  --in-process           check: calls the plugin in vemu-host itself, for a debugger\n"
    "  --only-failed          check: shows only the failed checks and the warnings\n"
    "  --strict               check: a warning (!) fails too (exit status 1)\n"
    "  --json                 check: the results as JSON, one object per check\n"
    "  --list                 check: lists the checks, without a PLUGIN\n"
    "  --messages             check: every line that a check can print, with its\n"
    "                         remedy and platforms, without a PLUGIN (--json too)\n"
    "  --version              the version of vemu-host\n"
    "Options stand before the operands; -- ends them. PLUGIN is a path, also\n"
    "without a folder: no search path is tried.\n";

// Shown as text when the bytes are CP932 and no character is a control
// character: C0, DEL, or C1 (UTF-8 C2 80 to C2 9F).
bool Printable(const std::string &cp932, std::string *utf8)
{
    if (!dvemu::Cp932ToUtf8(cp932, utf8)) return false;
    for (size_t i = 0; i < utf8->size(); ++i) {
        unsigned char c = static_cast<unsigned char>((*utf8)[i]);
        unsigned char next = i + 1 < utf8->size() ? static_cast<unsigned char>((*utf8)[i + 1]) : 0;
        if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f)) return false;
    }
    return true;
}

// Decimal or 0x hex, optionally signed; 2^31 up to 2^32 - 1 wrap to negative
// so that any 32-bit address can be written as it is.
bool ParseInteger(const std::string &text, int32_t *integer, std::string *error)
{
    const char *start = text.c_str();
    const char *digits = start + (*start == '-' || *start == '+');
    bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (!hex && (*digits < '0' || *digits > '9')) {
        *error = "'" + text + "' is not a number";
        return false;
    }
    if (hex && !isxdigit(static_cast<unsigned char>(digits[2]))) {
        *error = "'" + text + "' is not a number";
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(start, &end, hex ? 16 : 10);
    if (*end != 0 || text.size() != static_cast<size_t>(end - start)) {
        *error = "'" + text + "' is not a number";
        return false;
    }
    if (errno == ERANGE || value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) {
        *error = "'" + text + "' is out of range";
        return false;
    }
    *integer = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

bool ParseHex(const std::string &argument, const std::string &digits, std::string *bytes, std::string *error)
{
    if (digits.size() % 2 != 0) {
        *error = "'" + argument + "' has an odd number of hex digits";
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!isxdigit(static_cast<unsigned char>(digits[i])) || !isxdigit(static_cast<unsigned char>(digits[i + 1]))) {
            *error = "'" + argument + "' is not hex";
            return false;
        }
        bytes->push_back(static_cast<char>(strtol(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

bool ToCp932(const std::string &utf8, std::string *cp932, std::string *error)
{
    if (dvemu::Utf8ToCp932(utf8, cp932)) return true;
    *error = "'" + utf8 + "' has no CP932 form";
    return false;
}

bool StartsWith(const std::string &text, const char *prefix, std::string *rest)
{
    size_t length = strlen(prefix);
    if (text.compare(0, length, prefix) != 0) return false;
    *rest = text.substr(length);
    return true;
}

// Skips one of the UTF-8 forms at text[*at]; false when none stands there.
bool Skip(const std::string &text, size_t *at, std::initializer_list<const char *> forms)
{
    for (const char *form : forms) {
        size_t length = strlen(form);
        if (text.compare(*at, length, form) == 0) {
            *at += length;
            return true;
        }
    }
    return false;
}

// What a person reads as a number: spaces, a sign and a digit, each half- or
// full-width (U+3000; U+FF0B, U+FF0D, U+2212; U+FF10 to U+FF19).
bool LooksLikeNumber(const std::string &word)
{
    size_t at = 0;
    while (Skip(word, &at, {" ", "\t", "\xe3\x80\x80"})) {
    }
    Skip(word, &at, {"+", "-", "\xef\xbc\x8b", "\xef\xbc\x8d", "\xe2\x88\x92"});
    if (at < word.size() && word[at] >= '0' && word[at] <= '9') return true;
    return word.compare(at, 2, "\xef\xbc") == 0 && at + 2 < word.size() &&
           static_cast<unsigned char>(word[at + 2]) >= 0x90 && static_cast<unsigned char>(word[at + 2]) <= 0x99;
}

// A prefix such as hex: or TEXT:, ASCII letters and a colon, other than text:.
bool UnknownPrefix(const std::string &word, std::string *prefix)
{
    size_t colon = word.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!isalpha(static_cast<unsigned char>(word[i]))) return false;
    *prefix = word.substr(0, colon + 1);
    return *prefix != "text:";
}

// Copies bytes into memory of their own at an address that fits in 32 bits,
// followed by zero bytes up to the end of their last page (a whole page more
// when they fill it, so that a text always ends) and then by a page that
// faults when read. Null when no such memory can be had. Never freed: the
// process ends soon after.
const unsigned char *PlaceBytes(const std::string &bytes)
{
    size_t page = static_cast<size_t>(dvemu::PageSize());
    size_t rounded = (bytes.size() / page + 1) * page;
    if (rounded > INT32_MAX) return nullptr;
    unsigned char *memory = static_cast<unsigned char *>(dvemu::MapGuarded(static_cast<int32_t>(rounded)));
    if (memory != nullptr) memcpy(memory, bytes.data(), bytes.size());
    return memory;
}

// One command-line argument as an engine value.
bool MakeValue(const std::string &argument, dvemu_value *value, std::string *error)
{
    std::string rest, bytes, prefix;
    const std::string if_text = " (write text:" + argument + " if a text was meant)";
    if (argument[0] == '@' && !StartsWith(argument, "@hex:", &rest) && !StartsWith(argument, "@text:", &rest)) {
        *error = "'" + argument + "': bytes are placed by @text: or @hex:" + if_text;
        return false;
    }
    if (StartsWith(argument, "@hex:", &rest) || StartsWith(argument, "@text:", &rest)) {
        bool hex = argument[1] == 'h';
        if (hex ? !ParseHex(argument, rest, &bytes, error) : !ToCp932(rest, &bytes, error)) return false;
        if (!hex) bytes.push_back('\0');
        const unsigned char *memory = PlaceBytes(bytes);
        uintptr_t address = reinterpret_cast<uintptr_t>(memory);
        if (memory == nullptr || address > UINT32_MAX) {
            *error = "no memory below 4 GiB for '" + argument + "'";
            return false;
        }
        *value = dvemu::MakeInteger(static_cast<int32_t>(static_cast<uint32_t>(address)));
        return true;
    }
    if (StartsWith(argument, "text:", &rest)) {
        if (!ToCp932(rest, &bytes, error)) return false;
        *value = dvemu::MakeText(bytes);
        return true;
    }
    if (LooksLikeNumber(argument)) {
        int32_t integer = 0;
        if (!ParseInteger(argument, &integer, error)) {
            *error += if_text;
            return false;
        }
        *value = dvemu::MakeInteger(integer);
        return true;
    }
    if (UnknownPrefix(argument, &prefix)) {
        *error = "'" + argument + "': unknown prefix '" + prefix + "'" + if_text;
        return false;
    }
    if (!ToCp932(argument, &bytes, error)) return false;
    *value = dvemu::MakeText(bytes);
    return true;
}

struct FailRule {
    std::string function;
    int nth;
};

struct Options {
    bool hex = false;
    int arguments = -1;  // --args: -1 when the pattern is to say
    std::vector<FailRule> failures;
    CheckOptions check;
    bool list = false;
    bool messages = false;
    std::vector<std::string> used;  // the options given, for the command's own
    std::string command;
    std::vector<std::string> operands;
    bool help = false, version = false;
};

// One option at arguments[*i], and its value if it takes one.
int ParseOption(const std::vector<std::string> &arguments, size_t *i, Options *options)
{
    const std::string &option = arguments[*i];
    options->used.push_back(option);
    bool takes_value = option == "--fail" || option == "--timeout" || option == "--args";
    if (takes_value && *i + 1 == arguments.size())
        return Fail(kBadInput, "%s needs %s", option.c_str(),
                    option == "--fail"   ? "FUNCTION[:N]"
                    : option == "--args" ? "N"
                                         : "SECONDS");
    if (option == "--help" || option == "-h") {
        options->help = true;
    } else if (option == "--version") {
        options->version = true;
    } else if (option == "--hex") {
        options->hex = true;
    } else if (option == "--in-process") {
        options->check.in_process = true;
    } else if (option == "--only-failed") {
        options->check.only_failed = true;
    } else if (option == "--json") {
        options->check.json = true;
    } else if (option == "--strict") {
        options->check.strict = true;
    } else if (option == "--messages") {
        options->messages = true;
    } else if (option == "--list") {
        options->list = true;
    } else if (option == "--timeout") {
        const std::string &value = arguments[++*i];
        char *end = nullptr;
        double seconds = strtod(value.c_str(), &end);
        // A day: any longer is a typing slip, not a limit.
        const double kMostSeconds = 86400;
        if (value.empty() || *end != 0 || !(seconds > 0) || seconds > kMostSeconds)
            return Fail(kBadInput, "--timeout %s: give a number of seconds above 0", value.c_str());
        options->check.timeout = seconds;
    } else if (option == "--args") {
        int32_t count = 0;
        std::string error;
        const std::string &value = arguments[++*i];
        if (!ParseInteger(value, &count, &error) || count < 0 || count > 255)
            return Fail(kBadInput, "--args %s: give a number of arguments from 0 to 255", value.c_str());
        options->arguments = count;
    } else if (option == "--fail") {
        std::string rule = arguments[++*i], function = rule.substr(0, rule.find(':'));
        int nth = 0;
        if (function.size() < rule.size()) {
            int32_t parsed = 0;
            std::string error;
            if (!ParseInteger(rule.substr(function.size() + 1), &parsed, &error) || parsed < 1)
                return Fail(kBadInput, "--fail %s: N must be a call count from 1", rule.c_str());
            nth = parsed;
        }
        if (!dvemu::EngineFunction(function))
            return Fail(kBadInput, "--fail: unknown engine function '%s'", function.c_str());
        options->failures.push_back({function, nth});
    } else {
        return Fail(kBadInput, "unknown option '%s'", option.c_str());
    }
    return kOk;
}

// vemu-host [OPTION...] COMMAND [OPTION...] [--] OPERAND...: options stand
// before the operands, so that one written after them is not taken for an
// argument unnoticed; -- ends them, for an operand that starts with --.
// Arguments such as -1 are operands.
int ParseOptions(const std::vector<std::string> &arguments, Options *options)
{
    bool ended = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (!ended && argument == "--") {
            ended = true;
            continue;
        }
        bool option = !ended && ((argument.size() > 2 && argument.compare(0, 2, "--") == 0) || argument == "-h");
        if (option && !options->operands.empty())
            return Fail(kBadInput, "option '%s' after the operands: put options before PLUGIN (-- ends the options)",
                        argument.c_str());
        if (option) {
            int status = ParseOption(arguments, &i, options);
            if (status != kOk) return status;
        } else if (options->command.empty()) {
            options->command = argument;
        } else {
            options->operands.push_back(argument);
        }
    }
    return kOk;
}

// The options that apply to a command: check's own, or those of the others.
int RefuseForeignOptions(const Options &options)
{
    bool check = options.command == "check";
    for (const std::string &option : options.used) {
        bool check_only = option == "--timeout" || option == "--in-process" || option == "--only-failed" ||
                          option == "--strict" || option == "--json" || option == "--list" || option == "--messages";
        bool others_only = option == "--fail" || option == "--hex";
        bool call_only = option == "--args";
        if ((check_only && !check) || (others_only && check) || (call_only && options.command != "call"))
            return Fail(kBadInput, "%s does not apply to %s", option.c_str(), options.command.c_str());
    }
    return kOk;
}

struct InfoCall {
    dvemu::Plugin *plugin;
    int32_t require, version, length;
    std::string description;
};

void RunInfo(void *context)
{
    InfoCall *call = static_cast<InfoCall *>(context);
    call->require = call->plugin->require();
    call->version = call->plugin->version();
    call->length = call->plugin->info(nullptr, 0);
    if (call->length <= 0) return;
    // A longer description is shown by its first bytes, not dropped.
    const int32_t capacity = std::min(call->length, kMostDescriptionBytes);
    // Room for the zero that follows the copied bytes.
    call->description.assign(static_cast<size_t>(capacity) + 1, '\0');
    call->plugin->info(&call->description[0], capacity);
    call->description.resize(strnlen(call->description.data(), static_cast<size_t>(capacity)));
}

int Info(dvemu::Plugin *plugin)
{
    InfoCall call = {plugin, 0, 0, 0, std::string()};
    std::string failure = FailureWords(GuardedInvoke(RunInfo, &call));
    if (!failure.empty()) return Fail(kFailed, "%s", failure.c_str());
    printf("version %d\nrequirement %d\ndescription %s\n", call.version, call.require,
           ShownShort(call.description).c_str());
    return kOk;
}

void RunImport(void *context)
{
    static_cast<dvemu::Plugin *>(context)->import_functions();
}

int Import(dvemu::Plugin *plugin)
{
    std::string failure = FailureWords(GuardedInvoke(RunImport, plugin));
    if (failure.empty()) return kOk;
    return Fail(kFailed, "registration failed: %s", failure.c_str());
}

int List(dvemu::Plugin *plugin)
{
    int status = Import(plugin);
    // What was registered before a refusal stays registered, and is shown.
    for (const dvemu::Registered &f : dvemu::Functions())
        printf("%s\t%s\ttag %d\n", ShownShort(f.name).c_str(), ShownShort(f.pattern).c_str(), f.tag);
    return status;
}

struct FunctionCall {
    dvemu_function callback;
    dvemu_args args;
    dvemu_value result;
    CallEffect effect;
};

// Through check's thunk, which sees what the callback leaves changed.
void RunFunction(void *context)
{
    FunctionCall *call = static_cast<FunctionCall *>(context);
    const uintptr_t arguments[2] = {reinterpret_cast<uintptr_t>(call->args), 0};
    call->result = reinterpret_cast<dvemu_value>(
        CallMeasured(reinterpret_cast<const void *>(call->callback), arguments, 1, &call->effect));
}

void PrintResult(dvemu_value value, bool hex)
{
    std::string utf8;
    switch (dvemu::TypeOf(value)) {
        case DVEMU_INTEGER:
            printf("integer %d\n", dvemu::IntegerOf(value));
            return;
        case DVEMU_TEXT: {
            // A long result by its start, as every text of a plugin's.
            std::string bytes = dvemu::BytesOf(value);
            bool cut = false;
            if (!hex && Printable(bytes, &utf8)) {
                const std::string start = ShownStart(bytes, &cut);
                printf("text \"%s%s\" (%d bytes)\n", start.c_str(), cut ? "\xe2\x80\xa6" : "",
                       static_cast<int>(bytes.size()));
            } else {
                // Every byte, those past a line's 256 on lines of their own.
                const size_t kBytesALine = 256;
                printf("bytes ");
                for (size_t at = 0; at < bytes.size(); at += kBytesALine)
                    printf("%s%s", at == 0 ? "" : "\n", Hex(bytes.substr(at, kBytesALine)).c_str());
                printf("%s(%d bytes)\n", bytes.empty() ? "" : " ", static_cast<int>(bytes.size()));
            }
            return;
        }
        default:
            break;
    }
    puts(value == nullptr ? "no value" : "an empty value");
}

int Call(dvemu::Plugin *plugin, const std::string &name, const std::vector<std::string> &arguments, bool hex, int given)
{
    int status = Import(plugin);
    if (status != kOk) return status;
    std::string name_cp932, error;
    if (!ToCp932(name, &name_cp932, &error)) return Fail(kBadInput, "%s", error.c_str());
    int index = dvemu::FindFunction(name_cp932);
    if (index < 0) return Fail(kBadInput, "unknown function '%s'", name.c_str());
    const dvemu::Registered function_found = dvemu::Functions()[static_cast<size_t>(index)];
    const dvemu::Registered *function = &function_found;
    // The pattern's count (dvemu::PatternArguments), or --args where it
    // does not say.
    int expected = given >= 0 ? given : dvemu::PatternArguments(function->pattern);
    if (expected < 0)
        return Fail(kBadInput, "%s (%s) does not say how many arguments it takes: give --args N", name.c_str(),
                    ShownShort(function->pattern).c_str());
    if (static_cast<int>(arguments.size()) != expected)
        return Fail(kBadInput, "%s (%s) takes %d argument%s, got %d", name.c_str(),
                    ShownShort(function->pattern).c_str(), expected, expected == 1 ? "" : "s",
                    static_cast<int>(arguments.size()));
    std::vector<dvemu_value> values;
    for (const std::string &argument : arguments) {
        dvemu_value value = nullptr;
        if (!MakeValue(argument, &value, &error)) return Fail(kBadInput, "%s", error.c_str());
        values.push_back(value);
    }
    FunctionCall call = {function->callback, dvemu::MakeArgs(values), nullptr, CallEffect()};
    WorldWatch world;
    CheckLine world_line = {CheckLine::kPassed, "", ""};
    world.Before();
    const Ending ended = GuardedInvoke(RunFunction, &call);
    // Its arguments are the ended call's: the engine refuses them from now.
    dvemu::EndCall(call.args);
    world.After(name, &world_line);
    const std::string broken = BrokenContractLine(name, ended), failure = FailureWords(ended);
    if (!broken.empty()) return Fail(kFailed, "%s", broken.c_str());
    if (!failure.empty()) return Fail(kFailed, "%s failed: %s", name.c_str(), failure.c_str());
    PrintResult(call.result, hex);
    // The result stands, and the change follows it: a host that went on
    // after such a return would not. A change of the world that a sound
    // plugin may mean is a warning only.
    std::string changed, remedy;
    if (DescribeEffect(call.effect, name, &changed, &remedy)) {
        fflush(stdout);
        return Fail(kFailed, "%s: %s", changed.c_str(), remedy.c_str());
    }
    fflush(stdout);
    if (world_line.mark == CheckLine::kFailed)
        return Fail(kFailed, "%s: %s", world_line.message.c_str(), world_line.remedy.c_str());
    if (world_line.mark == CheckLine::kWarning)
        fprintf(stderr, "vemu-host: warning: %s: %s\n", world_line.message.c_str(), world_line.remedy.c_str());
    return kOk;
}

int Run(const std::vector<std::string> &arguments)
{
    if (arguments.empty()) return Fail(kBadInput, "no command line");
    Options options;
    int status = ParseOptions(arguments, &options);
    if (status != kOk) return status;
    if (options.help) return fputs(kUsage, stdout) < 0 ? kFailed : kOk;
    if (options.version) return printf("vemu-host %s\n", VEMU_HOST_VERSION) < 0 ? kFailed : kOk;
    const std::string &command = options.command;
    const std::vector<std::string> &operands = options.operands;
    if (command.empty()) {
        fputs(kUsage, stderr);
        return kBadInput;
    }
    if (command != "info" && command != "list" && command != "call" && command != "check")
        return Fail(kBadInput, "unknown command '%s' (try --help)", command.c_str());
    status = RefuseForeignOptions(options);
    if (status != kOk) return status;
    if (command == "check" && options.messages) {
        if (!operands.empty()) return Fail(kBadInput, "check --messages takes no PLUGIN");
        return PrintMessages(options.check.json);
    }
    if (command == "check" && options.list) {
        if (!operands.empty()) return Fail(kBadInput, "check --list takes no PLUGIN");
        return ListChecks(options.check);
    }
    bool many = command == "call" || command == "check";
    if (operands.size() < (command == "call" ? 2u : 1u) || (!many && operands.size() > 1))
        return Fail(kBadInput, "usage: vemu-host %s PLUGIN%s", command.c_str(),
                    command == "call"    ? " NAME ARG..."
                    : command == "check" ? " [CHECK...]"
                                         : "");

    const std::string &path = operands[0];
    if (path.empty()) return Fail(kBadInput, "no plugin: the path is empty");
    if (command == "check")
        return Check(options.check, path, std::vector<std::string>(operands.begin() + 1, operands.end()));
    const std::string opened = dvemu::LibraryPath(path);
    std::string error = FileProblemWords(WhyNotARegularFile(opened));
    // Such a file is never handed to the loader: a damaged table can make it
    // crash or hang, and a segment past the end faults natively (SIGBUS).
    if (error.empty() && kPluginsArePeFiles) error = TableDamage(opened);
    if (error.empty() && !kPluginsArePeFiles) {
        FileCut cut = WhereCutShort(opened);
        if (cut.kind != FileCut::kWhole) error = "the file is cut short (" + WhereCut(cut) + ")";
    }
    if (!error.empty()) return Fail(kBadInput, "cannot load %s: %s", path.c_str(), error.c_str());
    for (const FailRule &rule : options.failures)
        dvemu::FailCall(rule.function, rule.nth, dvemu::Failure::kRaise);
    dvemu::Plugin plugin;
    std::string failure;
    if (!dvemu::LoadPlugin(path, &plugin, &failure)) return Fail(kBadInput, "%s", failure.c_str());
    NotePlugin(plugin);
    if (command == "info") return Info(&plugin);
    if (command == "list") return List(&plugin);
    return Call(&plugin, operands[1], std::vector<std::string>(operands.begin() + 2, operands.end()), options.hex,
                options.arguments);
}

}  // namespace

int main(int argc, char **argv)
{
    PrepareOutput();
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    // Under Wine in a locale without Japanese, what arrived is not what was typed.
    const int lost = arguments.size() > 1 && arguments[1] == kChildOption ? -1 : ArgumentNotWhole(arguments);
    if (lost > 0) {
        std::string shown = arguments[static_cast<size_t>(lost)];
        if (shown.size() > 64) shown = shown.substr(0, 64) + "...";
        return Fail(kBadInput,
                    "the argument '%s' did not arrive as UTF-8: Wine read the command line in a locale without "
                    "Japanese characters: run it in an installed UTF-8 locale (LC_ALL=C.UTF-8 wine vemu-host.exe ...)",
                    shown.c_str());
    }
    // Started again by check to run its calling checks, on both systems.
    if (arguments.size() > 2 && arguments[1] == kChildOption)
        EndChildProcess(
            RunChild(std::vector<std::string>(arguments.begin() + 3, arguments.end()), ResultsHandle(arguments[2])));
    int status = Run(arguments);
    // A full disk or a closed pipe must not pass for success.
    if ((fflush(stdout) != 0 || ferror(stdout)) && status != kBadInput)
        status = Fail(kFailed, "cannot write the output: %s", strerror(errno));
    // The plugin stays loaded: its callbacks and registered texts may still
    // be reached by the engine's records until the process ends.
    return status;
}
