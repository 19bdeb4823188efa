// vemu-host check: the table of checks, and the runner that reads the
// file's checks here and has a child process run the rest, one child for
// all of them unless one ends it, with a time limit on each.
#include "check.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "host_output.h"
#include "host_platform.h"

const char kDebugger[] = "run `vemu-host check --in-process` under a debugger to see where";

const ExportName kExports[4] = {
    {"PluginRequire", 0}, {"PluginVersion", 0}, {"PluginInfo", 8}, {"ImportVemuFunction", 0}};

namespace {

enum Platforms { kEverywhere, kPeOnly, kNativeOnly };

struct CheckRow {
    const char *name;
    const char *probes;   // what it looks at
    const char *endings;  // how it can fail
    const char *remedy;   // what usually mends it
    Platforms platforms;
    CheckLine (*probe)(Probe *);  // null: read from the file, in this process
};

// Where plugins are PE files the first four read the file; the rest call
// the plugin, in the child.
const CheckRow kRows[] = {
    {"file", "the file's headers", "no PE headers; another processor's DLL or a program (EXE); headers past the end",
     "build it as a 32-bit x86 DLL", kPeOnly, nullptr},
    {"exports", "the export table: the four exports under their plain names",
     "a name missing; decorated names only (PluginInfo@8) or beside the plain ones; a damaged table",
     "export the plain names (a .def file, or -Wl,--kill-at)", kPeOnly, nullptr},
    {"exports", "the four exports that the system's loader finds", "a name missing; the library does not open",
     "export them with C linkage and default visibility", kNativeOnly, ProbeNativeExports},
    {"imports", "the DLLs it needs: dvemu.dll and Windows' own only", "another DLL needed; a damaged table",
     "link the compiler's runtime statically (-static) or ship the DLLs beside it", kPeOnly, nullptr},
    {"engine functions", "what it imports from dvemu.dll",
     "a name the engine lacks, or one of its functions under the stdcall symbol (vemu_var2int@4); an import by "
     "ordinal",
     "import only the engine's nine vemu_ functions, by their plain names (the kit's libdvemu.a or dvemu.lib)",
     kPeOnly, nullptr},
    {"loads", "loading it through the stand-in engine",
     "the loader's error; a crash, exit or hang in its start-up code",
     "build it for this platform, with every library it needs beside it", kEverywhere, ProbeLoad},
    {"version", "PluginRequire and PluginVersion, their values shown", "a value below 1; a crash, exit or hang",
     "return 1 or more from each: the interface version it needs, and its own", kEverywhere, ProbeVersion},
    {"stack", "the stack and the caller's registers after each export",
     "an export that is cdecl, or takes more than its arguments; a register, flag, x87 or SSE setting or exception "
     "registration left changed",
     "declare the exports __stdcall", kPeOnly, ProbeStack},
    {"PluginInfo",
     "PluginInfo with a null buffer and capacities 0, 1, 38 and 65536, then twice with each capacity from more "
     "than enough to -1 in a guarded buffer",
     "a length that differs; a write through a null buffer, before the buffer or past capacity + 1; no zero; a "
     "description that differs from one call to another; a crash, exit or hang",
     "copy at most capacity bytes and a zero, and return the full length", kEverywhere, ProbeInfo},
    {"registration",
     "ImportVemuFunction against the engine's record; each name and pattern read again after it returned and "
     "after each of the other exports that returned before in this run",
     "an addition without its own vemu_check_tag just before it; a null callback; a null or empty name or "
     "pattern, one that is not CP932 or longer than 255 bytes; a name added twice; a name or pattern that no "
     "longer reads as registered; a crash, exit or hang",
     "check each tag right before adding its function; hand it constant CP932 texts", kEverywhere,
     ProbeRegistration},
    {"refused tag", "ImportVemuFunction with the engine refusing its first tag",
     "a normal return; an addition after the refusal; a crash, exit or hang",
     "let the refusal end ImportVemuFunction with an error", kEverywhere, ProbeRefusal},
    {"unloads", "unloading it through the stand-in engine, after the other checks",
     "a crash, exit or hang in its clean-up code; a thread of its own that runs on once the library is unmapped",
     "let its clean-up code return: no fault, no wait for a thread; end its threads before the unload",
     kEverywhere, ProbeUnload},
};
const int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);

bool OnThisPlatform(const CheckRow &row)
{
    return row.platforms == kEverywhere || (row.platforms == kPeOnly) == kPluginsArePeFiles;
}

int RowNamed(const char *name)
{
    for (int i = 0; i < kRowCount; ++i)
        if (OnThisPlatform(kRows[i]) && std::string(kRows[i].name) == name) return i;
    return -1;
}

std::string Json(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The lines of one run: printed as they come, or as JSON at the end.
struct Report {
    const CheckOptions *options;
    std::vector<bool> selected, reported;
    std::vector<std::pair<int, CheckLine>> lines;
    bool failed = false;
};

void Add(Report *report, int row, const CheckLine &line)
{
    if (report->reported[static_cast<size_t>(row)]) return;
    report->reported[static_cast<size_t>(row)] = true;
    // A check that was not asked for shows only when it failed.
    if (!report->selected[static_cast<size_t>(row)] && line.mark != CheckLine::kFailed) return;
    report->failed = report->failed || line.mark == CheckLine::kFailed;
    if (report->options->json) {
        report->lines.push_back({row, line});
        return;
    }
    if (report->options->only_failed && line.mark != CheckLine::kFailed) return;
    static const char *const kMarks[] = {"\xe2\x9c\x93", "\xe2\x9c\x97", "-"};  // ✓ ✗ -
    printf("%s %s: %s%s%s\n", kMarks[line.mark], kRows[row].name, line.message.c_str(), line.remedy.empty() ? "" : ": ",
           line.remedy.c_str());
    fflush(stdout);
}

void PrintJson(const Report &report)
{
    static const char *const kVerdicts[] = {"passed", "failed", "skipped"};
    printf("[");
    bool first = true;
    for (const auto &entry : report.lines) {
        const CheckLine &line = entry.second;
        if (report.options->only_failed && line.mark != CheckLine::kFailed) continue;
        printf("%s\n  {\"name\": %s, \"verdict\": \"%s\", \"message\": %s, \"remedy\": %s}", first ? "" : ",",
               Json(kRows[entry.first].name).c_str(), kVerdicts[line.mark], Json(line.message).c_str(),
               Json(line.remedy).c_str());
        first = false;
    }
    printf("%s]\n", first ? "" : "\n");
}

void SkipAll(Report *report, const std::vector<int> &rows, const std::string &why)
{
    for (int row : rows)
        Add(report, row, {CheckLine::kSkipped, "not checked: " + why, ""});
}

// The probe child's results, as records on its pipe: "B row" when a check
// begins, "C length" and the bytes of the call it is about to make,
// "L mark length length" and a line's message and remedy, "D" when all are
// done, "R" when a fault may have damaged it and a fresh child must go on,
// "E what code" when it is ending in a way that its status cannot tell
// (report_ending), and on its stderr "E lost 0" when its pipe is gone.
// Each head starts with a stamp that the parent makes for the run: the
// plugin can reach the pipe too, and what it writes there without the
// stamp is passed over, never taken for a record.
std::string record_stamp;

std::string Record(const std::string &head, const std::string &first = std::string(),
                   const std::string &second = std::string())
{
    return record_stamp + head + "\n" + first + second;
}

// Not a secret from a plugin that reads the host's memory; only from one
// that writes into whatever it finds open.
std::string NewRecordStamp()
{
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(std::random_device()()) << 32);
    char stamp[24];
    snprintf(stamp, sizeof stamp, "%016llx ", static_cast<unsigned long long>(seed));
    return stamp;
}

intptr_t results_out = -1;

// A record that does not reach the parent: the plugin closed or replaced
// the pipe. Any status could be the plugin's own, so the child says so on
// its stderr and waits to be ended.
void ToParent(intptr_t out, const std::string &record)
{
    if (WriteToParent(out, record)) return;
    WriteToStderr(Record("E lost 0"));
    AwaitEnd();
}

void ReportEnding(const char *what, uint32_t code)
{
    ToParent(results_out, Record("E " + std::string(what) + " " + std::to_string(code)));
}

// The row that the probe child is running, for a copy's report.
int child_row = -1;

void WriteCalling(const std::string &call, void *context)
{
    ToParent(*static_cast<intptr_t *>(context), Record("C " + std::to_string(call.size()), call));
}

// Runs the checks one after the other; stops after a failed load, and
// after a fault when stop_on_fault. False when it stopped on a fault.
template <typename Begin, typename Line>
bool RunProbes(const std::string &path, const std::vector<int> &rows, Probe *probe, bool stop_on_fault, Begin begin,
               Line line)
{
    probe->path = path;
    for (size_t i = 0; i < rows.size(); ++i) {
        int row = rows[i];
        begin(row);
        probe->faulted = false;
        probe->changed = CheckLine{CheckLine::kPassed, "", ""};
        probe->call.clear();
        probe->grown.clear();
        CheckLine result = HandleMisuse(kRows[row].probe(probe));
        CallEnded(probe);
        if (probe->changed.mark == CheckLine::kFailed) result = probe->changed;
        if (!probe->grown.empty() && result.mark != CheckLine::kFailed)
            result = {CheckLine::kFailed, probe->grown,
                      "free what each call takes before it returns: a 32-bit host has 2 GiB in all"};
        line(row, result);
        if (kRows[row].probe == ProbeLoad && result.mark != CheckLine::kPassed) break;
        if (stop_on_fault && probe->faulted && i + 1 < rows.size()) return false;
    }
    return true;
}

// A call may grow the process by this much: more is a leak that a host
// soon dies of.
const uint64_t kMostGrowth = uint64_t(256) << 20;

}  // namespace

void (*report_ending)(const char *what, uint32_t code) = nullptr;

void ReportCopy(const std::string &call)
{
    ToParent(results_out, Record("B " + std::to_string(child_row)) + Record("C " + std::to_string(call.size()), call) +
                              Record("E forked 0"));
    AwaitEnd();
}

void CallEnded(Probe *probe)
{
    if (probe->call.empty()) return;
    MemoryUse now = MemoryInUse();
    const uint64_t before[] = {probe->memory.address_space, probe->memory.committed};
    const uint64_t after[] = {now.address_space, now.committed};
    static const char *const kWhat[] = {"address space", "committed memory"};
    for (int i = 0; i < 2 && probe->grown.empty(); ++i)
        if (after[i] > before[i] && after[i] - before[i] > kMostGrowth)
            probe->grown = Shown(probe->call) + " grew the process's " + kWhat[i] + " by " +
                           std::to_string((after[i] - before[i]) >> 20) + " MiB";
    probe->call.clear();
}

namespace {

// Takes the complete records from the front of buffer. A plugin that writes
// into the pipe can garble them, but not make them point outside the table.
struct ChildState {
    int current = -1;
    std::string call;
    int calls = 0;  // of the current check, the one in call among them
    bool done = false;
    bool restart = false;
    Evidence evidence;
};

void TakeRecords(std::string *buffer, ChildState *state, Report *report, std::vector<int> *pending)
{
    for (;;) {
        size_t start = buffer->find(record_stamp);
        if (start == std::string::npos) {
            // Whatever the plugin wrote, less what may be the start of a stamp.
            size_t keep = std::min(buffer->size(), record_stamp.size() - 1);
            buffer->erase(0, buffer->size() - keep);
            return;
        }
        buffer->erase(0, start + record_stamp.size());
        size_t end = buffer->find('\n');
        if (end == std::string::npos) {
            buffer->insert(0, record_stamp);
            return;
        }
        std::string head = buffer->substr(0, end);
        size_t need = end + 1;
        if (head[0] == 'C' || head[0] == 'L') {
            char kind;
            int mark = 0;
            size_t a = 0, b = 0;
            if (head[0] == 'C')
                sscanf(head.c_str(), "%c %zu", &kind, &a);
            else
                sscanf(head.c_str(), "%c %d %zu %zu", &kind, &mark, &a, &b);
            if (a > (1u << 20) || b > (1u << 20)) {
                buffer->clear();  // garbled
                return;
            }
            if (buffer->size() < need + a + b) {
                buffer->insert(0, record_stamp);
                return;
            }
            if (head[0] == 'C') {
                state->call = buffer->substr(need, a);
                ++state->calls;
            } else if (state->current >= 0 && mark >= CheckLine::kPassed && mark <= CheckLine::kSkipped) {
                CheckLine line = {static_cast<CheckLine::Mark>(mark), buffer->substr(need, a),
                                  buffer->substr(need + a, b)};
                Add(report, state->current, line);
                pending->erase(std::remove(pending->begin(), pending->end(), state->current), pending->end());
                state->current = -1;
            }
            need += a + b;
        } else if (head[0] == 'B') {
            // The pipe is the plugin's to write into too: only a row of the
            // table counts.
            int row = atoi(head.c_str() + 1);
            state->current = row >= 0 && row < kRowCount && kRows[row].probe != nullptr ? row : -1;
            state->call.clear();
            state->calls = 0;
        } else if (head[0] == 'D') {
            state->done = true;
        } else if (head[0] == 'R') {
            state->restart = true;
        } else if (head[0] == 'E' && state->evidence.what.empty()) {
            char what[16] = "";
            unsigned long code = 0;
            if (sscanf(head.c_str(), "E %15s %lu", what, &code) == 2) state->evidence = {what, uint32_t(code)};
            // How the child ended: nothing after it counts (a forked copy's
            // original may have written on).
            buffer->erase(0, need);
            return;
        }
        buffer->erase(0, need);
    }
}

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Limit(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// The probe rows in children: a fresh one after each that ends otherwise
// than by finishing them all.
void RunIsolated(const CheckOptions &options, const std::string &path, std::vector<int> pending, Report *report)
{
    const int load_row = RowNamed("loads");
    record_stamp = NewRecordStamp();
    while (!pending.empty()) {
        std::vector<std::string> arguments = {record_stamp, path};
        // A fresh child loads the plugin again before the checks that need it.
        if (pending.front() > load_row && report->reported[static_cast<size_t>(load_row)])
            arguments.push_back(std::to_string(load_row));
        for (int row : pending)
            arguments.push_back(std::to_string(row));
        Child child;
        std::string error;
        if (!StartChild(arguments, &child, &error)) {
            Add(report, pending.front(), {CheckLine::kFailed, Escaped(error), "free some processes or memory"});
            pending.erase(pending.begin());
            SkipAll(report, pending, "no child process to run it in");
            return;
        }
        ChildState state;
        std::string buffer;
        bool timed_out = false;
        double deadline = Seconds() + options.timeout;
        for (;;) {
            int before = state.current;
            bool more = ReadChild(&child, std::max(0.0, deadline - Seconds()), &buffer, &timed_out);
            TakeRecords(&buffer, &state, report, &pending);
            if (state.current != before && state.current >= 0) deadline = Seconds() + options.timeout;
            if (!more || state.done || state.restart || !state.evidence.what.empty()) break;
        }
        // A results pipe that closed: the child is ending, or says on its
        // stderr that its pipe is gone, or lives on past the limit.
        bool ended = false;
        if (!timed_out && !state.done && !state.restart && state.evidence.what.empty()) {
            const std::string lost = Record("E lost 0");
            ended = WaitForEnd(&child, options.timeout, lost);
            if (child.captured.find(lost) != std::string::npos) state.evidence = {"lost", 0};
        }
        // A child that has sent all it will is ended at once, not waited for.
        ChildEnd end = EndChild(&child, !ended, options.timeout);
        if (state.restart && !timed_out) continue;
        if (state.done && !timed_out) {
            if (!pending.empty()) SkipAll(report, pending, "the plugin did not load");
            return;
        }
        if (pending.empty()) return;  // every check had its line before the child ended
        int row = state.current >= 0 ? state.current : pending.front();
        bool again = report->reported[static_cast<size_t>(row)];  // the load, in a fresh child
        if (again) row = pending.front();
        std::string call = state.call.empty() ? std::string("the probe") : Shown(state.call);
        bool loading = kRows[row].probe == ProbeLoad || kRows[row].probe == ProbeNativeExports;
        bool unloading = kRows[row].probe == ProbeUnload;
        // The library's own code, which no export runs: where a fault lies.
        std::string code = loading ? std::string("start-up code (") + kStartUpCode + ")"
                                   : std::string("clean-up code (") + kCleanUpCode + ")";
        CheckLine line = {CheckLine::kFailed, "", ""};
        if (timed_out && state.calls > 1) {
            // The check's limit, which its earlier calls took a share of.
            line.message = "its calls took more than " + Limit(options.timeout) + " in all, and " + call +
                           " had not returned";
            line.remedy = "let every export return, and soon: the calls of a check share its time limit (--timeout "
                          "SECONDS sets it)";
        } else if (timed_out) {
            line.message = call + " did not return within " + Limit(options.timeout);
            line.remedy = loading || unloading
                              ? "let its " + code +
                                    " return: no endless loop, no wait for a thread or a lock "
                                    "(--timeout SECONDS sets the limit)"
                              : "let every export return: no endless loop, no wait for input or a lock (--timeout "
                                "SECONDS sets the limit)";
        } else {
            std::string words;
            const std::string &what = state.evidence.what;
            if (what == "forked") {
                words = "the plugin forked the process, and its copy returned as well";
                line.remedy = "a copy that it forks must not return into the host: let the copy exec or _exit";
            } else if (what == "lost") {
                words = "the plugin closed or replaced the host's results pipe";
                line.remedy = std::string("a plugin leaves the host's files alone: ") + kDebugger;
            } else if (what.empty() && end.kind == ChildEnd::kKilled) {
                words = "the results pipe closed while the process lived on,";
                line.remedy = std::string("a plugin leaves the host's files alone: ") + kDebugger;
            } else {
                DescribeEnd(end, state.evidence, child.captured, &words, &line.remedy);
            }
            line.message = words + " in " + call;
            const bool elsewhere = state.evidence.what == "elsewhere";
            std::string cut = loading && !elsewhere ? CutShort(path) : std::string();
            if (elsewhere) {
                line.message = words + ", while the host ran " + call;
            } else if (!cut.empty()) {
                line.remedy = "the file is cut short (" + Escaped(cut) + "): build it again";
            } else if (loading) {
                line.message = words + " in the library's start-up code, while " + call;
                line.remedy = "let its " + code + " return without a fault or an exit: " + kDebugger;
            } else if (unloading) {
                line.remedy = "let its " + code + " return without a fault or an exit: " + kDebugger;
            }
        }
        Add(report, row, line);
        pending.erase(std::remove(pending.begin(), pending.end(), row), pending.end());
        if (row == load_row || again) {
            SkipAll(report, pending, "the plugin did not load");
            return;
        }
    }
}

}  // namespace

int ChildMain(const std::vector<std::string> &arguments, intptr_t out)
{
    if (arguments.size() < 2) return kBadInput;
    PrepareChild();
    record_stamp = arguments[0];
    std::vector<int> rows;
    for (size_t i = 2; i < arguments.size(); ++i) {
        int row = atoi(arguments[i].c_str());
        if (row < 0 || row >= kRowCount || kRows[row].probe == nullptr) return kBadInput;
        rows.push_back(row);
    }
    results_out = out;
    report_ending = ReportEnding;
    Probe probe = Probe();
    probe.calling = WriteCalling;
    probe.context = &out;
    bool finished = RunProbes(
        arguments[1], rows, &probe, true,
        [&](int row) {
            child_row = row;
            ToParent(out, Record("B " + std::to_string(row)));
        },
        [&](int, const CheckLine &line) {
            ToParent(out, Record("L " + std::to_string(line.mark) + " " + std::to_string(line.message.size()) + " " +
                                     std::to_string(line.remedy.size()),
                                 line.message, line.remedy));
        });
    ToParent(out, Record(finished ? "D" : "R"));
    return kOk;
}

int ListChecks(const CheckOptions &options)
{
    bool first = true;
    if (options.json) printf("[");
    for (const CheckRow &row : kRows) {
        if (!OnThisPlatform(row)) continue;
        if (options.json)
            printf("%s\n  {\"name\": %s, \"probes\": %s, \"fails on\": %s, \"remedy\": %s}", first ? "" : ",",
                   Json(row.name).c_str(), Json(row.probes).c_str(), Json(row.endings).c_str(),
                   Json(row.remedy).c_str());
        else
            printf("%s\n  probes: %s\n  fails on: %s\n  remedy: %s\n", row.name, row.probes, row.endings, row.remedy);
        first = false;
    }
    if (options.json) printf("\n]\n");
    return kOk;
}

int Check(const CheckOptions &options, const std::string &path, const std::vector<std::string> &names)
{
    Report report;
    report.options = &options;
    report.selected.assign(kRowCount, names.empty());
    report.reported.assign(kRowCount, false);
    for (const std::string &name : names) {
        int row = RowNamed(name.c_str());
        if (row < 0) return Fail(kBadInput, "unknown check '%s' (vemu-host check --list names them)", name.c_str());
        report.selected[static_cast<size_t>(row)] = true;
    }
    std::string not_a_file = NotARegularFile(path);
    if (!not_a_file.empty()) return Fail(kBadInput, "cannot check %s: %s", path.c_str(), not_a_file.c_str());

    std::string why_not;  // empty while the file may be loaded
    std::vector<int> probes;
    int file_row = 0;
    std::vector<CheckLine> file_lines;
    if (kPluginsArePeFiles) ReadFileChecks(path, &file_lines, &why_not);
    bool needs_plugin = false;
    for (int row = 0; row < kRowCount; ++row) {
        if (!OnThisPlatform(kRows[row])) continue;
        if (kRows[row].probe == nullptr) {
            Add(&report, row, file_lines[static_cast<size_t>(file_row++)]);
            continue;
        }
        bool wanted = report.selected[static_cast<size_t>(row)];
        // Every check after loads needs it, asked for or not.
        if (kRows[row].probe == ProbeLoad) {
            bool later = false;
            for (int next = row + 1; next < kRowCount; ++next)
                later = later || (OnThisPlatform(kRows[next]) && report.selected[static_cast<size_t>(next)]);
            wanted = wanted || later;
        }
        if (wanted) probes.push_back(row);
        needs_plugin = needs_plugin || wanted;
    }
    if (!why_not.empty()) {
        SkipAll(&report, probes, why_not);
    } else if (options.in_process) {
        Probe probe = Probe();
        RunProbes(
            path, probes, &probe, false, [](int) {}, [&](int row, const CheckLine &line) { Add(&report, row, line); });
        std::vector<int> left;
        for (int row : probes)
            if (!report.reported[static_cast<size_t>(row)]) left.push_back(row);
        SkipAll(&report, left, "the plugin did not load");
    } else if (needs_plugin) {
        RunIsolated(options, path, probes, &report);
    }
    if (options.json) PrintJson(report);
    return report.failed ? kFailed : kOk;
}
