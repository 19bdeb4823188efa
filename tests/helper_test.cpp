// The plugin's helpers, linked into the test program, against the engine.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dll_plugin_helper.h"
#include "dvemu_import.h"
#include "support.h"
#include "vemupointer.h"
#include "vemupointer_words.h"

using dvemu::Failure;
using dvemu::Outcome;
using dvemu::Quote;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Every malloc and free of the plugin's objects is counted: they are linked
// into this program with --wrap. Natively the engine and the test framework
// allocate from their own libraries; on Windows the test program's own
// runtime is counted too, so the tests compare counts taken around plugin
// code only.
static long allocations;
static long live_blocks;
extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *p);
// The linker's --wrap sends calls of malloc here and resolves __real_malloc to the real one.
// Failed allocations are not counted, nor is freeing null, so live_blocks moves only with real
// blocks; allocations never goes down, which shows a block even when it was freed again before the
// test looked.
extern "C" void *__wrap_malloc(size_t size)
{
    void *p = __real_malloc(size);
    if (p != nullptr) ++allocations, ++live_blocks;
    return p;
}
extern "C" void __wrap_free(void *p)
{
    if (p != nullptr) --live_blocks;
    __real_free(p);
}

namespace {

// Invoke, with the blocks alive as the call ends, before the outcome's
// message is copied into this program's heap, which is counted too on
// Windows.
Outcome InvokeCounting(dvemu_call call, void *context, long *live_after)
{
    dvemu_outcome outcome = {};
    outcome.size = sizeof outcome;
    dvemu_invoke(call, context, &outcome);
    *live_after = live_blocks;
    return Outcome::From(outcome);
}

// -- Texts from host values -------------------------------------------------

struct TextCase {
    // One text to read, with the engine calls and heap blocks that reading it should cost. maxima
    // is empty when the engine should not be asked at all.
    const char *label;
    std::string bytes;
    std::vector<int> maxima;  // of the vemu_var2str calls
    long allocations;
    bool null_handle = false;  // no value at all, in place of one holding the bytes
};

// The test framework finds this overload by the argument's type and prints the label in place of
// the struct's raw bytes.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.label;
}

class ValueToTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ValueToTextTest, ReadsTheWholeTextInOneCallOrTwo)
{
    const TextCase &c = GetParam();
    dvemu::Reset();
    HostValue value = c.null_handle ? nullptr : dvemu::MakeText(c.bytes);
    long allocated = allocations;
    Text text;
    ValueToText(value, &text);
    EXPECT_EQ(allocations - allocated, c.allocations);
    EXPECT_EQ(std::string(text.bytes, static_cast<size_t>(text.length)), c.bytes);
    EXPECT_EQ(text.bytes[text.length], '\0');
    std::vector<std::string> expected;
    for (int maximum : c.maxima)
        expected.push_back("vemu_var2str(v1," + std::to_string(maximum) + ")=" + std::to_string(c.bytes.size()));
    EXPECT_THAT(dvemu::CallLines(), ElementsAreArray(expected));
    long before_release = live_blocks;
    TextRelease(&text);
    EXPECT_EQ(before_release - live_blocks, c.allocations);
}

// The lengths sit at the edges. 255 bytes fit the first read; 256 need a second read but still no
// heap block; 300 and 10000 need both. The 10000-byte text ends in a different letter, so that
// losing or repeating its last byte shows, and zero_bytes (4 + 296 = 300) would come out short if
// its length were taken from the first zero.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ValueToTextTest,
    testing::Values(TextCase{"null_handle", "", {}, 0, true}, TextCase{"empty", "", {255}, 0},
                    TextCase{"short", "abc", {255}, 0}, TextCase{"b255", std::string(255, 'a'), {255}, 0},
                    TextCase{"b256", std::string(256, 'b'), {255, 256}, 0},
                    TextCase{"b10000", std::string(9999, 'c') + 'z', {255, 10000}, 1},
                    TextCase{"zero_bytes", std::string("a\0b\0", 4) + std::string(296, '\0'), {255, 300}, 1}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.label); });

TEST(ValueToText, AFailedSecondReadReleasesTheTextAndPassesThrough)
{
    dvemu::Reset();
    dvemu::FailCall("vemu_var2str", 2, Failure::kRaise);
    HostValue value = dvemu::MakeText(std::string(10000, 'x'));
    long live = live_blocks, after;
    Outcome outcome = InvokeCounting(
        [](void *v) {
            Text text;
            ValueToText(static_cast<HostValue>(v), &text);
            TextRelease(&text);
        },
        value, &after);
    EXPECT_EQ(after, live);
    EXPECT_EQ(outcome.kind, Outcome::kEngineError);
    EXPECT_THAT(dvemu::CallLines(), ElementsAre("vemu_var2str(v1,255)=10000", "vemu_var2str(v1,10000)!raise"));
}

// -- Host values from integers and texts ----------------------------------

// The empty text goes as a zero byte, never as an empty block; any other
// goes as a counted block, so that zero bytes inside it travel too.
TEST(SetTextValue, SendsTheEmptyTextAsAZeroByteAndAnyOtherAsACountedBlock)
{
    const std::string zero_bytes("a\0b\\\0", 5), one_byte("x");
    const struct {
        const char *label;
        const char *bytes;
        int32_t length;
    } cases[] = {{"empty, no bytes", nullptr, 0},
                 {"empty, at bytes", one_byte.data(), 0},
                 {"one byte", one_byte.data(), 1},
                 {"zero bytes inside", zero_bytes.data(), 5}};
    for (const auto &c : cases) {
        dvemu::Reset();
        HostValue value = dvemu::MakeInteger(5);
        SetTextValue(value, c.bytes, c.length);
        const std::string call =
            c.length == 0 ? "vemu_str2var(\"\",v1)"
                          : "vemu_bin2var(" + dvemu::Pointer(c.bytes) + "," + std::to_string(c.length) + ",v1)";
        EXPECT_THAT(dvemu::CallLines(), ElementsAre(call)) << c.label;
        EXPECT_EQ(dvemu::TypeOf(value), DVEMU_TEXT) << c.label;
        EXPECT_EQ(dvemu::BytesOf(value), std::string(c.bytes == nullptr ? "" : c.bytes, static_cast<size_t>(c.length)))
            << c.label;
    }
}

TEST(NewValues, AreAnonymous)
{
    dvemu::Reset();
    HostValue integer = NewIntValue(-7);
    HostValue text = NewTextValue("xy", 2);
    HostValue empty = NewTextValue("", 0);
    EXPECT_EQ(ValueToInt(integer), -7);
    EXPECT_THAT(dvemu::CallLines(), ElementsAre("vemu_var_new(null)=v1", "vemu_int2var(-7,v1)", "vemu_var_new(null)=v2",
                                                testing::StartsWith("vemu_bin2var(0x"), "vemu_var_new(null)=v3",
                                                "vemu_str2var(\"\",v3)", "vemu_var2int(v1)=-7"));
    EXPECT_EQ(dvemu::BytesOf(text), "xy");
    EXPECT_EQ(dvemu::BytesOf(empty), "");
}

// -- Registration -------------------------------------------------------------

HostValue VEMU_CALL NoValueCallback(HostArgs)
{
    return nullptr;
}

struct Registration {
    std::string name;
    int32_t tag;
    Outcome outcome;
};

Outcome Register(Registration *r, long *live_after = nullptr)
{
    long ignored;
    return InvokeCounting(
        [](void *context) {
            Registration *r = static_cast<Registration *>(context);
            RegisterFunction(r->name.c_str(), "PAT", r->tag, NoValueCallback, "DESCRIPTION", "READING");
        },
        r, live_after != nullptr ? live_after : &ignored);
}

TEST(RegisterFunction, RendersTheRefusedTagInDecimal)
{
    const struct {
        int32_t tag;
        const char *text;
    } cases[] = {{0, "0"}, {-5, "-5"}, {7, "7"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const auto &c : cases) {
        dvemu::Reset();
        dvemu::FailCall("vemu_check_tag", 1, Failure::kRaise);
        Registration r{Cp932("関数"), c.tag, {}};
        Outcome outcome = Register(&r);
        ASSERT_EQ(outcome.kind, Outcome::kPluginError);
        EXPECT_EQ(outcome.message, Cp932((std::string("『関数』(tag=") + c.text + ")が重複しています。").c_str()));
        EXPECT_THAT(dvemu::CallLines(), ElementsAre("vemu_check_tag(" + std::to_string(c.tag) + ",0)!raise"));
    }
}

TEST(RegisterFunction, HandsNameAndPatternButNeverDescriptionOrReading)
{
    dvemu::Reset();
    Registration r{"NAME", -5, {}};
    ASSERT_EQ(Register(&r).kind, Outcome::kReturned);
    EXPECT_THAT(dvemu::CallLines(), ElementsAre("vemu_check_tag(-5,0)", "vemu_addFunction(\"NAME\",\"PAT\",cb,-5)"));
    EXPECT_EQ(dvemu::Functions()[0].callback, NoValueCallback);
}

TEST(RegisterFunction, ALongNameInTheMessageIsReleasedAsTheErrorLeaves)
{
    const std::string name(400, 'n');
    for (int i = 0; i < 3; ++i) {
        dvemu::Reset();
        dvemu::FailCall("vemu_check_tag", 1, Failure::kFault);
        Registration r{name, 1, {}};
        long live = live_blocks, after;
        Outcome outcome = Register(&r, &after);
        EXPECT_EQ(after, live);
        ASSERT_EQ(outcome.kind, Outcome::kPluginError);
        EXPECT_EQ(outcome.message, Cp932(("『" + name + "』(tag=1)が重複しています。").c_str()));
    }
}

// -- The function table's texts, against the platform's encoder -----------------

TEST(FunctionTable, HoldsTheTwoRowsInCp932)
{
    // The byte counts are written out as a second check beside the encoder. Kana and kanji take
    // two bytes in CP932 and an ASCII letter one: the first name has 9 characters, so 18 bytes,
    // and the pattern is 1 + 2 + 1 + 2 = 6. The descriptions are odd because each holds a single
    // ASCII letter: 36 * 2 + 1 = 73 and 37 * 2 + 1 = 75.
    const struct {
        const char *name, *pattern, *description, *reading;
        size_t name_bytes, description_bytes, reading_bytes;
    } rows[] = {
        {"ポインタデータ取得", "PをAで", "整数をポインタとして扱いデータ内容を返す。Aには「文字列」か「整数」を指定",
         "ぽいんたでーたしゅとく", 18, 73, 22},
        {"ポインタバイナリ取得", "PをAで",
         "整数をポインタとして扱いバイナリデータ内容を返す。Aにはバイナリサイズを指定", "ぽいんたばいなりしゅとく", 20,
         75, 24},
    };
    // Must stop the test on a mismatch, since the loop below indexes rows by the same count.
    ASSERT_EQ(kFunctionCount, 2);
    for (int i = 0; i < kFunctionCount; ++i) {
        const FunctionRow &row = kFunctions[i];
        EXPECT_EQ(row.name, Cp932(rows[i].name));
        EXPECT_EQ(strlen(row.name), rows[i].name_bytes);
        EXPECT_EQ(row.pattern, Cp932(rows[i].pattern));
        EXPECT_EQ(strlen(row.pattern), 6u);
        EXPECT_EQ(row.description, Cp932(rows[i].description));
        EXPECT_EQ(strlen(row.description), rows[i].description_bytes);
        EXPECT_EQ(row.reading, Cp932(rows[i].reading));
        EXPECT_EQ(strlen(row.reading), rows[i].reading_bytes);
        EXPECT_EQ(row.tag, 0);
    }
}

// The words that the test programs share, against the same encoder.
TEST(Words, AreTheCp932BytesOfTheirTexts)
{
    EXPECT_EQ(words::kDataName, Cp932("ポインタデータ取得"));
    EXPECT_EQ(words::kBinaryName, Cp932("ポインタバイナリ取得"));
    EXPECT_EQ(words::kPattern, Cp932("PをAで"));
    EXPECT_EQ(words::kModeText, Cp932("文字列"));
    EXPECT_EQ(words::kModeInteger, Cp932("整数"));
    EXPECT_EQ(words::kDescription, Cp932("ポインターの指すデータを返すプラグイン"));
}

// -- The script functions' own heap use ---------------------------------------

// Each case calls a callback as the engine would, its arguments made first,
// and counts the plugin's allocations during the call alone. The one long
// mode shows that the count sees allocations inside a callback at all.
TEST(ScriptFunctions, AllocateNothingForModesAndTextsUpTo255BytesAndReadTextsInPlace)
{
    const std::string text_mode = Cp932("文字列"), integer_mode = Cp932("整数");
    const struct {
        const char *label;
        bool binary;       // ポインタバイナリ取得, with the text's size
        std::string mode;  // of ポインタデータ取得
        size_t text;       // bytes at the address before a zero
        long allocations;
    } cases[] = {
        {"6-byte text", false, text_mode, 6, 0},
        {"255-byte text", false, text_mode, 255, 0},
        {"10000-byte text", false, text_mode, 10000, 0},
        {"integer", false, integer_mode, 4, 0},
        {"empty mode", false, "", 4, 0},
        {"255-byte mode", false, std::string(255, 'm'), 4, 0},
        {"256-byte mode", false, std::string(256, 'm'), 4, 0},
        {"300-byte mode", false, std::string(300, 'm'), 4, 1},
        {"300-byte block", true, "", 300, 0},
    };
    LowMemory memory = MapLowMemory(1 << 16);
    for (const auto &c : cases) {
        dvemu::Reset();
        memset(memory.bytes, 'x', c.text);
        memory.bytes[c.text] = 0;
        HostValue second = c.binary ? dvemu::MakeInteger(static_cast<int32_t>(c.text)) : dvemu::MakeText(c.mode);
        HostArgs args = dvemu::MakeArgs({dvemu::MakeInteger(AddressOf(memory.bytes)), second});
        long allocated = allocations, live = live_blocks;
        HostValue result = kFunctions[c.binary ? 1 : 0].callback(args);
        EXPECT_EQ(allocations - allocated, c.allocations) << c.label;
        EXPECT_EQ(live_blocks, live) << c.label;
        if (c.binary || c.mode == text_mode) {
            // The engine is handed the address itself, not a copy of the text.
            EXPECT_EQ(dvemu::CallLines().back(), "vemu_bin2var(" + dvemu::Pointer(memory.bytes) + "," +
                                                     std::to_string(c.text) + "," + RecordName(result) + ")")
                << c.label;
            EXPECT_EQ(dvemu::BytesOf(result), std::string(c.text, 'x')) << c.label;
        }
    }
    UnmapLowMemory(memory);
}

}  // namespace
