// The stand-in engine judged on its own: the promises of the nine functions
// that a plugin relies on, and the control API as a host in any language
// drives it, through the C functions alone.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvemu_control.h"
#include "dvemu_control.hpp"
#include "dvemu_engine.h"
#include "support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using testing::ElementsAre;

// Whether call(context) faults. On Windows the engine's own catching tells;
// natively a fault ends the process, so the call runs in a child.
bool Faults(void (*call)(void *), void *context)
{
#if defined(_WIN32)
    dvemu_outcome outcome;
    outcome.size = sizeof outcome;
    dvemu_invoke(call, context, &outcome);
    return outcome.kind == DVEMU_OTHER && outcome.code == EXCEPTION_ACCESS_VIOLATION;
#else
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        call(context);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

// Runs call(context) on a thread of its own and waits for the thread's end.
struct ThreadCall {
    void (*call)(void *);
    void *context;
};

#if defined(_WIN32)
DWORD WINAPI RunThreadCall(void *context)
{
    ThreadCall *c = static_cast<ThreadCall *>(context);
    c->call(c->context);
    return 0;
}

void OnThread(void (*call)(void *), void *context)
{
    ThreadCall c = {call, context};
    HANDLE thread = CreateThread(nullptr, 0, RunThreadCall, &c, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
void *RunThreadCall(void *context)
{
    ThreadCall *c = static_cast<ThreadCall *>(context);
    c->call(c->context);
    return nullptr;
}

void OnThread(void (*call)(void *), void *context)
{
    ThreadCall c = {call, context};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, RunThreadCall, &c), 0);
    pthread_join(thread, nullptr);
}
#endif

std::string Line(int32_t index)
{
    std::string line(static_cast<size_t>(dvemu_call_line(index, nullptr, 0)), '\0');
    dvemu_call_line(index, &line[0], static_cast<int32_t>(line.size()));
    return line;
}

std::string Message()
{
    return dvemu::Message();
}

dvemu_outcome NewOutcome()
{
    dvemu_outcome outcome;
    memset(&outcome, 0x5A, sizeof outcome);
    outcome.size = sizeof outcome;
    return outcome;
}

class EngineTest : public testing::Test {
protected:
    void SetUp() override { dvemu_reset(); }
};

// -- vemu_var2str --------------------------------------------------------------

struct Var2strCase {
    int32_t maximum;
    const char *written;  // the bytes before the zero
};

void PrintTo(const Var2strCase &c, std::ostream *out)
{
    *out << "maximum " << c.maximum;
}

class Var2strTest : public EngineTest, public testing::WithParamInterface<Var2strCase> {};

// The buffer holds maximum + 1 bytes: at most maximum of the text, then one
// zero, and not a byte beyond.
TEST_P(Var2strTest, WritesAtMostMaximumBytesAndOneZero)
{
    const Var2strCase &c = GetParam();
    HostValue value = dvemu_make_text("abcdef", 6);
    char buffer[16];
    memset(buffer, 0x7E, sizeof buffer);
    EXPECT_EQ(vemu_var2str(value, buffer, c.maximum), 6);
    size_t written = strlen(c.written);
    EXPECT_EQ(std::string(buffer, written), c.written);
    EXPECT_EQ(buffer[written], 0) << "the zero after the bytes";
    for (size_t i = written + 1; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], 0x7E) << "byte " << i << " is past the buffer of maximum + 1";
}

INSTANTIATE_TEST_SUITE_P(Maxima, Var2strTest,
                         testing::Values(Var2strCase{0, ""}, Var2strCase{3, "abc"}, Var2strCase{5, "abcde"},
                                         Var2strCase{6, "abcdef"}, Var2strCase{10, "abcdef"}),
                         [](const testing::TestParamInfo<Var2strCase> &info) {
                             return "maximum_" + std::to_string(info.param.maximum);
                         });

// -- What each engine function refuses -------------------------------------------

// Memory that no process maps, and a page that may be read, not written.
const char *const kUnmapped = reinterpret_cast<const char *>(16);
char *ReadOnlyPage()
{
    static const char kConstant[] = "constant";
    return const_cast<char *>(kConstant);
}

struct Refusal {
    const char *name;
    void (*call)(HostValue value, HostArgs args);
    const char *function;
    int32_t rule;
    const char *words;
    const char *line;  // the record's line, its value shown as v1
};

void PrintTo(const Refusal &c, std::ostream *out)
{
    *out << c.name;
}

const char kNullBuffer[] = "the buffer cannot hold maximum + 1 bytes (null)";
const char kNotWritable[] = "the buffer cannot hold maximum + 1 bytes (not writable)";
const char kUnreadableText[] = "the text cannot be read up to its zero";
const char kValueEnded[] = "the value is an argument of a call that has ended";

const Refusal kRefusals[] = {
    {"Var2strNullBufferMaximum0", [](HostValue v, HostArgs) { vemu_var2str(v, nullptr, 0); }, "vemu_var2str",
     DVEMU_RULE_NULL_BUFFER, kNullBuffer, "vemu_var2str(v1,0)!raise"},
    {"Var2strNullBuffer", [](HostValue v, HostArgs) { vemu_var2str(v, nullptr, 255); }, "vemu_var2str",
     DVEMU_RULE_NULL_BUFFER, kNullBuffer, "vemu_var2str(v1,255)!raise"},
    {"Var2strReadOnlyBuffer", [](HostValue v, HostArgs) { vemu_var2str(v, ReadOnlyPage(), 3); }, "vemu_var2str",
     DVEMU_RULE_BUFFER_NOT_WRITABLE, kNotWritable, "vemu_var2str(v1,3)!raise"},
    {"Var2strUnmappedBuffer", [](HostValue v, HostArgs) { vemu_var2str(v, const_cast<char *>(kUnmapped), 3); },
     "vemu_var2str", DVEMU_RULE_BUFFER_NOT_WRITABLE, kNotWritable, "vemu_var2str(v1,3)!raise"},
    {"Bin2varNull", [](HostValue v, HostArgs) { vemu_bin2var(nullptr, 3, v); }, "vemu_bin2var", DVEMU_RULE_NULL_BYTES,
     "the bytes cannot be read for their length (null)", "vemu_bin2var(null,3,v1)!raise"},
    {"Bin2varUnmapped", [](HostValue v, HostArgs) { vemu_bin2var(kUnmapped, 3, v); }, "vemu_bin2var",
     DVEMU_RULE_BYTES_UNREADABLE, "the bytes cannot be read for their length (unreadable)",
     "vemu_bin2var(0x10,3,v1)!raise"},
    {"Str2varNull", [](HostValue v, HostArgs) { vemu_str2var(nullptr, v); }, "vemu_str2var", DVEMU_RULE_NULL_TEXT,
     "the text is null", "vemu_str2var(null,v1)!raise"},
    {"Str2varUnmapped", [](HostValue v, HostArgs) { vemu_str2var(kUnmapped, v); }, "vemu_str2var",
     DVEMU_RULE_TEXT_UNREADABLE, kUnreadableText, "vemu_str2var(unreadable:0x10,v1)!raise"},
    {"VarNewUnmapped", [](HostValue, HostArgs) { vemu_var_new(kUnmapped); }, "vemu_var_new", DVEMU_RULE_TEXT_UNREADABLE,
     kUnreadableText, "vemu_var_new(unreadable:0x10)!raise"},
    {"AddFunctionUnmappedName", [](HostValue, HostArgs) { vemu_addFunction(kUnmapped, "P", nullptr, 1); },
     "vemu_addFunction", DVEMU_RULE_TEXT_UNREADABLE, kUnreadableText,
     "vemu_addFunction(unreadable:0x10,\"P\",null,1)!raise"},
    {"AddFunctionUnmappedPattern", [](HostValue, HostArgs) { vemu_addFunction("f", kUnmapped, nullptr, 1); },
     "vemu_addFunction", DVEMU_RULE_TEXT_UNREADABLE, kUnreadableText,
     "vemu_addFunction(\"f\",unreadable:0x10,null,1)!raise"},
    {"GetFuncArgEnded", [](HostValue, HostArgs a) { vemu_getFuncArg(a, 0); }, "vemu_getFuncArg", DVEMU_RULE_ARGS_ENDED,
     "the argument list's call has ended", "vemu_getFuncArg(a1,0)!raise"},
};

// The argument list a1 of an ended call, holding the value v1.
HostArgs EndedCall(HostValue value)
{
    HostArgs args = dvemu_make_args(&value, 1);
    EXPECT_EQ(dvemu_end_call(args), 0);
    return args;
}

struct RefusalCall {
    const Refusal *refusal;
    HostValue value;
    HostArgs args;
};

void RunRefusal(void *context)
{
    const RefusalCall *c = static_cast<const RefusalCall *>(context);
    c->refusal->call(c->value, c->args);
}

class RefusalTest : public EngineTest, public testing::WithParamInterface<Refusal> {};

// Refused, not crashed: the engine's error, which names the function and
// the rule, the rule in the outcome and the record; the value as it was.
TEST_P(RefusalTest, IsTheEnginesErrorNamingTheRule)
{
    const Refusal &c = GetParam();
    HostValue value = dvemu_make_text("kept", 4);
    RefusalCall call = {&c, value, c.rule == DVEMU_RULE_ARGS_ENDED ? EndedCall(value) : nullptr};
    dvemu_outcome outcome = NewOutcome();
    dvemu_invoke(RunRefusal, &call, &outcome);
    EXPECT_EQ(outcome.kind, DVEMU_ENGINE_ERROR);
    EXPECT_EQ(outcome.frames_left, 0);
    EXPECT_EQ(outcome.broken_rule, c.rule);
    EXPECT_STREQ(dvemu_engine_function(outcome.broken_function), c.function);
    EXPECT_STREQ(dvemu_contract_rule(c.rule), c.words);
    EXPECT_EQ(Message(), std::string("the engine's error in ") + c.function + ": " + c.words);
    ASSERT_EQ(dvemu::CallLines().size(), 1u);
    EXPECT_EQ(dvemu::CallLines()[0], c.line);
    dvemu_call_entry entry = {};
    entry.size = sizeof entry;
    ASSERT_EQ(dvemu_call_entry_at(0, &entry), 0);
    EXPECT_EQ(entry.broken_rule, c.rule);
    EXPECT_EQ(dvemu::BytesOf(value), "kept");
    EXPECT_EQ(dvemu_function_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Functions, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

// What the rules leave sound: a length asked with one byte of room, a
// maximum below 0 with no buffer, no bytes from null, an anonymous value.
TEST_F(EngineTest, WhatTheRulesAccept)
{
    HostValue value = dvemu_make_text("abc", 3);
    char zero[1] = {'x'};
    EXPECT_EQ(vemu_var2str(value, zero, 0), 3);
    EXPECT_EQ(zero[0], 0);
    EXPECT_EQ(vemu_var2str(value, nullptr, -1), 3);
    vemu_bin2var(nullptr, 0, value);
    EXPECT_EQ(dvemu::BytesOf(value), "");
    EXPECT_NE(vemu_var_new(nullptr), nullptr);
    EXPECT_EQ(dvemu::Message(), "");
}

HostValue VEMU_CALL FirstArgument(HostArgs args)
{
    HostValue value = vemu_getFuncArg(args, 0);
    vemu_var2int(value);
    return value;
}

// An argument value kept past its call is refused in every function that
// takes a value; the list is too. A new call of the list, or the value in
// a new list, is live again.
TEST_F(EngineTest, AnArgumentOfAnEndedCallIsRefused)
{
    HostValue value = dvemu_make_integer(5);
    HostArgs args = dvemu_make_args(&value, 1);
    dvemu::Outcome outcome;
    EXPECT_EQ(dvemu::CallFunction(FirstArgument, args, &outcome), value);
    EXPECT_EQ(outcome.kind, DVEMU_RETURNED);
    const struct {
        const char *function;
        void (*call)(void *);
    } uses[] = {
        {"vemu_var2int", [](void *v) { vemu_var2int(static_cast<HostValue>(v)); }},
        {"vemu_int2var", [](void *v) { vemu_int2var(1, static_cast<HostValue>(v)); }},
        {"vemu_str2var", [](void *v) { vemu_str2var("", static_cast<HostValue>(v)); }},
        {"vemu_bin2var", [](void *v) { vemu_bin2var("a", 1, static_cast<HostValue>(v)); }},
        {"vemu_var2str",
         [](void *v) {
             char buffer[4];
             vemu_var2str(static_cast<HostValue>(v), buffer, 3);
         }},
    };
    for (const auto &use : uses) {
        dvemu::Outcome used = dvemu::Invoke(use.call, value);
        EXPECT_EQ(used.kind, DVEMU_ENGINE_ERROR) << use.function;
        EXPECT_EQ(used.message, std::string("the engine's error in ") + use.function + ": " + kValueEnded);
    }
    EXPECT_EQ(dvemu_integer_of(value), 5) << "the host's own reads are no engine call";
    EXPECT_EQ(dvemu::CallFunction(FirstArgument, args, &outcome), value);
    EXPECT_EQ(outcome.kind, DVEMU_RETURNED) << "the list called again";
    HostArgs again = dvemu_make_args(&value, 1);
    EXPECT_EQ(dvemu::Invoke([](void *v) { vemu_var2int(static_cast<HostValue>(v)); }, value).kind, DVEMU_RETURNED)
        << "the value in a new list";
    EXPECT_EQ(dvemu_end_call(again), 0);
    EXPECT_EQ(dvemu_end_call(nullptr), 0);
    EXPECT_EQ(dvemu_end_call(reinterpret_cast<HostArgs>(0x7654321)), -1);
    EXPECT_EQ(dvemu_contract_rule(0), nullptr);
    EXPECT_EQ(dvemu_contract_rule(9), nullptr);
}

// A null name or pattern is no function: recorded for a host to judge, read
// nowhere, registered never.
TEST_F(EngineTest, ANullNameOrPatternIsRecordedAndRegistersNothing)
{
    vemu_addFunction(nullptr, "P", nullptr, 1);
    vemu_addFunction("f", nullptr, nullptr, 2);
    EXPECT_EQ(dvemu_function_count(), 0);
    EXPECT_EQ(Line(0), "vemu_addFunction(null,\"P\",null,1)");
    EXPECT_EQ(Line(1), "vemu_addFunction(\"f\",null,null,2)");
}

// The plugin's own addresses, kept for a host that reads them again, and
// those of the registration that replaced an earlier one of the same name.
TEST_F(EngineTest, TheAddressesAreThoseThePluginHanded)
{
    static const char name[] = "f", first[] = "P", second[] = "PP";
    vemu_addFunction(name, first, nullptr, 0);
    vemu_addFunction(name, second, nullptr, 0);
    const char *at[2] = {nullptr, nullptr};
    ASSERT_EQ(dvemu_function_addresses(0, &at[0], &at[1]), 0);
    EXPECT_EQ(at[0], name);
    EXPECT_EQ(at[1], second);
}

// -- dvemu_fail_call ------------------------------------------------------------

struct NthCase {
    int32_t nth;
    std::vector<bool> fails;  // of five calls in turn
};

void PrintTo(const NthCase &c, std::ostream *out)
{
    *out << "nth " << c.nth;
}

class FailCallTest : public EngineTest, public testing::WithParamInterface<NthCase> {};

void CheckTag(void *)
{
    vemu_check_tag(0, 0);
}

// nth fails that one call alone; 0 fails every call.
TEST_P(FailCallTest, FailsTheNthCallAlone)
{
    const NthCase &c = GetParam();
    ASSERT_EQ(dvemu_fail_call("vemu_check_tag", c.nth, DVEMU_RAISE), 0);
    for (size_t i = 0; i < c.fails.size(); ++i) {
        dvemu_outcome outcome = NewOutcome();
        ASSERT_EQ(dvemu_invoke(CheckTag, nullptr, &outcome), 0);
        EXPECT_EQ(outcome.kind, c.fails[i] ? DVEMU_ENGINE_ERROR : DVEMU_RETURNED) << "call " << i + 1;
        EXPECT_EQ(outcome.frames_left, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Nth, FailCallTest,
                         testing::Values(NthCase{1, {true, false, false, false, false}},
                                         NthCase{3, {false, false, true, false, false}},
                                         NthCase{0, {true, true, true, true, true}}),
                         [](const testing::TestParamInfo<NthCase> &info) {
                             return "nth_" + std::to_string(info.param.nth);
                         });

TEST_F(EngineTest, AnEngineErrorCarriesTheFailingFunctionAsItsMessage)
{
    dvemu_fail_call("vemu_check_tag", 1, DVEMU_RAISE);
    dvemu_outcome outcome = NewOutcome();
    dvemu_invoke(CheckTag, nullptr, &outcome);
    EXPECT_EQ(outcome.kind, DVEMU_ENGINE_ERROR);
    EXPECT_EQ(Message(), "the engine's error in vemu_check_tag");
    EXPECT_EQ(outcome.message_length, static_cast<int32_t>(Message().size()));
}

// -- Handles the thread was never given ---------------------------------------------

// A handle number that the process never reaches.
void *const kMadeUp = reinterpret_cast<void *>(uintptr_t{0x7654321});

// Each engine function that takes a handle, called with handle, and its
// record line with the handle shown as %s.
struct HandleCall {
    const char *name;
    void (*call)(void *handle);
    const char *line;
};

void PrintTo(const HandleCall &c, std::ostream *out)
{
    *out << c.name;
}

const HandleCall kHandleCalls[] = {
    {"int2var", [](void *h) { vemu_int2var(5, static_cast<HostValue>(h)); }, "vemu_int2var(5,%s)"},
    {"str2var", [](void *h) { vemu_str2var("a", static_cast<HostValue>(h)); }, "vemu_str2var(\"a\",%s)"},
    {"bin2var", [](void *h) { vemu_bin2var(nullptr, 0, static_cast<HostValue>(h)); }, "vemu_bin2var(null,0,%s)"},
    {"var2int", [](void *h) { vemu_var2int(static_cast<HostValue>(h)); }, "vemu_var2int(%s)"},
    {"var2str",
     [](void *h) {
         char buffer[8];
         vemu_var2str(static_cast<HostValue>(h), buffer, 7);
     },
     "vemu_var2str(%s,7)"},
    {"getFuncArg", [](void *h) { vemu_getFuncArg(static_cast<HostArgs>(h), 0); }, "vemu_getFuncArg(%s,0)"},
};

std::string WithHandle(const char *line, const std::string &handle)
{
    std::string out = line;
    return out.replace(out.find("%s"), 2, handle);
}

class HandleTest : public EngineTest, public testing::WithParamInterface<HandleCall> {};

void CallWithHandle(void *context)
{
    const HandleCall *c = static_cast<const HandleCall *>(static_cast<void **>(context)[0]);
    c->call(static_cast<void **>(context)[1]);
}

dvemu_outcome CallWith(const HandleCall &c, void *handle)
{
    void *context[2] = {const_cast<HandleCall *>(&c), handle};
    dvemu_outcome outcome = NewOutcome();
    dvemu_invoke(CallWithHandle, context, &outcome);
    return outcome;
}

// The engine's error, recorded with the handle's number, and named in the
// message; a value of the thread's is left as it was.
TEST_P(HandleTest, AHandleTheEngineNeverGaveOutIsItsError)
{
    HostValue kept = dvemu_make_text("kept", 4);
    dvemu_outcome outcome = CallWith(GetParam(), kMadeUp);
    EXPECT_EQ(outcome.kind, DVEMU_ENGINE_ERROR);
    EXPECT_EQ(outcome.frames_left, 0);
    EXPECT_EQ(Message(), std::string("the engine's error in vemu_") + GetParam().name +
                             ": 0x7654321 is no handle that the engine gave out on this thread");
    EXPECT_THAT(dvemu::CallLines(), ElementsAre(WithHandle(GetParam().line, "foreign:0x7654321") + "!raise"));
    EXPECT_EQ(dvemu::BytesOf(kept), "kept");
}

// The null handle is no value, not a bad one: the call returns.
TEST_P(HandleTest, TheNullHandleIsNoError)
{
    EXPECT_EQ(CallWith(GetParam(), nullptr).kind, DVEMU_RETURNED);
    ASSERT_EQ(dvemu::CallLines().size(), 1u);
    EXPECT_THAT(dvemu::CallLines()[0], testing::StartsWith(WithHandle(GetParam().line, "null")));
}

INSTANTIATE_TEST_SUITE_P(Functions, HandleTest, testing::ValuesIn(kHandleCalls),
                         [](const testing::TestParamInfo<HandleCall> &info) { return std::string(info.param.name); });

void MakeAValue(void *made)
{
    *static_cast<HostValue *>(made) = dvemu_make_integer(1);
}

// Handles that were real once, or elsewhere: one a reset forgot and another
// thread's are the engine's error too.
TEST_F(EngineTest, AForgottenOrAnotherThreadsHandleIsTheEnginesError)
{
    HostValue theirs = nullptr;
    OnThread(MakeAValue, &theirs);
    HostValue forgotten = dvemu_make_integer(2);
    dvemu_reset();
    for (HostValue handle : {theirs, forgotten}) {
        dvemu::ClearCalls();
        EXPECT_EQ(CallWith(kHandleCalls[3], handle).kind, DVEMU_ENGINE_ERROR);
        EXPECT_THAT(dvemu::CallLines(), ElementsAre("vemu_var2int(foreign:" + dvemu::Pointer(handle) + ")!raise"));
    }
}

// -- The record as data -------------------------------------------------------------

// A registered name that reads like the parts of a line: a handle, quotes,
// commas and a closing parenthesis.
const char kLikeALine[] = "foreign:0x1234\",\"x\"),v1)";

HostValue VEMU_CALL RecordedCallback(HostArgs)
{
    return nullptr;
}

// Every kind of argument and result, each entry beside its line: the
// entries hand out what the line shows, texts as their bytes.
TEST_F(EngineTest, TheRecordAsDataHoldsWhatEachLineShows)
{
    HostValue value = dvemu_make_text("t", 1);
    dvemu_value values[1] = {value};
    HostArgs args = dvemu_make_args(values, 1);
    vemu_addFunction(kLikeALine, nullptr, RecordedCallback, -3);
    vemu_var_new("\x83\x66");
    vemu_bin2var(kLikeALine, 2, value);
    vemu_getFuncArg(args, 0);
    dvemu_fail_call("vemu_check_tag", 1, DVEMU_HANDLED_INSIDE);
    vemu_check_tag(7, 0);
    ASSERT_THAT(dvemu::CallLines(),
                ElementsAre("vemu_addFunction(\"foreign:0x1234\\x22,\\x22x\\x22),v1)\",null,cb,-3)",
                            "vemu_var_new(\"\\x83f\")=v2", "vemu_bin2var(" + dvemu::Pointer(kLikeALine) + ",2,v1)",
                            "vemu_getFuncArg(a1,0)=v1", "vemu_check_tag(7,0)!handled"));
    std::vector<dvemu::Call> calls = dvemu::Calls();
    ASSERT_EQ(calls.size(), 5u);
    auto address = [](const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); };

    const dvemu::Call &add = calls[0];
    EXPECT_EQ(add.name, "vemu_addFunction");
    ASSERT_EQ(add.arguments.size(), 4u);
    EXPECT_EQ(add.arguments[0].type, DVEMU_ARGUMENT_TEXT);
    EXPECT_EQ(add.arguments[0].text, kLikeALine);
    EXPECT_FALSE(add.arguments[0].foreign);
    EXPECT_TRUE(add.arguments[1].null_text);
    EXPECT_EQ(add.arguments[2].type, DVEMU_ARGUMENT_CALLBACK);
    EXPECT_EQ(add.arguments[2].address, address(reinterpret_cast<const void *>(RecordedCallback)));
    EXPECT_EQ(add.arguments[3].integer, -3);
    EXPECT_EQ((std::vector<int>{add.failure, add.handle_refused, add.has_result}), (std::vector<int>{-1, 0, 0}));

    const dvemu::Call &made = calls[1];
    EXPECT_EQ(made.arguments[0].text, "\x83\x66");
    ASSERT_TRUE(made.has_result);
    EXPECT_EQ(made.result.type, DVEMU_ARGUMENT_VALUE);
    EXPECT_EQ(made.result.id, 2);

    const dvemu::Call &copy = calls[2];
    EXPECT_EQ(copy.function, 5);
    EXPECT_EQ(copy.arguments[0].type, DVEMU_ARGUMENT_POINTER);
    EXPECT_EQ(copy.arguments[0].address, address(kLikeALine));
    EXPECT_EQ(copy.arguments[2].type, DVEMU_ARGUMENT_VALUE);
    EXPECT_EQ(copy.arguments[2].address, address(value));
    EXPECT_EQ(copy.arguments[2].id, 1);

    EXPECT_EQ(calls[3].arguments[0].type, DVEMU_ARGUMENT_ARGS);
    EXPECT_EQ(calls[3].arguments[0].id, 1);
    EXPECT_EQ(calls[3].result.address, address(value));
    EXPECT_EQ(calls[4].failure, DVEMU_HANDLED_INSIDE);
}

// A handle the engine never gave out is foreign with its number, and its
// call marked as the engine's refusal; a made failure beside it stays.
TEST_F(EngineTest, AForeignHandleIsMarkedInTheEntryNotReadFromAText)
{
    dvemu_fail_call("vemu_var2int", 1, DVEMU_HANDLED_INSIDE);
    CallWith(kHandleCalls[3], kMadeUp);
    ASSERT_THAT(dvemu::CallLines(), ElementsAre("vemu_var2int(foreign:0x7654321)!handled!raise"));
    dvemu::Call call = dvemu::Calls().at(0);
    EXPECT_TRUE(call.arguments.at(0).foreign);
    EXPECT_EQ(call.arguments[0].id, 0);
    EXPECT_EQ(call.arguments[0].address, 0x7654321u);
    EXPECT_EQ(call.failure, DVEMU_HANDLED_INSIDE);
    EXPECT_TRUE(call.handle_refused);
    EXPECT_FALSE(call.has_result);
}

// A record of the type to be filled, its size set; one for the call alone.
template <typename Record>
Record &Sized(int32_t size = sizeof(Record))
{
    static Record record;
    memset(&record, 0x5A, sizeof record);
    record.size = size;
    return record;
}

// The entries' own refusals, and a record smaller than today's: only its
// whole fields are written.
TEST_F(EngineTest, AnEntryOrArgumentOutOfRangeIsRefused)
{
    vemu_check_tag(1, 0);
    dvemu_call_entry entry;
    memset(&entry, 0x5A, sizeof entry);
    entry.size = 2 * sizeof(int32_t);
    ASSERT_EQ(dvemu_call_entry_at(0, &entry), 0);
    EXPECT_EQ((std::vector<int32_t>{entry.size, entry.function, entry.argument_count}),
              (std::vector<int32_t>{8, 0, 0x5A5A5A5A}));
    const struct {
        const char *call;
        int32_t (*answer)();
        const char *message;
    } cases[] = {
        {"entry 1", [] { return dvemu_call_entry_at(1, &Sized<dvemu_call_entry>()); },
         "no record entry has that index"},
        {"entry, null", [] { return dvemu_call_entry_at(0, nullptr); }, "the entry is null"},
        {"entry, size 4", [] { return dvemu_call_entry_at(0, &Sized<dvemu_call_entry>(4)); },
         "the entry's size is below 8"},
        {"argument 2", [] { return dvemu_call_argument_at(0, 2, &Sized<dvemu_call_argument>()); },
         "the call has no argument of that index"},
        {"the result", [] { return dvemu_call_argument_at(0, DVEMU_CALL_RESULT, &Sized<dvemu_call_argument>()); },
         "the call returned no result"},
        {"argument of entry -1", [] { return dvemu_call_argument_at(-1, 0, &Sized<dvemu_call_argument>()); },
         "no record entry has that index"},
        {"text of an integer", [] { return dvemu_call_text(0, 0, nullptr, 0); }, "the argument is no text"},
        {"text, null buffer", [] { return dvemu_call_text(0, 0, nullptr, 1); }, "the buffer is null"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.answer(), -1) << c.call;
        EXPECT_EQ(Message(), c.message) << c.call;
    }
}

// -- The guarded region -----------------------------------------------------------

void ReadByte(void *address)
{
    volatile unsigned char byte = *static_cast<volatile unsigned char *>(address);
    (void)byte;
}

struct GuardedSize {
    int32_t pages;
    int32_t extra;  // bytes added to the pages
};

void PrintTo(const GuardedSize &c, std::ostream *out)
{
    *out << c.pages << " pages " << (c.extra < 0 ? "- " : "+ ") << (c.extra < 0 ? -c.extra : c.extra) << " bytes";
}

class GuardedTest : public testing::TestWithParam<GuardedSize> {};

// The block's last byte is followed directly by the inaccessible page, and
// the whole block fits in 32-bit addresses.
TEST_P(GuardedTest, TheByteAfterTheBlockFaults)
{
    int32_t size = GetParam().pages * dvemu_page_size() + GetParam().extra;
    unsigned char *bytes = static_cast<unsigned char *>(dvemu_map_guarded(size));
    ASSERT_NE(bytes, nullptr);
    EXPECT_LE(reinterpret_cast<uintptr_t>(bytes) + static_cast<uintptr_t>(size), uintptr_t{UINT32_MAX});
    for (int32_t i = 0; i < size; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i << " is not zero-filled";
    if (size > 0) bytes[size - 1] = 1;
    EXPECT_TRUE(Faults(ReadByte, bytes + size));
    dvemu_unmap_guarded(bytes, size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GuardedTest,
                         testing::Values(GuardedSize{0, 0}, GuardedSize{0, 1}, GuardedSize{1, -1}, GuardedSize{1, 0},
                                         GuardedSize{1, 1}, GuardedSize{3, 5}),
                         [](const testing::TestParamInfo<GuardedSize> &info) {
                             int32_t extra = info.param.extra;
                             return "pages_" + std::to_string(info.param.pages) + (extra < 0 ? "_less_" : "_and_") +
                                    std::to_string(extra < 0 ? -extra : extra);
                         });

void WriteByte(void *address)
{
    *static_cast<volatile unsigned char *>(address) = 1;
}

struct WrongUnmap {
    const char *name;
    // Unmaps wrongly near the block of 100 bytes; returns the answer.
    int32_t (*unmap)(unsigned char *block);
};

void PrintTo(const WrongUnmap &c, std::ostream *out)
{
    *out << c.name;
}

// Pages of the program's own, which no unmap of the engine's may take.
unsigned char own_memory[3 * 65536];

unsigned char *OwnPage()
{
    return reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(own_memory) + 65535) / 65536 * 65536);
}

const WrongUnmap kWrongUnmaps[] = {
    // Taken as the block's, it reaches the page before the block.
    {"APageMore", [](unsigned char *block) { return dvemu_unmap_guarded(block, 100 + dvemu_page_size()); }},
    {"AByteLess", [](unsigned char *block) { return dvemu_unmap_guarded(block, 99); }},
    {"InsideTheBlock", [](unsigned char *block) { return dvemu_unmap_guarded(block + 4, 96); }},
    {"NotABlock", [](unsigned char *) { return dvemu_unmap_guarded(OwnPage(), dvemu_page_size()); }},
    {"Null", [](unsigned char *) { return dvemu_unmap_guarded(nullptr, 0); }},
};

class WrongUnmapTest : public EngineTest, public testing::WithParamInterface<WrongUnmap> {};

// Only a block's own address and size unmap it: anything else is refused
// and leaves every page mapped.
TEST_P(WrongUnmapTest, IsRefusedAndUnmapsNothing)
{
    unsigned char *block = static_cast<unsigned char *>(dvemu_map_guarded(100));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GetParam().unmap(block), -1);
    EXPECT_EQ(Message(), "no guarded block of that address and size is mapped");
    for (unsigned char *byte : {block, block + 99, OwnPage(), OwnPage() + dvemu_page_size()})
        EXPECT_FALSE(Faults(WriteByte, byte)) << "a page was unmapped";
    EXPECT_EQ(dvemu_unmap_guarded(block, 100), 0);
    EXPECT_EQ(dvemu_unmap_guarded(block, 100), -1) << "unmapped twice";
}

INSTANTIATE_TEST_SUITE_P(Calls, WrongUnmapTest, testing::ValuesIn(kWrongUnmaps),
                         [](const testing::TestParamInfo<WrongUnmap> &info) { return std::string(info.param.name); });

// -- Plugins through the control API ------------------------------------------

const char *PluginPath()
{
    const char *path = getenv("VEMU_PLUGIN");
    return path != nullptr && *path != 0 ? path : VEMUPOINTER_PATH;
}

TEST_F(EngineTest, TheVersionNamesThisHeader)
{
    EXPECT_EQ(dvemu_api_version(), DVEMU_API_VERSION);
}

// A whole session: load, the three questions, the import with the refused
// tag and without, unload, and the handle refused afterwards.
TEST_F(EngineTest, ALoadedPluginIsReachedThroughItsHandleUntilUnloaded)
{
    dvemu_plugin plugin = dvemu_load_plugin(PluginPath());
    ASSERT_NE(plugin, nullptr) << Message();
    ASSERT_NE(dvemu_plugin_require(plugin), nullptr);
    EXPECT_EQ(dvemu_plugin_require(plugin)(), 1);
    EXPECT_EQ(dvemu_plugin_version(plugin)(), 1);
    char description[64];
    int32_t length = dvemu_plugin_info(plugin)(description, sizeof description - 1);
    EXPECT_EQ(std::string(description, static_cast<size_t>(length)), Cp932("ポインターの指すデータを返すプラグイン"));

    dvemu_outcome outcome = NewOutcome();
    ASSERT_EQ(dvemu_call_procedure(dvemu_plugin_import(plugin), &outcome), 0);
    EXPECT_EQ(outcome.kind, DVEMU_RETURNED);
    EXPECT_EQ(dvemu_function_count(), 2);

    EXPECT_EQ(dvemu_unload_plugin(plugin), 0);
    EXPECT_EQ(dvemu_plugin_require(plugin), nullptr);
    EXPECT_EQ(dvemu_plugin_import(plugin), nullptr);
    EXPECT_EQ(dvemu_unload_plugin(plugin), -1);
}

// Each of the four exports of an unloaded plugin is refused, not handed
// out from the record the engine keeps of it.
TEST_F(EngineTest, AnUnloadedPluginsExportsAreRefusedWithAMessage)
{
    dvemu_plugin plugin = dvemu_load_plugin(PluginPath());
    ASSERT_NE(plugin, nullptr) << Message();
    ASSERT_EQ(dvemu_unload_plugin(plugin), 0);
    const struct {
        const char *name;
        const void *(*ask)(dvemu_plugin);
    } exports[] = {
        {"require", [](dvemu_plugin p) { return reinterpret_cast<const void *>(dvemu_plugin_require(p)); }},
        {"version", [](dvemu_plugin p) { return reinterpret_cast<const void *>(dvemu_plugin_version(p)); }},
        {"info", [](dvemu_plugin p) { return reinterpret_cast<const void *>(dvemu_plugin_info(p)); }},
        {"import", [](dvemu_plugin p) { return reinterpret_cast<const void *>(dvemu_plugin_import(p)); }},
    };
    for (const auto &e : exports) {
        dvemu_reset();  // no message left from the one before
        EXPECT_EQ(e.ask(plugin), nullptr) << e.name;
        EXPECT_EQ(Message(), "the plugin is not loaded on this thread") << e.name;
    }
}

// The path as the loader opens it: never one a search path would take.
TEST_F(EngineTest, TheLibraryPathIsTheOneTheLoaderOpens)
{
#if defined(_WIN32)
    std::string full = dvemu::LibraryPath("plugin.dll");
    EXPECT_EQ(full.substr(1, 2), ":\\") << full;
    EXPECT_THAT(full, testing::EndsWith("\\plugin.dll"));
#else
    EXPECT_EQ(dvemu::LibraryPath("plugin.so"), "./plugin.so");
    EXPECT_EQ(dvemu::LibraryPath("a/plugin.so"), "a/plugin.so");
#endif
    EXPECT_EQ(dvemu_library_path(nullptr, nullptr, 0), -1);
    EXPECT_EQ(Message(), "the path is null");
}

TEST_F(EngineTest, ALoadThatFailsGivesTheLoadersReason)
{
    EXPECT_EQ(dvemu_load_plugin(""), nullptr);
    EXPECT_EQ(Message(), "no plugin: the path is empty");
    EXPECT_EQ(dvemu_load_plugin("no-such-plugin.dll"), nullptr);
    EXPECT_THAT(Message(), testing::StartsWith("cannot load no-such-plugin.dll: "));
    EXPECT_GT(Message().size(), strlen("cannot load no-such-plugin.dll: "));
    // A folder, not a library whose DLLs are missing, as Windows's loader
    // has it.
    EXPECT_EQ(dvemu_load_plugin("."), nullptr);
    EXPECT_EQ(Message(), "cannot load .: not a regular file");
}

// A failed load's message is CP932 as every message is, the path's
// characters without a CP932 form shown as question marks.
TEST_F(EngineTest, AFailedLoadsMessageIsCp932)
{
    struct {
        const char *path;
        const char *shown;  // UTF-8
    } cases[] = {{"存在しない.dll", "cannot load 存在しない.dll: "}, {"\xf0\x9f\x98\x80.dll", "cannot load ?.dll: "}};
    for (const auto &c : cases) {
        EXPECT_EQ(dvemu_load_plugin(c.path), nullptr);
        std::string message = Message();
        EXPECT_THAT(message, testing::StartsWith(Cp932(c.shown))) << c.path;
        char utf8[512];
        EXPECT_GT(dvemu_cp932_to_utf8(message.data(), static_cast<int32_t>(message.size()), utf8, sizeof utf8), 0)
            << "not CP932: " << message;
    }
}

HostValue VEMU_CALL HostsOwn(HostArgs)
{
    return nullptr;
}

// Unloading removes the registrations whose callbacks lie in the plugin's
// library, and a call through a callback or export taken before is a bad
// call; another library's registration stays. Loaded again, it is sound.
TEST_F(EngineTest, AnUnloadedPluginsRegistrationsAndCodeAreRefused)
{
    dvemu_plugin plugin = dvemu_load_plugin(PluginPath());
    ASSERT_NE(plugin, nullptr) << Message();
    dvemu_procedure import = dvemu_plugin_import(plugin);
    dvemu_outcome outcome = NewOutcome();
    ASSERT_EQ(dvemu_call_procedure(import, &outcome), 0);
    vemu_addFunction("own", "P", HostsOwn, 3);
    ASSERT_EQ(dvemu_function_count(), 3);
    dvemu_function stale = dvemu_function_callback(0);

    ASSERT_EQ(dvemu_unload_plugin(plugin), 0);
    EXPECT_EQ(dvemu_function_count(), 1);
    EXPECT_EQ(dvemu_function_callback(0), reinterpret_cast<dvemu_function>(HostsOwn));
    EXPECT_EQ(dvemu_function_callback(1), nullptr);
    EXPECT_EQ(Message(), "no function has that index");
    outcome = NewOutcome();
    EXPECT_EQ(dvemu_call_function(stale, nullptr, &outcome), nullptr);
    EXPECT_EQ((std::vector<int32_t>{outcome.kind, outcome.message_length}),
              (std::vector<int32_t>{DVEMU_BAD_CALL, static_cast<int32_t>(Message().size())}));
    EXPECT_EQ(Message(), "the function is an unloaded plugin's");
    outcome = NewOutcome();
    EXPECT_EQ(dvemu_call_procedure(import, &outcome), -1);
    EXPECT_EQ(outcome.kind, DVEMU_BAD_CALL);
    EXPECT_EQ(Message(), "the procedure is an unloaded plugin's");

    plugin = dvemu_load_plugin(PluginPath());
    ASSERT_NE(plugin, nullptr) << Message();
    outcome = NewOutcome();
    EXPECT_EQ(dvemu_call_procedure(dvemu_plugin_import(plugin), &outcome), 0);
    EXPECT_EQ(outcome.kind, DVEMU_RETURNED);
    EXPECT_EQ(dvemu_function_count(), 3);
    outcome = NewOutcome();
    dvemu_call_function(dvemu_function_callback(1), nullptr, &outcome);
    EXPECT_NE(outcome.kind, DVEMU_BAD_CALL) << Message();
    EXPECT_EQ(dvemu_unload_plugin(plugin), 0);
}

// While another plugin of the thread holds the same library its code stays:
// unloading one of two handles leaves the registrations.
TEST_F(EngineTest, UnloadingOneOfTwoHandlesOfALibraryKeepsItsRegistrations)
{
    dvemu_plugin first = dvemu_load_plugin(PluginPath());
    dvemu_plugin second = dvemu_load_plugin(PluginPath());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    dvemu_outcome outcome = NewOutcome();
    dvemu_call_procedure(dvemu_plugin_import(first), &outcome);
    EXPECT_EQ(dvemu_unload_plugin(second), 0);
    EXPECT_EQ(dvemu_function_count(), 2);
    outcome = NewOutcome();
    dvemu_call_procedure(dvemu_plugin_import(first), &outcome);
    EXPECT_EQ(outcome.kind, DVEMU_RETURNED);
    EXPECT_EQ(dvemu_unload_plugin(first), 0);
    EXPECT_EQ(dvemu_function_count(), 0);
}

// Code of the plugin that a host still holds when the library is unloaded,
// though the registrations no longer hand it out.
struct StaleCode {
    dvemu_plugin plugin;
    const void *code;
};

struct StaleCase {
    const char *name;
    StaleCode (*take)();  // loads the plugin and takes its code
    bool invoked;         // called through dvemu_invoke, not dvemu_call_function
};

void PrintTo(const StaleCase &c, std::ostream *out)
{
    *out << c.name;
}

template <typename F>
const void *Code(F function)
{
    return reinterpret_cast<const void *>(function);
}

dvemu_plugin LoadedAndImported()
{
    dvemu_plugin plugin = dvemu_load_plugin(PluginPath());
    dvemu_outcome outcome = NewOutcome();
    dvemu_call_procedure(dvemu_plugin_import(plugin), &outcome);
    return plugin;
}

StaleCode ForgottenByAReset()
{
    StaleCode taken = {LoadedAndImported(), Code(dvemu_function_callback(0))};
    dvemu_reset();
    return taken;
}

// The plugin registers the name again with its other callback.
StaleCode ReplacedUnderItsName()
{
    StaleCode taken = {LoadedAndImported(), Code(dvemu_function_callback(0))};
    char name[64];
    int32_t length = dvemu_function_name(0, name, sizeof name - 1);
    name[length] = 0;
    vemu_addFunction(name, "P", dvemu_function_callback(1), 0);
    return taken;
}

StaleCode AnExport()
{
    dvemu_plugin plugin = LoadedAndImported();
    return {plugin, Code(dvemu_plugin_import(plugin))};
}

void LoadImportAndEnd(void *context)
{
    *static_cast<StaleCode *>(context) = {LoadedAndImported(), Code(dvemu_function_callback(0))};
}

// The thread hands its callback to this one and ends; this one unloads.
StaleCode HandedOverByAnEndedThread()
{
    StaleCode taken = {nullptr, nullptr};
    OnThread(LoadImportAndEnd, &taken);
    return taken;
}

const StaleCase kStaleCases[] = {
    {"callback_forgotten_by_a_reset", ForgottenByAReset, false},
    {"callback_replaced_under_its_name", ReplacedUnderItsName, false},
    {"export_through_invoke", AnExport, true},
    {"callback_of_an_ended_thread", HandedOverByAnEndedThread, false},
};

// What a case's thread saw: the unload's result, the call's and its outcome.
struct StaleCall {
    const StaleCase *c;
    bool taken;
    int32_t unloaded, called, kind;
    std::string message;
};

void CallStaleCode(void *context)
{
    StaleCall *call = static_cast<StaleCall *>(context);
    StaleCode taken = call->c->take();
    call->taken = taken.code != nullptr;
    call->unloaded = dvemu_unload_plugin(taken.plugin);
    dvemu_outcome outcome = NewOutcome();
    void *code = const_cast<void *>(taken.code);
    call->called = call->c->invoked ? dvemu_invoke(reinterpret_cast<dvemu_call>(code), nullptr, &outcome)
                   : dvemu_call_function(reinterpret_cast<dvemu_function>(code), nullptr, &outcome) == nullptr ? -1
                                                                                                               : 0;
    call->kind = outcome.kind;
    call->message = Message();
}

class StaleCodeTest : public EngineTest, public testing::WithParamInterface<StaleCase> {};

// On a thread of its own, whose engine no earlier unload has taught.
TEST_P(StaleCodeTest, IsABadCallOnceUnloaded)
{
    StaleCall call = {&GetParam(), false, 1, 0, -1, ""};
    OnThread(CallStaleCode, &call);
    ASSERT_TRUE(call.taken);
    EXPECT_EQ(call.unloaded, 0);
    EXPECT_EQ((std::vector<int32_t>{call.called, call.kind}), (std::vector<int32_t>{-1, DVEMU_BAD_CALL}));
    EXPECT_EQ(call.message,
              GetParam().invoked ? "the call is an unloaded plugin's" : "the function is an unloaded plugin's");
}

INSTANTIATE_TEST_SUITE_P(Calls, StaleCodeTest, testing::ValuesIn(kStaleCases),
                         [](const testing::TestParamInfo<StaleCase> &info) { return std::string(info.param.name); });

// -- Threads ----------------------------------------------------------------------

const int kThreads = 6;

// What the threads that ran in turn left: the plugin each loaded, and how
// often one of them took an ended thread's handle for its own.
struct EndedThreads {
    dvemu_plugin plugins[kThreads];
    int count;
    int taken;
};

void UseAnEngineAndEnd(void *context)
{
    EndedThreads *ended = static_cast<EndedThreads *>(context);
    dvemu_make_text("a text longer than a short string", 33);
    dvemu_make_args(nullptr, 0);
    dvemu_make_text(nullptr, 5);  // a refusal, with its message
    dvemu_plugin plugin = dvemu_load_plugin(PluginPath());
    for (int i = 0; i < ended->count; ++i)
        ended->taken += dvemu_plugin_require(ended->plugins[i]) != nullptr;
    ended->plugins[ended->count++] = plugin;
}

// A thread's engine is destroyed with the thread, from its own memory (on
// Windows, engine_test.thread_end runs this under Wine's heap checks), and
// its handles stay refused: a later thread's records take the ended one's
// memory, never its handles. The main thread's engine is untouched.
TEST_F(EngineTest, AThreadsEngineEndsWithTheThreadAndItsHandlesStayRefused)
{
    HostValue mine = dvemu_make_integer(7);
    EndedThreads ended = {};
    for (int i = 0; i < kThreads; ++i)
        OnThread(UseAnEngineAndEnd, &ended);
    for (dvemu_plugin plugin : ended.plugins)
        EXPECT_NE(plugin, nullptr);
    EXPECT_EQ(ended.taken, 0) << "a thread took an ended thread's plugin for its own";
    EXPECT_EQ(dvemu_integer_of(mine), 7);
    EXPECT_EQ(dvemu_value_count(), 1);
}

// The system's number of the calling thread, asked without the engine.
uint32_t SystemThreadId()
{
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return static_cast<uint32_t>(syscall(SYS_gettid));
#endif
}

struct ForeignThread {
    uint32_t id;
    bool host;  // it calls the control API first
};

void CallTheEngine(void *context)
{
    ForeignThread *thread = static_cast<ForeignThread *>(context);
    thread->id = SystemThreadId();
    if (thread->host) dvemu_reset();
    vemu_var_new("x");
    vemu_check_tag(static_cast<int32_t>(thread->host), 0);
}

// A thread that calls the engine without having called the control API is
// no host's: its calls are foreign, kept process-wide with its thread and
// their results; a thread that called it first, and the host here, are not.
TEST_F(EngineTest, AThreadThatNeverCalledTheControlApiMakesForeignCalls)
{
    dvemu_clear_foreign_calls();
    vemu_check_tag(9, 0);
    dvemu_call_entry mine = Sized<dvemu_call_entry>();
    ASSERT_EQ(dvemu_call_entry_at(0, &mine), 0);
    EXPECT_EQ(mine.thread, dvemu_thread_id());
    EXPECT_EQ(mine.thread, SystemThreadId());
    EXPECT_EQ(mine.host_thread, 1);
    ForeignThread foreign = {0, false}, host = {0, true};
    OnThread(CallTheEngine, &foreign);
    OnThread(CallTheEngine, &host);
    ASSERT_EQ(dvemu_foreign_call_count(), 2);
    std::vector<std::string> lines;
    for (int32_t i = 0; i < 2; ++i) {
        dvemu_call_entry entry = Sized<dvemu_call_entry>();
        ASSERT_EQ(dvemu_foreign_call_entry_at(i, &entry), 0);
        EXPECT_EQ((std::vector<uint32_t>{entry.thread, static_cast<uint32_t>(entry.host_thread),
                                         static_cast<uint32_t>(entry.has_result)}),
                  (std::vector<uint32_t>{foreign.id, 0, i == 0 ? 1u : 0u}));
        std::string line(static_cast<size_t>(dvemu_foreign_call_line(i, nullptr, 0)), '\0');
        dvemu_foreign_call_line(i, &line[0], static_cast<int32_t>(line.size()));
        lines.push_back(line);
    }
    EXPECT_THAT(lines, ElementsAre("vemu_var_new(\"x\")=v1", "vemu_check_tag(0,0)"));
    EXPECT_EQ(dvemu_foreign_call_entry_at(2, &Sized<dvemu_call_entry>()), -1);
    EXPECT_EQ(Message(), "no foreign call has that index");
    EXPECT_EQ(dvemu_foreign_call_line(-1, nullptr, 0), -1);
    // A record of version 3's size is written as before, without the thread.
    dvemu_call_entry older = Sized<dvemu_call_entry>(6 * sizeof(int32_t));
    ASSERT_EQ(dvemu_call_entry_at(0, &older), 0);
    EXPECT_EQ(older.thread, 0x5A5A5A5Au);
    dvemu_clear_foreign_calls();
    EXPECT_EQ(dvemu_foreign_call_count(), 0);
}

struct LoadingThread {
    dvemu_plugin plugin;
    int32_t unloaded_by_another;  // while this thread still runs
};

void TryUnload(void *context)
{
    LoadingThread *t = static_cast<LoadingThread *>(context);
    t->unloaded_by_another = dvemu_unload_plugin(t->plugin);
}

void LoadAndEnd(void *context)
{
    LoadingThread *t = static_cast<LoadingThread *>(context);
    t->plugin = dvemu_load_plugin(PluginPath());
    OnThread(TryUnload, t);
}

// A plugin is its thread's while the thread runs; one that a thread left
// loaded when it ended can be unloaded from another thread, once.
TEST_F(EngineTest, APluginLeftByAnEndedThreadIsUnloadedFromAnother)
{
    LoadingThread t = {nullptr, 0};
    OnThread(LoadAndEnd, &t);
    ASSERT_NE(t.plugin, nullptr);
    EXPECT_EQ(t.unloaded_by_another, -1) << "unloaded while its thread ran";
    EXPECT_EQ(dvemu_plugin_require(t.plugin), nullptr);
    EXPECT_EQ(dvemu_unload_plugin(t.plugin), 0);
    EXPECT_EQ(dvemu_unload_plugin(t.plugin), -1);
    EXPECT_EQ(Message(), "the plugin is not loaded on this thread, nor left loaded by a thread that ended");
}

// -- Tags -------------------------------------------------------------------------

struct TagCase {
    const char *name;
    void (*refuse)();
    int32_t registered;  // functions registered before the refusal
    std::vector<const char *> checks;
};

void PrintTo(const TagCase &c, std::ostream *out)
{
    *out << c.name;
}

class RefuseTagTest : public EngineTest, public testing::WithParamInterface<TagCase> {
protected:
    static void SetUpTestSuite() { plugin_ = dvemu_load_plugin(PluginPath()); }
    static void TearDownTestSuite() { dvemu_unload_plugin(plugin_); }
    static dvemu_plugin plugin_;
};

dvemu_plugin RefuseTagTest::plugin_;

// A refused tag ends the import in the plugin's error, with the rows
// before it registered.
TEST_P(RefuseTagTest, EndsTheImportInThePluginsError)
{
    ASSERT_NE(plugin_, nullptr);
    GetParam().refuse();
    dvemu_outcome outcome = NewOutcome();
    dvemu_call_procedure(dvemu_plugin_import(plugin_), &outcome);
    EXPECT_EQ(outcome.kind, DVEMU_PLUGIN_ERROR);
    EXPECT_EQ(outcome.frames_left, 0);
    EXPECT_EQ(dvemu_function_count(), GetParam().registered);
    std::vector<std::string> checks;
    for (int32_t i = 0; i < dvemu_call_count(); ++i)
        if (Line(i).compare(0, 15, "vemu_check_tag(") == 0) checks.push_back(Line(i));
    EXPECT_EQ(checks, std::vector<std::string>(GetParam().checks.begin(), GetParam().checks.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Controls, RefuseTagTest,
    testing::Values(
        TagCase{"RefusedTag", [] { dvemu_refuse_tag(0, DVEMU_RAISE); }, 0, {"vemu_check_tag(0,0)!raise"}},
        TagCase{"RefusedTagFaulting", [] { dvemu_refuse_tag(0, DVEMU_FAULT); }, 0, {"vemu_check_tag(0,0)!fault"}},
        TagCase{"TakenTag",
                [] { dvemu_refuse_taken_tags(DVEMU_RAISE); },
                1,
                {"vemu_check_tag(0,0)", "vemu_check_tag(0,0)!raise"}}),
    [](const testing::TestParamInfo<TagCase> &info) { return std::string(info.param.name); });

TEST_F(EngineTest, AnAcceptedTagIsNoLongerRefused)
{
    dvemu_refuse_tag(7, DVEMU_RAISE);
    dvemu_refuse_tag(8, DVEMU_RAISE);
    EXPECT_EQ(dvemu_accept_tag(7), 0);
    vemu_check_tag(7, 0);
    EXPECT_EQ(dvemu_refuse_tag(7, 3), -1);
    EXPECT_EQ(dvemu_refuse_taken_tags(3), -1);
    EXPECT_THAT(Line(0), "vemu_check_tag(7,0)");
}

void CheckTags(void *)
{
    vemu_check_tag(7, 0);
    vemu_check_tag(8, 0);
    vemu_check_tag(9, 0);
}

// Accepting one tag leaves every other refusal in place, and accepting a
// tag that was never refused changes nothing.
TEST_F(EngineTest, AcceptingATagAcceptsThatOneAlone)
{
    dvemu_refuse_tag(7, DVEMU_HANDLED_INSIDE);
    dvemu_refuse_tag(8, DVEMU_HANDLED_INSIDE);
    dvemu_refuse_tag(9, DVEMU_HANDLED_INSIDE);
    EXPECT_EQ(dvemu_accept_tag(8), 0);
    EXPECT_EQ(dvemu_accept_tag(10), 0);
    dvemu_outcome outcome = NewOutcome();
    dvemu_invoke(CheckTags, nullptr, &outcome);
    EXPECT_THAT(dvemu::CallLines(),
                ElementsAre("vemu_check_tag(7,0)!handled", "vemu_check_tag(8,0)", "vemu_check_tag(9,0)!handled"));
}

struct TakenTagsCase {
    const char *name;
    int32_t failure;
    int32_t kind;      // of vemu_check_tag(5, 0), 5 being taken
    const char *mark;  // on its record line
};

void PrintTo(const TakenTagsCase &c, std::ostream *out)
{
    *out << c.name;
}

void CheckTaken(void *)
{
    vemu_check_tag(5, 0);
}

void CheckFree(void *)
{
    vemu_check_tag(6, 0);
}

class TakenTagsTest : public EngineTest, public testing::WithParamInterface<TakenTagsCase> {};

// Each argument: the failure that a taken tag gets, or -1 for none; a tag
// that no function carries passes whatever the setting.
TEST_P(TakenTagsTest, RefusesATakenTagAsTheArgumentSays)
{
    const TakenTagsCase &c = GetParam();
    vemu_addFunction("taken", "P", HostsOwn, 5);
    dvemu_refuse_taken_tags(DVEMU_RAISE);
    ASSERT_EQ(dvemu_refuse_taken_tags(c.failure), 0);
    dvemu::ClearCalls();
    dvemu_outcome taken = NewOutcome(), free = NewOutcome();
    dvemu_invoke(CheckTaken, nullptr, &taken);
    dvemu_invoke(CheckFree, nullptr, &free);
    EXPECT_EQ((std::vector<int32_t>{taken.kind, free.kind}), (std::vector<int32_t>{c.kind, DVEMU_RETURNED}));
    EXPECT_THAT(dvemu::CallLines(), ElementsAre(std::string("vemu_check_tag(5,0)") + c.mark, "vemu_check_tag(6,0)"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TakenTagsTest,
    testing::Values(TakenTagsCase{"Off", -1, DVEMU_RETURNED, ""},
                    TakenTagsCase{"Raise", DVEMU_RAISE, DVEMU_ENGINE_ERROR, "!raise"},
                    TakenTagsCase{"Fault", DVEMU_FAULT, DVEMU_OTHER, "!fault"},
                    TakenTagsCase{"HandledInside", DVEMU_HANDLED_INSIDE, DVEMU_RETURNED, "!handled"}),
    [](const testing::TestParamInfo<TakenTagsCase> &info) { return std::string(info.param.name); });

// An unknown failure is refused and leaves the setting as it was.
TEST_F(EngineTest, AnUnknownTakenTagsFailureIsRefused)
{
    vemu_addFunction("taken", "P", HostsOwn, 5);
    ASSERT_EQ(dvemu_refuse_taken_tags(DVEMU_RAISE), 0);
    for (int32_t failure : {-2, 3}) {
        EXPECT_EQ(dvemu_refuse_taken_tags(failure), -1) << failure;
        EXPECT_EQ(Message(), "no such failure");
    }
    dvemu_outcome outcome = NewOutcome();
    dvemu_invoke(CheckTaken, nullptr, &outcome);
    EXPECT_EQ(outcome.kind, DVEMU_ENGINE_ERROR);
}

// -- Conversion -----------------------------------------------------------------

struct ConversionCase {
    const char *utf8;
    const char *cp932;
    int32_t cp932_length;
};

// Bytes as hex, so that a case's name in the test list is plain ASCII.
std::string HexOf(const std::string &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    if (bytes.empty()) return "empty";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

void PrintTo(const ConversionCase &c, std::ostream *out)
{
    *out << "cp932 " << HexOf(std::string(c.cp932, static_cast<size_t>(c.cp932_length)));
}

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, GoesBothWaysExactly)
{
    const ConversionCase &c = GetParam();
    int32_t utf8_length = static_cast<int32_t>(strlen(c.utf8));
    char out[64];
    ASSERT_EQ(dvemu_utf8_to_cp932(c.utf8, utf8_length, nullptr, 0), c.cp932_length);
    ASSERT_EQ(dvemu_utf8_to_cp932(c.utf8, utf8_length, out, sizeof out), c.cp932_length);
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.cp932_length)), std::string(c.cp932, c.cp932_length));
    ASSERT_EQ(dvemu_cp932_to_utf8(c.cp932, c.cp932_length, out, sizeof out), utf8_length);
    EXPECT_EQ(std::string(out, static_cast<size_t>(utf8_length)), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConversionTest,
                         testing::Values(ConversionCase{"", "", 0}, ConversionCase{"a\\b", "a\\b", 3},
                                         ConversionCase{"整数", "\x90\xae\x90\x94", 4},
                                         // A trail byte that is a backslash.
                                         ConversionCase{"ソ", "\x83\x5c", 2}));

struct RefusedConversion {
    bool from_utf8;
    std::string bytes;
};

void PrintTo(const RefusedConversion &c, std::ostream *out)
{
    *out << (c.from_utf8 ? "utf8 " : "cp932 ") << HexOf(c.bytes);
}

class RefusedConversionTest : public testing::TestWithParam<RefusedConversion> {};

TEST_P(RefusedConversionTest, IsRefusedWithAMessage)
{
    const RefusedConversion &c = GetParam();
    char out[16];
    memset(out, 0x7E, sizeof out);
    int32_t length = static_cast<int32_t>(c.bytes.size());
    EXPECT_EQ(c.from_utf8 ? dvemu_utf8_to_cp932(c.bytes.data(), length, out, sizeof out)
                          : dvemu_cp932_to_utf8(c.bytes.data(), length, out, sizeof out),
              -1);
    EXPECT_EQ(Message(), "the text has no exact form in the other encoding");
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusedConversionTest,
                         testing::Values(RefusedConversion{true, "\xff"},              // no UTF-8
                                         RefusedConversion{true, "\xf0\x9f\x98\x80"},  // no CP932 form
                                         RefusedConversion{false, "\x83"},             // a lead byte alone
                                         RefusedConversion{false, "\x80"}));

// -- The outcome record -----------------------------------------------------------

void Return(void *) {}

class OutcomeSizeTest : public EngineTest, public testing::WithParamInterface<int32_t> {};

// A host's record of another size than the engine's: only the whole fields
// inside its size are written, never part of one; the size stays the host's.
TEST_P(OutcomeSizeTest, OnlyWholeFieldsWithinTheSizeAreWritten)
{
    const int32_t size = GetParam();
    unsigned char record[64];
    memset(record, 0x5A, sizeof record);
    memcpy(record, &size, sizeof size);
    ASSERT_EQ(dvemu_invoke(Return, nullptr, reinterpret_cast<dvemu_outcome *>(record)), 0);
    dvemu_outcome seen;
    memcpy(&seen, record, sizeof seen);
    EXPECT_EQ(seen.size, size);
    EXPECT_EQ(seen.kind, DVEMU_RETURNED);
    size_t written = (size < static_cast<int32_t>(sizeof seen) ? static_cast<size_t>(size) : sizeof seen) / 4 * 4;
    for (size_t i = written; i < sizeof record; ++i)
        EXPECT_EQ(record[i], 0x5A) << "byte " << i;
    if (written >= 12) {
        EXPECT_EQ(seen.code, 0u);
    }
}

// 10 and 22 end inside a field; 64 is a later host's larger record.
INSTANTIATE_TEST_SUITE_P(Sizes, OutcomeSizeTest, testing::Values(8, 10, 12, 22, 24, 64),
                         [](const testing::TestParamInfo<int32_t> &info) {
                             return "size_" + std::to_string(info.param);
                         });

// -- A fault's message ----------------------------------------------------------------

void EngineFaults(void *)
{
    dvemu_fail_call("vemu_var_new", 1, DVEMU_FAULT);
    vemu_var_new(nullptr);
}

#if defined(_WIN32)
void UnknownException(void *)
{
    RaiseException(0x12345678, 0, 0, nullptr);
}

// In assembly: a compiler may turn a division of 1 into a comparison.
void DividesByZero(void *)
{
    __asm__ volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" : : : "eax", "ecx", "edx");
}
#else
void ThrowsAnInteger(void *)
{
    throw 42;
}

void ThrowsARuntimeError(void *)
{
    throw std::runtime_error("boom");
}

// UTF-8, as a plugin's what() is; one character has no CP932 form.
void ThrowsAJapaneseRuntimeError(void *)
{
    throw std::runtime_error("\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\xf0\x9f\x98\x80");
}
#endif

struct FaultCase {
    const char *name;
    void (*call)(void *);
    const char *message;
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

const FaultCase kFaults[] = {
#if defined(_WIN32)
    {"ReadsNull", ReadByte, "access violation (exception 0xc0000005)"},
    {"DividesByZero", DividesByZero, "integer division by zero (exception 0xc0000094)"},
    {"UnknownCode", UnknownException, "exception 0x12345678"},
    {"EngineFaults", EngineFaults, "access violation (exception 0xc0000005)"},
#else
    {"ThrowsAnInteger", ThrowsAnInteger, "a C++ exception of type int"},
    {"ThrowsARuntimeError", ThrowsARuntimeError, "a C++ exception of type std::runtime_error: boom"},
    // What it says reaches the host in CP932, as every message does.
    {"ThrowsAJapaneseRuntimeError", ThrowsAJapaneseRuntimeError,
     "a C++ exception of type std::runtime_error: \x83\x66\x81\x5b\x83\x5e?"},
    {"EngineFaults", EngineFaults, "a C++ exception of type int"},
#endif
};

class FaultMessageTest : public EngineTest, public testing::WithParamInterface<FaultCase> {};

// What else than the two errors left the call is named in the message.
TEST_P(FaultMessageTest, NamesWhatLeftTheCall)
{
    dvemu_outcome outcome = NewOutcome();
    dvemu_invoke(GetParam().call, nullptr, &outcome);
    EXPECT_EQ(outcome.kind, DVEMU_OTHER);
    EXPECT_EQ(Message(), GetParam().message);
    EXPECT_EQ(outcome.message_length, static_cast<int32_t>(strlen(GetParam().message)));
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultMessageTest, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// -- Bad calls ----------------------------------------------------------------------

HostValue VEMU_CALL NoValue(HostArgs)
{
    return nullptr;
}

dvemu_outcome bad_outcome;

// Each makes one bad call and says whether it was refused as the header
// promises; the message is checked beside.
struct BadCall {
    const char *name;
    bool (*refused)();
};

void PrintTo(const BadCall &c, std::ostream *out)
{
    *out << c.name;
}

const BadCall kBadCalls[] = {
    {"MakeTextNull", [] { return dvemu_make_text(nullptr, 5) == nullptr; }},
    {"MakeTextNegative", [] { return dvemu_make_text("a", -1) == nullptr; }},
    {"MakeArgsNull", [] { return dvemu_make_args(nullptr, 3) == nullptr; }},
    {"MakeArgsNegative",
     [] {
         dvemu_value values[1] = {dvemu_make_integer(1)};
         return dvemu_make_args(values, -1) == nullptr;
     }},
    {"BytesOfNullBuffer", [] { return dvemu_bytes_of(dvemu_make_text("abc", 3), nullptr, 10) == -1; }},
    {"FindFunctionNull", [] { return dvemu_find_function(nullptr, 7) == -1; }},
    {"FunctionNameNullBuffer",
     [] {
         vemu_addFunction("f", "P", NoValue, 0);
         return dvemu_function_name(0, nullptr, 10) == -1 && dvemu_function_pattern(0, nullptr, 10) == -1;
     }},
    {"FunctionAddressesNull",
     [] {
         vemu_addFunction("f", "P", NoValue, 0);
         const char *at = "kept";
         return dvemu_function_addresses(0, &at, nullptr) == -1 && dvemu_function_addresses(0, nullptr, &at) == -1 &&
                strcmp(at, "kept") == 0;
     }},
    {"FunctionAddressesNoSuchIndex",
     [] {
         const char *name = "kept", *pattern = "kept";
         return dvemu_function_addresses(0, &name, &pattern) == -1 && strcmp(name, "kept") == 0 &&
                strcmp(pattern, "kept") == 0;
     }},
    {"CallLineNullBuffer",
     [] {
         vemu_check_tag(0, 0);
         return dvemu_call_line(0, nullptr, 100) == -1;
     }},
    {"OutcomeMessageNullBuffer", [] { return dvemu_outcome_message(nullptr, 10) == -1; }},
    {"CallProcedureNull",
     [] {
         bad_outcome = NewOutcome();
         return dvemu_call_procedure(nullptr, &bad_outcome) == -1 && bad_outcome.kind == DVEMU_BAD_CALL;
     }},
    {"CallFunctionNull",
     [] {
         bad_outcome = NewOutcome();
         return dvemu_call_function(nullptr, dvemu_make_args(nullptr, 0), &bad_outcome) == nullptr &&
                bad_outcome.kind == DVEMU_BAD_CALL;
     }},
    {"InvokeNull",
     [] {
         bad_outcome = NewOutcome();
         return dvemu_invoke(nullptr, nullptr, &bad_outcome) == -1 && bad_outcome.kind == DVEMU_BAD_CALL;
     }},
    {"InvokeNullOutcome", [] { return dvemu_invoke(Return, nullptr, nullptr) == -1; }},
    {"InvokeOutcomeTooSmall",
     [] {
         dvemu_outcome small = NewOutcome();
         small.size = 4;
         return dvemu_invoke(Return, nullptr, &small) == -1 && small.kind == 0x5A5A5A5A;
     }},
    {"ConvertNull", [] { return dvemu_utf8_to_cp932(nullptr, 3, nullptr, 0) == -1; }},
    {"ConvertNullBuffer", [] { return dvemu_cp932_to_utf8("a", 1, nullptr, 4) == -1; }},
    {"LoadNull", [] { return dvemu_load_plugin(nullptr) == nullptr; }},
    {"PluginNotLoaded",
     [] {
         int not_a_plugin = 0;
         return dvemu_plugin_require(reinterpret_cast<dvemu_plugin>(&not_a_plugin)) == nullptr &&
                dvemu_unload_plugin(nullptr) == -1;
     }},
    {"FailCallNull", [] { return dvemu_fail_call(nullptr, 1, DVEMU_RAISE) == -1; }},
    {"FailCallUnknown", [] { return dvemu_fail_call("vemu_nothing", 1, DVEMU_RAISE) == -1; }},
    {"MapNegative", [] { return dvemu_map_guarded(-1) == nullptr; }},
    // Handles that a reset forgot: refused, even when newer ones exist.
    {"ResetValue",
     [] {
         HostValue old = dvemu_make_text("old", 3);
         dvemu_reset();
         dvemu_make_text("new", 3);
         char bytes[4];
         return dvemu_type_of(old) == -1 && dvemu_bytes_of(old, bytes, 4) == -1 &&
                dvemu_set_reported_length(old, 1) == -1;
     }},
    {"ResetArgs",
     [] {
         HostArgs old = dvemu_make_args(nullptr, 0);
         dvemu_reset();
         dvemu_make_args(nullptr, 0);
         bad_outcome = NewOutcome();
         return dvemu_call_function(NoValue, old, &bad_outcome) == nullptr && bad_outcome.kind == DVEMU_BAD_CALL;
     }},
};

class BadCallTest : public EngineTest, public testing::WithParamInterface<BadCall> {};

TEST_P(BadCallTest, IsRefusedWithAMessage)
{
    EXPECT_TRUE(GetParam().refused());
    EXPECT_FALSE(Message().empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, BadCallTest, testing::ValuesIn(kBadCalls),
                         [](const testing::TestParamInfo<BadCall> &info) { return std::string(info.param.name); });

// A list takes null and the thread's values only, as every other call
// takes only the thread's handles.
TEST_F(EngineTest, MakeArgsRefusesAValueThatIsNotTheThreads)
{
    HostValue theirs = nullptr;
    OnThread(MakeAValue, &theirs);
    HostValue forgotten = dvemu_make_integer(1);
    dvemu_reset();
    HostValue mine = dvemu_make_integer(2);
    for (HostValue other : {theirs, forgotten, static_cast<HostValue>(kMadeUp)}) {
        dvemu_value values[3] = {mine, nullptr, other};
        EXPECT_EQ(dvemu_make_args(values, 3), nullptr);
        EXPECT_EQ(Message(), "a value is not the thread's");
    }
    dvemu_value values[2] = {mine, nullptr};
    HostArgs args = dvemu_make_args(values, 2);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(vemu_getFuncArg(args, 0), mine);
}

// The null handle is no value, not a refused one.
TEST_F(EngineTest, TheNullValueIsEmpty)
{
    EXPECT_EQ(dvemu_type_of(nullptr), DVEMU_EMPTY);
    EXPECT_EQ(Message(), "");
}

// A value that a reset forgot reads as 0 with a refusal's message, even
// when a newer value of the thread holds another integer.
TEST_F(EngineTest, IntegerOfAForgottenValueIsRefused)
{
    HostValue old = dvemu_make_integer(7);
    dvemu_reset();
    HostValue newer = dvemu_make_integer(9);  // v1 again, as the old one was
    dvemu_make_text(nullptr, 1);              // another refusal's message before
    EXPECT_EQ(dvemu_integer_of(old), 0);
    EXPECT_EQ(Message(), "the value is not the thread's");
    EXPECT_EQ(dvemu_integer_of(newer), 9);
}

TEST_F(EngineTest, TheNineFunctionNamesAreListedOnce)
{
    std::vector<std::string> names;
    for (int32_t i = 0; dvemu_engine_function(i) != nullptr; ++i)
        names.push_back(dvemu_engine_function(i));
    EXPECT_THAT(names, ElementsAre("vemu_check_tag", "vemu_addFunction", "vemu_var_new", "vemu_int2var", "vemu_str2var",
                                   "vemu_bin2var", "vemu_var2int", "vemu_var2str", "vemu_getFuncArg"));
    for (const std::string &name : names)
        EXPECT_EQ(dvemu_fail_call(name.c_str(), 1, DVEMU_RAISE), 0) << name;
}

#if defined(_WIN32)
// -- The exception chain (Windows) -----------------------------------------------

struct LinkedFrame {
    void *next;
    void *handler;
};

LinkedFrame left_linked;

EXCEPTION_DISPOSITION __cdecl PassOn(EXCEPTION_RECORD *, void *, CONTEXT *, void *)
{
    return ExceptionContinueSearch;
}

// Returns with a frame of its own still at the head of the chain, as a
// callback that forgot to unlink it does; the engine's catching frame
// below it restores the head.
void ReturnLeavingAFrameLinked(void *)
{
    __asm__ volatile("movl %%fs:0, %0" : "=r"(left_linked.next));
    left_linked.handler = reinterpret_cast<void *>(PassOn);
    LinkedFrame *head = &left_linked;
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

TEST_F(EngineTest, ChainKeptTellsWhetherANormalReturnLeftTheChainAsItWas)
{
    dvemu_outcome outcome = NewOutcome();
    dvemu_invoke(Return, nullptr, &outcome);
    EXPECT_EQ((std::vector<int32_t>{outcome.kind, outcome.chain_kept}), (std::vector<int32_t>{DVEMU_RETURNED, 1}));
    outcome = NewOutcome();
    dvemu_invoke(ReturnLeavingAFrameLinked, nullptr, &outcome);
    EXPECT_EQ((std::vector<int32_t>{outcome.kind, outcome.chain_kept}), (std::vector<int32_t>{DVEMU_RETURNED, 0}));
}
#endif

// -- The pattern's arguments --------------------------------------------------------

struct PatternCase {
    const char *name;
    const char *pattern;  // CP932
    int arguments;
};

void PrintTo(const PatternCase &c, std::ostream *out)
{
    *out << c.name;
}

// PをAで, ＡとＢの, AとBの|AにBを, データAを in CP932.
const PatternCase kPatterns[] = {
    {"Ascii",
     "P\x82\xf0"
     "A\x82\xc5",
     2},
    {"FullWidth", "\x82\x60\x82\xc6\x82\x61\x82\xcc", 2},
    {"FullWidthIsAscii", "A\x82\xc6\x82\x60", 1},
    {"Alternatives",
     "A\x82\xc6"
     "B\x82\xcc|A\x82\xc9"
     "B\x82\xf0",
     2},
    {"AlternativesInAnotherOrder",
     "A\x82\xc6"
     "B|B\x82\xc9"
     "A",
     2},
    {"AlternativesThatDisagree", "A|AB", -1},
    {"AlternativesOneEmpty", "A|", -1},
    {"Empty", "", 0},
    {"Digits",
     "X1\x82\xc6"
     "X2",
     2},
    {"DigitsAlone", "12", 1},
    {"InsideAJapaneseWord",
     "\x83\x66\x81\x5b\x83\x5e"
     "A\x82\xf0",
     1},
    {"NameTwice",
     "A\x82\xc6"
     "A",
     1},
    {"CaseMatters",
     "a\x82\xc6"
     "A",
     2},
    {"NoName", "\x92\x6c\x82\xf0", -1},
    // A trail byte in the letters' range is no letter: ＝ is 81 81, ソ 83 5C.
    {"TrailBytes", "\x83\x41\x83\x5a", -1},
    {"CutLeadByte", "A\x82", -1},
};

class PatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, CountsTheNamedArguments)
{
    EXPECT_EQ(dvemu::PatternArguments(GetParam().pattern), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Patterns, PatternTest, testing::ValuesIn(kPatterns),
                         [](const testing::TestParamInfo<PatternCase> &info) { return std::string(info.param.name); });

}  // namespace
