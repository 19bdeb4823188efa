// check's runner: reads the file's checks here and has a child process
// run the rest, one child for all of them unless one ends it, with a time
// limit on each; prints the lines as they come, or as JSON at the end.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "after_unload.h"
#include "calls.h"
#include "catalog.h"
#include "child.h"
#include "child_items.h"
#include "endings.h"
#include "engine_calls.h"
#include "families.h"
#include "files.h"
#include "host_output.h"
#include "junit.h"
#include "load_lines.h"
#include "records.h"
#include "rows.h"

namespace {

const char kShareTheLimit[] =
    "let every export return, and soon: the calls of a check share its time limit (--timeout SECONDS sets it)";
const Message kTimeLimit = {kAnyCheck, "‹CALL› did not return within ‹S› s",
                            "let every export and script function return: no endless loop, no wait for input or a "
                            "lock (--timeout SECONDS sets the limit)",
                            kBothPlatforms};
const Message kSharedLimit = {kAnyCheck, "its calls took more than ‹S› s in all, and ‹CALL› had not returned",
                              kShareTheLimit, kBothPlatforms};
const Message *const kLimits[] = {&kTimeLimit, &kSharedLimit};

const char kFreeProcesses[] = "free some processes or memory";
const Message kNoPipe = {kAnyCheck, "cannot make a pipe: ‹REASON›", kFreeProcesses, kBothPlatforms};
const Message kNoProcess = {kAnyCheck, "cannot start a child process: ‹REASON›", kFreeProcesses, kBothPlatforms};
const Message *const kChildEntries[] = {&kNoPipe, &kNoProcess};

const char kDidNotLoad[] = "the plugin did not load";

// Either stands between folders on Windows; a check's name has neither.
const char kPathSeparators[] = "/\\";

// The lines of one run: printed as they come, or as JSON at the end; kept,
// with the time each took since the line before, for JSON and JUnit.
struct Report {
    const CheckOptions *options;
    std::vector<bool> selected, reported;
    std::vector<std::pair<int, CheckLine>> lines;
    std::vector<double> seconds;
    double last = Seconds();
    bool failed = false;
    size_t warnings = 0;
    // Rows of the other platform that were named, in the table's order:
    // each shown as not checked where its place in the table comes.
    std::vector<int> elsewhere;
};

// A ✗, or a warning under --strict.
bool Fails(const CheckOptions &options, const CheckLine &line)
{
    return line.mark == CheckLine::kFailed || (line.mark == CheckLine::kWarning && options.strict);
}

void Add(Report *report, int row, const CheckLine &line);

// The named rows of the other platform before that row (all for -1).
void AddElsewhere(Report *report, int before)
{
    while (!report->elsewhere.empty() && (before < 0 || report->elsewhere.front() < before)) {
        const int row = report->elsewhere.front();
        report->elsewhere.erase(report->elsewhere.begin());
        Add(report, row, NotChecked(WhyNotHere(kRows[row])));
    }
}

void Add(Report *report, int row, const CheckLine &line)
{
    if (report->reported[static_cast<size_t>(row)]) return;
    AddElsewhere(report, row);
    report->reported[static_cast<size_t>(row)] = true;
    const bool fails = Fails(*report->options, line);
    // A check that was not asked for shows only when it failed.
    if (!report->selected[static_cast<size_t>(row)] && !fails) return;
    report->failed = report->failed || fails;
    report->warnings += line.mark == CheckLine::kWarning;
    const double now = Seconds();
    report->lines.push_back({row, line});
    report->seconds.push_back(now - report->last);
    report->last = now;
    if (report->options->json) return;
    if (report->options->only_failed && line.mark != CheckLine::kFailed && line.mark != CheckLine::kWarning) return;
    static const char *const kMarks[] = {"\xe2\x9c\x93", "\xe2\x9c\x97", "-", "!"};  // ✓ ✗ - !
    printf("%s %s: %s%s%s\n", kMarks[line.mark], kRows[row].name, line.message.c_str(), line.remedy.empty() ? "" : ": ",
           line.remedy.c_str());
    fflush(stdout);
}

// The last line of a run with warnings: how many, and what --strict does.
void PrintWarnings(const Report &report)
{
    if (report.warnings == 0 || report.options->json) return;
    printf("%s: %s\n", Plural(report.warnings, "warning").c_str(), "--strict makes a warning fail");
}

// The array of the checks' objects, each on a line of its own after
// indent; the closing bracket after the last one's line, indented by close.
void PrintJson(const Report &report, const char *indent, const char *close)
{
    static const char *const kVerdicts[] = {"passed", "failed", "skipped", "warning"};
    printf("[");
    bool first = true;
    for (const auto &entry : report.lines) {
        const CheckLine &line = entry.second;
        // Only the passed checks are left out: one not made says why.
        if (report.options->only_failed && line.mark == CheckLine::kPassed) continue;
        printf("%s\n%s{\"name\": %s, \"verdict\": \"%s\", \"message\": %s, \"remedy\": %s}", first ? "" : ",", indent,
               Json(kRows[entry.first].name).c_str(), kVerdicts[line.mark], Json(line.message).c_str(),
               Json(line.remedy).c_str());
        first = false;
    }
    printf("%s%s]", first ? "" : "\n", first ? "" : close);
}

// The plugin's suite: a case per line, a ✗ (or under --strict a !) failed
// with its line and remedy, a check not made skipped with why, and a
// warning's line as what the case printed.
JunitSuite Suite(const Report &report, const std::string &path)
{
    JunitSuite suite;
    suite.name = Escaped(path);
    std::string stem = FileName(path);
    stem = Escaped(stem.substr(0, stem.rfind('.')));
    for (size_t i = 0; i < report.lines.size(); ++i) {
        const CheckLine &line = report.lines[i].second;
        JunitCase one;
        one.name = kRows[report.lines[i].first].name;
        one.classname = stem;
        one.seconds = report.seconds[i];
        one.failed = Fails(*report.options, line);
        if (one.failed) one.failure = line.message + (line.remedy.empty() ? "" : "\n" + line.remedy);
        if (line.mark == CheckLine::kNotChecked) one.skipped = line.reason.empty() ? line.message : line.reason;
        if (line.mark == CheckLine::kWarning)
            one.output = "! " + one.name + ": " + line.message + (line.remedy.empty() ? "" : ": " + line.remedy);
        suite.cases.push_back(one);
    }
    return suite;
}

void SkipAll(Report *report, const std::vector<int> &rows, const std::string &why)
{
    for (int row : rows)
        Add(report, row, NotChecked(why));
}

// Runs the child's checks one after the other, in run; stops after a
// failed load, and after a fault when stop_on_fault. False when it
// stopped on a fault.
template <typename Line>
bool RunChecks(Run *run, const std::vector<int> &rows, bool stop_on_fault, Line line)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        int row = rows[i];
        run->row = row;
        if (run->records != nullptr) run->records->Begin(row);
        run->faulted = false;
        run->state_line = run->growth_line = run->handle_line = run->engine_line = run->world_line = run->memory_line =
            CheckLine{CheckLine::kPassed, "", ""};
        run->call.clear();
        CheckLine own = kRows[row].check(run);
        CallEnded(run);
        NoteForeignEngineCalls(run);
        CheckLine result = Overruled(*run, own);
        line(row, result);
        // A load that failed ends the run; one that an overruling line failed
        // (its start-up code called the engine) loaded the plugin all the same.
        if (LoadsPlugin(kRows[row]) && own.mark != CheckLine::kPassed) break;
        if (stop_on_fault && run->faulted && i + 1 < rows.size()) return false;
    }
    return true;
}

// The child's writer, for the platform's hooks: they run in a signal
// handler or an exception filter, which no argument reaches.
RecordWriter *ending_records = nullptr;

void TellParent(const Ending &ending)
{
    if (ending_records != nullptr) ending_records->End(ending);
}

// What the parent learned of a child that ran its checks.
struct ChildRun {
    int current = -1;  // the row that began last, until its line came
    std::string call;  // the call it made last
    int calls = 0;     // of the current check, the one in call among them
    bool done = false;
    bool processes_left = true;  // as the child said when done
    // A line that counts once the child has exited well, for the row
    // held_row (-1: none).
    int held_row = -1;
    CheckLine held = {CheckLine::kPassed, "", ""};
    bool restart = false;
    bool begun = false;  // an item began
    bool ended = false;  // an ending record came
    Ending ending;
};

// Takes a record that only tells the parent of the child, as checks and
// items alike take it; false when the record is the caller's to take.
bool TakeChildState(const Record &record, ChildRun *state)
{
    switch (record.type) {
        case Record::kCalling:
            state->call = record.call;
            ++state->calls;
            return true;
        case Record::kDone:
            state->done = true;
            state->processes_left = record.processes_left;
            return true;
        case Record::kRestart:
            state->restart = true;
            return true;
        case Record::kEnding:
            state->ended = true;
            state->ending = record.ending;
            return true;
        default:
            return false;
    }
}

// A results pipe that closed: the child is ending, or says on its stderr
// that its pipe is gone (then its ending is that), or lives on past the
// limit. True when it ended within the limit.
bool WaitForLostPipe(Child *child, ChildRun *state, const std::string &stamp, double limit)
{
    const std::string lost = LostPipeRecord(stamp);
    const bool ended = WaitForEnd(child, limit, lost);
    if (child->captured.find(lost) != std::string::npos) {
        state->ended = true;
        state->ending.kind = Ending::kPipeLost;
    }
    return ended;
}

// Takes the records that the reader has whole. A plugin that writes into
// the pipe can garble them, but not make them point outside the table.
void TakeRecords(RecordReader *reader, ChildRun *state, Report *report, std::vector<int> *pending)
{
    Record record;
    while (reader->Next(&record)) {
        if (TakeChildState(record, state)) {
            if (state->ended) return;
            continue;
        }
        switch (record.type) {
            case Record::kBegin: {
                const int row = record.row;
                state->current = row >= 0 && row < kRowCount && InChild(kRows[row]) ? row : -1;
                state->call.clear();
                state->calls = 0;
                break;
            }
            case Record::kLine:
                if (state->current < 0) break;
                Add(report, state->current, record.line);
                pending->erase(std::remove(pending->begin(), pending->end(), state->current), pending->end());
                state->current = -1;
                break;
            case Record::kHeldLine:
                if (state->current < 0) break;
                state->held_row = state->current;
                state->held = record.line;
                break;
            default:
                break;
        }
    }
}

// How the child ended, typed: what it said of its end, else what its
// status and its captured output tell.
Ending ChildEnding(const ChildRun &state, const ChildEnd &end, const std::string &captured, const std::string &path)
{
    Ending ending = state.ending;
    // The C++ runtime's last words before its abort.
    const bool terminated = captured.find("terminate called") != std::string::npos;
    if (state.ended) {
        if (ending.kind == Ending::kAbort && terminated) ending.kind = Ending::kCppException;
        if (ending.kind != Ending::kThreadEnded && ending.kind != Ending::kFaultElsewhere &&
            ending.kind != Ending::kForkedCopy && ending.kind != Ending::kPipeLost &&
            ending.kind != Ending::kHeapDamaged) {
            std::string report = SanitizerReport(captured, path);
            if (!report.empty()) ending = Ending{Ending::kSanitizer, 0, 0, 0, 0, report};
        }
        return ending;
    }
    if (end.kind == ChildEnd::kKilled) {
        ending.kind = Ending::kPipeClosedLivedOn;
        return ending;
    }
    std::string report = SanitizerReport(captured, path);
    if (!report.empty()) return Ending{Ending::kSanitizer, 0, 0, 0, 0, report};
    if (end.kind == ChildEnd::kExited) {
        ending.kind = Ending::kExited;
        ending.status = end.code;
        return ending;
    }
    ending.signal = static_cast<int>(end.code);
    ending.kind = KindOfSignal(ending.signal);
    if (ending.kind == Ending::kAbort && terminated) ending.kind = Ending::kCppException;
    return ending;
}

// An abort that glibc's malloc made, as it names the damage it found.
Ending HeapEnding(const ChildRun &state, const ChildEnd &end, const std::string &captured, const std::string &path)
{
    Ending ending = ChildEnding(state, end, captured, path);
    if (ending.kind != Ending::kAbort) return ending;
    const std::string report = MallocReport(captured);
    if (!report.empty()) ending = Ending{Ending::kMallocReport, 0, 0, 0, 0, report};
    return ending;
}

// The line of a check whose child ended, or ran past its limit, before
// its line came.
CheckLine EndedLine(const CheckOptions &options, const CheckRow &row, const ChildRun &state, bool timed_out,
                    const ChildEnd &end, const Child &child, const std::string &path)
{
    // A child that ended before it named a call: "the probe", as the
    // lines have always said.
    const std::string call = state.call.empty() ? std::string("the probe") : ShownShort(state.call);
    const bool loading = row.role == Role::kLoads || row.role == Role::kOpensLibrary;
    const bool unloading = row.role == Role::kUnloads;
    // The loads check's second call starts a thread: its code is the thread-attach code.
    const char *start_up = loading && state.calls > 1 ? kThreadAttachCode : kStartUpCode;
    const std::initializer_list<Placeholder> codes = {{"START-UP CODE", start_up}, {"CLEAN-UP CODE", kCleanUpCode}};
    const std::string limit = Limit(options.timeout);
    // The loads check's calls are the loader's, whose own limit its line names.
    if (timed_out && state.calls > 1 && !loading)
        // The check's limit, which its earlier calls took a share of.
        return {CheckLine::kFailed, Fill(kSharedLimit.line, {{"S", limit}, {"CALL", call}}), kSharedLimit.remedy};
    if (timed_out) {
        const Message &entry = loading ? kStartUpTimeLimit : unloading ? kCleanUpTimeLimit : kTimeLimit;
        return {CheckLine::kFailed, Fill(entry.line, {{"CALL", call}, {"S", limit}}), Fill(entry.remedy, codes)};
    }
    const Ending ending = HeapEnding(state, end, child.captured, path);
    const EndingWords words = DescribeEnding(ending, call);
    const std::initializer_list<Placeholder> values = {{"ENDING", words.words}, {"CALL", call}};
    if (words.elsewhere) return {CheckLine::kFailed, words.line, words.remedy};
    const FileCut cut = loading ? WhereCutShort(dvemu::LibraryPath(path)) : FileCut();
    if (cut.kind != FileCut::kWhole)
        return {CheckLine::kFailed, Fill(kCutShort.line, values),
                Fill(kCutShort.remedy, {{"WHERE", Escaped(WhereCut(cut))}})};
    if (loading) return {CheckLine::kFailed, Fill(kStartUpEnding.line, values), Fill(kStartUpEnding.remedy, codes)};
    if (unloading) return {CheckLine::kFailed, Fill(kCleanUpEnding.line, values), Fill(kCleanUpEnding.remedy, codes)};
    return {CheckLine::kFailed, words.line, words.remedy};
}

// The child's rows in children: a fresh one after each that ends
// otherwise than by finishing them all.
void RunIsolated(const CheckOptions &options, const std::string &path, std::vector<int> pending, Report *report)
{
    const int load_row = RowNamed("loads");
    const std::string stamp = NewRecordStamp();
    while (!pending.empty()) {
        std::vector<std::string> arguments = {stamp, path, Limit(options.timeout)};
        // A fresh child loads the plugin again before the checks that need it.
        if (pending.front() > load_row && report->reported[static_cast<size_t>(load_row)])
            arguments.push_back(std::to_string(load_row));
        for (int row : pending)
            arguments.push_back(std::to_string(row));
        Child child;
        StartFailure failure;
        if (!StartChild(arguments, &child, &failure)) {
            const Message &entry = failure.step == StartFailure::kPipe ? kNoPipe : kNoProcess;
            Add(report, pending.front(),
                {CheckLine::kFailed, Escaped(Fill(entry.line, {{"REASON", SystemErrorWords(failure.code)}})),
                 entry.remedy});
            pending.erase(pending.begin());
            SkipAll(report, pending, "no child process to run it in");
            return;
        }
        ChildRun state;
        RecordReader reader(stamp);
        std::string bytes;
        bool timed_out = false;
        double deadline = Seconds() + options.timeout;
        for (;;) {
            int before = state.current;
            bytes.clear();
            bool more = ReadChild(&child, std::max(0.0, deadline - Seconds()), &bytes, &timed_out);
            reader.Add(bytes);
            TakeRecords(&reader, &state, report, &pending);
            if (state.current != before && state.current >= 0) deadline = Seconds() + options.timeout;
            // A held line waits for the child's exit: read on until it ends.
            if (!more || (state.done && state.held_row < 0) || state.restart || state.ended) break;
        }
        bool ended = false;
        if (!timed_out && !state.done && !state.restart && !state.ended)
            ended = WaitForLostPipe(&child, &state, stamp, options.timeout);
        // A child that has sent all it will is ended at once, not waited for;
        // one that has started nothing still running is not even waited for
        // to be gone.
        if (state.done && !timed_out && !state.processes_left && LeaveChild(&child)) {
            if (!pending.empty()) SkipAll(report, pending, kDidNotLoad);
            return;
        }
        const bool held = state.held_row >= 0 && !report->reported[static_cast<size_t>(state.held_row)];
        ChildEnd end = EndChild(&child, !ended && !(held && state.done && !timed_out), options.timeout);
        if (state.restart && !timed_out) continue;
        if (held && state.done && !timed_out) {
            const int row = state.held_row;
            const bool well = end.kind == ChildEnd::kExited && end.code == 0;
            Add(report, row, well ? state.held : EndedLine(options, kRows[row], state, false, end, child, path));
            pending.erase(std::remove(pending.begin(), pending.end(), row), pending.end());
        }
        if (state.done && !timed_out) {
            if (!pending.empty()) SkipAll(report, pending, kDidNotLoad);
            return;
        }
        if (pending.empty()) return;  // every check had its line before the child ended
        int row = state.current >= 0 ? state.current : pending.front();
        bool again = report->reported[static_cast<size_t>(row)];  // the load, in a fresh child
        if (again) row = pending.front();
        Add(report, row, EndedLine(options, kRows[row], state, timed_out, end, child, path));
        pending.erase(std::remove(pending.begin(), pending.end(), row), pending.end());
        if (row == load_row || again) {
            SkipAll(report, pending, kDidNotLoad);
            return;
        }
    }
}

// The child's items' lines, as records.
class RecordSink : public ItemSink {
public:
    explicit RecordSink(RecordWriter *records) : records_(records) {}
    void Begin(int item) override { records_->Begin(item); }
    void Line(const CheckLine &line) override { records_->Line(line); }

private:
    RecordWriter *records_;
};

// What the parent learned of a child that runs items: state.current is
// the index among the child's items.
void TakeItemRecords(RecordReader *reader, ChildRun *state, const std::vector<int> &items, const ItemRun &run,
                     std::vector<int> *pending, bool *setup_ended, double *deadline)
{
    Record record;
    while (reader->Next(&record)) {
        if (TakeChildState(record, state)) {
            if (state->ended) return;
            continue;
        }
        switch (record.type) {
            case Record::kBegin:
                state->current = record.row >= 0 && static_cast<size_t>(record.row) < items.size()
                                     ? items[static_cast<size_t>(record.row)]
                                     : -1;
                state->call.clear();
                state->calls = 0;
                state->begun = true;
                if (state->current >= 0) *deadline = Seconds() + run.limit(state->current);
                break;
            case Record::kHeldLine:  // no item holds its line: taken as it came
            case Record::kLine:
                if (state->current < 0 && state->begun) break;
                run.line(state->current, record.line);
                if (state->current < 0) *setup_ended = true;
                pending->erase(std::remove(pending->begin(), pending->end(), state->current), pending->end());
                state->current = -1;
                break;
            default:
                break;
        }
    }
}

}  // namespace

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char kItemsOption[] = "--items";

std::string Limit(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%g", seconds);
    return text;
}

CheckLine TimeLimitLine(const std::string &call, double seconds)
{
    return Failed(kTimeLimit, {{"CALL", call}, {"S", Limit(seconds)}});
}

void RunItems(const ItemRun &run, int count)
{
    std::vector<int> pending;
    for (int i = 0; i < count; ++i)
        pending.push_back(i);
    const std::string stamp = NewRecordStamp();
    while (!pending.empty()) {
        const std::vector<int> items = pending;
        std::vector<std::string> arguments = {stamp, run.path, Limit(run.setup_limit), kItemsOption};
        for (const std::string &argument : run.arguments(items))
            arguments.push_back(argument);
        Child child;
        StartFailure failure;
        if (!StartChild(arguments, &child, &failure)) {
            const Message &entry = failure.step == StartFailure::kPipe ? kNoPipe : kNoProcess;
            // As the setup's lines are: the words in the remedy's place.
            run.line(-1,
                     {CheckLine::kFailed, "",
                      Escaped(Fill(entry.line, {{"REASON", SystemErrorWords(failure.code)}})) + ": " + entry.remedy});
            return;
        }
        ChildRun state;
        RecordReader reader(stamp);
        std::string bytes;
        bool timed_out = false, setup_ended = false;
        double deadline = Seconds() + run.setup_limit;
        for (;;) {
            bytes.clear();
            bool more = ReadChild(&child, std::max(0.0, deadline - Seconds()), &bytes, &timed_out);
            reader.Add(bytes);
            TakeItemRecords(&reader, &state, items, run, &pending, &setup_ended, &deadline);
            if (!more || state.done || state.restart || state.ended || setup_ended) break;
        }
        bool ended = false;
        if (!timed_out && !state.done && !state.restart && !state.ended && !setup_ended)
            ended = WaitForLostPipe(&child, &state, stamp, run.setup_limit);
        ChildEnd end = EndChild(&child, !ended, run.setup_limit);
        if (run.output != nullptr) *run.output += child.captured;
        if (setup_ended || pending.empty()) return;
        if (state.restart && !timed_out) continue;
        // A child that ran all it was given: an item it skipped has no line.
        if (state.done && !timed_out) return;
        // Ended between two items: the next one's, as check does with its rows.
        const int item = state.current >= 0 ? state.current : state.begun ? pending.front() : -1;
        ItemEnded what;
        what.timed_out = timed_out;
        what.limit = item >= 0 ? run.limit(item) : run.setup_limit;
        what.call = state.call.empty() ? std::string("loading the plugin") : Escaped(state.call);
        if (!timed_out) what.ending = DescribeEnding(HeapEnding(state, end, child.captured, run.path), what.call);
        run.ended(item, what);
        if (item < 0) return;
        pending.erase(std::remove(pending.begin(), pending.end(), item), pending.end());
    }
}

const MessageGroup kLimitMessages = Group(kLimits);
const MessageGroup kChildMessages = Group(kChildEntries);

CheckLine NotChecked(const std::string &why)
{
    return {CheckLine::kNotChecked, "not checked: " + why, "", why};
}

CheckLine NotTried(const std::string &why)
{
    return {CheckLine::kNotChecked, "not tried: " + why, "", why};
}

int RunChild(const std::vector<std::string> &arguments, intptr_t results, ItemWork work)
{
    if (arguments.size() < 3 || results < 0) return kBadInput;
    std::vector<int> rows;
    size_t items = arguments.size();
    for (size_t i = 3; i < arguments.size(); ++i) {
        if (arguments[i] == kItemsOption) {
            items = i + 1;
            break;
        }
        int row = atoi(arguments[i].c_str());
        if (row < 0 || row >= kRowCount || !InChild(kRows[row])) return kBadInput;
        rows.push_back(row);
    }
    // Static and never destroyed: the platform's hooks may write through it
    // until the process ends, after this returns, and on Windows past the C
    // runtime's exit handlers, which destroy statics.
    alignas(RecordWriter) static unsigned char storage[sizeof(RecordWriter)];
    RecordWriter &records = *new (storage) RecordWriter(arguments[0], results);
    ending_records = &records;
    PrepareChild(TellParent);
    Run run;
    run.path = arguments[1];
    run.limit = atof(arguments[2].c_str());
    run.opened = dvemu::LibraryPath(run.path);
    run.records = &records;
    PrepareExitWatch();
    bool finished = RunChecks(&run, rows, true, [&](int, const CheckLine &line) {
        // A failed line is final: what the exit path finds adds nothing.
        if (run.line_held && line.mark != CheckLine::kFailed)
            records.HeldLine(line);
        else
            records.Line(line);
    });
    if (finished && items < arguments.size()) {
        if (work == nullptr) return kBadInput;
        RecordSink sink(&records);
        finished = work(&run, &sink, std::vector<std::string>(arguments.begin() + items, arguments.end()), true);
    }
    if (finished)
        records.Done(ProcessesLeft());
    else
        records.Restart();
    return kOk;
}

int ListChecks(const CheckOptions &options)
{
    bool first = true;
    if (options.json) printf("[");
    for (int i = 0; i < kRowCount; ++i) {
        const CheckRow &row = kRows[i];
        if (!OnThisPlatform(row)) continue;
        if (options.json)
            printf("%s\n  {\"name\": %s, \"probes\": %s, \"fails on\": %s, \"remedy\": %s}", first ? "" : ",",
                   Json(row.name).c_str(), Json(row.looks_at).c_str(), Json(row.fails_on).c_str(),
                   Json(row.remedy).c_str());
        else
            printf("%s\n  probes: %s\n  fails on: %s\n  remedy: %s\n", row.name, row.looks_at, row.fails_on,
                   row.remedy);
        first = false;
    }
    if (options.json)
        printf("\n]\n");
    else
        printf("Every line that a check can print, and its remedy: vemu-host check --messages\n");
    return kOk;
}

namespace {

// Checks the plugin at path, the checks that selected chooses; elsewhere
// are the named rows of the other platform, in the table's order.
Report CheckPlugin(const CheckOptions &options, const std::string &path, const std::vector<bool> &selected,
                   const std::vector<int> &elsewhere)
{
    Report report;
    report.options = &options;
    report.selected = selected;
    report.reported.assign(kRowCount, false);
    report.elsewhere = elsewhere;
    Run run;
    run.path = path;
    run.limit = options.timeout;
    run.opened = dvemu::LibraryPath(path);

    std::vector<int> child_rows;
    for (int row = 0; row < kRowCount; ++row) {
        if (!OnThisPlatform(kRows[row])) continue;
        if (!InChild(kRows[row])) {
            Add(&report, row, kRows[row].check(&run));
            continue;
        }
        bool wanted = report.selected[static_cast<size_t>(row)];
        // Every check after the load needs it, asked for or not.
        if (LoadsPlugin(kRows[row])) {
            bool later = false;
            for (int next = row + 1; next < kRowCount; ++next)
                later = later || (OnThisPlatform(kRows[next]) && report.selected[static_cast<size_t>(next)]);
            wanted = wanted || later;
        }
        if (wanted) child_rows.push_back(row);
    }
    if (!run.not_loadable.empty()) {
        SkipAll(&report, child_rows, run.not_loadable);
    } else if (options.in_process) {
        RunChecks(&run, child_rows, false, [&](int row, const CheckLine &line) { Add(&report, row, line); });
        std::vector<int> left;
        for (int row : child_rows)
            if (!report.reported[static_cast<size_t>(row)]) left.push_back(row);
        SkipAll(&report, left, kDidNotLoad);
    } else if (!child_rows.empty()) {
        RunIsolated(options, path, child_rows, &report);
    }
    AddElsewhere(&report, -1);
    return report;
}

// True when the operand reads as a plugin's path: it has a folder or a
// library's suffix, or names something that is there. Check names have
// neither.
bool ReadsAsPlugin(const std::string &operand)
{
    if (operand.find_first_of(kPathSeparators) != std::string::npos) return true;
    std::string suffix = operand.substr(std::min(operand.size(), operand.rfind('.')));
    for (char &c : suffix)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (suffix == ".dll" || suffix == ".so") return true;
    return WhyNotARegularFile(dvemu::LibraryPath(operand)).kind != FileProblem::kNoSuchFile;
}

}  // namespace

int Check(const CheckOptions &options, const std::vector<std::string> &operands)
{
    // The first operand is a plugin; after it, a check's name is a check,
    // and the plugins stand before the checks.
    std::vector<std::string> paths(operands.begin(), operands.begin() + 1), names;
    for (size_t i = 1; i < operands.size(); ++i) {
        const std::string &operand = operands[i];
        const bool check = RowNamed(operand) >= 0 || RowElsewhere(operand) >= 0;
        if (check && ReadsAsPlugin(operand))
            return Fail(kBadInput, "'%s' is both a check and a file: write ./%s for the plugin", operand.c_str(),
                        operand.c_str());
        if (check) {
            names.push_back(operand);
        } else if (!ReadsAsPlugin(operand)) {
            return Fail(kBadInput, "unknown check '%s' (vemu-host check --list names them)", operand.c_str());
        } else if (!names.empty()) {
            return Fail(kBadInput, "plugin '%s' after the check '%s': put the plugins before the checks",
                        operand.c_str(), names.back().c_str());
        } else {
            paths.push_back(operand);
        }
    }
    std::vector<bool> selected(kRowCount, names.empty());
    std::vector<int> elsewhere;
    for (const std::string &name : names) {
        const int row = RowNamed(name);
        if (row < 0) elsewhere.push_back(RowElsewhere(name));
        selected[static_cast<size_t>(row >= 0 ? row : elsewhere.back())] = true;
    }
    std::sort(elsewhere.begin(), elsewhere.end());
    elsewhere.erase(std::unique(elsewhere.begin(), elsewhere.end()), elsewhere.end());
    for (const std::string &path : paths) {
        std::string problem = FileProblemWords(WhyNotARegularFile(dvemu::LibraryPath(path)));
        if (!problem.empty()) return Fail(kBadInput, "cannot check %s: %s", path.c_str(), problem.c_str());
    }

    // One plugin prints its lines alone; several, a block each under a
    // heading, then how many passed.
    const bool several = paths.size() > 1;
    std::vector<JunitSuite> suites;
    size_t failed = 0;
    if (several && options.json) printf("[");
    for (size_t i = 0; i < paths.size(); ++i) {
        if (several && !options.json) printf("%s== %s\n", i == 0 ? "" : "\n", Escaped(paths[i]).c_str());
        fflush(stdout);
        Report report = CheckPlugin(options, paths[i], selected, elsewhere);
        failed += report.failed;
        if (several && options.json) {
            printf("%s\n  {\"plugin\": %s, \"verdict\": \"%s\", \"checks\": ", i == 0 ? "" : ",",
                   Json(Escaped(paths[i])).c_str(), report.failed ? "failed" : "passed");
            PrintJson(report, "    ", "  ");
            printf("}");
        } else if (options.json) {
            PrintJson(report, "  ", "");
            printf("\n");
        }
        PrintWarnings(report);
        if (!options.junit.empty()) suites.push_back(Suite(report, paths[i]));
    }
    if (several && options.json) printf("\n]\n");
    if (several && !options.json)
        printf("\n%zu plugins: %zu passed, %zu failed\n", paths.size(), paths.size() - failed, failed);
    int status = failed > 0 ? kFailed : kOk;
    std::string error;
    if (!options.junit.empty() && !WriteJunit(options.junit, suites, &error)) {
        fflush(stdout);
        status = Fail(kFailed, "%s", error.c_str());
    }
    return status;
}
