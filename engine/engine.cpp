// The C++ conveniences of engine.h, over the C control API where the types
// allow.
#include "engine.h"

#include "engine_internal.h"
#include "state.h"
#include "values.h"

namespace engine {

namespace {

// Turns C++ arguments into the pointers, lengths and integers that the C control API takes, and
// its results back into C++ types. Where C++ containers or value details are wanted, functions
// read the calling thread's ThreadState() directly, so both routes must run on the same thread.
// Calls into a plugin fill a dvemu_outcome, which is then copied into an Outcome together with the
// thread's last message.
void ToOutcome(const dvemu_outcome &in, Outcome *out)
{
    out->kind = static_cast<Outcome::Kind>(in.kind);
    // Copied at once, because LastMessage() is one string per thread that a later outcome or
    // refusal replaces.
    out->message = LastMessage();
    out->code = in.code;
    out->frames_left = in.frames_left;
    out->chain_kept = in.chain_kept != 0;
}

}  // namespace

void Reset()
{
    dvemu_reset();
}

void SetRecording(bool on)
{
    dvemu_set_recording(on);
}

const std::vector<std::string> &Calls()
{
    // A reference to the thread's live list, not a snapshot: copy it to keep lines past ClearCalls
    // or Reset.
    return ThreadState().calls;
}

void ClearCalls()
{
    dvemu_clear_calls();
}

void FailCall(const std::string &function, int nth, Failure failure)
{
    dvemu_fail_call(function.c_str(), nth, static_cast<int32_t>(failure));
}

void SetCheckTagResult(int32_t result)
{
    dvemu_set_check_tag_result(result);
}

HostValue MakeInteger(int32_t integer)
{
    return dvemu_make_integer(integer);
}

HostValue MakeText(const std::string &bytes)
{
    return dvemu_make_text(bytes.data(), static_cast<int32_t>(bytes.size()));
}

HostArgs MakeArgs(const std::vector<HostValue> &values)
{
    return dvemu_make_args(values.data(), static_cast<int32_t>(values.size()));
}

void SetReportedLength(HostValue value, int32_t length)
{
    dvemu_set_reported_length(value, length);
}

std::string Describe(HostValue value)
{
    return DescribeIn(ThreadState(), value);
}

ValueType TypeOf(HostValue value)
{
    const ValueData *data = Find(ThreadState(), value);
    // A handle that Find does not know reads as kEmpty, just like a value that is empty.
    return data == nullptr ? ValueType::kEmpty : data->type;
}

int32_t IntegerOf(HostValue value)
{
    return IntegerIn(Find(ThreadState(), value));
}

std::string BytesOf(HostValue value)
{
    const ValueData *data = Find(ThreadState(), value);
    std::string digits;
    return data == nullptr ? std::string() : TextOf(*data, &digits);
}

int ValueCount()
{
    return dvemu_value_count();
}

const std::vector<Registered> &Functions()
{
    return ThreadState().functions;
}

const Registered *FindFunction(const std::string &name)
{
    // Names compare byte for byte and the first match wins. The pointer goes into the vector
    // itself, so a later registration or Reset can leave it dangling.
    for (const Registered &f : ThreadState().functions)
        if (f.name == name) return &f;
    return nullptr;
}

Outcome Invoke(void (*call)(void *), void *context)
{
    dvemu_outcome outcome;
    // Set before the call, since the rest of the struct is still uninitialised.
    outcome.size = sizeof outcome;
    dvemu_invoke(call, context, &outcome);
    Outcome result;
    ToOutcome(outcome, &result);
    return result;
}

HostValue CallFunction(HostFunction callback, HostArgs args, Outcome *outcome)
{
    dvemu_outcome c_outcome;
    c_outcome.size = sizeof c_outcome;
    HostValue result = dvemu_call_function(callback, args, &c_outcome);
    // Written through unchecked, so outcome must not be null.
    ToOutcome(c_outcome, outcome);
    return result;
}

}  // namespace engine
