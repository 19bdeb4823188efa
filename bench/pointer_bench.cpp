// The plugin's cost per call beside the least that each call must cost: a
// hand-written baseline that makes the same engine calls, with the same
// inputs, against the same engine, and does nothing else.
//
//   pointer_bench [Google Benchmark flags]   times both and prints the ratios
//   pointer_bench --callgrind                lists the cases and their call counts
//   pointer_bench --callgrind CASE SIDE N    N calls of one side, for
//                                            bench/callgrind.sh
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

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

#include "dvemu_import.h"
#include "dvemu_import_types.h"
#include "engine.h"

namespace {

// -- The baseline: each engine call written out, no helpers ------------------

const char kModeText[] = "\x95\xb6\x8e\x9a\x97\xf1";  // 文字列
const char kModeInteger[] = "\x90\xae\x90\x94";       // 整数

const unsigned char *AddressOf(int32_t integer)
{
    return reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(static_cast<uint32_t>(integer)));
}

HostValue VEMU_CALL BaselineData(HostArgs args)
{
    HostValue address_arg = vemu_getFuncArg(args, 0);
    HostValue mode_arg = vemu_getFuncArg(args, 1);
    const unsigned char *address = AddressOf(vemu_var2int(address_arg));
    char mode[257];
    int32_t length = mode_arg == nullptr ? 0 : vemu_var2str(mode_arg, mode, 255);
    if (length > 255) {
        // Read in full, as the plugin must, though no longer mode can match.
        char *full = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (full == nullptr) abort();
        vemu_var2str(mode_arg, full, length);
        free(full);
        return nullptr;
    }
    if (length == 6 && memcmp(mode, kModeText, 6) == 0) {
        HostValue value = vemu_var_new(nullptr);
        size_t size = address == nullptr ? 0 : strlen(reinterpret_cast<const char *>(address));
        if (size == 0)
            vemu_str2var("", value);
        else
            vemu_bin2var(address, static_cast<int32_t>(size), value);
        return value;
    }
    if (length == 4 && memcmp(mode, kModeInteger, 4) == 0) {
        int32_t integer;
        memcpy(&integer, address, 4);  // little-endian here
        HostValue value = vemu_var_new(nullptr);
        vemu_int2var(integer, value);
        return value;
    }
    return nullptr;
}

HostValue VEMU_CALL BaselineBinary(HostArgs args)
{
    HostValue address_arg = vemu_getFuncArg(args, 0);
    HostValue size_arg = vemu_getFuncArg(args, 1);
    const unsigned char *address = AddressOf(vemu_var2int(address_arg));
    int32_t size = vemu_var2int(size_arg);
    HostValue value = vemu_var_new(nullptr);
    vemu_bin2var(address, size, value);
    return value;
}

void BaselineToText(HostValue value)
{
    if (value == nullptr) return;
    char bytes[257];
    char *text = bytes;
    int32_t length = vemu_var2str(value, bytes, 255);
    if (length > 255) {
        if (length > 256) text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (text == nullptr) abort();
        vemu_var2str(value, text, length);
    }
    benchmark::DoNotOptimize(text);
    if (text != bytes) free(text);
}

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

// -- Cases ---------------------------------------------------------------------

enum Kind { kData, kBinary, kValueToText };

struct Case {
    const char *name;
    Kind kind;
    const char *mode;  // CP932; null: a mode of payload filler bytes
    size_t payload;    // text or block bytes at the address, mode bytes, or the value's text
};

const Case kCases[] = {
    {"data_text_6", kData, kModeText, 6},
    {"data_text_300", kData, kModeText, 300},
    {"data_integer", kData, kModeInteger, 4},
    {"data_mode_300", kData, nullptr, 300},
    {"binary_4", kBinary, nullptr, 4},
    {"binary_1MiB", kBinary, nullptr, 1 << 20},
    {"value_to_text_255", kValueToText, nullptr, 255},
    {"value_to_text_256", kValueToText, nullptr, 256},
    {"value_to_text_10000", kValueToText, nullptr, 10000},
};

// The memory that the script functions read, at an address that fits the
// engine's 32-bit integers.
unsigned char *Memory()
{
    static unsigned char *memory = [] {
        void *p =
            mmap(nullptr, (1 << 20) + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) abort();
        return static_cast<unsigned char *>(p);
    }();
    return memory;
}

struct Inputs {
    HostArgs args;
    HostValue value;
};

// A fresh engine holding the case's arguments, recording off. The engine
// keeps every value made, so the runs below start again every batch.
Inputs Prepare(const Case &c)
{
    engine::Reset();
    engine::SetRecording(false);
    unsigned char *memory = Memory();
    memset(memory, 'x', c.payload);
    memory[c.payload] = 0;
    HostValue address = engine::MakeInteger(static_cast<int32_t>(reinterpret_cast<uintptr_t>(memory)));
    switch (c.kind) {
        case kData:
            return {engine::MakeArgs({address, engine::MakeText(c.mode ? c.mode : std::string(c.payload, 'm'))}),
                    nullptr};
        case kBinary:
            return {engine::MakeArgs({address, engine::MakeInteger(static_cast<int32_t>(c.payload))}), nullptr};
        case kValueToText:
            break;
    }
    return {nullptr, engine::MakeText(std::string(c.payload, 't'))};
}

size_t BatchSize(const Case &c)
{
    if (c.kind == kValueToText) return SIZE_MAX;  // makes no values
    size_t kept = c.kind == kBinary || (c.mode == kModeText) ? c.payload : 4;
    size_t batch = (size_t{64} << 20) / (kept + 64);
    return batch < 1024 ? batch : 1024;
}

// What one side of a case calls: a script function, or else a text reader.
struct Subject {
    HostFunction callback;
    void (*to_text)(HostValue);
};

HostFunction plugin_data;
HostFunction plugin_binary;

Subject SubjectOf(const Case &c, bool plugin)
{
    switch (c.kind) {
        case kData:
            return {plugin ? plugin_data : BaselineData, nullptr};
        case kBinary:
            return {plugin ? plugin_binary : BaselineBinary, nullptr};
        case kValueToText:
            break;
    }
    return {nullptr, plugin ? PluginToText : BaselineToText};
}

void LoadThePlugin()
{
    static engine::Plugin plugin;
    std::string error;
    if (!engine::LoadPlugin(VEMUPOINTER_PATH, &plugin, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    engine::Reset();
    plugin.import_functions();
    plugin_data = engine::Functions().at(0).callback;
    plugin_binary = engine::Functions().at(1).callback;
}

}  // namespace

// The one frame that bench/callgrind.sh counts (--toggle-collect): the call
// and everything below it, the engine included.
extern "C" __attribute__((noinline)) void MeasuredCall(const Subject *subject, const Inputs *inputs)
{
    if (subject->callback != nullptr)
        benchmark::DoNotOptimize(subject->callback(inputs->args));
    else
        subject->to_text(inputs->value);
}

namespace {

void Run(benchmark::State &state, const Case *c, bool plugin)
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
    engine::Reset();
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
        for (const Case &c : kCases) {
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
    else
        subject.to_text(inputs.value);
}

void EmptyToText(HostValue) {}

// Under callgrind: one side of one case (plugin, baseline, or empty: a
// callback of the same shape that does nothing, the measuring frame's own
// cost), the given number of times. As many uncounted calls go first: they
// bind every symbol, touch every page and grow the engine's tables and the
// heap to the size that the counted calls need. One side per process, so
// that both sides meet the same heap.
int RunForCallgrind(const char *name, const char *side, int calls)
{
    const Case *c = nullptr;
    for (const Case &candidate : kCases)
        if (strcmp(candidate.name, name) == 0) c = &candidate;
    if (c == nullptr || calls <= 0) return 2;
    Subject subject;
    if (strcmp(side, "empty") == 0)
        subject = c->kind == kValueToText ? Subject{nullptr, EmptyToText} : Subject{Empty, nullptr};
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
    engine::Reset();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    LoadThePlugin();
    if (argc >= 2 && strcmp(argv[1], "--callgrind") == 0) {
        if (argc == 5) return RunForCallgrind(argv[2], argv[3], atoi(argv[4]));
        for (const Case &c : kCases)
            printf("%s %d\n", c.name, c.payload >= (1 << 20) ? 100 : 1000);
        return argc == 2 ? 0 : 2;
    }
    for (const Case &c : kCases)
        for (bool plugin : {true, false})
            benchmark::RegisterBenchmark((std::string(c.name) + (plugin ? "/plugin" : "/baseline")).c_str(), Run, &c,
                                         plugin)
                ->Unit(benchmark::kNanosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
