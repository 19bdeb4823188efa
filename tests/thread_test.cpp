// The exports and both script functions called from eight threads at once,
// each with an engine and argument lists of its own: every thread must get
// the results and make the engine calls that a single thread does. Run
// under ThreadSanitizer by the tsan preset, where any shared state of the
// plugin's would show as a race.
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "vemupointer.h"
#include "vemupointer_words.h"

using dvemu::Outcome;

namespace {

const int kThreads = 8;
const int kIterations = 20000;

// What every thread must see, taken on the main thread before any other runs.
struct Expected {
    std::string description;
    std::string refusal;  // the message when the second row's tag is refused
};

// The checks one thread made, how many failed, and the engine calls its
// engine recorded.
struct Tally {
    long checks = 0;
    long wrong = 0;
    long engine_calls = 0;
};

void Check(Tally *tally, bool right)
{
    ++tally->checks;
    tally->wrong += !right;
}

Outcome Import()
{
    return dvemu::Invoke([](void *) { ImportVemuFunction(); }, nullptr);
}

// Round i of a thread: its own bytes, its own integer, and on odd rounds a
// refused second row. The long mode takes the plugin's heap path.
void Round(int thread, int i, unsigned char *memory, const Expected &expected, Tally *tally)
{
    const HostFunction data = kFunctions[0].callback;
    const HostFunction binary = kFunctions[1].callback;
    const std::string text = "thread " + std::to_string(thread) + std::string(200, 't');
    const std::string long_mode(300, 'm');
    dvemu::Reset();
    Check(tally, PluginVersion() == 1);
    Check(tally, PluginRequire() == 1);
    char info[64];
    memset(info, '\xCC', sizeof info);
    int32_t capacity = i % 45 - 3;
    Check(tally, PluginInfo(info, capacity) == 38);
    if (capacity > 0) {
        size_t copied = capacity < 38 ? static_cast<size_t>(capacity) : 38;
        Check(tally, expected.description.compare(0, copied, info, copied) == 0 && info[copied] == 0);
    } else {
        Check(tally, info[0] == '\xCC');
    }

    memcpy(memory, text.c_str(), text.size() + 1);
    int32_t integer = thread * 1000000 + i;
    memcpy(memory + 256, &integer, 4);
    int32_t address = AddressOf(memory);
    HostValue result = data(dvemu::MakeArgs({dvemu::MakeInteger(address), dvemu::MakeText(words::kModeText)}));
    Check(tally, dvemu::BytesOf(result) == text);
    result = data(dvemu::MakeArgs({dvemu::MakeInteger(address + 256), dvemu::MakeText(words::kModeInteger)}));
    Check(tally, dvemu::TypeOf(result) == DVEMU_INTEGER && dvemu::IntegerOf(result) == integer);
    result = data(dvemu::MakeArgs({dvemu::MakeInteger(address), dvemu::MakeText(long_mode)}));
    Check(tally, result == nullptr);
    int32_t size = i % 200;
    result = binary(dvemu::MakeArgs({dvemu::MakeInteger(address), dvemu::MakeInteger(size)}));
    Check(tally, dvemu::BytesOf(result) == text.substr(0, static_cast<size_t>(size)));

    if (i % 2 == 0) {
        Check(tally, Import().kind == Outcome::kReturned && dvemu::Functions().size() == 2);
    } else {
        dvemu::FailCall("vemu_check_tag", 2, dvemu::Failure::kRaise);
        Outcome outcome = Import();
        Check(tally, outcome.kind == Outcome::kPluginError && outcome.message == expected.refusal &&
                         outcome.frames_left == 0 && dvemu::Functions().size() == 1);
    }
    tally->engine_calls += static_cast<long>(dvemu::CallLines().size());
}

TEST(Threads, EightThreadsCallingEveryExportAndCallbackAtOnceEachGetWhatOneThreadGets)
{
    Expected expected;
    expected.description.resize(38);
    ASSERT_EQ(PluginInfo(&expected.description[0], 38), 38);
    dvemu::Reset();
    dvemu::FailCall("vemu_check_tag", 2, dvemu::Failure::kRaise);
    Outcome refusal = Import();
    ASSERT_EQ(refusal.kind, Outcome::kPluginError);
    expected.refusal = refusal.message;

    LowMemory low = MapLowMemory(kThreads * 4096);
    ASSERT_NE(low.bytes, nullptr);
    unsigned char *memory = low.bytes;
    // An even round and an odd one on this thread alone: what each pair of
    // rounds of every thread must add up to.
    Tally pair;
    Round(0, 0, memory, expected, &pair);
    Round(0, 1, memory, expected, &pair);
    ASSERT_EQ(pair.wrong, 0);
    ASSERT_GT(pair.engine_calls, 0);

    std::atomic<int> ready{0};
    std::vector<Tally> tallies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All start together, so that the calls overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kIterations; ++i)
                Round(t, i, memory + t * 4096, expected, &tallies[static_cast<size_t>(t)]);
            dvemu::Reset();
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const Tally &tally = tallies[static_cast<size_t>(t)];
        EXPECT_EQ(tally.wrong, 0) << "thread " << t;
        EXPECT_EQ(tally.checks, pair.checks * kIterations / 2) << "thread " << t;
        EXPECT_EQ(tally.engine_calls, pair.engine_calls * kIterations / 2) << "thread " << t;
    }
    UnmapLowMemory(low);
}

// Maps and unmaps guarded blocks, as many as it is told, and counts those
// that failed.
void MapAndUnmap(int blocks, std::atomic<int> *failed)
{
    for (int i = 0; i < blocks; ++i) {
        unsigned char *block = static_cast<unsigned char *>(dvemu_map_guarded(64));
        if (block != nullptr) block[63] = 1;
        if (block == nullptr || dvemu_unmap_guarded(block, 64) != 0) failed->fetch_add(1);
    }
}

// What the engines of all threads share: the guarded blocks, and the
// plugins that ended threads left loaded, which any thread may unload once.
// Threads map and unmap blocks and end with a plugin loaded while this one
// unloads what they leave; ThreadSanitizer shows a list taken without its
// lock as a race.
TEST(Threads, WhatTheThreadsShareIsTakenOneAtATime)
{
    std::atomic<int> failed{0};
    std::vector<std::atomic<dvemu_plugin>> left(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            MapAndUnmap(500, &failed);
            left[static_cast<size_t>(t)] = dvemu_load_plugin(PluginUnderTestPath());
        });
    }
    // A running thread's plugin is refused: each is tried until its thread
    // has ended, within a limit.
    std::vector<bool> unloaded(kThreads, false);
    int count = 0;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count < kThreads && std::chrono::steady_clock::now() < limit) {
        MapAndUnmap(1, &failed);
        for (size_t t = 0; t < left.size(); ++t) {
            dvemu_plugin plugin = left[t];
            if (unloaded[t] || plugin == nullptr || dvemu_unload_plugin(plugin) != 0) continue;
            unloaded[t] = true;
            ++count;
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(count, kThreads);
    for (const std::atomic<dvemu_plugin> &plugin : left)
        EXPECT_EQ(dvemu_unload_plugin(plugin), -1) << "unloaded twice";
}

}  // namespace
