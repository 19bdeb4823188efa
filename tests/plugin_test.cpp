// The plugin library as a host sees it: loaded by name, its exports called,
// its script functions registered with the engine and called through it.
#include <limits.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.h"

using dvemu::Failure;
using dvemu::Outcome;
using dvemu::Quote;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

const char kDescriptionUtf8[] = "ポインターの指すデータを返すプラグイン";
// The function table's rows in the order they are registered.
const char *const kRowNamesUtf8[] = {"ポインタデータ取得", "ポインタバイナリ取得"};

std::string DataName()
{
    return Cp932(kRowNamesUtf8[0]);
}

std::string BinaryName()
{
    return Cp932(kRowNamesUtf8[1]);
}

std::string Pattern()
{
    return Cp932("PをAで");
}

// The trace line of a vemu_addFunction that succeeded, with tag 0 as both rows have it. Tests of a
// failing call append "!raise" to it.
std::string AddLine(const std::string &name)
{
    return "vemu_addFunction(" + Quote(name) + "," + Quote(Pattern()) + ",cb,0)";
}

// Takes the name in UTF-8, not the result of DataName or BinaryName: the message is put together
// first and encoded once as a whole, so an already encoded name would be converted twice.
std::string DuplicateMessage(const std::string &name_utf8, const char *tag)
{
    return Cp932(("『" + name_utf8 + "』(tag=" + tag + ")が重複しています。").c_str());
}

// Whatever the path, a call leaves the host's state as a real host needs
// it: every engine frame that a failure passed was unwound (the plugin's
// catch around the tag check included), and on Windows a normal return
// leaves the exception chain's head where the call found it.
Outcome ExpectHostStateRestored(const Outcome &outcome)
{
    EXPECT_EQ(outcome.frames_left, 0) << "engine frames left without unwinding them";
    EXPECT_TRUE(outcome.chain_kept) << "a frame left linked at the head of the exception chain";
    return outcome;
}

Outcome Import()
{
    return ExpectHostStateRestored(dvemu::Invoke([](void *) { LoadedPlugin().import_functions(); }, nullptr));
}

// Where the kth of calls stands: its function, and which call of that
// function it is, counted from 1 as FailCall counts.
struct CallPoint {
    std::string function;
    int nth;
};

// For an import's calls (check, add, check, add), k = 2 gives vemu_check_tag with nth = 2, since
// the calls at 0 and 2 both match. k must be a valid index of calls.
CallPoint PointOf(const std::vector<std::string> &calls, size_t k)
{
    CallPoint point{calls[k].substr(0, calls[k].find('(')), 0};
    // Each comparison adds 0 or 1. It includes the opening parenthesis, so a function whose name
    // merely begins with this one's is not counted.
    for (size_t j = 0; j <= k; ++j)
        point.nth += calls[j].compare(0, point.function.size() + 1, point.function + "(") == 0;
    return point;
}

// How the engine's record marks a call that failed.
const char *FailureMark(Failure failure)
{
    return failure == Failure::kRaise ? "!raise" : "!fault";
}

// How an engine failure ends the host's call when the plugin lets it pass:
// the engine's own error, or a fault that the host did not expect.
Outcome::Kind PassedThrough(Failure failure)
{
    return failure == Failure::kRaise ? Outcome::kEngineError : Outcome::kOther;
}

// One engine call of a successful run, made to fail one way.
struct InjectedFailure {
    CallPoint point;
    Failure failure;
    std::string label;
    // The record of the failing run: the calls before, then the failed one,
    // which gives no result.
    std::vector<std::string> calls;
};

// Every call of a successful run's record, in turn raising and faulting.
std::vector<InjectedFailure> EveryFailureOf(const std::vector<std::string> &good)
{
    std::vector<InjectedFailure> failures;
    for (size_t k = 0; k < good.size(); ++k) {
        for (Failure failure : {Failure::kRaise, Failure::kFault}) {
            InjectedFailure f{PointOf(good, k), failure, good[k] + FailureMark(failure),
                              std::vector<std::string>(good.begin(), good.begin() + static_cast<long>(k))};
            f.calls.push_back(good[k].substr(0, good[k].rfind(')') + 1) + FailureMark(failure));
            failures.push_back(f);
        }
    }
    return failures;
}

// A fresh engine, set to fail as f says.
void Inject(const InjectedFailure &f)
{
    dvemu::Reset();
    dvemu::FailCall(f.point.function, f.point.nth, f.failure);
}

// Runs fail() once to warm up the engine and the runtime, then 3,000 times,
// each run ending as kind; the process's heap in use must stay less than
// 64 KiB above where it stood.
void ExpectRepeatedFailuresKeepTheHeap(const std::function<Outcome::Kind()> &fail, Outcome::Kind kind,
                                       const std::string &label)
{
    // The first run's outcome is ignored: it is there so that buffers and caches made once are
    // already in the heap when the starting level is taken.
    fail();
    size_t before = HeapInUse();
    for (int i = 0; i < 3000; ++i) {
        Outcome::Kind got = fail();
        if (got != kind) {
            // Stops at the first wrong ending, as the heap figure would say nothing about the
            // intended failure and thousands of equal messages would follow.
            ADD_FAILURE() << label << ": run " << i << " ended as " << got << ", not " << kind;
            return;
        }
    }
    // Spread over 3,000 runs, 65,536 bytes are just under 22 a run, so even a small block kept by
    // each run goes over the limit, while ordinary variation of the heap does not have to be zero.
    EXPECT_LT(HeapInUse(), before + 64 * 1024) << label;
}

// -- The three questions ---------------------------------------------------

struct InfoCase {
    // One question for the description. copied is 0 where nothing may be written, not even the
    // zero; the test tells those cases by a null buffer or a capacity that is not positive.
    bool null_buffer;
    int32_t capacity;
    size_t copied;  // bytes of the description written before the zero
};

void PrintTo(const InfoCase &c, std::ostream *os)
{
    *os << (c.null_buffer ? "null" : "buffer") << ", capacity " << c.capacity;
}

class PluginInfoTest : public testing::TestWithParam<InfoCase> {};

TEST_P(PluginInfoTest, WritesAtMostCapacityBytesAndAZeroAndAlwaysReturns38)
{
    const InfoCase &c = GetParam();
    const std::string description = Cp932(kDescriptionUtf8);
    ASSERT_EQ(description.size(), 38u);
    dvemu::Reset();
    std::string buffer(128, '\xCC');
    int32_t result = LoadedPlugin().info(c.null_buffer ? nullptr : &buffer[0], c.capacity);
    EXPECT_EQ(result, 38);
    std::string expected(128, '\xCC');
    if (!c.null_buffer && c.capacity > 0) {
        expected.replace(0, c.copied, description, 0, c.copied);
        expected[c.copied] = '\0';
    }
    EXPECT_EQ(buffer, expected);
    EXPECT_TRUE(dvemu::CallLines().empty());
}

// Covers no buffer, no room, negative room down to INT_MIN, a cut inside a two-byte character (1
// and 5), and the edges around the full length: 37 loses the last byte, 38 holds all, and beyond
// that nothing more is copied.
INSTANTIATE_TEST_SUITE_P(Capacities, PluginInfoTest,
                         testing::Values(InfoCase{true, 100, 0}, InfoCase{true, 0, 0}, InfoCase{true, -1, 0},
                                         InfoCase{false, 0, 0}, InfoCase{false, -1, 0}, InfoCase{false, INT_MIN, 0},
                                         InfoCase{false, 1, 1},
                                         // the lead byte of the third character, then the zero
                                         InfoCase{false, 5, 5}, InfoCase{false, 37, 37}, InfoCase{false, 38, 38},
                                         InfoCase{false, 39, 38}, InfoCase{false, 100, 38}));

TEST(PluginQuestions, VersionAndRequirementAreOneAndNeverCallTheEngine)
{
    dvemu::Reset();
    EXPECT_EQ(LoadedPlugin().version(), 1);
    EXPECT_EQ(LoadedPlugin().require(), 1);
    EXPECT_TRUE(dvemu::CallLines().empty());
}

// -- Registration ----------------------------------------------------------

TEST(Registration, ChecksThenAddsEachRowInOrder)
{
    dvemu::Reset();
    ASSERT_EQ(Import().kind, Outcome::kReturned);
    EXPECT_THAT(dvemu::CallLines(),
                ElementsAre("vemu_check_tag(0,0)", AddLine(DataName()), "vemu_check_tag(0,0)", AddLine(BinaryName())));
    const std::vector<dvemu::Registered> &functions = dvemu::Functions();
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0].name, DataName());
    EXPECT_EQ(functions[0].name.size(), 18u);
    EXPECT_EQ(functions[1].name, BinaryName());
    EXPECT_EQ(functions[1].name.size(), 20u);
    for (const dvemu::Registered &f : functions) {
        EXPECT_EQ(f.pattern, Pattern());
        EXPECT_EQ(f.tag, 0);
        EXPECT_NE(f.callback, nullptr);
    }
    EXPECT_NE(functions[0].callback, functions[1].callback);
}

TEST(Registration, ASecondImportRegistersTheSameConstantTextsAgain)
{
    dvemu::Reset();
    ASSERT_EQ(Import().kind, Outcome::kReturned);
    const char *name = dvemu::Functions()[0].name_at;
    const char *pattern = dvemu::Functions()[0].pattern_at;
    ASSERT_EQ(Import().kind, Outcome::kReturned);
    EXPECT_EQ(dvemu::CallLines().size(), 8u);
    EXPECT_EQ(dvemu::Functions()[0].name_at, name);
    EXPECT_EQ(dvemu::Functions()[0].pattern_at, pattern);
}

TEST(Registration, AnyResultOfTheTagCheckLetsRegistrationProceed)
{
    for (int32_t result : {0, 1, -1, INT_MIN}) {
        dvemu::Reset();
        dvemu::SetCheckTagResult(result);
        EXPECT_EQ(Import().kind, Outcome::kReturned) << result;
        EXPECT_EQ(dvemu::Functions().size(), 2u) << result;
    }
}

TEST(Registration, AnErrorThatTheEngineHandlesItselfIsLeftAlone)
{
    dvemu::Reset();
    dvemu::FailCall("vemu_check_tag", 0, Failure::kHandledInside);
    EXPECT_EQ(Import().kind, Outcome::kReturned);
    EXPECT_EQ(dvemu::Functions().size(), 2u);
}

struct RefusalCase {
    // The import checks one tag for each row, so the row number serves directly as the nth call of
    // vemu_check_tag to fail.
    int refused_row;  // 1 or 2
    Failure failure;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << "row " << c.refused_row << FailureMark(c.failure);
}

class RefusedTagTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedTagTest, EndsTheImportWithTheRowsMessage)
{
    const RefusalCase &c = GetParam();
    dvemu::Reset();
    dvemu::FailCall("vemu_check_tag", c.refused_row, c.failure);
    Outcome outcome = Import();
    ASSERT_EQ(outcome.kind, Outcome::kPluginError);
    EXPECT_EQ(outcome.message, DuplicateMessage(kRowNamesUtf8[c.refused_row - 1], "0"));
    // The rows before the refused one were checked and added, and stay.
    std::vector<std::string> calls, kept;
    for (int row = 1; row < c.refused_row; ++row) {
        const std::string name = Cp932(kRowNamesUtf8[row - 1]);
        calls.insert(calls.end(), {"vemu_check_tag(0,0)", AddLine(name)});
        kept.push_back(name);
    }
    calls.push_back(std::string("vemu_check_tag(0,0)") + FailureMark(c.failure));
    EXPECT_THAT(dvemu::CallLines(), ElementsAreArray(calls));
    std::vector<std::string> registered;
    for (const dvemu::Registered &f : dvemu::Functions())
        registered.push_back(f.name);
    EXPECT_THAT(registered, ElementsAreArray(kept));
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedTagTest,
                         testing::Values(RefusalCase{1, Failure::kRaise}, RefusalCase{1, Failure::kFault},
                                         RefusalCase{2, Failure::kRaise}, RefusalCase{2, Failure::kFault}));

TEST(Registration, AnErrorFromAddFunctionPassesOutUnchanged)
{
    dvemu::Reset();
    dvemu::FailCall("vemu_addFunction", 1, Failure::kRaise);
    Outcome outcome = Import();
    EXPECT_EQ(outcome.kind, Outcome::kEngineError);
    EXPECT_EQ(outcome.message, "the engine's error in vemu_addFunction");
    EXPECT_THAT(dvemu::CallLines(), ElementsAre("vemu_check_tag(0,0)", AddLine(DataName()) + "!raise"));
}

// Each engine call of the import made to fail in turn: a refused tag, of
// either row, ends in the plugin's error (its message built and released
// every time), a failed vemu_addFunction in the engine's own failure.
TEST(Registration, RepeatedFailuresOfEachCallDoNotGrowTheHeap)
{
    dvemu::Reset();
    ASSERT_EQ(Import().kind, Outcome::kReturned);
    const std::vector<std::string> good = dvemu::CallLines();
    ASSERT_EQ(good.size(), 4u);
    for (const InjectedFailure &f : EveryFailureOf(good)) {
        Outcome::Kind kind = f.point.function == "vemu_check_tag" ? Outcome::kPluginError : PassedThrough(f.failure);
        ExpectRepeatedFailuresKeepTheHeap(
            [&] {
                Inject(f);
                return Import().kind;
            },
            kind, f.label);
    }
}

// -- The two script functions ----------------------------------------------

class CallbackTest : public testing::Test {
protected:
    void SetUp() override
    {
        dvemu::Reset();
        ASSERT_EQ(Import().kind, Outcome::kReturned);
        data_ = dvemu::CallbackOf(DataName());
        binary_ = dvemu::CallbackOf(BinaryName());
        memory_ = MapLowMemory(1 << 16);
        dvemu::Reset();
    }
    void TearDown() override { UnmapLowMemory(memory_); }

    // v1 holds the address, v2 the second argument; a1 lists them.
    HostValue Call(HostFunction callback, const void *address, const std::function<HostValue()> &second,
                   Outcome *outcome)
    {
        std::vector<HostValue> values{dvemu::MakeInteger(AddressOf(address))};
        if (second) values.push_back(second());
        HostValue result = dvemu::CallFunction(callback, dvemu::MakeArgs(values), outcome);
        ExpectHostStateRestored(*outcome);
        return result;
    }
    HostValue CallData(const void *address, const std::string &mode, Outcome *outcome)
    {
        return Call(
            data_, address, [&] { return dvemu::MakeText(mode); }, outcome);
    }
    HostValue CallBinary(const void *address, int32_t size, Outcome *outcome)
    {
        return Call(
            binary_, address, [&] { return dvemu::MakeInteger(size); }, outcome);
    }

    unsigned char *PlaceInLowMemory(const std::string &bytes, size_t offset = 0)
    {
        memcpy(memory_.bytes + offset, bytes.data(), bytes.size());
        return memory_.bytes + offset;
    }

    HostFunction data_ = nullptr;
    HostFunction binary_ = nullptr;
    LowMemory memory_{};
};

// The calls both callbacks begin with.
std::vector<std::string> Prologue(const void *address)
{
    return {"vemu_getFuncArg(a1,0)=v1", "vemu_getFuncArg(a1,1)=v2",
            "vemu_var2int(v1)=" + std::to_string(AddressOf(address))};
}

TEST_F(CallbackTest, IntegerModeFollowsTheWholeRoadOfOneCall)
{
    const unsigned char *address = PlaceInLowMemory(std::string("\x2a\x00\x00\x80", 4), 3);  // unaligned
    Outcome outcome;
    HostValue result = CallData(address, Cp932("整数"), &outcome);
    ASSERT_EQ(outcome.kind, Outcome::kReturned);
    std::vector<std::string> expected = Prologue(address);
    expected.insert(expected.end(),
                    {"vemu_var2str(v2,255)=4", "vemu_var_new(null)=v3", "vemu_int2var(-2147483606,v3)"});
    EXPECT_THAT(dvemu::CallLines(), ElementsAreArray(expected));
    EXPECT_EQ(RecordName(result), "v3");
    EXPECT_EQ(dvemu::TypeOf(result), DVEMU_INTEGER);
    EXPECT_EQ(dvemu::IntegerOf(result), INT32_MIN + 42);
}

// Among them four distinct bytes, with the high bit set in the first or the
// last: neither a wrong byte order nor a lost sign gives the expected value.
TEST_F(CallbackTest, IntegerModeReadsLittleEndianSigned)
{
    struct {
        std::string bytes;
        int32_t integer;
    } cases[] = {{std::string("\xff\xff\xff\xff", 4), -1},
                 {std::string("\x01\x00\x00\x00", 4), 1},
                 {std::string("\x78\x56\x34\x12", 4), 0x12345678},
                 {std::string("\x80\x01\xfe\x83", 4), -2080505472},  // 0x83FE0180
                 {std::string("\x00\x00\x00\x80", 4), INT32_MIN}};
    for (const auto &c : cases) {
        dvemu::Reset();
        Outcome outcome;
        HostValue result = CallData(PlaceInLowMemory(c.bytes), Cp932("整数"), &outcome);
        ASSERT_EQ(outcome.kind, Outcome::kReturned);
        EXPECT_EQ(dvemu::TypeOf(result), DVEMU_INTEGER) << c.integer;
        EXPECT_EQ(dvemu::IntegerOf(result), c.integer);
        EXPECT_EQ(dvemu::CallLines().back(), "vemu_int2var(" + std::to_string(c.integer) + ",v3)");
    }
}

TEST_F(CallbackTest, TextModeHandsTheBytesAtTheAddressToTheEngineInPlace)
{
    // ソ and 表 carry 0x5C as their trail byte; the text is bytes, not a path.
    const std::string texts[] = {"abc", Cp932("ソ表示") + "\\", std::string(300, 'x')};
    for (const std::string &text : texts) {
        dvemu::Reset();
        const unsigned char *address = PlaceInLowMemory(text + '\0');
        Outcome outcome;
        HostValue result = CallData(address, Cp932("文字列"), &outcome);
        ASSERT_EQ(outcome.kind, Outcome::kReturned);
        std::vector<std::string> expected = Prologue(address);
        expected.insert(expected.end(),
                        {"vemu_var2str(v2,255)=6", "vemu_var_new(null)=v3",
                         "vemu_bin2var(" + dvemu::Pointer(address) + "," + std::to_string(text.size()) + ",v3)"});
        EXPECT_THAT(dvemu::CallLines(), ElementsAreArray(expected));
        EXPECT_EQ(dvemu::BytesOf(result), text);
    }
}

TEST_F(CallbackTest, TextModeGivesTheEmptyTextForAddressZeroAndForALeadingZeroByte)
{
    const void *addresses[] = {nullptr, PlaceInLowMemory(std::string(1, '\0'))};
    for (const void *address : addresses) {
        dvemu::Reset();
        Outcome outcome;
        HostValue result = CallData(address, Cp932("文字列"), &outcome);
        ASSERT_EQ(outcome.kind, Outcome::kReturned);
        std::vector<std::string> expected = Prologue(address);
        expected.insert(expected.end(), {"vemu_var2str(v2,255)=6", "vemu_var_new(null)=v3", "vemu_str2var(\"\",v3)"});
        EXPECT_THAT(dvemu::CallLines(), ElementsAreArray(expected));
        EXPECT_EQ(dvemu::TypeOf(result), DVEMU_TEXT);
        EXPECT_EQ(dvemu::BytesOf(result), "");
    }
}

TEST_F(CallbackTest, ReadsStopAtTheirLastByteBeforeAnUnreadablePage)
{
    Outcome outcome;
    const unsigned char *text = PlaceBeforeGuard(memory_, std::string("end\0", 4));
    EXPECT_EQ(dvemu::BytesOf(CallData(text, Cp932("文字列"), &outcome)), "end");
    const unsigned char *integer = PlaceBeforeGuard(memory_, std::string("\x07\x00\x00\x00", 4));
    EXPECT_EQ(dvemu::IntegerOf(CallData(integer, Cp932("整数"), &outcome)), 7);
    const unsigned char *block = PlaceBeforeGuard(memory_, std::string("4567"));
    EXPECT_EQ(dvemu::BytesOf(CallBinary(block, 4, &outcome)), "4567");
}

TEST_F(CallbackTest, ModesOtherThanTheTwoWordsGiveNoValueAndTouchNoMemory)
{
    const std::string modes[] = {Cp932("文字列") + " ",
                                 Cp932("整"),
                                 "",
                                 Cp932("整数") + '\0',
                                 Cp932("文字列") + std::string("\0xyz", 4),
                                 Cp932("整数") + Cp932("整数"),
                                 Cp932("文字"),
                                 Cp932("ＡＢＣ"),
                                 std::string(300, 'm')};
    for (const std::string &mode : modes) {
        dvemu::Reset();
        const unsigned char *address = GuardByte(memory_);
        Outcome outcome;
        HostValue result = CallData(address, mode, &outcome);
        ASSERT_EQ(outcome.kind, Outcome::kReturned) << Quote(mode);
        EXPECT_EQ(result, nullptr) << Quote(mode);
        std::vector<std::string> expected = Prologue(address);
        expected.push_back("vemu_var2str(v2,255)=" + std::to_string(mode.size()));
        if (mode.size() > 255)
            expected.push_back("vemu_var2str(v2," + std::to_string(mode.size()) + ")=" + std::to_string(mode.size()));
        EXPECT_THAT(dvemu::CallLines(), ElementsAreArray(expected)) << Quote(mode);
        EXPECT_EQ(dvemu::ValueCount(), 2) << "no value created";
    }
}

TEST_F(CallbackTest, AMissingModeReadsAsEmptyAndGivesNoValue)
{
    Outcome outcome;
    const unsigned char *address = GuardByte(memory_);
    EXPECT_EQ(Call(data_, address, nullptr, &outcome), nullptr);
    EXPECT_THAT(dvemu::CallLines(), ElementsAre("vemu_getFuncArg(a1,0)=v1", "vemu_getFuncArg(a1,1)=null",
                                                "vemu_var2int(v1)=" + std::to_string(AddressOf(address))));
}

TEST_F(CallbackTest, BinaryHandsAddressAndSizeToTheEngineUnchanged)
{
    const std::string block("\x00\x01\x5c\xff", 4);
    const unsigned char *address = PlaceInLowMemory(block);
    for (int32_t size : {4, 0, -1}) {
        dvemu::Reset();
        Outcome outcome;
        HostValue result = CallBinary(address, size, &outcome);
        ASSERT_EQ(outcome.kind, Outcome::kReturned);
        std::vector<std::string> expected = Prologue(address);
        expected.insert(expected.end(),
                        {"vemu_var2int(v2)=" + std::to_string(size), "vemu_var_new(null)=v3",
                         "vemu_bin2var(" + dvemu::Pointer(address) + "," + std::to_string(size) + ",v3)"});
        EXPECT_THAT(dvemu::CallLines(), ElementsAreArray(expected));
        EXPECT_EQ(RecordName(result), "v3");
        EXPECT_EQ(dvemu::BytesOf(result), size > 0 ? block : "");
    }
}

TEST_F(CallbackTest, AddressesInTheUpperHalfOfA32BitSpaceAreZeroExtended)
{
    const void *high = HighAddressPage();
    if (high == nullptr) GTEST_SKIP() << "no page above 2 GiB in this process";
    memcpy(const_cast<void *>(high), "high\0", 5);
    Outcome outcome;
    HostValue result = CallData(high, Cp932("文字列"), &outcome);
    ASSERT_EQ(outcome.kind, Outcome::kReturned);
    EXPECT_LT(AddressOf(high), 0);
    EXPECT_EQ(dvemu::BytesOf(result), "high");
}

// The engine allocates a block before it copies into it; one that it cannot
// allocate is its own error, not a C++ exception leaving the engine.
TEST_F(CallbackTest, ABlockTheEngineCannotAllocateIsTheEnginesError)
{
    if (!CanLimitAddressSpace()) GTEST_SKIP() << "the address space cannot be limited here";
    EXPECT_EXIT(
        {
            LimitAddressSpace(size_t{1} << 30);
            Outcome outcome;
            CallBinary(PlaceInLowMemory("abcd"), INT32_MAX, &outcome);
            _exit(outcome.kind == Outcome::kEngineError && outcome.frames_left == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Each call of a callback made to fail in turn: the failure reaches the host
// as it was raised, and the calls end with the failed one.
struct ScriptCall {
    const char *label;
    bool binary;
    std::string memory;
    std::string second;  // the mode, or the size as text
    // Checked against the successful run before any failure is tried, so a call that appears or
    // vanishes is noticed and no failure point is left out unseen.
    int calls;           // engine calls on the successful path
};

void PrintTo(const ScriptCall &c, std::ostream *os)
{
    *os << c.label;
}

class CallbackFailureTest : public CallbackTest, public testing::WithParamInterface<ScriptCall> {
protected:
    HostValue Run(const ScriptCall &c, Outcome *outcome)
    {
        const unsigned char *address = PlaceInLowMemory(c.memory);
        if (c.binary) return CallBinary(address, atoi(c.second.c_str()), outcome);
        return CallData(address, c.second, outcome);
    }
};

TEST_P(CallbackFailureTest, EveryEngineFailurePassesThroughUnchanged)
{
    const ScriptCall &c = GetParam();
    Outcome outcome;
    Run(c, &outcome);
    ASSERT_EQ(outcome.kind, Outcome::kReturned);
    const std::vector<std::string> good = dvemu::CallLines();
    ASSERT_EQ(static_cast<int>(good.size()), c.calls);
    for (const InjectedFailure &f : EveryFailureOf(good)) {
        Inject(f);
        EXPECT_EQ(Run(c, &outcome), nullptr) << f.label;
        EXPECT_EQ(outcome.kind, PassedThrough(f.failure)) << f.label;
        EXPECT_THAT(dvemu::CallLines(), ElementsAreArray(f.calls));
    }
}

// The same failures, each repeated: whichever call fails, and however, the
// plugin's texts (the long mode's heap copy included) are released.
TEST_P(CallbackFailureTest, RepeatedFailuresOfEachCallDoNotGrowTheHeap)
{
    const ScriptCall &c = GetParam();
    Outcome outcome;
    Run(c, &outcome);
    for (const InjectedFailure &f : EveryFailureOf(dvemu::CallLines())) {
        ExpectRepeatedFailuresKeepTheHeap(
            [&] {
                Inject(f);
                Run(c, &outcome);
                return outcome.kind;
            },
            PassedThrough(f.failure), f.label);
    }
}

// Six calls are the three of the prologue, the read of the second argument, the new value and its
// filling. The long mode has five: the prologue and two reads, after which it is rejected without
// a value. Its memory is empty because the address is never read.
INSTANTIATE_TEST_SUITE_P(Calls, CallbackFailureTest,
                         testing::Values(ScriptCall{"text", false, std::string(300, 't') + '\0', Cp932("文字列"), 6},
                                         ScriptCall{"integer", false, std::string(4, '\1'), Cp932("整数"), 6},
                                         // a mode longer than 255 bytes: the plugin holds heap memory
                                         // across the second vemu_var2str
                                         ScriptCall{"long_mode", false, "", std::string(1000, 'm'), 5},
                                         ScriptCall{"binary", true, "abcd", "4", 6}),
                         [](const testing::TestParamInfo<ScriptCall> &info) { return std::string(info.param.label); });

}  // namespace
