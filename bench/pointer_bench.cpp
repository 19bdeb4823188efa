// The plugin's cost per call beside the least that each call must cost: a
// hand-written baseline that makes the same engine calls, with the same
// inputs, against the same engine, and does nothing else.
//
//   pointer_bench [Google Benchmark flags]   times both and prints the ratios
//   pointer_bench --callgrind                lists the cases, their call counts
//                                            and their targets
//   pointer_bench --callgrind CASE SIDE N    N calls of one side, for
//                                            bench/callgrind.sh
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

#include "baseline.h"
#include "cases.h"
#include "dvemu_control.hpp"
#include "dvemu_import.h"

namespace {

void PluginToText(HostValue value)
{
    Text text;
    ValueToText(value, &text);
    benchmark::DoNotOptimize(text.bytes);
    TextRelease(&text);
}

HostValue VEMU_CALL Empty(HostArgs)
{
    return nullptr;
}

void VEMU_CALL EmptyImport() {}

void EmptyToText(HostValue) {}

// The engine keeps every value made, so the runs below start again every
// batch.
size_t BatchSize(const BenchCase &c)
{
    if (c.kind == kRegister) return 1;            // each from an empty registry, as a host does it
    if (c.kind == kValueToText) return SIZE_MAX;  // makes no values
    size_t kept = c.kind == kBinary || (c.mode == kModeText) ? c.payload : 4;
    size_t batch = (size_t{64} << 20) / (kept + 64);
    return batch < 1024 ? batch : 1024;
}

// What one side of a case calls: a script function, or else a text reader.
struct Subject {
    HostFunction callback;
    void(VEMU_CALL *import)();
    void (*to_text)(HostValue);
};

HostFunction plugin_data;
HostFunction plugin_binary;
void(VEMU_CALL *plugin_import)();

Subject SubjectOf(const BenchCase &c, bool plugin)
{
    switch (c.kind) {
        case kData:
            return {plugin ? plugin_data : BaselineData, nullptr, nullptr};
        case kBinary:
            return {plugin ? plugin_binary : BaselineBinary, nullptr, nullptr};
        case kRegister:
            return {nullptr, plugin ? plugin_import : BaselineImport, nullptr};
        case kValueToText:
            break;
    }
    return {nullptr, nullptr, plugin ? PluginToText : BaselineToText};
}

void LoadThePlugin()
{
    static dvemu::Plugin plugin;
    std::string error;
    if (!dvemu::LoadPlugin(VEMUPOINTER_PATH, &plugin, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    dvemu::Reset();
    plugin.import_functions();
    plugin_data = dvemu::CallbackOf(kDataName);
    plugin_binary = dvemu::CallbackOf(kBinaryName);
    plugin_import = plugin.import_functions;
}

}  // namespace

// The one frame that bench/callgrind.sh counts (--toggle-collect): the call
// and everything below it, the engine included.
extern "C" __attribute__((noinline)) void MeasuredCall(const Subject *subject, const Inputs *inputs)
{
    if (subject->callback != nullptr)
        benchmark::DoNotOptimize(subject->callback(inputs->args));
    else if (subject->import != nullptr)
        subject->import();
    else
        subject->to_text(inputs->value);
}

namespace {

void Run(benchmark::State &state, const BenchCase *c, bool plugin)
{
    const Subject subject = SubjectOf(*c, plugin);
    const size_t batch = BatchSize(*c);
    Inputs inputs = Prepare(*c);
    size_t made = 0;
    for (auto _ : state) {
        MeasuredCall(&subject, &inputs);
        if (++made == batch) {
            state.PauseTiming();
            inputs = Prepare(*c);
            made = 0;
            state.ResumeTiming();
        }
    }
    dvemu::Reset();
}

// Prints Google Benchmark's own lines, then plugin / baseline per case.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            double &slot = cpu_ns_[run.run_name.function_name];
            if (median || slot == 0) slot = run.GetAdjustedCPUTime();  // in ns: see Unit below
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream &out = GetOutputStream();
        char line[160];
        snprintf(line, sizeof line, "\n%-22s %14s %14s %8s\n", "case", "plugin ns", "baseline ns", "ratio");
        out << line;
        for (int i = 0; i < kCaseCount; ++i) {
            const BenchCase &c = kCases[i];
            double plugin = cpu_ns_[std::string(c.name) + "/plugin"];
            double baseline = cpu_ns_[std::string(c.name) + "/baseline"];
            if (plugin == 0 || baseline == 0) continue;
            snprintf(line, sizeof line, "%-22s %14.1f %14.1f %8.3f\n", c.name, plugin, baseline, plugin / baseline);
            out << line;
        }
    }

private:
    std::map<std::string, double> cpu_ns_;
};

void CallDirectly(const Subject &subject, const Inputs &inputs)
{
    if (subject.callback != nullptr)
        subject.callback(inputs.args);
    else if (subject.import != nullptr)
        subject.import();
    else
        subject.to_text(inputs.value);
}

// Under callgrind: one side of one case (plugin, baseline, or empty: a
// callback of the same shape that does nothing, the measuring frame's own
// cost), the given number of times. As many uncounted calls go first: they
// bind every symbol, touch every page and grow the engine's tables and the
// heap to the size that the counted calls need. One side per process, so
// that both sides meet the same heap.
int RunForCallgrind(const char *name, const char *side, int calls)
{
    const BenchCase *c = nullptr;
    for (int i = 0; i < kCaseCount; ++i)
        if (strcmp(kCases[i].name, name) == 0) c = &kCases[i];
    if (c == nullptr || calls <= 0) return 2;
    Subject subject;
    if (strcmp(side, "empty") == 0)
        subject = c->kind == kValueToText ? Subject{nullptr, nullptr, EmptyToText}
                  : c->kind == kRegister  ? Subject{nullptr, EmptyImport, nullptr}
                                          : Subject{Empty, nullptr, nullptr};
    else if (strcmp(side, "plugin") == 0 || strcmp(side, "baseline") == 0)
        subject = SubjectOf(*c, strcmp(side, "plugin") == 0);
    else
        return 2;
    const size_t batch = BatchSize(*c);
    for (bool counted : {false, true}) {
        Inputs inputs = Prepare(*c);
        size_t made = 0;
        for (int i = 0; i < calls; ++i) {
            if (counted)
                MeasuredCall(&subject, &inputs);
            else
                CallDirectly(subject, inputs);
            if (++made == batch) inputs = Prepare(*c), made = 0;
        }
    }
    CALLGRIND_DUMP_STATS_AT("counted");
    dvemu::Reset();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    LoadThePlugin();
    if (argc >= 2 && strcmp(argv[1], "--callgrind") == 0) {
        if (argc == 5) return RunForCallgrind(argv[2], argv[3], atoi(argv[4]));
        // A case per line: its name, the calls to count, and its targets.
        for (int i = 0; i < kCaseCount; ++i)
            printf("%s %d %d %s\n", kCases[i].name, kCases[i].payload >= (64 << 10) ? 100 : 1000,
                   kCases[i].native_allowance, kCases[i].at_most_as ? kCases[i].at_most_as : "-");
        return argc == 2 ? 0 : 2;
    }
    for (int i = 0; i < kCaseCount; ++i)
        for (bool plugin : {true, false})
            benchmark::RegisterBenchmark((std::string(kCases[i].name) + (plugin ? "/plugin" : "/baseline")).c_str(),
                                         Run, &kCases[i], plugin)
                ->Unit(benchmark::kNanosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
