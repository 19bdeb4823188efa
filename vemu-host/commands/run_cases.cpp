/*
 * Runs the cases of one or more files against a plugin and prints a line for each. TestCommand
 * reads the files, selects cases and numbers them: an item is a place in that selection, and a
 * negative item stands for the setup. RunTestItems makes the calls, from arguments that name files
 * and case indices, and JudgedLine sets each outcome against what the case expects. In-process its
 * lines are kept and then passed to take; otherwise RunItems is given take for lines and the ended
 * handler for items that ended without one. Both ways lead to the same totals and JUnit suites.
 */
#include "run_cases.h"

#include <stdio.h>
#include <stdlib.h>

#include "case_file.h"
#include "endings.h"
#include "files.h"
#include "host_output.h"
#include "junit.h"
#include "script_call.h"

namespace {

const char kPassedMark[] = "\xe2\x9c\x93", kFailedMark[] = "\xe2\x9c\x97";  // ✓ ✗

struct CaseFile {
    std::string path;
    std::vector<TestCase> cases;
};

// A case as the runner knows it: its file and its place there.
struct Selected {
    // Both count from 0: file in TestCommand's list of files, index among that file's cases.
    size_t file, index;
};

// Reads and parses a file; false after printing why (exit status 2).
bool ReadCases(const std::string &path, CaseFile *file)
{
    file->path = path;
    // An empty problem means none so far, so the bytes are read only when the path passed the
    // first test.
    std::string problem = FileProblemWords(WhyNotARegularFile(path));
    std::string bytes;
    if (problem.empty() && !ReadPluginBytes(path, &bytes)) problem = "it does not read";
    if (!problem.empty()) {
        Fail(kBadInput, "cannot read %s: %s", path.c_str(), problem.c_str());
        return false;
    }
    int line = 0;
    std::string error;
    if (!ParseCaseFile(bytes, &file->cases, &line, &error)) {
        Fail(kBadInput, "%s:%d: %s", path.c_str(), line, error.c_str());
        return false;
    }
    // ParseFailRule does not look at the function's name, so an unknown one is caught here, before
    // any call, and reported with the line of its fail line.
    for (const TestCase &c : file->cases)
        for (const FailRule &rule : c.failures)
            if (!dvemu::EngineFunction(rule.function)) {
                Fail(kBadInput, "%s:%d: fail: unknown engine function '%s'", path.c_str(), rule.line,
                     rule.function.c_str());
                return false;
            }
    return true;
}

// The words of what came, on one line of a few hundred bytes at most.
std::string OnOneLine(const std::string &words)
{
    const size_t kMostBytes = 600;
    std::string line = words;
    for (char &c : line)
        if (c == '\n') c = ' ';
    if (line.size() <= kMostBytes) return line;
    size_t cut = kMostBytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. When the first byte cut off is one,
    // the cut moves back to the character's start: a three-byte character at 599 to 601 is dropped
    // whole and 599 bytes stay.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80)
        --cut;
    return line.substr(0, cut) + "\xe2\x80\xa6";
}

// got is used only for a failed case; a passed line holds just the mark and the name.
CheckLine CaseLine(const TestCase &c, bool passed, const std::string &got)
{
    const std::string name = Escaped(c.name);
    if (passed) return {CheckLine::kPassed, std::string(kPassedMark) + " " + name, ""};
    return {
        CheckLine::kFailed,
        std::string(kFailedMark) + " " + name + ": expected " + Escaped(c.expect.written) + ", got " + OnOneLine(got),
        ""};
}

// The expected text's CP932 bytes; false when a part has no CP932 form.
bool ExpectedBytes(const std::vector<TextPiece> &pieces, std::string *bytes)
{
    // Only the UTF-8 pieces are converted; raw ones go in as they are. A written あ gives 82 a0,
    // and so does \x82\xa0.
    for (const TextPiece &piece : pieces) {
        std::string cp932;
        if (piece.raw) {
            cp932 = piece.bytes;
        } else if (!dvemu::Utf8ToCp932(piece.bytes, &cp932)) {
            return false;
        }
        *bytes += cp932;
    }
    return true;
}

// The case's line for what its call came to, in the child or in-process.
CheckLine JudgedLine(const TestCase &c, const ScriptCall &call)
{
    // A call that was never made fails the case, even one that expects a fault.
    if (!call.made) return CaseLine(c, false, call.error);
    const Expectation &e = c.expect;
    std::string expected;
    // Converted only for the kinds that compare a text. One that cannot be written in CP932 could
    // never match, so the case fails with that reason.
    if ((e.kind == Expectation::kText || (e.kind == Expectation::kPluginError && !e.any_message)) &&
        !ExpectedBytes(e.text, &expected))
        return CaseLine(c, false, "an expected text that has no CP932 form");
    const Ending::Kind kind = call.ending.kind;
    const bool returned = kind == Ending::kReturned;
    const bool text = returned && dvemu::TypeOf(call.value) == DVEMU_TEXT;
    bool matched = false;
    switch (e.kind) {
        case Expectation::kInteger:
            matched =
                returned && dvemu::TypeOf(call.value) == DVEMU_INTEGER && dvemu::IntegerOf(call.value) == e.integer;
            break;
        case Expectation::kText:
            matched = text && dvemu::BytesOf(call.value) == expected;
            break;
        case Expectation::kBytes:
            matched = text && dvemu::BytesOf(call.value) == e.bytes;
            break;
        case Expectation::kNoValue:
            // A return without a value is a null one, which differs from an empty text.
            matched = returned && call.value == nullptr;
            break;
        case Expectation::kPluginError:
            // The message is compared byte for byte in CP932, unless the case gave none.
            matched = kind == Ending::kPluginError && (e.any_message || call.ending.text == expected);
            break;
        case Expectation::kEngineError:
            matched = kind == Ending::kEngineError &&
                      (e.engine_function.empty() || e.engine_function == call.failed_function);
            break;
        case Expectation::kFault:
            // Every ending other than a return, a plugin error or an engine error counts as a
            // fault.
            matched = !returned && kind != Ending::kPluginError && kind != Ending::kEngineError;
            break;
    }
    if (!matched) return CaseLine(c, false, returned ? ResultWords(call.value, false) : CallFailureWords(call));
    // What the checks found fails a case whose result is right.
    if (call.checks.mark == CheckLine::kFailed)
        return CaseLine(c, false, call.checks.message + ": " + call.checks.remedy);
    // Only a failed mark from the checks turns a right result into a failure; any other mark
    // leaves the case passed.
    return CaseLine(c, true, "");
}

std::string Stem(const std::string &path)
{
    const std::string name = FileName(path);
    size_t dot = name.rfind('.');
    // Cuts at the last dot, so a.b.txt gives a.b. A name that starts with its only dot stays
    // whole, as it would otherwise come out empty.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// Takes pairs of a file and its case indices, such as "a.txt" "0,2", and reads the files again
// instead of being handed the parsed cases. All cases are gathered before the first call. False
// means that it stopped after a fault with cases still to run; true covers a setup that failed as
// well.
bool RunTestItems(Run *run, ItemSink *sink, const std::vector<std::string> &arguments, bool stop_on_fault)
{
    std::vector<TestCase> cases;
    for (size_t i = 0; i + 1 < arguments.size(); i += 2) {
        std::string bytes;
        std::vector<TestCase> all;
        int line = 0;
        std::string error;
        if (!ReadPluginBytes(arguments[i], &bytes) || !ParseCaseFile(bytes, &all, &line, &error)) {
            // Given before any Begin, so the line belongs to no case.
            sink->Line({CheckLine::kNotChecked, "", "cannot read " + arguments[i]});
            return true;
        }
        for (const std::string &index : CommaSeparated(arguments[i + 1])) {
            if (index.empty()) continue;
            const size_t at = static_cast<size_t>(atoi(index.c_str()));
            // An index past the end is skipped, not read out of bounds.
            if (at < all.size()) cases.push_back(all[at]);
        }
    }
    if (!PrepareCalls(run, sink)) return true;
    for (size_t k = 0; k < cases.size(); ++k) {
        // k is the place among the cases gathered here. In-process that equals TestCommand's item,
        // since all selected cases are passed in order.
        sink->Begin(static_cast<int>(k));
        // Where the pattern does not say, the case's call gives the count.
        const ScriptCall call = CallScriptFunction(run, cases[k].function, cases[k].arguments, cases[k].failures,
                                                   static_cast<int>(cases[k].arguments.size()));
        sink->Line(JudgedLine(cases[k], call));
        // The last case needs no stop, as nothing would be left to run after it.
        if (stop_on_fault && run->faulted && k + 1 < cases.size()) return false;
    }
    return true;
}

int TestCommand(const TestOptions &options, const std::vector<std::string> &operands)
{
    // Listing needs no plugin, so a single operand is then a case file. With two or more the first
    // is still taken as the plugin and skipped.
    const bool lone_file = options.list && operands.size() == 1;
    if (operands.size() < 2 && !lone_file) return Fail(kBadInput, "usage: vemu-host test PLUGIN FILE...");
    std::vector<CaseFile> files;
    for (size_t i = lone_file ? 0 : 1; i < operands.size(); ++i) {
        files.emplace_back();
        // ReadCases has already printed the reason.
        if (!ReadCases(operands[i], &files.back())) return kBadInput;
    }
    std::vector<Selected> selected;
    for (size_t f = 0; f < files.size(); ++f)
        for (size_t i = 0; i < files[f].cases.size(); ++i) {
            // Without names every case is wanted. A name that occurs in several files selects the
            // case in each of them.
            bool wanted = options.cases.empty();
            for (const std::string &name : options.cases)
                wanted = wanted || name == files[f].cases[i].name;
            if (wanted) selected.push_back({f, i});
        }
    // A name that selected nothing is an error, so a misspelt one cannot pass as a run with fewer
    // cases.
    for (const std::string &name : options.cases) {
        bool known = false;
        for (const Selected &s : selected)
            known = known || files[s.file].cases[s.index].name == name;
        if (!known) return Fail(kBadInput, "unknown case '%s' (vemu-host test --list names them)", name.c_str());
    }
    // Comes before the plugin is looked at, so cases can be listed without a loadable one.
    if (options.list) {
        for (const Selected &s : selected)
            printf("%s\n", Escaped(files[s.file].cases[s.index].name).c_str());
        return kOk;
    }
    const std::string &path = operands[0];
    if (path.empty()) return Fail(kBadInput, "no plugin: the path is empty");
    const std::string problem = WhyNotLoadable(path);
    if (!problem.empty()) return Fail(kBadInput, "cannot load %s: %s", path.c_str(), problem.c_str());

    auto case_of = [&](int item) -> const TestCase & {
        const Selected &s = selected[static_cast<size_t>(item)];
        return files[s.file].cases[s.index];
    };
    // One suite for each file in the same order, so that Selected::file indexes both.
    std::vector<JunitSuite> suites(files.size());
    for (size_t f = 0; f < files.size(); ++f)
        suites[f].name = files[f].path;
    size_t passed = 0, failed = 0;
    int stopped = kOk;  // the status of a setup that ended the run
    double last = Seconds();
    // Takes every line of the run. For a negative item it only sets the exit status, from the
    // remedy's words: bad input when nothing could be checked, failed otherwise.
    auto take = [&](int item, const CheckLine &line) {
        if (item < 0) {
            stopped = Fail(line.mark == CheckLine::kNotChecked ? kBadInput : kFailed, "%s", line.remedy.c_str());
            return;
        }
        const Selected &s = selected[static_cast<size_t>(item)];
        printf("%s\n", line.message.c_str());
        // Output to a pipe or file is buffered in blocks; the flush shows each case as soon as it
        // is judged.
        fflush(stdout);
        const bool ok = line.mark == CheckLine::kPassed;
        ++(ok ? passed : failed);
        const double now = Seconds();
        JunitCase junit;
        junit.name = case_of(item).name;
        junit.classname = Stem(files[s.file].path);
        junit.failed = !ok;
        junit.failure = ok ? std::string() : line.message;
        // The time since the line before, or since the start for the first one, so it includes
        // what went on between the calls.
        junit.seconds = now - last;
        last = now;
        suites[s.file].cases.push_back(junit);
    };
    auto limit = [&](int item) {
        const TestCase &c = case_of(item);
        // ParseSeconds refuses 0, so 0 can only mean that the case has no timeout line.
        return c.timeout > 0 ? c.timeout : options.timeout;
    };
    // Builds what RunTestItems reads, after the command's name. Cases 0 and 2 of a.txt and 1 of
    // b.txt become: test, a.txt, "0,2", b.txt, "1".
    auto arguments = [&](const std::vector<int> &items) {
        std::vector<std::string> child = {"test"};
        // No file has this number, so the first item always opens a pair.
        size_t file = files.size();
        for (int item : items) {
            const Selected &s = selected[static_cast<size_t>(item)];
            if (s.file != file) {
                child.push_back(files[s.file].path);
                child.push_back(std::string());
                file = s.file;
            } else {
                // Joins only neighbours of the same file; items that came back to an earlier file
                // would open a second pair for it.
                child.back() += ",";
            }
            child.back() += std::to_string(s.index);
        }
        return child;
    };
    if (options.in_process) {
        Run run;
        PrepareInProcess(&run, path, options.timeout);
        KeptLines kept;
        std::vector<int> all;
        for (size_t i = 0; i < selected.size(); ++i)
            all.push_back(static_cast<int>(i));
        std::vector<std::string> work = arguments(all);
        // Drops the leading "test", which RunTestItems does not expect. With stop_on_fault false
        // the cases after a fault still run.
        RunTestItems(&run, &kept, std::vector<std::string>(work.begin() + 1, work.end()), false);
        for (const auto &entry : kept.lines)
            take(entry.first, entry.second);
    } else {
        ItemRun run;
        run.path = path;
        run.setup_limit = options.timeout;
        run.arguments = arguments;
        run.limit = limit;
        run.line = take;
        // For an item that ended without a line of its own, by its ending or by the time limit.
        run.ended = [&](int item, const ItemEnded &ended) {
            if (item < 0) {
                const CheckLine line = ended.timed_out ? TimeLimitLine(ended.call, ended.limit) : CheckLine();
                // The words go into the remedy because that is the part take prints for a negative
                // item.
                take(-1,
                     {CheckLine::kFailed, "", ended.timed_out ? line.message + ": " + line.remedy : ended.ending.line});
                return;
            }
            const TestCase &c = case_of(item);
            const std::string got =
                ended.timed_out ? TimeLimitLine(ended.call, ended.limit).message : ended.ending.line;
            // A case that expects a fault passes here, and reaching the time limit counts as one.
            // Any other expectation fails with the ending's words.
            take(item, CaseLine(c, c.expect.kind == Expectation::kFault, got));
        };
        RunItems(run, static_cast<int>(selected.size()));
    }
    // After a failed setup neither totals nor a JUnit file are written.
    if (stopped != kOk) return stopped;
    printf("%s passed, %s failed\n", std::to_string(passed).c_str(), std::to_string(failed).c_str());
    fflush(stdout);
    std::string error;
    // A report that cannot be written fails the command even when every case passed.
    if (!options.junit.empty() && !WriteJunit(options.junit, suites, &error))
        return Fail(kFailed, "cannot write %s: %s", options.junit.c_str(), error.c_str());
    return failed > 0 ? kFailed : kOk;
}
