// The control API in C (dvemu_control.h). Every pointer and handle a host
// passes is checked before use: a bad call is answered with -1, null or an
// outcome of kind DVEMU_BAD_CALL, and the thread's message says why. Values
// and lists made here are the host's, not an engine call: running out of
// memory gives null, with a message.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "engine_internal.h"
#include "failures.h"
#include "state.h"
#include "values.h"

namespace engine {
namespace {

// The smallest outcome record the engine writes to: its size and kind.
const int32_t kLeastOutcome = 2 * sizeof(int32_t);

int32_t Refuse(const char *why)
{
    ThreadState().last_message = why;
    return -1;
}

template <typename T>
T *RefuseNull(const char *why)
{
    Refuse(why);
    return nullptr;
}

// A host's buffer: null only with nothing to hold.
bool BufferOk(const void *buffer, int32_t capacity)
{
    return buffer != nullptr || capacity <= 0;
}

// Bytes a host hands in: a length of 0 or more, and a pointer unless 0.
bool InputOk(const void *bytes, int32_t length)
{
    return length >= 0 && (bytes != nullptr || length == 0);
}

dvemu_plugin_data *LoadedPlugin(State &s, dvemu_plugin plugin)
{
    for (const auto &p : s.plugins)
        if (p->handle == plugin && p->loaded) return p.get();
    return RefuseNull<dvemu_plugin_data>("the plugin is not loaded on this thread");
}

// One of a loaded plugin's exports, as engine::Plugin holds it.
template <typename Function>
Function ExportOf(dvemu_plugin plugin, Function Plugin::*member)
{
    dvemu_plugin_data *data = LoadedPlugin(ThreadState(), plugin);
    return data == nullptr ? nullptr : data->plugin.*member;
}

// Runs call(context) into full when the call is sound, and hands the host
// the part of full that its record holds. False, the call not made, for a
// bad call: a null or too small record, or (callable false) a null callee.
bool RunChecked(dvemu_call call, void *context, const char *bad, dvemu_outcome *outcome, dvemu_outcome *full)
{
    if (outcome == nullptr) return Refuse("the outcome is null") == 0;
    if (outcome->size < kLeastOutcome) return Refuse("the outcome's size is below 8") == 0;
    if (bad == nullptr) {
        RunCaught(call, context, full);
    } else {
        *full = dvemu_outcome{sizeof(dvemu_outcome), DVEMU_BAD_CALL, 0, 0, 0, 1};
        LastMessage() = bad;
        full->message_length = static_cast<int32_t>(LastMessage().size());
    }
    // Whole fields only: a size that ends inside one leaves that one alone.
    int32_t size = outcome->size;
    size_t fields = (size < static_cast<int32_t>(sizeof *full) ? static_cast<size_t>(size) : sizeof *full) / 4;
    memcpy(outcome, full, fields * 4);
    outcome->size = size;
    return bad == nullptr;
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

// A conversion of the control API: bytes with a length in, copied out.
int32_t ConvertOut(bool (*convert)(const std::string &, std::string *), const char *in, int32_t length, char *buffer,
                   int32_t capacity)
{
    if (!InputOk(in, length)) return Refuse("the text is null or its length negative");
    if (!BufferOk(buffer, capacity)) return Refuse("the buffer is null");
    try {
        std::string out;
        if (!convert(std::string(in, static_cast<size_t>(length)), &out))
            return Refuse("the text has no exact form in the other encoding");
        return CopyOut(out, buffer, capacity);
    } catch (const std::exception &) {
        return Refuse("out of memory");
    }
}

// A copy out of one of the thread's texts, checked.
int32_t CopyChecked(const std::string *bytes, const char *missing, char *buffer, int32_t capacity)
{
    if (!BufferOk(buffer, capacity)) return Refuse("the buffer is null");
    if (bytes == nullptr) return Refuse(missing);
    return CopyOut(*bytes, buffer, capacity);
}

// A new value of the thread's, filled in; null when memory runs out.
template <typename Fill>
HostValue MakeValue(ValueType type, Fill fill)
{
    try {
        HostValue handle;
        fill(NewValueData(ThreadState(), type, &handle));
        return handle;
    } catch (const std::exception &) {
        return RefuseNull<HostValueData>("out of memory");
    }
}

// size rounded up to whole pages: what the guarded region maps for it, so
// that its end meets the inaccessible page.
size_t WholePages(size_t size)
{
    size_t page = PageSize();
    return (size + page - 1) / page * page;
}

// The guarded blocks handed out and not yet unmapped, by address, with
// their sizes: an unmap of anything else would release pages that the
// engine never gave, the process's heap or another block's neighbour. One
// list for every thread; a spin lock, since MinGW's win32 threads have no
// std::mutex and blocks are mapped rarely.
std::map<void *, int32_t> guarded_blocks;
std::atomic_flag guarded_lock = ATOMIC_FLAG_INIT;

struct SpinLock {
    explicit SpinLock(std::atomic_flag &flag) : flag(flag)
    {
        while (flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SpinLock() { flag.clear(std::memory_order_release); }
    std::atomic_flag &flag;
};

// The plugins that threads left loaded when they ended: any thread may
// unload one, once. Their registrations ended with their threads.
std::vector<std::unique_ptr<dvemu_plugin_data>> ended_plugins;
std::atomic_flag ended_lock = ATOMIC_FLAG_INIT;

std::unique_ptr<dvemu_plugin_data> TakeEnded(dvemu_plugin plugin)
{
    SpinLock lock(ended_lock);
    for (auto it = ended_plugins.begin(); it != ended_plugins.end(); ++it) {
        if ((*it)->handle != plugin) continue;
        std::unique_ptr<dvemu_plugin_data> taken = std::move(*it);
        ended_plugins.erase(it);
        return taken;
    }
    return nullptr;
}

template <typename F>
const void *Code(F function)
{
    return reinterpret_cast<const void *>(function);
}

// Whether a loaded plugin of the thread, other than except, holds the
// library of module.
bool HeldByLoaded(State &s, const void *module, const dvemu_plugin_data *except)
{
    for (const auto &p : s.plugins)
        if (p.get() != except && p->loaded && ModuleOf(Code(p->plugin.require)) == module) return true;
    return false;
}

// Room for what ForgetCode remembers, made before anything is undone: it
// may throw when memory runs out, ForgetCode then does not.
void RoomToForget(State &s)
{
    s.unloaded_code.reserve(s.unloaded_code.size() + 4 + s.functions.size());
}

// Before a plugin's library closes: the registrations whose callbacks lie
// in it go, and the library's span (or, when that cannot be told, its
// exports and those callbacks) is remembered as unloaded code; not while
// another loaded plugin of the thread holds the same library.
void ForgetCode(State &s, const dvemu_plugin_data &data)
{
    const Plugin &plugin = data.plugin;
    const void *module = ModuleOf(Code(plugin.require));
    if (module == nullptr || HeldByLoaded(s, module, &data)) return;
    auto remember = [&](uintptr_t start, uintptr_t end) {
        auto same = [&](const std::pair<uintptr_t, uintptr_t> &span) { return span.first == start; };
        auto it = std::find_if(s.unloaded_code.begin(), s.unloaded_code.end(), same);
        if (it == s.unloaded_code.end())
            s.unloaded_code.emplace_back(start, end);
        else if (it->second < end)
            it->second = end;
    };
    auto gone = [&](const Registered &f) { return f.callback != nullptr && ModuleOf(Code(f.callback)) == module; };
    uintptr_t start, end;
    if (ModuleSpan(module, &start, &end)) {
        remember(start, end);
    } else {
        for (const void *code :
             {Code(plugin.require), Code(plugin.version), Code(plugin.info), Code(plugin.import_functions)})
            remember(reinterpret_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(code) + 1);
        for (const Registered &f : s.functions)
            if (gone(f)) remember(reinterpret_cast<uintptr_t>(f.callback), reinterpret_cast<uintptr_t>(f.callback) + 1);
    }
    s.functions.erase(std::remove_if(s.functions.begin(), s.functions.end(), gone), s.functions.end());
}

// Code of a plugin unloaded on this thread, whose library no loaded plugin
// of the thread holds again.
bool UnloadedCode(State &s, const void *code)
{
    if (s.unloaded_code.empty()) return false;
    uintptr_t at = reinterpret_cast<uintptr_t>(code);
    auto holds = [&](const std::pair<uintptr_t, uintptr_t> &span) { return span.first <= at && at < span.second; };
    if (std::none_of(s.unloaded_code.begin(), s.unloaded_code.end(), holds)) return false;
    const void *module = ModuleOf(code);
    return module == nullptr || !HeldByLoaded(s, module, nullptr);
}

}  // namespace

State::~State()
{
    try {
        SpinLock lock(ended_lock);
        for (auto &p : plugins)
            if (p->loaded) ended_plugins.push_back(std::move(p));
    } catch (const std::exception &) {
        // No room to keep them: they stay loaded, out of reach.
    }
}

void ResetState(State &s)
{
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

}  // namespace engine

using engine::State;
using engine::ThreadState;
using engine::ValueType;

extern "C" {

int32_t DVEMU_CONTROL_CALL dvemu_api_version(void)
{
    return DVEMU_API_VERSION;
}

const char *DVEMU_CONTROL_CALL dvemu_engine_function(int32_t index)
{
    if (index < 0 || index >= 9) return engine::RefuseNull<const char>("no engine function has that index");
    return engine::kFunctionNames[index];
}

void DVEMU_CONTROL_CALL dvemu_reset(void)
{
    engine::ResetState(ThreadState());
}

void DVEMU_CONTROL_CALL dvemu_set_recording(int32_t on)
{
    ThreadState().recording = on != 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_fail_call(const char *function, int32_t nth, int32_t failure)
{
    if (function == nullptr) return engine::Refuse("the function's name is null");
    if (nth < 0) return engine::Refuse("nth is negative");
    if (!engine::KnownFailure(failure)) return engine::Refuse("no such failure");
    try {
        if (!engine::SetRule(ThreadState(), function, nth, static_cast<engine::Failure>(failure)))
            return engine::Refuse("no engine function has that name");
    } catch (const std::exception &) {
        return engine::Refuse("out of memory");
    }
    return 0;
}

void DVEMU_CONTROL_CALL dvemu_set_check_tag_result(int32_t result)
{
    ThreadState().check_tag_result = result;
}

int32_t DVEMU_CONTROL_CALL dvemu_refuse_tag(int32_t tag, int32_t failure)
{
    if (!engine::KnownFailure(failure)) return engine::Refuse("no such failure");
    try {
        ThreadState().refused_tags[tag] = static_cast<engine::Failure>(failure);
    } catch (const std::exception &) {
        return engine::Refuse("out of memory");
    }
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_accept_tag(int32_t tag)
{
    ThreadState().refused_tags.erase(tag);
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_refuse_taken_tags(int32_t failure)
{
    if (failure != -1 && !engine::KnownFailure(failure)) return engine::Refuse("no such failure");
    ThreadState().taken_tags_failure = failure;
    return 0;
}

dvemu_value DVEMU_CONTROL_CALL dvemu_make_integer(int32_t integer)
{
    return engine::MakeValue(ValueType::kInteger, [&](engine::ValueData *data) { data->integer = integer; });
}

dvemu_value DVEMU_CONTROL_CALL dvemu_make_text(const char *bytes, int32_t length)
{
    if (!engine::InputOk(bytes, length))
        return engine::RefuseNull<HostValueData>("the text is null or its length negative");
    return engine::MakeValue(ValueType::kText,
                             [&](engine::ValueData *data) { data->bytes.assign(bytes, static_cast<size_t>(length)); });
}

dvemu_args DVEMU_CONTROL_CALL dvemu_make_args(const dvemu_value *values, int32_t count)
{
    if (!engine::InputOk(values, count))
        return engine::RefuseNull<HostArgsData>("the values are null or their count negative");
    State &s = ThreadState();
    for (int32_t i = 0; i < count; ++i)
        if (values[i] != nullptr && engine::Find(s, values[i]) == nullptr)
            return engine::RefuseNull<HostArgsData>("a value is not the thread's");
    try {
        return engine::NewArgs(s, values, count);
    } catch (const std::exception &) {
        return engine::RefuseNull<HostArgsData>("out of memory");
    }
}

int32_t DVEMU_CONTROL_CALL dvemu_set_reported_length(dvemu_value value, int32_t length)
{
    engine::ValueData *data = engine::Find(ThreadState(), value);
    if (data == nullptr) return engine::Refuse("the value is not the thread's");
    data->reports_length = true;
    data->reported_length = length;
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_type_of(dvemu_value value)
{
    if (value == nullptr) return DVEMU_EMPTY;
    const engine::ValueData *data = engine::Find(ThreadState(), value);
    return data == nullptr ? engine::Refuse("the value is not the thread's") : static_cast<int32_t>(data->type);
}

int32_t DVEMU_CONTROL_CALL dvemu_integer_of(dvemu_value value)
{
    State &s = ThreadState();
    const engine::ValueData *data = engine::Find(s, value);
    if (data == nullptr) engine::Refuse("the value is not the thread's");
    return engine::IntegerIn(data);
}

int32_t DVEMU_CONTROL_CALL dvemu_bytes_of(dvemu_value value, char *buffer, int32_t capacity)
{
    const engine::ValueData *data = engine::Find(ThreadState(), value);
    std::string digits;
    return engine::CopyChecked(data == nullptr ? nullptr : &engine::TextOf(*data, &digits),
                               "the value is not the thread's", buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_value_count(void)
{
    return static_cast<int32_t>(ThreadState().values.size());
}

int32_t DVEMU_CONTROL_CALL dvemu_function_count(void)
{
    return static_cast<int32_t>(ThreadState().functions.size());
}

int32_t DVEMU_CONTROL_CALL dvemu_find_function(const char *name, int32_t length)
{
    if (!engine::InputOk(name, length)) return engine::Refuse("the name is null or its length negative");
    const std::vector<engine::Registered> &functions = ThreadState().functions;
    for (size_t i = 0; i < functions.size(); ++i) {
        const std::string &f = functions[i].name;
        if (f.size() == static_cast<size_t>(length) && memcmp(f.data(), name, f.size()) == 0)
            return static_cast<int32_t>(i);
    }
    return engine::Refuse("no function of that name is registered");
}

int32_t DVEMU_CONTROL_CALL dvemu_function_name(int32_t index, char *buffer, int32_t capacity)
{
    const engine::Registered *f = engine::FunctionAt(ThreadState(), index);
    return engine::CopyChecked(f == nullptr ? nullptr : &f->name, "no function has that index", buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_function_pattern(int32_t index, char *buffer, int32_t capacity)
{
    const engine::Registered *f = engine::FunctionAt(ThreadState(), index);
    return engine::CopyChecked(f == nullptr ? nullptr : &f->pattern, "no function has that index", buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_function_tag(int32_t index)
{
    const engine::Registered *f = engine::FunctionAt(ThreadState(), index);
    return f == nullptr ? engine::Refuse("no function has that index") : f->tag;
}

dvemu_function DVEMU_CONTROL_CALL dvemu_function_callback(int32_t index)
{
    const engine::Registered *f = engine::FunctionAt(ThreadState(), index);
    if (f == nullptr) engine::Refuse("no function has that index");
    return f == nullptr ? nullptr : f->callback;
}

int32_t DVEMU_CONTROL_CALL dvemu_function_addresses(int32_t index, const char **name, const char **pattern)
{
    if (name == nullptr || pattern == nullptr) return engine::Refuse("the name's or the pattern's pointer is null");
    const engine::Registered *f = engine::FunctionAt(ThreadState(), index);
    if (f == nullptr) return engine::Refuse("no function has that index");
    *name = f->name_pointer;
    *pattern = f->pattern_pointer;
    return 0;
}

dvemu_value DVEMU_CONTROL_CALL dvemu_call_function(dvemu_function function, dvemu_args args, dvemu_outcome *outcome)
{
    State &s = ThreadState();
    engine::CallbackCall call = {function, args, nullptr};
    const char *bad = function == nullptr                               ? "the function is null"
                      : engine::UnloadedCode(s, engine::Code(function)) ? "the function is an unloaded plugin's"
                      : args != nullptr && engine::FindArgs(s, args) == nullptr
                          ? "the argument list is not the thread's"
                          : nullptr;
    dvemu_outcome full;
    if (!engine::RunChecked(engine::RunCallback, &call, bad, outcome, &full)) return nullptr;
    return full.kind == DVEMU_RETURNED ? call.result : nullptr;
}

int32_t DVEMU_CONTROL_CALL dvemu_call_procedure(dvemu_procedure procedure, dvemu_outcome *outcome)
{
    dvemu_outcome full;
    const char *bad = procedure == nullptr ? "the procedure is null"
                      : engine::UnloadedCode(ThreadState(), engine::Code(procedure))
                          ? "the procedure is an unloaded plugin's"
                          : nullptr;
    return engine::RunChecked(engine::RunProcedure, &procedure, bad, outcome, &full) ? 0 : -1;
}

int32_t DVEMU_CONTROL_CALL dvemu_invoke(dvemu_call call, void *context, dvemu_outcome *outcome)
{
    dvemu_outcome full;
    const char *bad = call == nullptr                                           ? "the call is null"
                      : engine::UnloadedCode(ThreadState(), engine::Code(call)) ? "the call is an unloaded plugin's"
                                                                                : nullptr;
    return engine::RunChecked(call, context, bad, outcome, &full) ? 0 : -1;
}

int32_t DVEMU_CONTROL_CALL dvemu_outcome_message(char *buffer, int32_t capacity)
{
    return engine::CopyChecked(&ThreadState().last_message, nullptr, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_call_count(void)
{
    return static_cast<int32_t>(ThreadState().calls.size());
}

int32_t DVEMU_CONTROL_CALL dvemu_call_line(int32_t index, char *buffer, int32_t capacity)
{
    const std::vector<std::string> &calls = ThreadState().calls;
    bool in_range = index >= 0 && static_cast<size_t>(index) < calls.size();
    return engine::CopyChecked(in_range ? &calls[static_cast<size_t>(index)] : nullptr, "no record line has that index",
                               buffer, capacity);
}

void DVEMU_CONTROL_CALL dvemu_clear_calls(void)
{
    ThreadState().calls.clear();
}

void *DVEMU_CONTROL_CALL dvemu_map_guarded(int32_t size)
{
    if (size < 0) return engine::RefuseNull<void>("the size is negative");
    size_t rounded = engine::WholePages(static_cast<size_t>(size));
    unsigned char *start = engine::MapLowPages(rounded);
    if (start == nullptr) return engine::RefuseNull<void>("no memory below 4 GiB can be had");
    // The block ends where the inaccessible page begins.
    void *block = start + rounded - static_cast<size_t>(size);
    try {
        engine::SpinLock lock(engine::guarded_lock);
        engine::guarded_blocks[block] = size;
    } catch (const std::exception &) {
        engine::UnmapLowPages(start, rounded);
        return engine::RefuseNull<void>("out of memory");
    }
    return block;
}

int32_t DVEMU_CONTROL_CALL dvemu_page_size(void)
{
    return static_cast<int32_t>(engine::PageSize());
}

int32_t DVEMU_CONTROL_CALL dvemu_unmap_guarded(void *bytes, int32_t size)
{
    {
        engine::SpinLock lock(engine::guarded_lock);
        auto it = engine::guarded_blocks.find(bytes);
        if (it == engine::guarded_blocks.end() || it->second != size)
            return engine::Refuse("no guarded block of that address and size is mapped");
        engine::guarded_blocks.erase(it);
    }
    size_t rounded = engine::WholePages(static_cast<size_t>(size));
    engine::UnmapLowPages(static_cast<unsigned char *>(bytes) + size - rounded, rounded);
    return 0;
}

dvemu_plugin DVEMU_CONTROL_CALL dvemu_load_plugin(const char *path)
{
    State &s = ThreadState();
    try {
        auto data = std::make_unique<dvemu_plugin_data>();
        std::string reason;
        if (!engine::LoadPlugin(path == nullptr ? std::string() : std::string(path), &data->plugin, &reason)) {
            s.last_message = engine::MessageFromUtf8(reason);
            return nullptr;
        }
        data->handle = reinterpret_cast<dvemu_plugin>(engine::NewHandle());
        data->loaded = true;
        s.plugins.push_back(std::move(data));
        return s.plugins.back()->handle;
    } catch (const std::exception &) {
        return engine::RefuseNull<dvemu_plugin_data>("out of memory");
    }
}

int32_t DVEMU_CONTROL_CALL dvemu_unload_plugin(dvemu_plugin plugin)
{
    State &s = ThreadState();
    for (const auto &p : s.plugins) {
        if (p->handle != plugin || !p->loaded) continue;
        try {
            engine::RoomToForget(s);
        } catch (const std::exception &) {
            return engine::Refuse("out of memory");
        }
        engine::ForgetCode(s, *p);
        engine::UnloadPlugin(&p->plugin);
        p->loaded = false;
        return 0;
    }
    try {
        engine::RoomToForget(s);
    } catch (const std::exception &) {
        return engine::Refuse("out of memory");
    }
    std::unique_ptr<dvemu_plugin_data> ended = engine::TakeEnded(plugin);
    if (ended == nullptr)
        return engine::Refuse("the plugin is not loaded on this thread, nor left loaded by a thread that ended");
    // Its code, which the ended thread may have handed to this one, is
    // refused here from now on.
    engine::ForgetCode(s, *ended);
    engine::UnloadPlugin(&ended->plugin);
    return 0;
}

PluginRequireFunction DVEMU_CONTROL_CALL dvemu_plugin_require(dvemu_plugin plugin)
{
    return engine::ExportOf(plugin, &engine::Plugin::require);
}

PluginVersionFunction DVEMU_CONTROL_CALL dvemu_plugin_version(dvemu_plugin plugin)
{
    return engine::ExportOf(plugin, &engine::Plugin::version);
}

PluginInfoFunction DVEMU_CONTROL_CALL dvemu_plugin_info(dvemu_plugin plugin)
{
    return engine::ExportOf(plugin, &engine::Plugin::info);
}

ImportVemuFunctionFunction DVEMU_CONTROL_CALL dvemu_plugin_import(dvemu_plugin plugin)
{
    return engine::ExportOf(plugin, &engine::Plugin::import_functions);
}

int32_t DVEMU_CONTROL_CALL dvemu_utf8_to_cp932(const char *utf8, int32_t length, char *buffer, int32_t capacity)
{
    return engine::ConvertOut(engine::Utf8ToCp932, utf8, length, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_cp932_to_utf8(const char *cp932, int32_t length, char *buffer, int32_t capacity)
{
    return engine::ConvertOut(engine::Cp932ToUtf8, cp932, length, buffer, capacity);
}
}
