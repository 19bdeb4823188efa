// The exports and both script functions called from eight threads at once,
// each with an engine and argument lists of its own: every result must
// match the one that a single thread gets. Run under ThreadSanitizer by the
// tsan preset, where any shared state of the plugin's would show as a race.
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_engine.h"
#include "platform.h"
#include "vemupointer.h"

namespace {

const std::string kModeText("\x95\xb6\x8e\x9a\x97\xf1");  // 文字列
const std::string kModeInteger("\x90\xae\x90\x94");       // 整数
const int kThreads = 8;
const int kIterations = 20000;

int32_t AddressOf(const void *p)
{
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p));
}

// What one thread must see, taken on the main thread before any other runs.
struct Expected {
    std::string description;
    std::string refusal;  // the message when the second row's tag is refused
};

std::string RefusalMessage()
{
    fake::Reset();
    fake::FailCall("vemu_check_tag", 2);
    std::string message;
    try {
        ImportVemuFunction();
    } catch (const PluginError &error) {
        message = error.message;
    }
    fake::Reset();
    return message;
}

// Returns the number of wrong results among the calls made.
long Work(int thread, unsigned char *memory, const Expected &expected, long *calls)
{
    const HostFunction data = kFunctions[0].callback;
    const HostFunction binary = kFunctions[1].callback;
    // Each thread reads its own bytes; the long mode takes the plugin's
    // heap path.
    const std::string text = "thread " + std::to_string(thread) + std::string(200, 't');
    const std::string long_mode(300, 'm');
    long wrong = 0;
    for (int i = 0; i < kIterations; ++i) {
        fake::Reset();
        wrong += PluginVersion() != 1;
        wrong += PluginRequire() != 1;
        char info[64];
        memset(info, '\xCC', sizeof info);
        int32_t capacity = i % 45 - 3;
        wrong += PluginInfo(info, capacity) != 38;
        if (capacity > 0) {
            size_t copied = capacity < 38 ? static_cast<size_t>(capacity) : 38;
            wrong += expected.description.compare(0, copied, info, copied) != 0 || info[copied] != 0;
        } else {
            wrong += info[0] != '\xCC';
        }

        memcpy(memory, text.c_str(), text.size() + 1);
        int32_t integer = thread * 1000000 + i;
        memcpy(memory + 256, &integer, 4);
        int32_t address = AddressOf(memory);
        HostValue result = data(fake::Args({fake::Integer(address), fake::Text(kModeText)}));
        wrong += fake::BytesOf(result) != text;
        result = data(fake::Args({fake::Integer(address + 256), fake::Text(kModeInteger)}));
        wrong += fake::KindOf(result) != fake::Kind::kInteger || fake::IntegerOf(result) != integer;
        result = data(fake::Args({fake::Integer(address), fake::Text(long_mode)}));
        wrong += result != nullptr;
        int32_t size = i % 200;
        result = binary(fake::Args({fake::Integer(address), fake::Integer(size)}));
        wrong += fake::BytesOf(result) != text.substr(0, static_cast<size_t>(size));

        if (i % 2 == 0) {
            ImportVemuFunction();
            wrong += fake::Functions().size() != 2;
        } else {
            fake::FailCall("vemu_check_tag", 2);
            try {
                ImportVemuFunction();
                ++wrong;
            } catch (const PluginError &error) {
                wrong += error.message != expected.refusal || fake::Functions().size() != 1;
            }
        }
        *calls += 8;
    }
    fake::Reset();
    return wrong;
}

TEST(Threads, EightThreadsCallingEveryExportAndCallbackAtOnceAllGetTheRightResults)
{
    Expected expected;
    expected.description.resize(38);
    ASSERT_EQ(PluginInfo(&expected.description[0], 38), 38);
    expected.refusal = RefusalMessage();
    ASSERT_FALSE(expected.refusal.empty());

    unsigned char *memory = fake::MapLowBeforeGuard(kThreads * 4096);
    ASSERT_NE(memory, nullptr);
    std::atomic<int> ready{0};
    std::vector<long> wrong(kThreads), calls(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All start together, so that the calls overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            wrong[static_cast<size_t>(t)] = Work(t, memory + t * 4096, expected, &calls[static_cast<size_t>(t)]);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    long total = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
        total += calls[static_cast<size_t>(t)];
    }
    EXPECT_EQ(total, 8L * kThreads * kIterations);
    RecordProperty("plugin_calls", static_cast<int>(total));
}

}  // namespace
