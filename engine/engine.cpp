// The stand-in engine's values, argument lists, registry and call record.
// Every engine function first decides whether it is to fail, records the
// call, and only then fails, with no object of its own left alive: on
// Windows the failure unwinds these frames without running destructors.
#include "engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <unordered_map>

#define DVEMU_API ENGINE_API
#include "dvemu_import.h"
#include "engine_platform.h"

struct HostValueData {
    int id;
    engine::ValueType type;
    int32_t integer;
    std::string bytes;
};

struct HostArgsData {
    int id;
    std::vector<HostValue> values;
};

namespace engine {
namespace {

struct FailureRule {
    int nth;    // 0: every call
    int calls;  // calls counted since the rule was set
    Failure failure;
};

struct State {
    std::unordered_map<HostValue, std::unique_ptr<HostValueData>> values;
    std::unordered_map<HostArgs, std::unique_ptr<HostArgsData>> args;
    int next_value_id = 1;
    int next_args_id = 1;
    std::vector<Registered> functions;
    std::vector<std::string> calls;
    std::map<std::string, FailureRule> failures;
    int32_t check_tag_result = 0;
    bool recording = true;
};

State &state()
{
    static State *s = new State;  // never destroyed: plugins may call late
    return *s;
}

HostValueData *Find(HostValue value)
{
    auto it = state().values.find(value);
    return it == state().values.end() ? nullptr : it->second.get();
}

const Failure *Due(const char *function)
{
    // Most calls meet no rule; this spares them a name lookup.
    if (state().failures.empty()) return nullptr;
    auto it = state().failures.find(function);
    if (it == state().failures.end()) return nullptr;
    FailureRule &rule = it->second;
    ++rule.calls;
    return rule.nth == 0 || rule.calls == rule.nth ? &rule.failure : nullptr;
}

void Record(std::string line, const Failure *failure)
{
    static const char *const suffixes[] = {"!raise", "!fault", "!handled"};
    if (failure != nullptr) line += suffixes[static_cast<int>(*failure)];
    state().calls.push_back(std::move(line));
}

// Every engine function starts here: it counts the call against the failure
// rules, records it with its arguments, and fails if it is due to. The
// record's strings are gone by the time Fail runs.
template <typename Arguments>
void Enter(const char *function, Arguments arguments)
{
    const Failure *failure = Due(function);
    if (state().recording) Record(function + ("(" + arguments() + ")"), failure);
    if (failure != nullptr) Fail(*failure);
}

// Adds the result to the call's record line.
template <typename Shown>
void Result(Shown shown)
{
    if (state().recording) state().calls.back() += "=" + shown();
}

std::string Number(long long n)
{
    return std::to_string(n);
}

std::string TextOrNull(const char *text)
{
    return text == nullptr ? "null" : Quote(text);
}

std::string TextOf(const HostValueData *value)
{
    if (value == nullptr) return std::string();
    if (value->type == ValueType::kInteger) return Number(value->integer);
    return value->bytes;
}

HostValueData *Store(HostValueData *value, ValueType type)
{
    if (value != nullptr) value->type = type;
    return value;
}

}  // namespace

std::string Pointer(const void *p)
{
    if (p == nullptr) return "null";
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

void Reset()
{
    State &s = state();
    s.values.clear();
    s.args.clear();
    s.next_value_id = 1;
    s.next_args_id = 1;
    s.functions.clear();
    s.calls.clear();
    s.failures.clear();
    s.check_tag_result = 0;
    s.recording = true;
}

void SetRecording(bool on)
{
    state().recording = on;
}

const std::vector<std::string> &Calls()
{
    return state().calls;
}

void ClearCalls()
{
    state().calls.clear();
}

std::string Quote(const std::string &bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out + "\"";
}

void FailCall(const std::string &function, int nth, Failure failure)
{
    state().failures[function] = FailureRule{nth, 0, failure};
}

void SetCheckTagResult(int32_t result)
{
    state().check_tag_result = result;
}

static HostValue NewValueData()
{
    auto data = std::make_unique<HostValueData>();
    data->id = state().next_value_id++;
    data->type = ValueType::kEmpty;
    data->integer = 0;
    HostValue handle = data.get();
    state().values[handle] = std::move(data);
    return handle;
}

HostValue MakeInteger(int32_t integer)
{
    HostValue value = NewValueData();
    Store(Find(value), ValueType::kInteger)->integer = integer;
    return value;
}

HostValue MakeText(const std::string &bytes)
{
    HostValue value = NewValueData();
    Store(Find(value), ValueType::kText)->bytes = bytes;
    return value;
}

HostArgs MakeArgs(const std::vector<HostValue> &values)
{
    auto data = std::make_unique<HostArgsData>();
    data->id = state().next_args_id++;
    data->values = values;
    HostArgs handle = data.get();
    state().args[handle] = std::move(data);
    return handle;
}

std::string Describe(HostValue value)
{
    if (value == nullptr) return "null";
    HostValueData *data = Find(value);
    return data == nullptr ? "foreign" : "v" + Number(data->id);
}

static std::string DescribeArgs(HostArgs args)
{
    if (args == nullptr) return "null";
    auto it = state().args.find(args);
    return it == state().args.end() ? "foreign" : "a" + Number(it->second->id);
}

ValueType TypeOf(HostValue value)
{
    HostValueData *data = Find(value);
    return data == nullptr ? ValueType::kEmpty : data->type;
}

int32_t IntegerOf(HostValue value)
{
    HostValueData *data = Find(value);
    if (data == nullptr) return 0;
    if (data->type == ValueType::kInteger) return data->integer;
    return static_cast<int32_t>(strtol(data->bytes.c_str(), nullptr, 0));
}

std::string BytesOf(HostValue value)
{
    return TextOf(Find(value));
}

int ValueCount()
{
    return static_cast<int>(state().values.size());
}

const std::vector<Registered> &Functions()
{
    return state().functions;
}

const Registered *FindFunction(const std::string &name)
{
    for (const Registered &f : state().functions)
        if (f.name == name) return &f;
    return nullptr;
}

struct CallbackCall {
    HostFunction callback;
    HostArgs args;
    HostValue result;
};

static void RunCallback(void *context)
{
    CallbackCall *call = static_cast<CallbackCall *>(context);
    call->result = call->callback(call->args);
}

HostValue CallFunction(HostFunction callback, HostArgs args, Outcome *outcome)
{
    CallbackCall call = {callback, args, nullptr};
    *outcome = Invoke(RunCallback, &call);
    return outcome->kind == Outcome::kReturned ? call.result : nullptr;
}

}  // namespace engine

using engine::ValueType;

extern "C" {

int32_t VEMU_CALL vemu_check_tag(int32_t tag, int32_t zero)
{
    engine::Enter("vemu_check_tag", [&] { return engine::Number(tag) + "," + engine::Number(zero); });
    return engine::state().check_tag_result;
}

int32_t VEMU_CALL vemu_addFunction(const char *name, const char *pattern, HostFunction callback, int32_t tag)
{
    engine::Enter("vemu_addFunction", [&] {
        return engine::TextOrNull(name) + "," + engine::TextOrNull(pattern) + "," +
               (callback == nullptr ? "null" : "cb") + "," + engine::Number(tag);
    });
    std::vector<engine::Registered> &functions = engine::state().functions;
    engine::Registered entry{name ? name : "", pattern ? pattern : "", name, pattern, callback, tag};
    for (engine::Registered &f : functions) {
        if (f.name == entry.name) {
            f = entry;
            return 0;
        }
    }
    functions.push_back(entry);
    return 0;
}

HostValue VEMU_CALL vemu_var_new(const char *name)
{
    engine::Enter("vemu_var_new", [&] { return engine::TextOrNull(name); });
    HostValue value = engine::NewValueData();
    engine::Result([&] { return engine::Describe(value); });
    return value;
}

int32_t VEMU_CALL vemu_int2var(int32_t integer, HostValue target)
{
    engine::Enter("vemu_int2var", [&] { return engine::Number(integer) + "," + engine::Describe(target); });
    if (HostValueData *data = engine::Store(engine::Find(target), ValueType::kInteger)) data->integer = integer;
    return 0;
}

int32_t VEMU_CALL vemu_str2var(const char *text, HostValue target)
{
    engine::Enter("vemu_str2var", [&] { return engine::TextOrNull(text) + "," + engine::Describe(target); });
    if (HostValueData *data = engine::Store(engine::Find(target), ValueType::kText))
        data->bytes = text == nullptr ? "" : text;
    return 0;
}

int32_t VEMU_CALL vemu_bin2var(const void *bytes, int32_t length, HostValue target)
{
    engine::Enter("vemu_bin2var", [&] {
        return engine::Pointer(bytes) + "," + engine::Number(length) + "," + engine::Describe(target);
    });
    if (HostValueData *data = engine::Store(engine::Find(target), ValueType::kText)) {
        if (length > 0)
            data->bytes.assign(static_cast<const char *>(bytes), static_cast<size_t>(length));
        else
            data->bytes.clear();
    }
    return 0;
}

int32_t VEMU_CALL vemu_var2int(HostValue value)
{
    engine::Enter("vemu_var2int", [&] { return engine::Describe(value); });
    int32_t result = engine::IntegerOf(value);
    engine::Result([&] { return engine::Number(result); });
    return result;
}

int32_t VEMU_CALL vemu_var2str(HostValue value, char *buffer, int32_t maximum)
{
    engine::Enter("vemu_var2str", [&] { return engine::Describe(value) + "," + engine::Number(maximum); });
    const HostValueData *data = engine::Find(value);
    const std::string *bytes = data != nullptr && data->type == ValueType::kText ? &data->bytes : nullptr;
    std::string number = data != nullptr && data->type == ValueType::kInteger ? engine::Number(data->integer) : "";
    if (bytes == nullptr) bytes = &number;
    size_t count = maximum > 0 ? static_cast<size_t>(maximum) : 0;
    if (count > bytes->size()) count = bytes->size();
    if (buffer != nullptr) {
        memcpy(buffer, bytes->data(), count);
        buffer[count] = 0;
    }
    int32_t length = static_cast<int32_t>(bytes->size());
    engine::Result([&] { return engine::Number(length); });
    return length;
}

HostValue VEMU_CALL vemu_getFuncArg(HostArgs args, int32_t index)
{
    engine::Enter("vemu_getFuncArg", [&] { return engine::DescribeArgs(args) + "," + engine::Number(index); });
    HostValue value = nullptr;
    auto it = engine::state().args.find(args);
    if (it != engine::state().args.end() && index >= 0 && static_cast<size_t>(index) < it->second->values.size())
        value = it->second->values[static_cast<size_t>(index)];
    engine::Result([&] { return engine::Describe(value); });
    return value;
}
}
