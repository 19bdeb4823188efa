// The control API's exported functions (dvemu_control.h), each a check of
// what the host passes (control_checks.h) and a call of the unit that does
// the work: plugins.cpp, guarded.cpp, record.cpp, values.cpp. Values and
// lists made here are the host's, not an engine call: running out of
// memory gives null, with a message.
#include <string.h>

#include <exception>
#include <vector>

#include "contract.h"
#include "control_checks.h"
#include "engine_internal.h"
#include "failures.h"
#include "guarded.h"
#include "plugins.h"
#include "record.h"
#include "state.h"
#include "values.h"

namespace engine {
namespace {

// Takes a callback and its argument list in, and its result out, through the one untyped pointer
// that a checked run hands on.
struct CallbackCall {
    HostFunction callback;
    HostArgs args;
    HostValue result;
};

void RunCallback(void *context)
{
    CallbackCall *call = static_cast<CallbackCall *>(context);
    // The result is stored only if the callback comes back; when an error leaves it, the field
    // keeps the null that dvemu_call_function put there.
    call->result = call->callback(call->args);
}

// The context points to the procedure pointer, not to the procedure's code, because standard C++
// does not promise that a function pointer fits in a void pointer.
void RunProcedure(void *context)
{
    (*static_cast<dvemu_procedure *>(context))();
}

// A new value of the thread's, filled in; null when memory runs out.
template <typename Fill>
HostValue MakeValue(ValueType type, Fill fill)
{
    // Both making the value and filling it may allocate, so both stand inside the try: the
    // functions that call this have C linkage and a host that expects null, not an exception.
    try {
        HostValue handle;
        fill(NewValueData(ThreadState(), type, &handle));
        return handle;
    } catch (const std::exception &) {
        return RefuseNull<HostValueData>("out of memory");
    }
}

// Gives null without a message, so that each caller can word its own. The pointer leads into the
// vector of calls, so it must not be kept while further calls are recorded or the record is
// cleared.
const CallEntry *EntryAt(State &s, int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s.calls.size() ? &s.calls[static_cast<size_t>(index)] : nullptr;
}

// An argument of the entry, or its result; null, with the message, for any
// other.
const CallArgument *ArgumentAt(State &s, int32_t index, int32_t argument)
{
    const CallEntry *entry = EntryAt(s, index);
    if (entry == nullptr) return RefuseNull<const CallArgument>("no record entry has that index");
    // The result's special number is looked at before the range check, which would otherwise treat
    // it as a plain argument index.
    if (argument == DVEMU_CALL_RESULT) {
        if (!entry->has_result) return RefuseNull<const CallArgument>("the call returned no result");
        return &entry->result;
    }
    // The sign is tested before the cast, since -1 as a size_t would become the largest index.
    if (argument < 0 || static_cast<size_t>(argument) >= entry->arguments.size())
        return RefuseNull<const CallArgument>("the call has no argument of that index");
    return &entry->arguments[static_cast<size_t>(argument)];
}

}  // namespace

// Brings the thread's engine back to its starting point: values, lists, registered functions, the
// record and the planned failures all go. Foreign calls are not part of this and have their own
// clearing function.
void ResetState(State &s)
{
    s.values.clear();
    s.args.clear();
    // Numbering starts again at 1, so the same steps after a reset give the same numbers. Handles
    // from before the reset must not be used after it.
    s.next_value_id = 1;
    s.next_args_id = 1;
    s.functions.clear();
    s.calls.clear();
    s.failures.clear();
    s.refused_tags.clear();
    // -1 stands for no failure set, the same number that dvemu_refuse_taken_tags takes to switch
    // the refusal off.
    s.taken_tags_failure = -1;
    s.check_tag_result = 0;
    // Recording comes back on with each reset, so a host that wants it off has to switch it off
    // after the reset, not before.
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
    // The bound is written as a number, so it has to keep step with kFunctionNames: a bound above
    // the count of names would read past the table.
    if (index < 0 || index >= 9) return engine::RefuseNull<const char>("no engine function has that index");
    return engine::kFunctionNames[index];
}

void DVEMU_CONTROL_CALL dvemu_reset(void)
{
    engine::ResetState(ThreadState());
}

void DVEMU_CONTROL_CALL dvemu_set_recording(int32_t on)
{
    // Switching it off leaves the entries already recorded in place.
    ThreadState().recording = on != 0;
}

// Plans a failure for a named engine function. The arguments are checked first, so a refused
// request leaves the rules as they were; nth may be 0, and only a negative number is turned down
// here.
int32_t DVEMU_CONTROL_CALL dvemu_fail_call(const char *function, int32_t nth, int32_t failure)
{
    if (function == nullptr) return engine::Refuse("the function's name is null");
    if (nth < 0) return engine::Refuse("nth is negative");
    if (!engine::KnownFailure(failure)) return engine::Refuse("no such failure");
    try {
        // SetRule answers false for a name it does not know. It may also allocate, and the catch
        // below turns that failure into a refusal.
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
        // A tag has one failure at a time: refusing the same tag again replaces the earlier one.
        ThreadState().refused_tags[tag] = static_cast<engine::Failure>(failure);
    } catch (const std::exception &) {
        return engine::Refuse("out of memory");
    }
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_accept_tag(int32_t tag)
{
    // Erasing a tag that was not refused does nothing, so accepting it is no error.
    ThreadState().refused_tags.erase(tag);
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_refuse_taken_tags(int32_t failure)
{
    // -1 is let through ahead of the check because it means no refusal and is not one of the
    // failures.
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
    // The length alone bounds the text, so it may hold zero bytes and needs no terminator.
    return engine::MakeValue(ValueType::kText,
                             [&](engine::ValueData *data) { data->bytes.assign(bytes, static_cast<size_t>(length)); });
}

// Works in two passes. The first only checks, so a list refused for one foreign value leaves the
// marks of its other values alone; the second clears the marks. Null entries pass as empty values.
dvemu_args DVEMU_CONTROL_CALL dvemu_make_args(const dvemu_value *values, int32_t count)
{
    if (!engine::InputOk(values, count))
        return engine::RefuseNull<HostArgsData>("the values are null or their count negative");
    State &s = ThreadState();
    for (int32_t i = 0; i < count; ++i)
        if (values[i] != nullptr && engine::Find(s, values[i]) == nullptr)
            return engine::RefuseNull<HostArgsData>("a value is not the thread's");
    // The values start a call's life anew: the list is a new call's.
    for (int32_t i = 0; i < count; ++i) {
        // Clearing the mark lets a value from an ended call serve again as an argument. If making
        // the list then runs out of memory, the marks stay cleared.
        engine::ValueData *data = engine::Find(s, values[i]);
        if (data != nullptr) data->ended = false;
    }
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
    // Only the reported length changes, not the bytes. The number is not checked, so a host can
    // make it negative or different from the real length, for instance 1000 for a text of 3 bytes.
    data->reports_length = true;
    data->reported_length = length;
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_type_of(dvemu_value value)
{
    // Null is a legitimate value here, the empty one, and so is answered before the lookup that
    // would refuse it.
    if (value == nullptr) return DVEMU_EMPTY;
    const engine::ValueData *data = engine::Find(ThreadState(), value);
    return data == nullptr ? engine::Refuse("the value is not the thread's") : static_cast<int32_t>(data->type);
}

int32_t DVEMU_CONTROL_CALL dvemu_integer_of(dvemu_value value)
{
    State &s = ThreadState();
    const engine::ValueData *data = engine::Find(s, value);
    // The refusal only leaves its message and the function goes on, so IntegerIn must accept null.
    // Since a value may hold any 32-bit integer, the number returned cannot by itself show a
    // refusal.
    if (data == nullptr) engine::Refuse("the value is not the thread's");
    return engine::IntegerIn(data);
}

int32_t DVEMU_CONTROL_CALL dvemu_bytes_of(dvemu_value value, char *buffer, int32_t capacity)
{
    const engine::ValueData *data = engine::Find(ThreadState(), value);
    // TextOf is given this string to work in, and the text it returns is read through a pointer,
    // so the string has to live until CopyChecked is done.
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

// Searches in order of index, so of two functions with the same name the lower index is found.
// That index is what the dvemu_function_ calls below take.
int32_t DVEMU_CONTROL_CALL dvemu_find_function(const char *name, int32_t length)
{
    if (!engine::InputOk(name, length)) return engine::Refuse("the name is null or its length negative");
    const std::vector<engine::Registered> &functions = ThreadState().functions;
    for (size_t i = 0; i < functions.size(); ++i) {
        const std::string &f = functions[i].name;
        // Sizes are compared first, which keeps memcmp within both names and stops a name from
        // matching a longer one that begins with it.
        if (f.size() == static_cast<size_t>(length) && memcmp(f.data(), name, f.size()) == 0)
            return static_cast<int32_t>(i);
    }
    return engine::Refuse("no function of that name is registered");
}

int32_t DVEMU_CONTROL_CALL dvemu_function_name(int32_t index, char *buffer, int32_t capacity)
{
    const engine::Registered *f = engine::FunctionAt(ThreadState(), index);
    // A null string tells CopyChecked to refuse with the given message, so the missing index needs
    // no branch of its own.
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

// Hands out the pointers kept from the registration, where dvemu_function_name and
// dvemu_function_pattern copy the text. On a refusal neither output is written.
int32_t DVEMU_CONTROL_CALL dvemu_function_addresses(int32_t index, const char **name, const char **pattern)
{
    if (name == nullptr || pattern == nullptr) return engine::Refuse("the name's or the pattern's pointer is null");
    const engine::Registered *f = engine::FunctionAt(ThreadState(), index);
    if (f == nullptr) return engine::Refuse("no function has that index");
    *name = f->name_pointer;
    *pattern = f->pattern_pointer;
    return 0;
}

// Runs a script function as one engine call: check, mark the arguments as live, run, mark them as
// ended. Marking them live each time lets the same list be passed to several calls in turn.
dvemu_value DVEMU_CONTROL_CALL dvemu_call_function(dvemu_function function, dvemu_args args, dvemu_outcome *outcome)
{
    State &s = ThreadState();
    engine::CallbackCall call = {function, args, nullptr};
    // The first reason that applies is kept, and null means the call may run. A null list is
    // allowed, but a list unknown to this thread is not.
    const char *bad = function == nullptr                               ? "the function is null"
                      : engine::UnloadedCode(s, engine::Code(function)) ? "the function is an unloaded plugin's"
                      : args != nullptr && engine::FindArgs(s, args) == nullptr
                          ? "the argument list is not the thread's"
                          : nullptr;
    // The engine's own outcome, which decides the result below without relying on the record that
    // the host passed.
    dvemu_outcome full;
    // With a bad call the list stays null, and MarkCall then does nothing, so a refused call
    // changes no marks.
    engine::ArgsData *list = bad == nullptr ? engine::FindArgs(s, args) : nullptr;
    engine::MarkCall(s, list, false);
    if (!engine::RunChecked(engine::RunCallback, &call, bad, outcome, &full)) return nullptr;
    // The list may be gone: a reset inside the call forgets it.
    engine::MarkCall(s, engine::FindArgs(s, args), true);
    // Having run is not the same as having returned: after any other outcome the host gets null.
    return full.kind == DVEMU_RETURNED ? call.result : nullptr;
}

// Does by itself the last step of dvemu_call_function, for a host that calls a callback directly.
// A null list has nothing to mark and counts as success.
int32_t DVEMU_CONTROL_CALL dvemu_end_call(dvemu_args args)
{
    State &s = ThreadState();
    engine::ArgsData *list = engine::FindArgs(s, args);
    if (args != nullptr && list == nullptr) return engine::Refuse("the argument list is not the thread's");
    engine::MarkCall(s, list, true);
    return 0;
}

const char *DVEMU_CONTROL_CALL dvemu_contract_rule(int32_t rule)
{
    const char *words = engine::RuleWords(rule);
    // RuleWords gives null for 0 as well, so asking for the words of no rule is refused like an
    // unknown number.
    return words != nullptr ? words : engine::RefuseNull<const char>("no rule has that number");
}

int32_t DVEMU_CONTROL_CALL dvemu_call_procedure(dvemu_procedure procedure, dvemu_outcome *outcome)
{
    dvemu_outcome full;
    const char *bad = procedure == nullptr ? "the procedure is null"
                      : engine::UnloadedCode(ThreadState(), engine::Code(procedure))
                          ? "the procedure is an unloaded plugin's"
                          : nullptr;
    // The address of the parameter is enough, since the run is over before this function returns.
    // The 0 says that the procedure was run; how it ended is in the outcome.
    return engine::RunChecked(engine::RunProcedure, &procedure, bad, outcome, &full) ? 0 : -1;
}

int32_t DVEMU_CONTROL_CALL dvemu_invoke(dvemu_call call, void *context, dvemu_outcome *outcome)
{
    dvemu_outcome full;
    const char *bad = call == nullptr                                           ? "the call is null"
                      : engine::UnloadedCode(ThreadState(), engine::Code(call)) ? "the call is an unloaded plugin's"
                                                                                : nullptr;
    // The host's function already has the shape that RunChecked calls, so it goes in with its
    // context and needs no wrapper.
    return engine::RunChecked(call, context, bad, outcome, &full) ? 0 : -1;
}

int32_t DVEMU_CONTROL_CALL dvemu_outcome_message(char *buffer, int32_t capacity)
{
    // The string always exists, so there is no refusal to word and the message is null.
    return engine::CopyChecked(&ThreadState().last_message, nullptr, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_call_count(void)
{
    return static_cast<int32_t>(ThreadState().calls.size());
}

int32_t DVEMU_CONTROL_CALL dvemu_call_line(int32_t index, char *buffer, int32_t capacity)
{
    const engine::CallEntry *entry = engine::EntryAt(ThreadState(), index);
    if (!engine::BufferOk(buffer, capacity)) return engine::Refuse("the buffer is null");
    if (entry == nullptr) return engine::Refuse("no record line has that index");
    // The line is built anew at each request, which may allocate, hence the catch.
    try {
        return engine::CopyOut(engine::LineOf(*entry), buffer, capacity);
    } catch (const std::exception &) {
        return engine::Refuse("out of memory");
    }
}

namespace {

// The entry's fields within the host's record.
void CopyEntry(const engine::CallEntry &e, dvemu_call_entry *entry)
{
    // The fields are filled by position, so a change to the order in dvemu_call_entry must be made
    // here too. A full entry is built first, and CopyFields then passes on what the host's record
    // has room for.
    dvemu_call_entry full = {sizeof full,
                             e.function,
                             static_cast<int32_t>(e.arguments.size()),
                             e.failure,
                             e.handle_refused ? 1 : 0,
                             e.has_result ? 1 : 0,
                             e.thread,
                             e.host_thread ? 1 : 0,
                             e.broken};
    engine::CopyFields(&full, sizeof full, entry);
}

}  // namespace

int32_t DVEMU_CONTROL_CALL dvemu_call_entry_at(int32_t index, dvemu_call_entry *entry)
{
    // The host's record must have room for at least two 32-bit numbers, 8 bytes. RecordOk is given
    // the record's name for its message, so only the -1 is left to return.
    if (!engine::RecordOk(entry, 2 * sizeof(int32_t), "the entry")) return -1;
    const engine::CallEntry *e = engine::EntryAt(ThreadState(), index);
    if (e == nullptr) return engine::Refuse("no record entry has that index");
    CopyEntry(*e, entry);
    return 0;
}

uint32_t DVEMU_CONTROL_CALL dvemu_thread_id(void)
{
    return ThreadState().thread;
}

int32_t DVEMU_CONTROL_CALL dvemu_foreign_call_count(void)
{
    // The state is not used: foreign calls are kept outside it, and the call is made for its own
    // effect.
    ThreadState();
    return static_cast<int32_t>(engine::ForeignCallCount());
}

int32_t DVEMU_CONTROL_CALL dvemu_foreign_call_entry_at(int32_t index, dvemu_call_entry *entry)
{
    if (!engine::RecordOk(entry, 2 * sizeof(int32_t), "the entry")) return -1;
    // Unlike EntryAt, the lookup fills a copy, so nothing below depends on the foreign record
    // staying as it was. Copying may allocate, which is why it stands in a try.
    engine::CallEntry e;
    try {
        if (index < 0 || !engine::ForeignCallAt(static_cast<size_t>(index), &e))
            return engine::Refuse("no foreign call has that index");
    } catch (const std::exception &) {
        return engine::Refuse("out of memory");
    }
    CopyEntry(e, entry);
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_foreign_call_line(int32_t index, char *buffer, int32_t capacity)
{
    if (!engine::BufferOk(buffer, capacity)) return engine::Refuse("the buffer is null");
    try {
        engine::CallEntry e;
        // The sign test has to come first, for the cast would turn -1 into a huge index.
        if (index < 0 || !engine::ForeignCallAt(static_cast<size_t>(index), &e))
            return engine::Refuse("no foreign call has that index");
        return engine::CopyOut(engine::LineOf(e), buffer, capacity);
    } catch (const std::exception &) {
        return engine::Refuse("out of memory");
    }
}

void DVEMU_CONTROL_CALL dvemu_clear_foreign_calls(void)
{
    ThreadState();
    engine::ClearForeignCalls();
}

int32_t DVEMU_CONTROL_CALL dvemu_call_argument_at(int32_t index, int32_t argument, dvemu_call_argument *out)
{
    if (!engine::RecordOk(out, 2 * sizeof(int32_t), "the argument")) return -1;
    const engine::CallArgument *a = engine::ArgumentAt(ThreadState(), index, argument);
    // ArgumentAt has already left the message that fits, whether the entry, the result or the
    // argument was missing.
    if (a == nullptr) return -1;
    // Zeroed first, so that no stray bytes reach the host.
    dvemu_call_argument full = {};
    full.size = sizeof full;
    full.type = a->type;
    full.integer = a->integer;
    full.id = a->id;
    full.foreign = a->foreign ? 1 : 0;
    // One number carries the length and two special states: "abc" gives 3, a null text -1, an
    // unreadable one -2. An empty text and an argument of another type both give 0, so the type
    // has to be read along with it.
    full.text_length = a->type != DVEMU_ARGUMENT_TEXT ? 0
                       : a->null_text                 ? -1
                       : a->unreadable                ? -2
                                                      : static_cast<int32_t>(a->text.size());
    full.address = a->address;
    engine::CopyFields(&full, sizeof full, out);
    return 0;
}

int32_t DVEMU_CONTROL_CALL dvemu_call_text(int32_t index, int32_t argument, char *buffer, int32_t capacity)
{
    if (!engine::BufferOk(buffer, capacity)) return engine::Refuse("the buffer is null");
    const engine::CallArgument *a = engine::ArgumentAt(ThreadState(), index, argument);
    if (a == nullptr) return -1;
    // Refuses just the cases that dvemu_call_argument_at reports as another type, -1 or -2; an
    // empty text is still a text and is copied.
    if (a->type != DVEMU_ARGUMENT_TEXT || a->null_text || a->unreadable)
        return engine::Refuse("the argument is no text");
    return engine::CopyOut(a->text, buffer, capacity);
}

void DVEMU_CONTROL_CALL dvemu_clear_calls(void)
{
    // Only the record goes; values, functions and planned failures stay, and the next recorded
    // call has index 0.
    ThreadState().calls.clear();
}

void *DVEMU_CONTROL_CALL dvemu_map_guarded(int32_t size)
{
    return engine::MapGuarded(size);
}

int32_t DVEMU_CONTROL_CALL dvemu_page_size(void)
{
    return static_cast<int32_t>(engine::PageSize());
}

int32_t DVEMU_CONTROL_CALL dvemu_unmap_guarded(void *bytes, int32_t size)
{
    return engine::UnmapGuarded(bytes, size);
}

dvemu_plugin DVEMU_CONTROL_CALL dvemu_load_plugin(const char *path)
{
    return engine::LoadOnThread(ThreadState(), path);
}

int32_t DVEMU_CONTROL_CALL dvemu_unload_plugin(dvemu_plugin plugin)
{
    return engine::UnloadOnThread(ThreadState(), plugin);
}

PluginRequireFunction DVEMU_CONTROL_CALL dvemu_plugin_require(dvemu_plugin plugin)
{
    // The pointer to member picks which export is wanted, so the four functions from here share
    // one lookup and differ only in that and in their type.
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
    // Both directions go through ConvertOut and differ only in the conversion handed to it, so
    // their checks stay alike.
    return engine::ConvertOut(engine::Utf8ToCp932, utf8, length, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_cp932_to_utf8(const char *cp932, int32_t length, char *buffer, int32_t capacity)
{
    return engine::ConvertOut(engine::Cp932ToUtf8, cp932, length, buffer, capacity);
}

int32_t DVEMU_CONTROL_CALL dvemu_library_path(const char *path, char *buffer, int32_t capacity)
{
    if (path == nullptr) return engine::Refuse("the path is null");
    if (!engine::BufferOk(buffer, capacity)) return engine::Refuse("the buffer is null");
    try {
        std::string full = engine::LibraryPath(path);
        // An empty string is how LibraryPath reports failure, so it is refused and not copied out
        // as a path.
        if (full.empty()) return engine::Refuse("the system cannot make the path full");
        return engine::CopyOut(full, buffer, capacity);
    } catch (const std::exception &) {
        return engine::Refuse("out of memory");
    }
}
}
