// vemu-host: loads a plugin through the stand-in engine, shows what it says
// about itself and what it registers, and calls its script functions.
// Texts cross to the plugin as CP932 and reach the terminal as UTF-8.
//
// Exit status: 0 done; 1 the plugin or the engine raised an error or faulted
// during a call, or a registration was refused; 2 bad input.
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine.h"
#include "host_platform.h"

namespace {

enum { kOk = 0, kFailed = 1, kBadInput = 2 };

const char kUsage[] =
    "usage: vemu-host [--fail FUNCTION[:N]] [--hex] COMMAND PLUGIN [NAME ARG...]\n"
    "  info PLUGIN            version, requirement and description\n"
    "  list PLUGIN            registers the plugin's functions and lists them\n"
    "  call PLUGIN NAME ARG... calls a registered function; each ARG is one of\n"
    "      42, -1, 0x10       an integer\n"
    "      text:WORDS         a text (a bare word that is no number is one too)\n"
    "      @text:WORDS        the address of the text's CP932 bytes and a zero\n"
    "      @hex:0A0B          the address of these bytes\n"
    "  --fail FUNCTION[:N]    the engine raises an error in its Nth call of\n"
    "                         FUNCTION (default: every call), e.g. vemu_check_tag\n"
    "  --hex                  shows a text result as bytes\n";

// The engine functions that --fail may name.
const char *const kEngineFunctions[] = {
    "vemu_check_tag", "vemu_addFunction", "vemu_var_new", "vemu_int2var",    "vemu_str2var",
    "vemu_bin2var",   "vemu_var2int",     "vemu_var2str", "vemu_getFuncArg",
};

int Fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
int Fail(int status, const char *format, ...)
{
    fputs("vemu-host: ", stderr);
    va_list list;
    va_start(list, format);
    vfprintf(stderr, format, list);
    va_end(list);
    fputc('\n', stderr);
    return status;
}

// CP932 bytes for the terminal; bytes without a CP932 reading show as \xHH.
std::string Decode(const std::string &cp932)
{
    std::string utf8;
    if (engine::Cp932ToUtf8(cp932, &utf8)) return utf8;
    std::string quoted = engine::Quote(cp932);
    return quoted.substr(1, quoted.size() - 2);
}

std::string Hex(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char digits[4];
        snprintf(digits, sizeof digits, "%s%02x", out.empty() ? "" : " ", c);
        out += digits;
    }
    return out;
}

// Shown as text when every byte is printable CP932: trail bytes are never
// below 0x40, so a control byte is never part of a character.
bool Printable(const std::string &cp932, std::string *utf8)
{
    for (unsigned char c : cp932)
        if (c < 0x20 || c == 0x7f) return false;
    return engine::Cp932ToUtf8(cp932, utf8);
}

// The number of arguments that a pattern such as PをAで names: each run of
// ASCII letters and digits is one argument's name.
int ArgumentCount(const std::string &pattern_utf8)
{
    int count = 0;
    bool in_name = false;
    for (unsigned char c : pattern_utf8) {
        bool name_byte = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (name_byte && !in_name) ++count;
        in_name = name_byte;
    }
    return count;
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
    if (engine::Utf8ToCp932(utf8, cp932)) return true;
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

// One command-line argument as an engine value.
bool MakeValue(const std::string &argument, HostValue *value, std::string *error)
{
    std::string rest, bytes;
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
        *value = engine::MakeInteger(static_cast<int32_t>(static_cast<uint32_t>(address)));
        return true;
    }
    if (StartsWith(argument, "text:", &rest)) {
        if (!ToCp932(rest, &bytes, error)) return false;
        *value = engine::MakeText(bytes);
        return true;
    }
    char first = argument.empty() ? 0 : argument[0];
    if ((first >= '0' && first <= '9') || first == '-' || first == '+') {
        int32_t integer = 0;
        if (!ParseInteger(argument, &integer, error)) return false;
        *value = engine::MakeInteger(integer);
        return true;
    }
    if (!ToCp932(argument, &bytes, error)) return false;
    *value = engine::MakeText(bytes);
    return true;
}

struct Options {
    bool hex = false;
    std::vector<std::string> rest;  // the command and its operands
};

int ParseOptions(const std::vector<std::string> &arguments, Options *options)
{
    size_t i = 1;
    for (; i < arguments.size() && arguments[i].compare(0, 2, "--") == 0; ++i) {
        const std::string &option = arguments[i];
        if (option == "--hex") {
            options->hex = true;
        } else if (option == "--fail" && i + 1 == arguments.size()) {
            return Fail(kBadInput, "--fail needs FUNCTION[:N]");
        } else if (option == "--fail") {
            std::string rule = arguments[++i], function = rule.substr(0, rule.find(':'));
            int nth = 0;
            if (function.size() < rule.size()) {
                int32_t parsed = 0;
                std::string error;
                if (!ParseInteger(rule.substr(function.size() + 1), &parsed, &error) || parsed < 1)
                    return Fail(kBadInput, "--fail %s: N must be a call count from 1", rule.c_str());
                nth = parsed;
            }
            bool known = false;
            for (const char *name : kEngineFunctions)
                known = known || function == name;
            if (!known) return Fail(kBadInput, "--fail: unknown engine function '%s'", function.c_str());
            engine::FailCall(function, nth, engine::Failure::kRaise);
        } else {
            return Fail(kBadInput, "unknown option '%s'", option.c_str());
        }
    }
    options->rest.assign(arguments.begin() + static_cast<long>(i), arguments.end());
    return kOk;
}

// Names what ended a call into the plugin; empty when it returned.
std::string WhatFailed(const engine::Outcome &outcome)
{
    switch (outcome.kind) {
        case engine::Outcome::kReturned:
            return std::string();
        case engine::Outcome::kPluginError:
            return "plugin error: " + Decode(outcome.message);
        case engine::Outcome::kHostError:
            return "engine error";
        case engine::Outcome::kOther:
            break;
    }
    return DescribeFault(outcome);
}

struct InfoCall {
    engine::Plugin *plugin;
    int32_t require, version, length;
    std::string description;
};

void RunInfo(void *context)
{
    InfoCall *call = static_cast<InfoCall *>(context);
    call->require = call->plugin->require();
    call->version = call->plugin->version();
    call->length = call->plugin->info(nullptr, 0);
    if (call->length <= 0 || call->length > (1 << 20)) return;
    // Room for the zero that follows the copied bytes.
    call->description.assign(static_cast<size_t>(call->length) + 1, '\0');
    call->plugin->info(&call->description[0], call->length);
    call->description.resize(strnlen(call->description.data(), static_cast<size_t>(call->length)));
}

int Info(engine::Plugin *plugin)
{
    InfoCall call = {plugin, 0, 0, 0, std::string()};
    std::string failure = WhatFailed(GuardedInvoke(RunInfo, &call));
    if (!failure.empty()) return Fail(kFailed, "%s", failure.c_str());
    printf("version %d\nrequirement %d\ndescription %s\n", call.version, call.require,
           Decode(call.description).c_str());
    return kOk;
}

void RunImport(void *context)
{
    static_cast<engine::Plugin *>(context)->import_functions();
}

int Import(engine::Plugin *plugin)
{
    std::string failure = WhatFailed(GuardedInvoke(RunImport, plugin));
    if (failure.empty()) return kOk;
    return Fail(kFailed, "registration failed: %s", failure.c_str());
}

int List(engine::Plugin *plugin)
{
    int status = Import(plugin);
    // What was registered before a refusal stays registered, and is shown.
    for (const engine::Registered &f : engine::Functions())
        printf("%s\t%s\ttag %d\n", Decode(f.name).c_str(), Decode(f.pattern).c_str(), f.tag);
    return status;
}

struct FunctionCall {
    HostFunction callback;
    HostArgs args;
    HostValue result;
};

void RunFunction(void *context)
{
    FunctionCall *call = static_cast<FunctionCall *>(context);
    call->result = call->callback(call->args);
}

void PrintResult(HostValue value, bool hex)
{
    std::string utf8;
    switch (engine::TypeOf(value)) {
        case engine::ValueType::kInteger:
            printf("integer %d\n", engine::IntegerOf(value));
            return;
        case engine::ValueType::kText: {
            std::string bytes = engine::BytesOf(value);
            if (!hex && Printable(bytes, &utf8))
                printf("text \"%s\" (%d bytes)\n", utf8.c_str(), static_cast<int>(bytes.size()));
            else
                printf("bytes %s%s(%d bytes)\n", Hex(bytes).c_str(), bytes.empty() ? "" : " ",
                       static_cast<int>(bytes.size()));
            return;
        }
        case engine::ValueType::kEmpty:
            break;
    }
    puts(value == nullptr ? "no value" : "an empty value");
}

int Call(engine::Plugin *plugin, const std::string &name, const std::vector<std::string> &arguments, bool hex)
{
    int status = Import(plugin);
    if (status != kOk) return status;
    std::string name_cp932, error;
    if (!ToCp932(name, &name_cp932, &error)) return Fail(kBadInput, "%s", error.c_str());
    const engine::Registered *function = engine::FindFunction(name_cp932);
    if (function == nullptr) return Fail(kBadInput, "unknown function '%s'", name.c_str());
    std::string pattern = Decode(function->pattern);
    int expected = ArgumentCount(pattern);
    if (static_cast<int>(arguments.size()) != expected)
        return Fail(kBadInput, "%s (%s) takes %d argument%s, got %d", name.c_str(), pattern.c_str(), expected,
                    expected == 1 ? "" : "s", static_cast<int>(arguments.size()));
    std::vector<HostValue> values;
    for (const std::string &argument : arguments) {
        HostValue value = nullptr;
        if (!MakeValue(argument, &value, &error)) return Fail(kBadInput, "%s", error.c_str());
        values.push_back(value);
    }
    FunctionCall call = {function->callback, engine::MakeArgs(values), nullptr};
    std::string failure = WhatFailed(GuardedInvoke(RunFunction, &call));
    if (!failure.empty()) return Fail(kFailed, "%s failed: %s", name.c_str(), failure.c_str());
    PrintResult(call.result, hex);
    return kOk;
}

int Run(const std::vector<std::string> &arguments)
{
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h")) {
        fputs(kUsage, stdout);
        return kOk;
    }
    if (arguments.empty()) return Fail(kBadInput, "no command line");
    Options options;
    int status = ParseOptions(arguments, &options);
    if (status != kOk) return status;
    const std::vector<std::string> &rest = options.rest;
    if (rest.empty()) {
        fputs(kUsage, stderr);
        return kBadInput;
    }
    const std::string &command = rest[0];
    if (command != "info" && command != "list" && command != "call")
        return Fail(kBadInput, "unknown command '%s' (try --help)", command.c_str());
    if (rest.size() < (command == "call" ? 3u : 2u) || (command != "call" && rest.size() > 2))
        return Fail(kBadInput, "usage: vemu-host %s PLUGIN%s", command.c_str(),
                    command == "call" ? " NAME ARG..." : "");

    engine::Plugin plugin;
    std::string error;
    if (!engine::LoadPlugin(rest[1], &plugin, &error)) return Fail(kBadInput, "%s", error.c_str());
    if (command == "info") return Info(&plugin);
    if (command == "list") return List(&plugin);
    return Call(&plugin, rest[2], std::vector<std::string>(rest.begin() + 3, rest.end()), options.hex);
}

}  // namespace

int main(int argc, char **argv)
{
    PrepareOutput();
    int status = Run(Utf8Arguments(argc, argv));
    fflush(stdout);
    // The plugin stays loaded: its callbacks and registered texts may still
    // be reached by the engine's records until the process ends.
    return status;
}
