// vemu-host: loads a plugin through the stand-in engine, shows what it says
// about itself and what it registers, and calls its script functions.
// Texts cross to the plugin as CP932 and reach the terminal as UTF-8.
//
// Exit status: 0 done; 1 the plugin or the engine raised an error or faulted
// during a call, a registration was refused, a check failed or the output
// could not be written; 2 bad input.
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine.h"
#include "host_platform.h"

namespace {

// The command functions return these values, and main hands them on as the process's exit status.
enum { kOk = 0, kFailed = 1, kBadInput = 2 };

// Goes to stdout when asked for by --help, and to stderr when the command is missing.
const char kUsage[] =
    "usage: vemu-host [--fail FUNCTION[:N]] [--hex] COMMAND PLUGIN [NAME ARG...]\n"
    "  info PLUGIN            version, requirement and description\n"
    "  list PLUGIN            registers the plugin's functions and lists them\n"
    "  call PLUGIN NAME ARG... calls a registered function; each ARG is one of\n"
    "      42, -1, 0x10       an integer\n"
    "      text:WORDS         a text (so is a bare word that reads as no number)\n"
    "      @text:WORDS        the address of the text's CP932 bytes and a zero\n"
    "      @hex:0A0B          the address of these bytes\n"
    "  check PLUGIN           checks the plugin against what the engine needs\n"
    "  --fail FUNCTION[:N]    the engine raises an error in its Nth call of\n"
    "                         FUNCTION (default: every call), e.g. vemu_check_tag\n"
    "  --hex                  shows a text result as bytes (integers stay decimal)\n"
    "  --version              the version of vemu-host\n"
    "PLUGIN is a path, also without a folder: no search path is tried.\n";

// The engine functions that --fail may name.
const char *const kEngineFunctions[] = {
    "vemu_check_tag", "vemu_addFunction", "vemu_var_new", "vemu_int2var",    "vemu_str2var",
    "vemu_bin2var",   "vemu_var2int",     "vemu_var2str", "vemu_getFuncArg",
};

// Declared apart from its definition to carry the attribute, which has the compiler check the
// arguments from the third on against the format.
int Fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Returns the status it was given, so that a caller can report and leave in one statement.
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
    // Quote wraps its text in one mark at each end; both are cut off here, since callers add their
    // own punctuation.
    std::string quoted = engine::Quote(cp932);
    return quoted.substr(1, quoted.size() - 2);
}

// The bytes 0a 0b give "0a 0b". Each step writes at most a space, two digits and a zero, which
// fills the four-byte buffer exactly.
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

// Shown as text when the bytes are CP932 and no character is a control
// character: C0, DEL, or C1 (UTF-8 C2 80 to C2 9F).
bool Printable(const std::string &cp932, std::string *utf8)
{
    // *utf8 may be filled even when the answer is false, so a caller should use it only after
    // true.
    if (!engine::Cp932ToUtf8(cp932, utf8)) return false;
    for (size_t i = 0; i < utf8->size(); ++i) {
        unsigned char c = static_cast<unsigned char>((*utf8)[i]);
        // Zero stands in for the byte after the last. C2 85 is a control character and is refused,
        // while C2 A5, the yen sign, passes.
        unsigned char next = i + 1 < utf8->size() ? static_cast<unsigned char>((*utf8)[i + 1]) : 0;
        if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f)) return false;
    }
    return true;
}

// The number of arguments that a pattern such as PをAで names: each run of
// ASCII letters and digits is one argument's name.
int ArgumentCount(const std::string &pattern_utf8)
{
    // In PをAで, P starts a name, the bytes of を end it and A starts the second, so the count is 2.
    // The pattern must be UTF-8: there each byte of a Japanese character is 0x80 or above, while a
    // CP932 character's second byte can equal an ASCII letter and would count as a name.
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
    // Steps over one sign; the comparison adds 1 or 0 to the pointer.
    const char *digits = start + (*start == '-' || *start == '+');
    bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // Tested before strtoll, which would skip leading spaces by itself and take an empty text as
    // 0.
    if (!hex && (*digits < '0' || *digits > '9')) {
        *error = "'" + text + "' is not a number";
        return false;
    }
    if (hex && !isxdigit(static_cast<unsigned char>(digits[2]))) {
        *error = "'" + text + "' is not a number";
        return false;
    }
    // The base is set outright, so a leading zero does not mean octal: 010 is ten. errno is
    // cleared first because strtoll sets it on overflow but does not reset it on success.
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(start, &end, hex ? 16 : 10);
    // The size comparison also refuses a text with a zero byte inside, where strtoll stops as if
    // at the end.
    if (*end != 0 || text.size() != static_cast<size_t>(end - start)) {
        *error = "'" + text + "' is not a number";
        return false;
    }
    // Accepts -2147483648 to 4294967295. The conversion then goes through uint32_t, so 0xFFFFFFFF
    // becomes -1 and 0x80000000 becomes -2147483648.
    if (errno == ERANGE || value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) {
        *error = "'" + text + "' is out of range";
        return false;
    }
    *integer = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// Appends to *bytes, so the caller passes an empty string. No digits at all is valid and gives no
// bytes. After an error *bytes may hold the pairs read so far.
bool ParseHex(const std::string &argument, const std::string &digits, std::string *bytes, std::string *error)
{
    // An even count also keeps digits[i + 1] within the text in the loop below.
    if (digits.size() % 2 != 0) {
        *error = "'" + argument + "' has an odd number of hex digits";
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        // Both characters are tested first because strtol would also accept a space or a sign in
        // the first place, as in "+A".
        if (!isxdigit(static_cast<unsigned char>(digits[i])) || !isxdigit(static_cast<unsigned char>(digits[i + 1]))) {
            *error = "'" + argument + "' is not hex";
            return false;
        }
        bytes->push_back(static_cast<char>(strtol(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// Puts the refusal into words for the callers, which pass the text without its prefix, so the
// message shows it that way too.
bool ToCp932(const std::string &utf8, std::string *cp932, std::string *error)
{
    if (engine::Utf8ToCp932(utf8, cp932)) return true;
    *error = "'" + utf8 + "' has no CP932 form";
    return false;
}

// *rest changes only on a match, which lets MakeValue try one prefix after another with the same
// variable. A text shorter than the prefix does not match.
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
    // The first form that matches wins. *at may equal the text's length, where nothing matches,
    // but must not exceed it, since compare would throw.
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
    // Deliberately wider than ParseInteger: " 42", "12abc" and full-width digits all count as
    // numbers here and are then refused there, so the user gets an error instead of a silent text.
    // A lone "-" has no digit and stays a word.
    size_t at = 0;
    while (Skip(word, &at, {" ", "\t", "\xe3\x80\x80"})) {
    }
    // The sign is optional, so the result is not used; at most one is skipped.
    Skip(word, &at, {"+", "-", "\xef\xbc\x8b", "\xef\xbc\x8d", "\xe2\x88\x92"});
    if (at < word.size() && word[at] >= '0' && word[at] <= '9') return true;
    // Full-width 0 to 9 are EF BC 90 to EF BC 99 in UTF-8, so the third byte decides.
    return word.compare(at, 2, "\xef\xbc") == 0 && at + 2 < word.size() &&
           static_cast<unsigned char>(word[at + 2]) >= 0x90 && static_cast<unsigned char>(word[at + 2]) <= 0x99;
}

// A prefix such as hex: or TEXT:, ASCII letters and a colon, other than text:.
bool UnknownPrefix(const std::string &word, std::string *prefix)
{
    // "hex:0A" gives the prefix "hex:". A colon at the start, or anything but ASCII letters before
    // it, makes the word plain text.
    size_t colon = word.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!isalpha(static_cast<unsigned char>(word[i]))) return false;
    *prefix = word.substr(0, colon + 1);
    // The comparison respects case, so TEXT: is reported as unknown.
    return *prefix != "text:";
}

// Copies bytes into memory of their own at an address that fits in 32 bits,
// followed by zero bytes up to the end of their last page (a whole page more
// when they fill it, so that a text always ends) and then by a page that
// faults when read. Null when no such memory can be had. Never freed: the
// process ends soon after.
const unsigned char *PlaceBytes(const std::string &bytes)
{
    size_t page = static_cast<size_t>(dvemu_page_size());
    // Rounds up to whole pages with at least one byte to spare. With pages of 4096 bytes, 0 and
    // 4095 bytes take one page, and 4096 bytes take two.
    size_t rounded = (bytes.size() / page + 1) * page;
    // The mapping call takes its size as an int32_t, and a larger one would not survive the cast.
    if (rounded > INT32_MAX) return nullptr;
    unsigned char *memory = static_cast<unsigned char *>(dvemu_map_guarded(static_cast<int32_t>(rounded)));
    if (memory != nullptr) memcpy(memory, bytes.data(), bytes.size());
    return memory;
}

// One command-line argument as an engine value.
bool MakeValue(const std::string &argument, HostValue *value, std::string *error)
{
    std::string rest, bytes, prefix;
    const std::string if_text = " (write text:" + argument + " if a text was meant)";
    // An empty argument has a zero here, matches none of the forms and ends as a bare word.
    if (argument[0] == '@' && !StartsWith(argument, "@hex:", &rest) && !StartsWith(argument, "@text:", &rest)) {
        *error = "'" + argument + "': bytes are placed by @text: or @hex:" + if_text;
        return false;
    }
    if (StartsWith(argument, "@hex:", &rest) || StartsWith(argument, "@text:", &rest)) {
        // Only the two accepted prefixes get this far, so the second character tells them apart.
        bool hex = argument[1] == 'h';
        if (hex ? !ParseHex(argument, rest, &bytes, error) : !ToCp932(rest, &bytes, error)) return false;
        // The zero belongs to the @text: form. Bytes from @hex: are placed as given.
        if (!hex) bytes.push_back('\0');
        const unsigned char *memory = PlaceBytes(bytes);
        uintptr_t address = reinterpret_cast<uintptr_t>(memory);
        // The address travels as a 32-bit engine integer, so one that does not fit is refused
        // rather than cut short. Addresses from 0x80000000 up become negative integers with the
        // same bits.
        if (memory == nullptr || address > UINT32_MAX) {
            *error = "no memory below 4 GiB for '" + argument + "'";
            return false;
        }
        *value = engine::MakeInteger(static_cast<int32_t>(static_cast<uint32_t>(address)));
        return true;
    }
    // Comes before the number test, so text:42 is the text 42 and not an integer.
    if (StartsWith(argument, "text:", &rest)) {
        if (!ToCp932(rest, &bytes, error)) return false;
        *value = engine::MakeText(bytes);
        return true;
    }
    // A word that looks like a number must parse as one or fail; it does not fall back to a text.
    if (LooksLikeNumber(argument)) {
        int32_t integer = 0;
        if (!ParseInteger(argument, &integer, error)) {
            *error += if_text;
            return false;
        }
        *value = engine::MakeInteger(integer);
        return true;
    }
    // Catches slips such as hex:0A without its @, which would otherwise reach the plugin as plain
    // text.
    if (UnknownPrefix(argument, &prefix)) {
        *error = "'" + argument + "': unknown prefix '" + prefix + "'" + if_text;
        return false;
    }
    if (!ToCp932(argument, &bytes, error)) return false;
    *value = engine::MakeText(bytes);
    return true;
}

// Holds no trace of --fail: ParseOptions hands that rule to the engine as soon as it has read it.
struct Options {
    bool hex = false;
    std::vector<std::string> rest;  // the command and its operands
};

int ParseOptions(const std::vector<std::string> &arguments, Options *options)
{
    // Starts after the program name and stops at the first argument without "--". Options must
    // therefore precede the command, and a later --hex is an operand.
    size_t i = 1;
    for (; i < arguments.size() && arguments[i].compare(0, 2, "--") == 0; ++i) {
        const std::string &option = arguments[i];
        if (option == "--hex") {
            options->hex = true;
        } else if (option == "--fail" && i + 1 == arguments.size()) {
            return Fail(kBadInput, "--fail needs FUNCTION[:N]");
        } else if (option == "--fail") {
            // Takes the option's operand and moves past it. In vemu_int2var:3 the function is the
            // part before the colon; without a colon it is the whole rule.
            std::string rule = arguments[++i], function = rule.substr(0, rule.find(':'));
            // Zero stands for every call, the default when no N is given.
            int nth = 0;
            // A shorter function name means that a colon was present, so an N must follow; an
            // empty one is refused by ParseInteger.
            if (function.size() < rule.size()) {
                int32_t parsed = 0;
                std::string error;
                if (!ParseInteger(rule.substr(function.size() + 1), &parsed, &error) || parsed < 1)
                    return Fail(kBadInput, "--fail %s: N must be a call count from 1", rule.c_str());
                nth = parsed;
            }
            // A misspelt name is refused here, because a rule for it would match no engine call
            // and the run would seem to have passed the test.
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
    // Callers treat the empty string as success, so each other kind must give some text. Plugin
    // messages are CP932 and are decoded; kOther and kBadCall share the platform's description.
    switch (outcome.kind) {
        case engine::Outcome::kReturned:
            return std::string();
        case engine::Outcome::kPluginError:
            return "plugin error: " + Decode(outcome.message);
        case engine::Outcome::kHostError:
            return "engine error";
        case engine::Outcome::kOther:
        case engine::Outcome::kBadCall:
            break;
    }
    return DescribeFault(outcome);
}

// GuardedInvoke takes a plain function and one pointer, so inputs and results travel together in
// this struct. Its owner is Info, whose frame outlives the call.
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
    // Asks for the length first, with no buffer, so that the second call can be given one of the
    // right size.
    call->length = call->plugin->info(nullptr, 0);
    // A length of zero or less, or above 1048576, leaves the description empty, and the rest is
    // still shown.
    if (call->length <= 0 || call->length > (1 << 20)) return;
    // Room for the zero that follows the copied bytes.
    call->description.assign(static_cast<size_t>(call->length) + 1, '\0');
    // The capacity leaves out the closing zero. For a description of 6 bytes the buffer has 7, the
    // plugin is told 6, and it may write its zero at index 6.
    call->plugin->info(&call->description[0], call->length);
    // Cuts at the first zero byte, which drops the spare byte and whatever follows an early end.
    call->description.resize(strnlen(call->description.data(), static_cast<size_t>(call->length)));
}

// Prints nothing until all the plugin's calls have returned, so a fault in a late one leaves no
// partial output.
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

// Runs the plugin's registration under guard. Both list and call need it first, since the engine
// knows no functions until then.
int Import(engine::Plugin *plugin)
{
    std::string failure = WhatFailed(GuardedInvoke(RunImport, plugin));
    if (failure.empty()) return kOk;
    return Fail(kFailed, "registration failed: %s", failure.c_str());
}

int List(engine::Plugin *plugin)
{
    // Kept until after the listing, so a failed registration still decides the exit status.
    int status = Import(plugin);
    // What was registered before a refusal stays registered, and is shown.
    for (const engine::Registered &f : engine::Functions())
        printf("%s\t%s\ttag %d\n", Decode(f.name).c_str(), Decode(f.pattern).c_str(), f.tag);
    return status;
}

// Carries one script call through GuardedInvoke; result is set only when the callback returns.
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
            // The count shown is of the CP932 bytes that the plugin produced, not of the UTF-8
            // printed. Text that Printable refuses is shown as hex even without --hex.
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
    // A null pointer and a value object with nothing in it are told apart here.
    puts(value == nullptr ? "no value" : "an empty value");
}

int Call(engine::Plugin *plugin, const std::string &name, const std::vector<std::string> &arguments, bool hex)
{
    // Registration comes before the lookup and must succeed fully; unlike List, nothing is done
    // with a partial set.
    int status = Import(plugin);
    if (status != kOk) return status;
    std::string name_cp932, error;
    // The engine keeps names as CP932, so the name from the command line is converted before the
    // search.
    if (!ToCp932(name, &name_cp932, &error)) return Fail(kBadInput, "%s", error.c_str());
    const engine::Registered *function = engine::FindFunction(name_cp932);
    if (function == nullptr) return Fail(kBadInput, "unknown function '%s'", name.c_str());
    // Decoded before counting because ArgumentCount needs UTF-8; the message below shows the same
    // text.
    std::string pattern = Decode(function->pattern);
    int expected = ArgumentCount(pattern);
    if (static_cast<int>(arguments.size()) != expected)
        return Fail(kBadInput, "%s (%s) takes %d argument%s, got %d", name.c_str(), pattern.c_str(), expected,
                    expected == 1 ? "" : "s", static_cast<int>(arguments.size()));
    // All the values are built before the call, so one bad argument ends the command with status 2
    // and the function does not run.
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

// check: the lines of one plugin's checks ---------------------------------

struct MeasuredCall {
    const void *function;
    // Wide enough for a pointer on each platform. Only the first count entries are passed.
    uintptr_t arguments[2];
    int count;
    int32_t result;
    int stack_left;
};

void RunMeasured(void *context)
{
    MeasuredCall *call = static_cast<MeasuredCall *>(context);
    call->result = CallMeasured(call->function, call->arguments, call->count, &call->stack_left);
}

// Calls an export; empty when it returned, else what ended it.
std::string Measure(MeasuredCall *call)
{
    // The Windows call stores its count after the export returns. If the export faults, this zero
    // remains in place of an uninitialised value.
    call->stack_left = 0;
    return WhatFailed(GuardedInvoke(RunMeasured, call));
}

// A template, because the exports have different signatures; it reduces each to the untyped
// address that CallMeasured takes.
template <typename F>
const void *Address(F function)
{
    return reinterpret_cast<const void *>(function);
}

// Each export with the stack balanced: a cdecl one leaves its arguments.
CheckLine StackLine(const engine::Plugin &plugin, bool *measured)
{
    // Must stand in the order of kExports, since the loop pairs the two arrays by index for names
    // and argument sizes.
    const void *exports[] = {Address(plugin.require), Address(plugin.version), Address(plugin.info),
                             Address(plugin.import_functions)};
    std::string problems;
    *measured = true;
    for (int i = 0; i < 4; ++i) {
        // The stack holds 4 bytes per argument, so PluginInfo's 8 bytes give a count of 2; the
        // others get 0. PluginInfo thus runs with a null buffer and capacity 0.
        MeasuredCall call = {exports[i], {0, 0}, kExports[i].argument_bytes / 4, 0, 0};
        std::string failure = Measure(&call);
        if (call.stack_left < 0) *measured = false;
        std::string name = kExports[i].name;
        // A failure is reported ahead of the stack count, which says nothing about a call that did
        // not return. A cdecl PluginInfo leaves 8 bytes; an export without arguments leaves none
        // under either convention.
        if (!failure.empty())
            problems += (problems.empty() ? "" : "; ") + name + " failed: " + failure;
        else if (call.stack_left > 0)
            problems += (problems.empty() ? "" : "; ") + name + " left " + std::to_string(call.stack_left) +
                        " bytes on the stack: it is cdecl; declare it __stdcall";
        else if (call.stack_left < 0 && call.stack_left != -1)
            problems += (problems.empty() ? "" : "; ") + name + " took " + std::to_string(-call.stack_left) +
                        " bytes too many off the stack: declare it with its own parameters";
    }
    // The loop has run ImportVemuFunction, so the engine is reset before the later checks.
    engine::Reset();
    if (!problems.empty()) return {CheckLine::kFailed, "stack", problems};
    return {CheckLine::kPassed, "stack", "the four exports return with the stack balanced (stdcall)"};
}

// PluginInfo into a buffer pre-filled with a marker: with a null buffer it
// gives the length, with the full length or less it writes at most capacity
// bytes and one zero.
CheckLine InfoLine(const engine::Plugin &plugin)
{
    const unsigned char kMarker = 0xcc;
    MeasuredCall call = {Address(plugin.info), {0, 0}, 2, 0, 0};
    std::string failure = Measure(&call);
    if (!failure.empty()) return {CheckLine::kFailed, "PluginInfo", "PluginInfo(null, 0) failed: " + failure};
    int32_t length = call.result;
    // Beyond 4096 the result is taken for a wrong return value, not a description, and no buffer
    // is made from it.
    if (length < 0 || length > 4096)
        return {CheckLine::kFailed, "PluginInfo",
                "PluginInfo(null, 0) returned " + std::to_string(length) +
                    ": return the description's length in bytes, without its zero"};
    std::string full;
    // A description of 6 bytes is read with capacity 6 and then 5. The shorter one is needed to
    // expose a plugin that writes one byte too many: at 6 its copy is still limited by the
    // description's own length. Lengths 0 and 1 skip the capacities below 1.
    for (int32_t capacity : {length, length - 1}) {
        if (capacity < 1) continue;
        // The 16 bytes past the length give a small overrun somewhere to land and be measured.
        std::vector<unsigned char> buffer(static_cast<size_t>(length) + 16, kMarker);
        call = {Address(plugin.info),
                {reinterpret_cast<uintptr_t>(buffer.data()), static_cast<uintptr_t>(capacity)},
                2,
                0,
                0};
        failure = Measure(&call);
        std::string shown = "PluginInfo(buffer, " + std::to_string(capacity) + ")";
        if (!failure.empty()) return {CheckLine::kFailed, "PluginInfo", shown + " failed: " + failure};
        // Walks back over untouched markers, so written becomes the index after the last changed
        // byte.
        size_t written = buffer.size();
        while (written > 0 && buffer[written - 1] == kMarker)
            --written;
        size_t zero = static_cast<size_t>(capacity);
        if (call.result != length)
            return {CheckLine::kFailed, "PluginInfo",
                    shown + " returned " + std::to_string(call.result) + ", not " + std::to_string(length) +
                        ": return the full length whatever the capacity"};
        // With capacity 5 the plugin may change 6 bytes, five of text and the zero at index 5. One
        // that copies 6 and ends at index 6 gives 7 and fails.
        if (written > zero + 1)
            return {CheckLine::kFailed, "PluginInfo",
                    shown + " wrote " + std::to_string(written) + " bytes, past the " + std::to_string(capacity) +
                        " and the zero it may write: stop after capacity bytes"};
        if (written < zero + 1 || buffer[zero] != 0)
            return {CheckLine::kFailed, "PluginInfo",
                    shown + " did not end the " + std::to_string(capacity) + " bytes with a zero at buffer[" +
                        std::to_string(capacity) + "]: copy capacity bytes, then a zero"};
        std::string bytes(buffer.begin(), buffer.begin() + capacity);
        // The first pass holds the longest text, and the shorter one must be its beginning.
        if (full.empty()) {
            full = bytes;
        } else if (bytes != full.substr(0, bytes.size())) {
            return {CheckLine::kFailed, "PluginInfo", shown + " wrote other bytes than the description's first ones"};
        }
    }
    return {
        CheckLine::kPassed, "PluginInfo",
        "length " + std::to_string(length) + " for a null buffer; at most capacity bytes and a zero: " + Decode(full)};
}

// The number at the end of a record line's arguments: the tag, for both
// vemu_check_tag(tag,0) and vemu_addFunction(name,pattern,cb,tag).
int32_t RecordedTag(const std::string &line, bool last)
{
    // Uses the first opening and the last closing parenthesis, so ones inside a name do no harm.
    size_t open = line.find('('), close = line.rfind(')');
    std::string arguments = line.substr(open + 1, close - open - 1);
    // For (7,0) parsing starts at the front and stops at the comma, giving 7. For vemu_addFunction
    // the tag is read after the last comma, since a name or pattern may hold commas of its own.
    size_t at = last ? arguments.rfind(',') + 1 : 0;
    return static_cast<int32_t>(strtol(arguments.c_str() + at, nullptr, 10));
}

// ImportVemuFunction against the engine's record: a check of the same tag
// before each vemu_addFunction.
CheckLine RegistrationLine(const engine::Plugin &plugin)
{
    // Earlier checks have already called this export, and their entries must not be counted again.
    engine::Reset();
    MeasuredCall call = {Address(plugin.import_functions), {0, 0}, 0, 0, 0};
    std::string failure = Measure(&call);
    if (!failure.empty()) return {CheckLine::kFailed, "registration", "ImportVemuFunction failed: " + failure};
    std::vector<int32_t> checked;
    int added = 0;
    // The record is read in call order, so a tag check that comes after its function does not help
    // it.
    for (const std::string &line : engine::Calls()) {
        if (line.compare(0, 15, "vemu_check_tag(") == 0) {
            checked.push_back(RecordedTag(line, false));
        } else if (line.compare(0, 17, "vemu_addFunction(") == 0) {
            int32_t tag = RecordedTag(line, true);
            auto it = std::find(checked.begin(), checked.end(), tag);
            if (it == checked.end())
                return {CheckLine::kFailed, "registration",
                        "function " + std::to_string(added + 1) + " was added under tag " + std::to_string(tag) +
                            " without vemu_check_tag(" + std::to_string(tag) +
                            ", 0) first: check each tag before adding"};
            // Each check covers one function: two functions under tag 7 need two checks of tag 7.
            checked.erase(it);
            ++added;
        }
    }
    std::string names;
    for (const engine::Registered &f : engine::Functions())
        names += (names.empty() ? "" : ", ") + Decode(f.name);
    return {CheckLine::kPassed, "registration",
            "each tag checked before its function is added: " + std::to_string(added) + " function" +
                (added == 1 ? "" : "s") + (names.empty() ? "" : " (" + names + ")")};
}

// The engine refuses the first tag: ImportVemuFunction must fail with it.
CheckLine RefusalLine(const engine::Plugin &plugin)
{
    engine::Reset();
    // Set after the reset, so that it applies to the first tag check of the call below.
    engine::FailCall("vemu_check_tag", 1, engine::Failure::kRaise);
    MeasuredCall call = {Address(plugin.import_functions), {0, 0}, 0, 0, 0};
    // Calls GuardedInvoke itself rather than Measure, because the outcome's kind and code are
    // needed, not just its text.
    engine::Outcome outcome = GuardedInvoke(RunMeasured, &call);
    bool added = false;
    // The record is searched before the reset that follows.
    for (const std::string &line : engine::Calls())
        added = added || line.compare(0, 17, "vemu_addFunction(") == 0;
    engine::Reset();
    // Also reached by a plugin that does not check a tag at all, since then nothing is refused.
    if (outcome.kind == engine::Outcome::kReturned)
        return {CheckLine::kFailed, "refused tag",
                "ImportVemuFunction returned normally after the engine refused a tag: let the refusal end it with "
                "an error"};
    if (added)
        return {CheckLine::kFailed, "refused tag",
                "a function was added under the refused tag: add none after a refusal"};
    std::string code;
    // Zero means that the outcome carries no code, and the line then ends without one.
    if (outcome.code != 0) {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(outcome.code));
        code = std::string(" (code ") + hex + ")";
    }
    return {CheckLine::kPassed, "refused tag", "ImportVemuFunction fails with " + WhatFailed(outcome) + code};
}

void PrintLine(const CheckLine &line)
{
    // Indexed by CheckLine::Mark, so the order must follow that enum.
    static const char *const kMarks[] = {"\xe2\x9c\x93", "\xe2\x9c\x97", "-"};  // ✓ ✗ -
    printf("%s %s: %s\n", kMarks[line.mark], line.name.c_str(), line.text.c_str());
}

// Collects the lines first and prints them together at the end, in the order in which the checks
// ran.
int Check(const std::string &path)
{
    std::vector<CheckLine> lines;
    bool load = InspectFile(path, &lines);
    engine::Plugin plugin = {};
    std::string error;
    // A file that InspectFile turned down does not reach the loader, so none of its code runs.
    if (!load) {
        lines.push_back({CheckLine::kSkipped, "loads", "not tried"});
    } else if (!engine::LoadPlugin(path, &plugin, &error)) {
        lines.push_back({CheckLine::kFailed, "loads", error});
        load = false;
    } else {
        lines.push_back({CheckLine::kPassed, "loads", "through the stand-in engine"});
    }
    if (load) {
        bool measured = true;
        CheckLine stack = StackLine(plugin, &measured);
        if (measured) lines.push_back(stack);
        lines.push_back(InfoLine(plugin));
        lines.push_back(RegistrationLine(plugin));
        lines.push_back(RefusalLine(plugin));
    } else {
        // These names repeat those of the checks above, so the report keeps its shape when the
        // load fails.
        for (const char *name : {"PluginInfo", "registration", "refused tag"})
            lines.push_back({CheckLine::kSkipped, name, "not checked: the plugin did not load"});
    }
    int status = kOk;
    for (const CheckLine &line : lines) {
        PrintLine(line);
        // A skipped check counts against the plugin as well, so status 0 means that all the lines
        // shown have passed.
        if (line.mark != CheckLine::kPassed) status = kFailed;
    }
    return status;
}

int Run(const std::vector<std::string> &arguments)
{
    if (arguments.empty()) return Fail(kBadInput, "no command line");
    // Looks for help and version before options are parsed, so they work even beside an option
    // that ParseOptions would refuse.
    for (size_t i = 1; i < arguments.size() && arguments[i].compare(0, 1, "-") == 0; ++i) {
        if (arguments[i] == "--help" || arguments[i] == "-h") {
            fputs(kUsage, stdout);
            return kOk;
        }
        if (arguments[i] == "--version") {
            printf("vemu-host %s\n", VEMU_HOST_VERSION);
            return kOk;
        }
    }
    Options options;
    int status = ParseOptions(arguments, &options);
    if (status != kOk) return status;
    const std::vector<std::string> &rest = options.rest;
    if (rest.empty()) {
        fputs(kUsage, stderr);
        return kBadInput;
    }
    const std::string &command = rest[0];
    if (command != "info" && command != "list" && command != "call" && command != "check")
        return Fail(kBadInput, "unknown command '%s' (try --help)", command.c_str());
    // call needs at least itself, a plugin and a name; the others take exactly one plugin. Surplus
    // operands are refused, not ignored.
    if (rest.size() < (command == "call" ? 3u : 2u) || (command != "call" && rest.size() > 2))
        return Fail(kBadInput, "usage: vemu-host %s PLUGIN%s", command.c_str(),
                    command == "call" ? " NAME ARG..." : "");

    if (rest[1].empty()) return Fail(kBadInput, "no plugin: the path is empty");
    // Taken before the load below, because check must inspect the file first and reports a failed
    // load as one of its lines.
    if (command == "check") return Check(rest[1]);
    engine::Plugin plugin;
    std::string error;
    // A plugin that does not load is bad input here, status 2, whereas under check it is a failed
    // check, status 1.
    if (!engine::LoadPlugin(rest[1], &plugin, &error)) return Fail(kBadInput, "%s", error.c_str());
    if (command == "info") return Info(&plugin);
    if (command == "list") return List(&plugin);
    return Call(&plugin, rest[2], std::vector<std::string>(rest.begin() + 3, rest.end()), options.hex);
}

}  // namespace

int main(int argc, char **argv)
{
    // Must come before anything is printed, so that even the first message leaves as unchanged
    // UTF-8.
    PrepareOutput();
    int status = Run(Utf8Arguments(argc, argv));
    // A full disk or a closed pipe must not pass for success.
    if ((fflush(stdout) != 0 || ferror(stdout)) && status != kBadInput)
        status = Fail(kFailed, "cannot write the output: %s", strerror(errno));
    // The plugin stays loaded: its callbacks and registered texts may still
    // be reached by the engine's records until the process ends.
    return status;
}
