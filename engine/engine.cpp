// The stand-in engine's values, argument lists, registry and call record,
// one engine per thread. Every engine function first decides whether it is
// to fail, records the call, and only then fails, with no object of its own
// left alive: on Windows the failure unwinds these frames without running
// destructors. An allocation that the engine cannot make is its own
// language error, never a C++ exception leaving an engine function.
#include "engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <map>
#include <memory>
#include <unordered_map>

#include "engine_internal.h"

struct HostValueData {
    int id;
    engine::ValueType type;
    int32_t integer;
    std::string bytes;
    bool reports_length;  // vemu_var2str returns reported_length
    int32_t reported_length;
};

struct HostArgsData {
    int id;
    std::vector<HostValue> values;
};

// A plugin loaded through the control API; kept, marked unloaded, once it
// is unloaded, so that its handle is refused rather than met again.
struct dvemu_plugin_data {
    engine::Plugin plugin;
    bool loaded;
};

namespace engine {
namespace {

const char *const kFunctionNames[] = {"vemu_check_tag", "vemu_addFunction", "vemu_var_new",
                                      "vemu_int2var",   "vemu_str2var",     "vemu_bin2var",
                                      "vemu_var2int",   "vemu_var2str",     "vemu_getFuncArg"};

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
    std::map<int32_t, Failure> refused_tags;
    int32_t taken_tags_failure = -1;  // -1: taken tags are accepted
    int32_t check_tag_result = 0;
    bool recording = true;
    int open_frames = 0;
    std::string last_message;
    const char *raised_in = nullptr;  // the engine function whose error was raised last
    // Not reset: libraries stay loaded until the host unloads them.
    std::vector<std::unique_ptr<dvemu_plugin_data>> plugins;
};

// The thread's engine. The pointer is constant-initialised, so that GCC
// reaches it without a thread-local init wrapper (through emutls on MinGW,
// one call per access): each engine function fetches it once and passes it
// on. The engine it points to is made on the thread's first use and
// destroyed when the thread ends.
thread_local State *current;

__attribute__((noinline)) State &FirstUse()
{
    static thread_local State owned;
    current = &owned;
    return owned;
}

inline State &state()
{
    State *s = current;
    return s != nullptr ? *s : FirstUse();
}

HostValueData *Find(State &s, HostValue value)
{
    auto it = s.values.find(value);
    return it == s.values.end() ? nullptr : it->second.get();
}

const Failure *Due(State &s, const char *function)
{
    // Most calls meet no rule; this spares them a name lookup.
    if (s.failures.empty()) return nullptr;
    auto it = s.failures.find(function);
    if (it == s.failures.end()) return nullptr;
    FailureRule &rule = it->second;
    ++rule.calls;
    return rule.nth == 0 || rule.calls == rule.nth ? &rule.failure : nullptr;
}

void Record(State &s, std::string line, const Failure *failure)
{
    static const char *const suffixes[] = {"!raise", "!fault", "!handled"};
    if (failure != nullptr) line += suffixes[static_cast<int>(*failure)];
    s.calls.push_back(std::move(line));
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
    RaiseHostError();
}

// Every engine function starts here: it counts the call against the failure
// rules, records it with its arguments, and fails if it is due to. The
// record's strings are gone by the time Fail runs.
template <typename Arguments>
void EnterFailing(State &s, const char *function, const Failure *failure, Arguments arguments)
{
    if (s.recording) Record(s, function + ("(" + arguments() + ")"), failure);
    if (failure != nullptr) {
        s.raised_in = function;
        Fail(*failure);
    }
}

template <typename Arguments>
void Enter(State &s, const char *function, Arguments arguments)
{
    EnterFailing(s, function, Due(s, function), arguments);
}

// How vemu_check_tag refuses the tag, if it does.
const Failure *TagRefusal(State &s, int32_t tag)
{
    auto it = s.refused_tags.find(tag);
    if (it != s.refused_tags.end()) return &it->second;
    if (s.taken_tags_failure < 0) return nullptr;
    for (const Registered &f : s.functions) {
        if (f.tag == tag) {
            static const Failure failures[] = {Failure::kRaise, Failure::kFault, Failure::kHandledInside};
            return &failures[s.taken_tags_failure];
        }
    }
    return nullptr;
}

bool KnownFailure(int32_t failure)
{
    return failure >= DVEMU_RAISE && failure <= DVEMU_HANDLED_INSIDE;
}

dvemu_plugin_data *LoadedPlugin(State &s, dvemu_plugin plugin)
{
    for (const auto &p : s.plugins)
        if (p.get() == plugin && p->loaded) return p.get();
    return nullptr;
}

// Adds the result to the call's record line.
template <typename Shown>
void Result(State &s, Shown shown)
{
    if (s.recording) s.calls.back() += "=" + shown();
}

std::string Number(long long n)
{
    return std::to_string(n);
}

std::string TextOrNull(const char *text)
{
    return text == nullptr ? "null" : Quote(text);
}

// The engine's reads of memory that a plugin names. A null or unreadable
// pointer faults here, as in a real engine; the sanitizers are told not to
// report the null one as their own finding.
__attribute__((no_sanitize("null"))) size_t LengthAt(const char *text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// Exactly count bytes, read once, a page at a time, by std::string's append:
// its copy is the library's own, outside the sanitizers, which would report
// a null source as a finding instead of faulting. A null or unreadable byte
// faults in that copy. AddressSanitizer checks each copy's range first and
// reports one that reaches past the application's memory; a page's worth
// never reaches beyond the first unreadable page.
void CopyIn(std::string *to, const void *from, size_t count)
{
    const char *bytes = static_cast<const char *>(from);
    for (size_t done = 0; done < count;) {
        size_t n = count - done < 4096 ? count - done : 4096;
        to->append(bytes + done, n);
        done += n;
    }
}

std::string TextAt(const char *text)
{
    return std::string(text, LengthAt(text));
}

HostValueData *Store(HostValueData *value, ValueType type)
{
    if (value != nullptr) value->type = type;
    return value;
}

// Copies out at most capacity bytes; returns the full length.
int32_t CopyOut(const std::string &bytes, char *buffer, int32_t capacity)
{
    size_t count = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    if (count > bytes.size()) count = bytes.size();
    if (count > 0) memcpy(buffer, bytes.data(), count);
    return static_cast<int32_t>(bytes.size());
}

HostValueData *NewValueData(State &s, ValueType type)
{
    auto data = std::make_unique<HostValueData>();
    data->id = s.next_value_id++;
    data->type = type;
    data->integer = 0;
    data->reports_length = false;
    data->reported_length = 0;
    HostValue handle = data.get();
    s.values[handle] = std::move(data);
    return handle;
}

const Registered *FunctionAt(State &s, int32_t index)
{
    const std::vector<Registered> &functions = s.functions;
    return index >= 0 && static_cast<size_t>(index) < functions.size() ? &functions[static_cast<size_t>(index)]
                                                                       : nullptr;
}

void ToOutcome(const dvemu_outcome &in, Outcome *out)
{
    out->kind = static_cast<Outcome::Kind>(in.kind);
    out->message = LastMessage();
    out->code = in.code;
    out->frames_left = in.frames_left;
    out->chain_kept = in.chain_kept != 0;
}

struct CallbackCall {
    HostFunction callback;
    HostArgs args;
    HostValue result;
};

void RunCallback(void *context)
{
    CallbackCall *call = static_cast<CallbackCall *>(context);
    call->result = call->callback(call->args);
}

void RunProcedure(void *context)
{
    (*static_cast<dvemu_procedure *>(context))();
}

std::string DescribeIn(State &s, HostValue value)
{
    if (value == nullptr) return "null";
    HostValueData *data = Find(s, value);
    return data == nullptr ? "foreign" : "v" + Number(data->id);
}

std::string DescribeArgs(State &s, HostArgs args)
{
    if (args == nullptr) return "null";
    auto it = s.args.find(args);
    return it == s.args.end() ? "foreign" : "a" + Number(it->second->id);
}

// size rounded up to whole pages: what the guarded region maps for it.
size_t WholePages(size_t size)
{
    size_t page = PageSize();
    return (size + page - 1) / page * page;
}

// The smallest outcome record the engine writes to: its size and kind.
const int32_t kLeastOutcome = 2 * sizeof(int32_t);

// Refuses a bad call with the message: -1 and the thread's message.
int32_t Refuse(const char *message)
{
    state().last_message = message;
    return -1;
}

// Runs call(context) into full when the call is sound, and hands the host
// the part of full that its record holds. False, the call not made, for a
// bad call: a null or too small record, or (callable false) a null callee.
bool RunChecked(dvemu_call call, void *context, bool callable, const char *why, dvemu_outcome *outcome,
                dvemu_outcome *full)
{
    if (outcome == nullptr) return Refuse("the outcome is null") == 0;
    if (outcome->size < kLeastOutcome) return Refuse("the outcome's size is below 8") == 0;
    if (callable) {
        RunCaught(call, context, full);
    } else {
        *full = dvemu_outcome{sizeof(dvemu_outcome), DVEMU_BAD_CALL, 0, 0, 0, 1};
        LastMessage() = why;
        full->message_length = static_cast<int32_t>(LastMessage().size());
    }
    int32_t size = outcome->size;
    memcpy(outcome, full, size < static_cast<int32_t>(sizeof *full) ? static_cast<size_t>(size) : sizeof *full);
    outcome->size = size;
    return callable;
}

// A conversion of the control API: bytes with a length in, copied out.
int32_t ConvertOut(bool (*convert)(const std::string &, std::string *), const char *in, int32_t length,
                   char *buffer, int32_t capacity)
{
    try {
        std::string out;
        if (!convert(std::string(in, static_cast<size_t>(length > 0 ? length : 0)), &out)) {
            state().last_message = "the text has no exact form in the other encoding";
            return -1;
        }
        return CopyOut(out, buffer, capacity);
    } catch (const std::exception &) {
        state().last_message = "out of memory";
        return -1;
    }
}

// A value's integer: a text's is its leading number, as strtol reads it.
int32_t IntegerIn(const HostValueData *data)
{
    if (data == nullptr) return 0;
    if (data->type == ValueType::kInteger) return data->integer;
    return static_cast<int32_t>(strtol(data->bytes.c_str(), nullptr, 0));
}

}  // namespace

std::string HostErrorMessage()
{
    const char *function = state().raised_in;
    return function == nullptr ? "the engine's error: out of memory" : std::string("the engine's error in ") + function;
}

int &OpenFrames()
{
    return state().open_frames;
}

std::string &LastMessage()
{
    return state().last_message;
}

std::string Pointer(const void *p)
{
    if (p == nullptr) return "null";
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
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

// The C++ conveniences, over the C functions below where the types allow.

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
    return state().calls;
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
    return DescribeIn(state(), value);
}

ValueType TypeOf(HostValue value)
{
    return static_cast<ValueType>(dvemu_type_of(value));
}

int32_t IntegerOf(HostValue value)
{
    return dvemu_integer_of(value);
}

std::string BytesOf(HostValue value)
{
    const HostValueData *data = Find(state(), value);
    if (data == nullptr) return std::string();
    if (data->type == ValueType::kInteger) return Number(data->integer);
    return data->bytes;
}

int ValueCount()
{
    return dvemu_value_count();
}

const std::vector<Registered> &Functions()
{
    return state().functions;
}

const Registered *FindFunction(const std::string &name)
{
    return FunctionAt(state(), dvemu_find_function(name.data(), static_cast<int32_t>(name.size())));
}

Outcome Invoke(void (*call)(void *), void *context)
{
    dvemu_outcome outcome;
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
    ToOutcome(c_outcome, outcome);
    return result;
}

}  // namespace engine

using engine::state;
using engine::ValueType;

extern "C" {

// -- The control API ---------------------------------------------------------

void DVEMU_CONTROL_CALL dvemu_reset(void)
{
    engine::State &s = state();
    s.values.clear();
    s.args.clear();
    s.next_value_id = 1;
    s.next_args_id = 1;
    s.functions.clear();
    s.calls.clear();
    s.failures.clear();
    s.refused_tags.clear();
    s.taken_tags_failure = -1;
    s.check_tag_result = 0;
    s.recording = true;
    s.open_frames = 0;
    s.last_message.clear();
}

void DVEMU_CONTROL_CALL dvemu_set_recording(int32_t on)
{
    state().recording = on != 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_fail_call(const char *function, int32_t nth, int32_t failure)
{
    if (function == nullptr || nth < 0 || failure < DVEMU_RAISE || failure > DVEMU_HANDLED_INSIDE) return -1;
    for (const char *name : engine::kFunctionNames) {
        if (strcmp(name, function) == 0) {
            try {
                state().failures[name] = engine::FailureRule{nth, 0, static_cast<engine::Failure>(failure)};
            } catch (const std::exception &) {
                return -1;
            }
            return 0;
        }
    }
    return -1;
}

int32_t DVEMU_CONTROL_CALL dvemu_api_version(void)
{
    return DVEMU_API_VERSION;
}

dvemu_plugin DVEMU_CONTROL_CALL dvemu_load_plugin(const char *path)
{
    engine::State &s = state();
    try {
        auto data = std::make_unique<dvemu_plugin_data>();
        std::string reason;
        if (!engine::LoadPlugin(path == nullptr ? std::string() : std::string(path), &data->plugin, &reason)) {
            s.last_message = reason;
            return nullptr;
        }
        data->loaded = true;
        s.plugins.push_back(std::move(data));
        return s.plugins.back().get();
    } catch (const std::exception &) {
        s.last_message = "out of memory";
        return nullptr;
    }
}

int32_t DVEMU_CONTROL_CALL dvemu_unload_plugin(dvemu_plugin plugin)
{
    dvemu_plugin_data *data = engine::LoadedPlugin(state(), plugin);
    if (data == nullptr) return -1;
    engine::UnloadPlugin(&data->plugin);
    data->loaded = false;
    return 0;
}

PluginRequireFunction DVEMU_CONTROL_CALL dvemu_plugin_require(dvemu_plugin plugin)
{
    dvemu_plugin_data *data = engine::LoadedPlugin(state(), plugin);
    return data == nullptr ? nullptr : data->plugin.require;
}

PluginVersionFunction DVEMU_CONTROL_CALL dvemu_plugin_version(dvemu_plugin plugin)
{
    dvemu_plugin_data *data = engine::LoadedPlugin(state(), plugin);
    return data == nullptr ? nullptr : data->plugin.version;
}

PluginInfoFunction DVEMU_CONTROL_CALL dvemu_plugin_info(dvemu_plugin plugin)
{
    dvemu_plugin_data *data = engine::LoadedPlugin(state(), plugin);
    return data == nullptr ? nullptr : data->plugin.info;
}

ImportVemuFunctionFunction DVEMU_CONTROL_CALL dvemu_plugin_import(dvemu_plugin plugin)
{
    dvemu_plugin_data *data = engine::LoadedPlugin(state(), plugin);
    return data == nullptr ? nullptr : data->plugin.import_functions;
}

int32_t DVEMU_CONTROL_CALL dvemu_utf8_to_cp932(const char *utf8, int32_t length, char *buffer, int32_t capacity)
{
    return engine::ConvertOut(engine::Utf8ToCp932, utf8, length, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_cp932_to_utf8(const char *cp932, int32_t length, char *buffer, int32_t capacity)
{
    return engine::ConvertOut(engine::Cp932ToUtf8, cp932, length, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_refuse_tag(int32_t tag, int32_t failure)
{
    if (!engine::KnownFailure(failure)) return -1;
    try {
        state().refused_tags[tag] = static_cast<engine::Failure>(failure);
    } catch (const std::exception &) {
        return -1;
    }
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_accept_tag(int32_t tag)
{
    state().refused_tags.erase(tag);
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_refuse_taken_tags(int32_t failure)
{
    if (failure != -1 && !engine::KnownFailure(failure)) return -1;
    state().taken_tags_failure = failure;
    return 0;
}

void DVEMU_CONTROL_CALL dvemu_set_check_tag_result(int32_t result)
{
    state().check_tag_result = result;
}

// Values and lists made here are the host's, not an engine call: running out
// of memory gives null.
dvemu_value DVEMU_CONTROL_CALL dvemu_make_integer(int32_t integer)
{
    try {
        HostValueData *value = engine::NewValueData(state(), ValueType::kInteger);
        value->integer = integer;
        return value;
    } catch (const std::exception &) {
        return nullptr;
    }
}

dvemu_value DVEMU_CONTROL_CALL dvemu_make_text(const char *bytes, int32_t length)
{
    try {
        HostValueData *value = engine::NewValueData(state(), ValueType::kText);
        if (length > 0) value->bytes.assign(bytes, static_cast<size_t>(length));
        return value;
    } catch (const std::exception &) {
        return nullptr;
    }
}

dvemu_args DVEMU_CONTROL_CALL dvemu_make_args(const dvemu_value *values, int32_t count)
{
    try {
        engine::State &s = state();
        auto data = std::make_unique<HostArgsData>();
        data->id = s.next_args_id++;
        if (count > 0) data->values.assign(values, values + count);
        HostArgs handle = data.get();
        s.args[handle] = std::move(data);
        return handle;
    } catch (const std::exception &) {
        return nullptr;
    }
}

int32_t DVEMU_CONTROL_CALL dvemu_set_reported_length(dvemu_value value, int32_t length)
{
    HostValueData *data = engine::Find(state(), value);
    if (data == nullptr) return -1;
    data->reports_length = true;
    data->reported_length = length;
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_type_of(dvemu_value value)
{
    const HostValueData *data = engine::Find(state(), value);
    return static_cast<int32_t>(data == nullptr ? ValueType::kEmpty : data->type);
}

int32_t DVEMU_CONTROL_CALL dvemu_integer_of(dvemu_value value)
{
    return engine::IntegerIn(engine::Find(state(), value));
}

int32_t DVEMU_CONTROL_CALL dvemu_bytes_of(dvemu_value value, char *buffer, int32_t capacity)
{
    const HostValueData *data = engine::Find(state(), value);
    if (data == nullptr) return 0;
    if (data->type == ValueType::kInteger) return engine::CopyOut(engine::Number(data->integer), buffer, capacity);
    return engine::CopyOut(data->bytes, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_value_count(void)
{
    return static_cast<int32_t>(state().values.size());
}

int32_t DVEMU_CONTROL_CALL dvemu_function_count(void)
{
    return static_cast<int32_t>(state().functions.size());
}

int32_t DVEMU_CONTROL_CALL dvemu_find_function(const char *name, int32_t length)
{
    const std::vector<engine::Registered> &functions = state().functions;
    for (size_t i = 0; i < functions.size(); ++i) {
        const std::string &f = functions[i].name;
        if (length >= 0 && f.size() == static_cast<size_t>(length) && memcmp(f.data(), name, f.size()) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t DVEMU_CONTROL_CALL dvemu_function_name(int32_t index, char *buffer, int32_t capacity)
{
    const engine::Registered *f = engine::FunctionAt(state(), index);
    return f == nullptr ? -1 : engine::CopyOut(f->name, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_function_pattern(int32_t index, char *buffer, int32_t capacity)
{
    const engine::Registered *f = engine::FunctionAt(state(), index);
    return f == nullptr ? -1 : engine::CopyOut(f->pattern, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_function_tag(int32_t index)
{
    const engine::Registered *f = engine::FunctionAt(state(), index);
    return f == nullptr ? -1 : f->tag;
}

dvemu_function DVEMU_CONTROL_CALL dvemu_function_callback(int32_t index)
{
    const engine::Registered *f = engine::FunctionAt(state(), index);
    return f == nullptr ? nullptr : f->callback;
}

dvemu_value DVEMU_CONTROL_CALL dvemu_call_function(dvemu_function function, dvemu_args args, dvemu_outcome *outcome)
{
    engine::CallbackCall call = {function, args, nullptr};
    dvemu_outcome full;
    if (!engine::RunChecked(engine::RunCallback, &call, function != nullptr, "the function is null", outcome, &full))
        return nullptr;
    return full.kind == DVEMU_RETURNED ? call.result : nullptr;
}

int32_t DVEMU_CONTROL_CALL dvemu_call_procedure(dvemu_procedure procedure, dvemu_outcome *outcome)
{
    dvemu_outcome full;
    return engine::RunChecked(engine::RunProcedure, &procedure, procedure != nullptr, "the procedure is null",
                              outcome, &full)
               ? 0
               : -1;
}

int32_t DVEMU_CONTROL_CALL dvemu_invoke(dvemu_call call, void *context, dvemu_outcome *outcome)
{
    dvemu_outcome full;
    return engine::RunChecked(call, context, call != nullptr, "the call is null", outcome, &full) ? 0 : -1;
}

int32_t DVEMU_CONTROL_CALL dvemu_outcome_message(char *buffer, int32_t capacity)
{
    return engine::CopyOut(state().last_message, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_call_count(void)
{
    return static_cast<int32_t>(state().calls.size());
}

int32_t DVEMU_CONTROL_CALL dvemu_call_line(int32_t index, char *buffer, int32_t capacity)
{
    const std::vector<std::string> &calls = state().calls;
    if (index < 0 || static_cast<size_t>(index) >= calls.size()) return -1;
    return engine::CopyOut(calls[static_cast<size_t>(index)], buffer, capacity);
}

void DVEMU_CONTROL_CALL dvemu_clear_calls(void)
{
    state().calls.clear();
}

void *DVEMU_CONTROL_CALL dvemu_map_guarded(int32_t size)
{
    if (size < 0) return nullptr;
    size_t rounded = engine::WholePages(static_cast<size_t>(size));
    unsigned char *start = engine::MapLowPages(rounded);
    return start == nullptr ? nullptr : start + rounded - static_cast<size_t>(size);
}

int32_t DVEMU_CONTROL_CALL dvemu_page_size(void)
{
    return static_cast<int32_t>(engine::PageSize());
}

void DVEMU_CONTROL_CALL dvemu_unmap_guarded(void *bytes, int32_t size)
{
    if (bytes == nullptr || size < 0) return;
    size_t rounded = engine::WholePages(static_cast<size_t>(size));
    engine::UnmapLowPages(static_cast<unsigned char *>(bytes) + size - rounded, rounded);
}

// -- The nine engine functions -------------------------------------------------
// Each reaches its thread's engine once, at entry.

using engine::State;

int32_t VEMU_CALL vemu_check_tag(int32_t tag, int32_t zero)
{
    State &s = state();
    return engine::Guarded([&] {
        const engine::Failure *failure = engine::Due(s, "vemu_check_tag");
        if (failure == nullptr) failure = engine::TagRefusal(s, tag);
        engine::EnterFailing(s, "vemu_check_tag", failure,
                             [&] { return engine::Number(tag) + "," + engine::Number(zero); });
        return s.check_tag_result;
    });
}

int32_t VEMU_CALL vemu_addFunction(const char *name, const char *pattern, HostFunction callback, int32_t tag)
{
    State &s = state();
    return engine::Guarded([&] {
        engine::Enter(s, "vemu_addFunction", [&] {
            return engine::TextOrNull(name) + "," + engine::TextOrNull(pattern) + "," +
                   (callback == nullptr ? "null" : "cb") + "," + engine::Number(tag);
        });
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
    State &s = state();
    return engine::Guarded([&] {
        engine::Enter(s, "vemu_var_new", [&] { return engine::TextOrNull(name); });
        HostValue value = engine::NewValueData(s, ValueType::kEmpty);
        engine::Result(s, [&] { return engine::DescribeIn(s, value); });
        return value;
    });
}

int32_t VEMU_CALL vemu_int2var(int32_t integer, HostValue target)
{
    State &s = state();
    return engine::Guarded([&] {
        engine::Enter(s, "vemu_int2var", [&] { return engine::Number(integer) + "," + engine::DescribeIn(s, target); });
        if (HostValueData *data = engine::Store(engine::Find(s, target), ValueType::kInteger)) data->integer = integer;
        return 0;
    });
}

int32_t VEMU_CALL vemu_str2var(const char *text, HostValue target)
{
    State &s = state();
    return engine::Guarded([&] {
        engine::Enter(s, "vemu_str2var",
                      [&] { return engine::TextOrNull(text) + "," + engine::DescribeIn(s, target); });
        std::string bytes = engine::TextAt(text);
        if (HostValueData *data = engine::Store(engine::Find(s, target), ValueType::kText)) data->bytes.swap(bytes);
        return 0;
    });
}

int32_t VEMU_CALL vemu_bin2var(const void *bytes, int32_t length, HostValue target)
{
    State &s = state();
    return engine::Guarded([&] {
        engine::Enter(s, "vemu_bin2var", [&] {
            return engine::Pointer(bytes) + "," + engine::Number(length) + "," + engine::DescribeIn(s, target);
        });
        HostValueData *data = engine::Store(engine::Find(s, target), ValueType::kText);
        std::string copied;
        if (length > 0) {
            // Space first, as an engine allocates its block, then the copy:
            // an unreadable byte faults with the value as it was.
            copied.reserve(static_cast<size_t>(length));
            engine::CopyIn(&copied, bytes, static_cast<size_t>(length));
        }
        if (data != nullptr) data->bytes.swap(copied);
        return 0;
    });
}

int32_t VEMU_CALL vemu_var2int(HostValue value)
{
    State &s = state();
    return engine::Guarded([&] {
        engine::Enter(s, "vemu_var2int", [&] { return engine::DescribeIn(s, value); });
        int32_t result = engine::IntegerIn(engine::Find(s, value));
        engine::Result(s, [&] { return engine::Number(result); });
        return result;
    });
}

int32_t VEMU_CALL vemu_var2str(HostValue value, char *buffer, int32_t maximum)
{
    State &s = state();
    return engine::Guarded([&] {
        engine::Enter(s, "vemu_var2str", [&] { return engine::DescribeIn(s, value) + "," + engine::Number(maximum); });
        const HostValueData *data = engine::Find(s, value);
        std::string number = data != nullptr && data->type == ValueType::kInteger ? engine::Number(data->integer) : "";
        const std::string &bytes = data != nullptr && data->type == ValueType::kText ? data->bytes : number;
        // At most maximum bytes and the zero after them: the buffer holds
        // maximum + 1 bytes.
        int32_t length = engine::CopyOut(bytes, buffer, maximum);
        if (maximum >= 0) buffer[length < maximum ? length : maximum] = 0;
        if (data != nullptr && data->reports_length) length = data->reported_length;
        engine::Result(s, [&] { return engine::Number(length); });
        return length;
    });
}

HostValue VEMU_CALL vemu_getFuncArg(HostArgs args, int32_t index)
{
    State &s = state();
    return engine::Guarded([&] {
        engine::Enter(s, "vemu_getFuncArg",
                      [&] { return engine::DescribeArgs(s, args) + "," + engine::Number(index); });
        HostValue value = nullptr;
        auto it = s.args.find(args);
        if (it != s.args.end() && index >= 0 && static_cast<size_t>(index) < it->second->values.size())
            value = it->second->values[static_cast<size_t>(index)];
        engine::Result(s, [&] { return engine::DescribeIn(s, value); });
        return value;
    });
}
}
