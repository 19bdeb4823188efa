// The nine engine functions that plugins import. Every one first decides
// whether it is to fail, records the call, and only then fails, with no
// object of its own left alive: on Windows the failure unwinds these frames
// without running destructors. An allocation that the engine cannot make is
// its own language error, never a C++ exception leaving an engine function.
#include <exception>

#include "contract.h"
#include "engine_internal.h"
#include "failures.h"
#include "record.h"
#include "state.h"
#include "values.h"

namespace engine {
namespace {

// The thread's engine. The pointer is constant-initialised, so that GCC
// reaches it without a thread-local init wrapper (through emutls on MinGW,
// one call per access): each engine function fetches it once and passes it
// on. The engine it points to is made on the thread's first use and
// destroyed when the thread ends (NewThreadState).
thread_local State *current;

__attribute__((noinline)) State &FirstUse()
{
    current = NewThreadState();
    return *current;
}

inline State &state()
{
    State *s = current;
    return s != nullptr ? *s : FirstUse();
}

// Runs an engine function's body. A C++ exception from an allocation that
// failed becomes the engine's own error, raised once that exception is gone.
template <typename Body>
auto Guarded(Body body) -> decltype(body())
{
    try {
        return body();
    } catch (const std::exception &) {
    }
    state().raised_in = nullptr;
    state().raised_rule = 0;
    RaiseHostError();
}

// Records the call with its arguments, then fails if failure says so. The
// record's strings are gone by the time Fail runs.
template <typename Arguments>
void EnterFailing(State &s, EngineFunction function, const Failure *failure, Arguments arguments)
{
    if (s.recording) {
        CallEntry entry;
        entry.function = function;
        entry.arguments = arguments();
        if (failure != nullptr) entry.failure = static_cast<int>(*failure);
        entry.thread = s.thread;
        entry.host_thread = s.host;
        if (!s.host) NoteForeign(s, entry);
        s.calls.push_back(std::move(entry));
    }
    if (failure != nullptr) {
        s.raised_in = kFunctionNames[function];
        s.raised_for = 0;
        s.raised_rule = 0;
        Fail(*failure);
    }
}

// Every engine function starts here: it counts the call against the failure
// rules and enters it.
template <typename Arguments>
void Enter(State &s, EngineFunction function, Arguments arguments)
{
    EnterFailing(s, function, Due(s, kFunctionNames[function]), arguments);
}

// The engine's error for a handle that is neither null nor the thread's,
// once the call is entered (recorded, and counted against the rules): off
// the path of every sound call, which stays as it was.
[[noreturn]] __attribute__((noinline, cold)) void RaiseForHandle(State &s, EngineFunction function, const void *handle)
{
    if (s.recording) s.calls.back().handle_refused = true;
    s.raised_in = kFunctionNames[function];
    s.raised_for = reinterpret_cast<uintptr_t>(handle);
    s.raised_rule = 0;
    Fail(Failure::kRaise);
    __builtin_unreachable();  // the engine's error is raised, never handled inside
}

// A handle that the engine never gave out on the thread, or forgot.
inline bool Unknown(const void *data, const void *handle)
{
    return __builtin_expect(data == nullptr && handle != nullptr, 0);
}

// The value that a function was handed, refused with the engine's error
// when the engine never gave it out on the thread or its call has ended;
// null for null. Always inlined: each function's path for a sound call,
// and its count of instructions, stays as it was written out in each.
__attribute__((always_inline)) inline ValueData *HandedValue(State &s, EngineFunction function, HostValue value)
{
    ValueData *data = Find(s, value);
    if (Unknown(data, value)) RaiseForHandle(s, function, value);
    if (Ended(data)) RaiseBroken(s, function, kValueEnded);
    return data;
}

}  // namespace

State &ThreadState()
{
    State &s = state();
    s.host = true;
    return s;
}

int &OpenFrames()
{
    return state().open_frames;
}

std::string &LastMessage()
{
    return state().last_message;
}

std::string HostErrorMessage()
{
    const State &s = state();
    if (s.raised_in == nullptr) return "the engine's error: out of memory";
    std::string message = std::string("the engine's error in ") + s.raised_in;
    if (s.raised_for != 0)
        message += ": " + Pointer(reinterpret_cast<const void *>(s.raised_for)) +
                   " is no handle that the engine gave out on this thread";
    if (s.raised_rule != 0) message += std::string(": ") + RuleWords(s.raised_rule);
    return message;
}

void NoteBrokenRule(dvemu_outcome *outcome)
{
    const State &s = state();
    if (s.raised_rule == 0) return;
    outcome->broken_rule = s.raised_rule;
    for (int32_t i = 0; i < 9; ++i)
        if (kFunctionNames[i] == s.raised_in) outcome->broken_function = i;
}

}  // namespace engine

// Each reaches its thread's engine once, at entry.

using engine::State;
using engine::ValueType;
using Arguments = std::vector<engine::CallArgument>;

extern "C" {

int32_t VEMU_CALL vemu_check_tag(int32_t tag, int32_t zero)
{
    State &s = engine::state();
    return engine::Guarded([&] {
        const engine::Failure *failure = engine::Due(s, "vemu_check_tag");
        if (failure == nullptr) failure = engine::TagRefusal(s, tag);
        engine::EnterFailing(s, engine::kCheckTag, failure, [&] {
            return Arguments{engine::IntegerArgument(tag), engine::IntegerArgument(zero)};
        });
        return s.check_tag_result;
    });
}

int32_t VEMU_CALL vemu_addFunction(const char *name, const char *pattern, HostFunction callback, int32_t tag)
{
    State &s = engine::state();
    return engine::Guarded([&] {
        // Null is recorded, not refused: a host judges such a call from the
        // record. A text that does not read is refused.
        const engine::Rule name_rule = engine::TextRule(name, true), pattern_rule = engine::TextRule(pattern, true);
        engine::Enter(s, engine::kAddFunction, [&] {
            return Arguments{engine::TextArgument(name, name_rule == engine::kNoRule),
                             engine::TextArgument(pattern, pattern_rule == engine::kNoRule),
                             engine::CallbackArgument(callback), engine::IntegerArgument(tag)};
        });
        if (name_rule != engine::kNoRule) engine::RaiseBroken(s, engine::kAddFunction, name_rule);
        if (pattern_rule != engine::kNoRule) engine::RaiseBroken(s, engine::kAddFunction, pattern_rule);
        // A function without a name or pattern is no function a script can
        // reach.
        if (name == nullptr || pattern == nullptr) return 0;
        engine::Registered entry{engine::TextAt(name), engine::TextAt(pattern), name, pattern, callback, tag};
        for (engine::Registered &f : s.functions) {
            if (f.name == entry.name) {
                f = entry;
                return 0;
            }
        }
        s.functions.push_back(entry);
        return 0;
    });
}

HostValue VEMU_CALL vemu_var_new(const char *name)
{
    State &s = engine::state();
    return engine::Guarded([&] {
        const engine::Rule rule = engine::TextRule(name, true);
        engine::Enter(s, engine::kVarNew,
                      [&] { return Arguments{engine::TextArgument(name, rule == engine::kNoRule)}; });
        if (rule != engine::kNoRule) engine::RaiseBroken(s, engine::kVarNew, rule);
        HostValue value;
        engine::NewValueData(s, ValueType::kEmpty, &value);
        engine::Result(s, [&] { return engine::ValueArgument(s, value); });
        return value;
    });
}

int32_t VEMU_CALL vemu_int2var(int32_t integer, HostValue target)
{
    State &s = engine::state();
    return engine::Guarded([&] {
        engine::Enter(s, engine::kInt2Var, [&] {
            return Arguments{engine::IntegerArgument(integer), engine::ValueArgument(s, target)};
        });
        engine::ValueData *data = engine::HandedValue(s, engine::kInt2Var, target);
        if (engine::Store(data, ValueType::kInteger)) data->integer = integer;
        return 0;
    });
}

int32_t VEMU_CALL vemu_str2var(const char *text, HostValue target)
{
    State &s = engine::state();
    return engine::Guarded([&] {
        const engine::Rule rule = engine::TextRule(text, false);
        engine::Enter(s, engine::kStr2Var, [&] {
            return Arguments{engine::TextArgument(text, rule == engine::kNoRule), engine::ValueArgument(s, target)};
        });
        engine::ValueData *data = engine::HandedValue(s, engine::kStr2Var, target);
        if (rule != engine::kNoRule) engine::RaiseBroken(s, engine::kStr2Var, rule);
        std::string bytes = engine::TextAt(text);
        if (engine::Store(data, ValueType::kText)) data->bytes.swap(bytes);
        return 0;
    });
}

int32_t VEMU_CALL vemu_bin2var(const void *bytes, int32_t length, HostValue target)
{
    State &s = engine::state();
    return engine::Guarded([&] {
        engine::Enter(s, engine::kBin2Var, [&] {
            return Arguments{engine::PointerArgument(bytes), engine::IntegerArgument(length),
                             engine::ValueArgument(s, target)};
        });
        engine::ValueData *data = engine::HandedValue(s, engine::kBin2Var, target);
        if (length > 0 && bytes == nullptr) engine::RaiseBroken(s, engine::kBin2Var, engine::kNullBytes);
        if (length > 0 && !engine::MemoryReadable(bytes, static_cast<size_t>(length)))
            engine::RaiseBroken(s, engine::kBin2Var, engine::kBytesUnreadable);
        engine::Store(data, ValueType::kText);
        std::string copied;
        if (length > 0) {
            // Space first, as an engine allocates its block, then the copy.
            copied.reserve(static_cast<size_t>(length));
            engine::CopyIn(&copied, bytes, static_cast<size_t>(length));
        }
        if (data != nullptr) data->bytes.swap(copied);
        return 0;
    });
}

int32_t VEMU_CALL vemu_var2int(HostValue value)
{
    State &s = engine::state();
    return engine::Guarded([&] {
        engine::Enter(s, engine::kVar2Int, [&] { return Arguments{engine::ValueArgument(s, value)}; });
        const engine::ValueData *data = engine::HandedValue(s, engine::kVar2Int, value);
        int32_t result = engine::IntegerIn(data);
        engine::Result(s, [&] { return engine::IntegerArgument(result); });
        return result;
    });
}

int32_t VEMU_CALL vemu_var2str(HostValue value, char *buffer, int32_t maximum)
{
    State &s = engine::state();
    return engine::Guarded([&] {
        engine::Enter(s, engine::kVar2Str, [&] {
            return Arguments{engine::ValueArgument(s, value), engine::IntegerArgument(maximum)};
        });
        const engine::ValueData *data = engine::HandedValue(s, engine::kVar2Str, value);
        // At most maximum bytes and the zero after them: the buffer holds
        // maximum + 1 bytes, even for a maximum of 0.
        if (maximum >= 0 && buffer == nullptr) engine::RaiseBroken(s, engine::kVar2Str, engine::kNullBuffer);
        if (maximum >= 0 && !engine::MemoryWritable(buffer, static_cast<size_t>(maximum) + 1))
            engine::RaiseBroken(s, engine::kVar2Str, engine::kBufferNotWritable);
        std::string digits;
        const std::string &bytes = data != nullptr ? engine::TextOf(*data, &digits) : digits;
        int32_t length = engine::CopyOut(bytes, buffer, maximum);
        if (maximum >= 0) buffer[length < maximum ? length : maximum] = 0;
        if (data != nullptr && data->reports_length) length = data->reported_length;
        engine::Result(s, [&] { return engine::IntegerArgument(length); });
        return length;
    });
}

HostValue VEMU_CALL vemu_getFuncArg(HostArgs args, int32_t index)
{
    State &s = engine::state();
    return engine::Guarded([&] {
        engine::Enter(s, engine::kGetFuncArg, [&] {
            return Arguments{engine::ArgsArgument(s, args), engine::IntegerArgument(index)};
        });
        HostValue value = nullptr;
        const engine::ArgsData *data = engine::FindArgs(s, args);
        if (engine::Unknown(data, args)) engine::RaiseForHandle(s, engine::kGetFuncArg, args);
        if (engine::Ended(data)) engine::RaiseBroken(s, engine::kGetFuncArg, engine::kArgsEnded);
        if (data != nullptr && index >= 0 && static_cast<size_t>(index) < data->values.size())
            value = data->values[static_cast<size_t>(index)];
        engine::Result(s, [&] { return engine::ValueArgument(s, value); });
        return value;
    });
}
}
