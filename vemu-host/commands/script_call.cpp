#include "script_call.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "calls.h"
#include "endings.h"
#include "engine_calls.h"
#include "fault_place.h"
#include "files.h"
#include "host_output.h"

namespace {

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

bool ParseHex(const std::string &argument, const std::string &digits, std::string *bytes, std::string *error)
{
    if (digits.size() % 2 != 0) {
        *error = "'" + argument + "' has an odd number of hex digits";
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int byte = HexByte(digits[i], digits[i + 1]);
        if (byte < 0) {
            *error = "'" + argument + "' is not hex";
            return false;
        }
        bytes->push_back(static_cast<char>(byte));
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

// The last engine call that a fail rule made fail, as the engine's record
// of this call has it.
std::string FailedEngineFunction()
{
    std::string name;
    for (const dvemu::Call &call : dvemu::Calls())
        if (call.failure >= 0) name = call.name;
    return name;
}

// Rules as the child's argument: FUNCTION:N,... or - for none.
std::string JoinRules(const std::vector<FailRule> &rules)
{
    std::string joined;
    for (const FailRule &rule : rules)
        joined += (joined.empty() ? "" : ",") + rule.function + ":" + std::to_string(rule.nth);
    return joined.empty() ? "-" : joined;
}

std::vector<FailRule> SplitRules(const std::string &joined)
{
    std::vector<FailRule> rules;
    if (joined == "-") return rules;
    for (const std::string &rule : CommaSeparated(joined)) {
        FailRule parsed;
        parsed.function = rule.substr(0, rule.find(':'));
        parsed.nth = atoi(rule.substr(parsed.function.size() + 1).c_str());
        rules.push_back(parsed);
    }
    return rules;
}

// call's line for the item, in the fields of a check's line: mark kPassed
// (exit 0, a warning in remedy), kFailed (1) or kNotChecked (2); message
// what goes to stdout, remedy the error line for stderr.
CheckLine CallLine(const ScriptCall &call, const std::string &name, bool hex)
{
    if (!call.made) return {CheckLine::kNotChecked, "", call.error};
    // A broken contract's line names the call itself.
    if (!BrokenContractLine(call.shown, call.ending).empty()) return {CheckLine::kFailed, "", CallFailureWords(call)};
    if (call.ending.kind != Ending::kReturned)
        return {CheckLine::kFailed, "", name + " failed: " + CallFailureWords(call)};
    const std::string result = ResultWords(call.value, hex);
    // The result stands, and the change follows it: a host that went on
    // after such a return would not. A change that a sound plugin may
    // mean is a warning only.
    if (call.checks.mark == CheckLine::kFailed || call.checks.mark == CheckLine::kWarning)
        return {call.checks.mark == CheckLine::kFailed ? CheckLine::kFailed : CheckLine::kPassed, result,
                call.checks.message + ": " + call.checks.remedy};
    return {CheckLine::kPassed, result, ""};
}

// The lines that call prints for its item's line: the status.
int PrintCallLine(const CheckLine &line)
{
    if (line.mark == CheckLine::kNotChecked) return Fail(kBadInput, "%s", line.remedy.c_str());
    if (!line.message.empty()) printf("%s\n", line.message.c_str());
    fflush(stdout);
    if (line.mark == CheckLine::kFailed) return Fail(kFailed, "%s", line.remedy.c_str());
    if (!line.remedy.empty()) fprintf(stderr, "vemu-host: warning: %s\n", line.remedy.c_str());
    return kOk;
}

}  // namespace

std::vector<std::string> CommaSeparated(const std::string &joined)
{
    std::vector<std::string> parts;
    for (size_t at = 0; at <= joined.size();) {
        size_t end = joined.find(',', at);
        if (end == std::string::npos) end = joined.size();
        parts.push_back(joined.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

bool MakeValue(const std::string &argument, dvemu_value *value, std::string *error)
{
    std::string rest, bytes, prefix;
    const std::string if_text = " (write text:" + argument + " if a text was meant)";
    if (!argument.empty() && argument[0] == '@' && !StartsWith(argument, "@hex:", &rest) &&
        !StartsWith(argument, "@text:", &rest)) {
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

std::string ResultWords(dvemu_value value, bool hex)
{
    std::string utf8;
    switch (dvemu::TypeOf(value)) {
        case DVEMU_INTEGER:
            return "integer " + std::to_string(dvemu::IntegerOf(value));
        case DVEMU_TEXT: {
            // A long result by its start, as every text of a plugin's.
            std::string bytes = dvemu::BytesOf(value);
            const std::string length = "(" + std::to_string(bytes.size()) + " bytes)";
            bool cut = false;
            if (!hex && Printable(bytes, &utf8)) {
                const std::string start = ShownStart(bytes, &cut);
                return "text \"" + start + (cut ? "\xe2\x80\xa6" : "") + "\" " + length;
            }
            // Every byte, those past a line's 256 on lines of their own.
            const size_t kBytesALine = 256;
            std::string words = "bytes ";
            for (size_t at = 0; at < bytes.size(); at += kBytesALine)
                words += (at == 0 ? "" : "\n") + Hex(bytes.substr(at, kBytesALine));
            return words + (bytes.empty() ? "" : " ") + length;
        }
        default:
            break;
    }
    return value == nullptr ? "no value" : "an empty value";
}

bool PrepareCalls(Run *run, ItemSink *sink)
{
    NoteThreadsBefore(run);
    Calling(run, "loading the plugin");
    std::string failure;
    if (!dvemu::LoadPlugin(run->path, &run->plugin, &failure)) {
        sink->Line({CheckLine::kNotChecked, "", failure});
        return false;
    }
    NotePlugin(run->plugin);
    MeasuredCall import = {Address(run->plugin.import_functions), {0, 0}, 0};
    const Ending ended = Measure(run, "ImportVemuFunction()", &import);
    CallEnded(run);
    if (ended.kind == Ending::kReturned) return true;
    sink->Line({CheckLine::kFailed, "", "registration failed: " + FailureWords(ended)});
    return false;
}

ScriptCall CallScriptFunction(Run *run, const std::string &name, const std::vector<std::string> &arguments,
                              const std::vector<FailRule> &failures, int given)
{
    ScriptCall out;
    run->faulted = false;
    run->state_line = run->growth_line = run->handle_line = run->engine_line = run->world_line = run->memory_line =
        CheckLine{CheckLine::kPassed, "", ""};
    std::string name_cp932;
    if (!ToCp932(name, &name_cp932, &out.error)) return out;
    const int index = dvemu::FindFunction(name_cp932);
    if (index < 0) {
        out.error = "unknown function '" + name + "'";
        return out;
    }
    const dvemu::Registered function = dvemu::Functions()[static_cast<size_t>(index)];
    // The pattern's count, or the one given where it does not say.
    const int counted = dvemu::PatternArguments(function.pattern);
    const int expected = counted >= 0 ? counted : given;
    if (expected < 0) {
        out.error =
            name + " (" + ShownShort(function.pattern) + ") does not say how many arguments it takes: give --args N";
        return out;
    }
    if (static_cast<int>(arguments.size()) != expected) {
        out.error = name + " (" + ShownShort(function.pattern) + ") takes " + std::to_string(expected) + " argument" +
                    (expected == 1 ? "" : "s") + ", got " + std::to_string(arguments.size());
        return out;
    }
    std::vector<dvemu_value> values;
    for (const std::string &argument : arguments) {
        dvemu_value value = nullptr;
        if (!MakeValue(argument, &value, &out.error)) return out;
        values.push_back(value);
    }
    const dvemu_args args = dvemu::MakeArgs(values);
    // The record of this call alone: its handles, and what a rule made fail.
    dvemu::ClearCalls();
    for (const FailRule &rule : failures)
        dvemu::FailCall(rule.function, rule.nth, dvemu::Failure::kRaise);
    MeasuredCall call = {reinterpret_cast<const void *>(function.callback), {reinterpret_cast<uintptr_t>(args), 0}, 1};
    out.made = true;
    out.shown = Escaped(name);
    out.ending = Measure(run, Escaped(name), &call);
    // Its arguments are the ended call's: the engine refuses them from now.
    dvemu::EndCall(args);
    // The growth's line names the call by its CP932 name, as check's do.
    run->call = name_cp932;
    CallEnded(run);
    NoteForeignEngineCalls(run);
    out.failed_function = FailedEngineFunction();
    // A contract that the plugin broke names its engine function too.
    const char *broken = dvemu_engine_function(out.ending.broken_function);
    if (out.ending.kind == Ending::kEngineError && out.ending.broken_rule != 0 && broken != nullptr)
        out.failed_function = broken;
    // A rule of no reachable count: the next call starts without it.
    for (const FailRule &rule : failures)
        dvemu::FailCall(rule.function, INT32_MAX, dvemu::Failure::kRaise);
    if (out.ending.kind == Ending::kReturned) out.value = reinterpret_cast<dvemu_value>(call.value);
    out.checks = Overruled(*run, {CheckLine::kPassed, "", ""});
    return out;
}

std::string CallFailureWords(const ScriptCall &call)
{
    const std::string broken = BrokenContractLine(call.shown, call.ending);
    if (!broken.empty()) return broken;
    if (call.ending.kind == Ending::kEngineError && !call.failed_function.empty() && call.ending.broken_rule == 0)
        return "engine error in " + call.failed_function + " (--fail)";
    return FailureWords(call.ending);
}

bool RunCallItem(Run *run, ItemSink *sink, const std::vector<std::string> &arguments, bool stop_on_fault)
{
    // hex|text, the rules, --args or -1, the function, its arguments.
    if (arguments.size() < 4) return true;
    const bool hex = arguments[0] == "hex";
    // As --fail does: from the load on, the registration's calls too.
    for (const FailRule &rule : SplitRules(arguments[1]))
        dvemu::FailCall(rule.function, rule.nth, dvemu::Failure::kRaise);
    if (!PrepareCalls(run, sink)) return true;
    sink->Begin(0);
    const ScriptCall call =
        CallScriptFunction(run, arguments[3], std::vector<std::string>(arguments.begin() + 4, arguments.end()), {},
                           atoi(arguments[2].c_str()));
    sink->Line(CallLine(call, arguments[3], hex));
    return !(stop_on_fault && run->faulted);
}

void PrepareInProcess(Run *run, const std::string &path, double limit)
{
    run->path = path;
    run->opened = dvemu::LibraryPath(path);
    run->limit = limit;
}

int CallCommand(const CallOptions &options, const std::string &path, const std::string &name,
                const std::vector<std::string> &arguments)
{
    std::vector<std::string> items = {options.hex ? "hex" : "text", JoinRules(options.failures),
                                      std::to_string(options.arguments), name};
    items.insert(items.end(), arguments.begin(), arguments.end());
    if (options.in_process) {
        Run run;
        PrepareInProcess(&run, path, options.timeout);
        KeptLines kept;
        RunCallItem(&run, &kept, items, false);
        if (kept.lines.empty()) return kFailed;
        return PrintCallLine(kept.lines.front().second);
    }
    // Shown after what the function printed, as it would come in vemu-host itself.
    CheckLine shown = {CheckLine::kFailed, "", ""};
    bool lined = false;
    std::string output;
    ItemRun run;
    run.path = path;
    run.output = &output;
    run.setup_limit = options.timeout;
    run.arguments = [&](const std::vector<int> &) {
        std::vector<std::string> child = {"call"};
        child.insert(child.end(), items.begin(), items.end());
        return child;
    };
    run.limit = [&](int) { return options.timeout; };
    run.line = [&](int, const CheckLine &line) {
        shown = line;
        lined = true;
    };
    std::string error;
    run.ended = [&](int item, const ItemEnded &ended) {
        if (ended.timed_out) {
            const CheckLine line = TimeLimitLine(item < 0 ? ended.call : name, ended.limit);
            error = line.message + ": " + line.remedy;
        } else if (item < 0) {
            error = ended.ending.line;
        } else {
            error = name + " failed: " + ended.ending.words;
        }
    };
    RunItems(run, 1);
    fwrite(output.data(), 1, output.size(), stderr);
    if (lined) return PrintCallLine(shown);
    return Fail(kFailed, "%s", error.c_str());
}

std::string WhyNotLoadable(const std::string &path)
{
    const std::string opened = dvemu::LibraryPath(path);
    std::string error = FileProblemWords(WhyNotARegularFile(opened));
    // Such a file is never handed to the loader: a damaged table can make it
    // crash or hang, and a segment past the end faults natively (SIGBUS).
    if (error.empty() && kPluginsArePeFiles) error = TableDamage(opened);
    if (error.empty() && !kPluginsArePeFiles) {
        FileCut cut = WhereCutShort(opened);
        if (cut.kind != FileCut::kWhole) error = "the file is cut short (" + WhereCut(cut) + ")";
    }
    return error;
}
