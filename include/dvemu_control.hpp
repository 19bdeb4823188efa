// The control API (dvemu_control.h) for C++17 hosts, header-only: the
// texts and lists that the C API copies out become std::string and
// std::vector, an outcome carries its message. Everything is in namespace
// dvemu and calls the C API alone, so a host needs nothing of the engine but
// the library it links. Texts are CP932 bytes unless a name says UTF-8.
#ifndef DVEMU_CONTROL_HPP
#define DVEMU_CONTROL_HPP

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "dvemu_control.h"

namespace dvemu {

namespace detail {

// A text that the API copies out: asked for with no room first, for its
// length. Empty when the call refuses.
template <typename Copy>
std::string Copied(Copy copy)
{
    int32_t length = copy(nullptr, 0);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    copy(&text[0], length);
    return text;
}

inline bool Convert(int32_t (*convert)(const char *, int32_t, char *, int32_t), const std::string &from,
                    std::string *to)
{
    int32_t length = convert(from.data(), static_cast<int32_t>(from.size()), nullptr, 0);
    if (length < 0) return false;
    to->assign(static_cast<size_t>(length), '\0');
    if (length > 0) convert(from.data(), static_cast<int32_t>(from.size()), &(*to)[0], length);
    return true;
}

}  // namespace detail

// The thread's message (CP932): the last outcome's, or why the last refused
// call failed.
inline std::string Message()
{
    return detail::Copied([](char *buffer, int32_t capacity) { return dvemu_outcome_message(buffer, capacity); });
}

// UTF-8 and CP932 by the engine's converters; false when the text has no
// exact form in the other encoding.
inline bool Utf8ToCp932(const std::string &utf8, std::string *cp932)
{
    return detail::Convert(dvemu_utf8_to_cp932, utf8, cp932);
}
inline bool Cp932ToUtf8(const std::string &cp932, std::string *utf8)
{
    return detail::Convert(dvemu_cp932_to_utf8, cp932, utf8);
}

// The path (UTF-8) as LoadPlugin opens it, for a host that reads the file
// itself; empty when the system cannot make it full.
inline std::string LibraryPath(const std::string &utf8)
{
    return detail::Copied(
        [&](char *buffer, int32_t capacity) { return dvemu_library_path(utf8.c_str(), buffer, capacity); });
}

// -- Calls into the plugin ---------------------------------------------------

// How a call into the plugin ended, with the outcome's message.
struct Outcome {
    // The kinds as the C API has them, so that either name compares.
    using Kind = int32_t;
    static constexpr Kind kReturned = DVEMU_RETURNED;
    static constexpr Kind kPluginError = DVEMU_PLUGIN_ERROR;
    static constexpr Kind kEngineError = DVEMU_ENGINE_ERROR;
    static constexpr Kind kOther = DVEMU_OTHER;
    static constexpr Kind kBadCall = DVEMU_BAD_CALL;
    Kind kind = kReturned;
    uint32_t code = 0;       // Windows: the exception code
    std::string message;     // the plugin error's bytes, or the engine's words (CP932)
    int frames_left = 0;     // engine frames that a failure left without unwinding them
    bool chain_kept = true;  // Windows: false when a normal return changed the exception chain's head
    // kEngineError for a broken contract: the rule (DVEMU_RULE_...) and
    // the engine function's index; 0 and 0 otherwise.
    int broken_rule = 0;
    int broken_function = 0;

    static Outcome From(const dvemu_outcome &outcome)
    {
        Outcome out;
        out.kind = outcome.kind;
        out.code = outcome.code;
        out.message = outcome.message_length > 0 ? Message() : std::string();
        out.frames_left = outcome.frames_left;
        out.chain_kept = outcome.chain_kept != 0;
        out.broken_rule = outcome.broken_rule;
        out.broken_function = outcome.broken_function;
        return out;
    }
};

// Runs call(context) as the engine's host would, catching what leaves it.
// On Windows the frames between here and a failure run no destructors: the
// call must hold nothing that needs one.
inline Outcome Invoke(dvemu_call call, void *context)
{
    dvemu_outcome outcome = {};
    outcome.size = sizeof outcome;
    dvemu_invoke(call, context, &outcome);
    return Outcome::From(outcome);
}

inline Outcome CallProcedure(dvemu_procedure procedure)
{
    dvemu_outcome outcome = {};
    outcome.size = sizeof outcome;
    dvemu_call_procedure(procedure, &outcome);
    return Outcome::From(outcome);
}

// A registered script function called with arguments; null unless it returned.
inline dvemu_value CallFunction(dvemu_function function, dvemu_args args, Outcome *outcome)
{
    dvemu_outcome c_outcome = {};
    c_outcome.size = sizeof c_outcome;
    dvemu_value result = dvemu_call_function(function, args, &c_outcome);
    *outcome = Outcome::From(c_outcome);
    return result;
}

// The end of a script function's call that the host made itself: its
// arguments are refused from then on (dvemu_end_call).
inline bool EndCall(dvemu_args args)
{
    return dvemu_end_call(args) == 0;
}

// A broken rule's words (DVEMU_RULE_...); empty for a number of no rule.
inline std::string ContractRule(int32_t rule)
{
    const char *words = dvemu_contract_rule(rule);
    return words != nullptr ? words : std::string();
}

// -- Patterns ----------------------------------------------------------------

// How many arguments a pattern (CP932) names, as the engine reads it: a
// name is a run of letters and digits, ASCII or full-width (Ａ is A), among
// any other characters, which name nothing (PをAで: P and A, 2). A name
// written twice is one argument. | parts alternatives of the same
// arguments (AとBの|BにAを: 2). An empty pattern names none: 0. -1 when
// the pattern does not say: a pattern that is not empty but names nothing
// (its names may be words the engine cannot see), alternatives that name
// different arguments, or bytes that are not CP932.
inline int PatternArguments(const std::string &pattern_cp932)
{
    if (pattern_cp932.empty()) return 0;
    std::vector<std::vector<std::string>> alternatives(1);
    std::string name;
    auto end_name = [&] {
        std::vector<std::string> &names = alternatives.back();
        bool known = false;
        for (const std::string &n : names)
            known = known || n == name;
        if (!name.empty() && !known) names.push_back(name);
        name.clear();
    };
    for (size_t i = 0; i < pattern_cp932.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(pattern_cp932[i]);
        const bool lead = (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
        char letter = 0;
        if (lead) {
            if (i + 1 == pattern_cp932.size()) return -1;
            const unsigned char t = static_cast<unsigned char>(pattern_cp932[++i]);
            // Full-width 0-9, A-Z and a-z: 82 4F-58, 82 60-79, 82 81-9A.
            if (c == 0x82 && t >= 0x4f && t <= 0x58) letter = static_cast<char>('0' + (t - 0x4f));
            if (c == 0x82 && t >= 0x60 && t <= 0x79) letter = static_cast<char>('A' + (t - 0x60));
            if (c == 0x82 && t >= 0x81 && t <= 0x9a) letter = static_cast<char>('a' + (t - 0x81));
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            letter = static_cast<char>(c);
        }
        if (letter != 0) {
            name += letter;
            continue;
        }
        end_name();
        if (!lead && c == '|') alternatives.emplace_back();
    }
    end_name();
    std::vector<std::string> first = alternatives[0];
    if (first.empty()) return -1;
    for (std::vector<std::string> names : alternatives) {
        if (names.size() != first.size()) return -1;
        for (const std::string &n : first) {
            bool found = false;
            for (const std::string &m : names)
                found = found || m == n;
            if (!found) return -1;
        }
    }
    return static_cast<int>(first.size());
}

// -- Plugins -----------------------------------------------------------------

struct Plugin {
    dvemu_plugin handle = nullptr;
    PluginRequireFunction require = nullptr;
    PluginVersionFunction version = nullptr;
    PluginInfoFunction info = nullptr;
    ImportVemuFunctionFunction import_functions = nullptr;
};

// Loads the plugin at path (UTF-8); false with the loader's reason in UTF-8.
inline bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error)
{
    *plugin = Plugin();
    plugin->handle = dvemu_load_plugin(path.c_str());
    if (plugin->handle == nullptr) {
        std::string message = Message();
        if (!Cp932ToUtf8(message, error)) *error = message;
        return false;
    }
    plugin->require = dvemu_plugin_require(plugin->handle);
    plugin->version = dvemu_plugin_version(plugin->handle);
    plugin->info = dvemu_plugin_info(plugin->handle);
    plugin->import_functions = dvemu_plugin_import(plugin->handle);
    return true;
}

// False, with the message, for a handle that is not a loaded one.
inline bool UnloadPlugin(Plugin *plugin)
{
    bool unloaded = dvemu_unload_plugin(plugin->handle) == 0;
    if (unloaded) *plugin = Plugin();
    return unloaded;
}

// -- Settings, values and argument lists ---------------------------------------

inline void Reset()
{
    dvemu_reset();
}
inline void SetRecording(bool on)
{
    dvemu_set_recording(on ? 1 : 0);
}
// How an engine call is made to fail: DVEMU_RAISE ...
enum class Failure : int32_t {
    kRaise = DVEMU_RAISE,
    kFault = DVEMU_FAULT,
    kHandledInside = DVEMU_HANDLED_INSIDE,
};

// The nth call of the named engine function from now fails (0: every
// call); false for an unknown name.
inline bool FailCall(const std::string &function, int32_t nth, Failure failure)
{
    return dvemu_fail_call(function.c_str(), nth, static_cast<int32_t>(failure)) == 0;
}
inline void SetCheckTagResult(int32_t result)
{
    dvemu_set_check_tag_result(result);
}

inline dvemu_value MakeInteger(int32_t integer)
{
    return dvemu_make_integer(integer);
}
inline dvemu_value MakeText(const std::string &bytes)
{
    return dvemu_make_text(bytes.data(), static_cast<int32_t>(bytes.size()));
}
inline dvemu_args MakeArgs(const std::vector<dvemu_value> &values)
{
    return dvemu_make_args(values.data(), static_cast<int32_t>(values.size()));
}
inline void SetReportedLength(dvemu_value value, int32_t length)
{
    dvemu_set_reported_length(value, length);
}

// DVEMU_EMPTY ... (DVEMU_EMPTY for null), -1 for a refused handle.
inline int32_t TypeOf(dvemu_value value)
{
    return dvemu_type_of(value);
}
inline int32_t IntegerOf(dvemu_value value)
{
    return dvemu_integer_of(value);
}
// A value's text, or an integer's in decimal.
inline std::string BytesOf(dvemu_value value)
{
    return detail::Copied([value](char *buffer, int32_t capacity) { return dvemu_bytes_of(value, buffer, capacity); });
}
inline int ValueCount()
{
    return dvemu_value_count();
}

// -- Guarded memory ------------------------------------------------------------

// bytes readable and writable bytes below 4 GiB, followed directly by an
// inaccessible page, for a host to place what a plugin is to read; null,
// with the message, when there is none (see dvemu_map_guarded). The block
// is the host's until UnmapGuarded with the same size.
inline void *MapGuarded(int32_t bytes)
{
    return dvemu_map_guarded(bytes);
}
// False for an address or size that is not a mapped block's.
inline bool UnmapGuarded(void *memory, int32_t bytes)
{
    return dvemu_unmap_guarded(memory, bytes) == 0;
}
// The unit that MapGuarded rounds to.
inline int32_t PageSize()
{
    return dvemu_page_size();
}

// -- Registered functions ------------------------------------------------------

struct Registered {
    std::string name;     // CP932
    std::string pattern;  // CP932
    int32_t tag = 0;
    dvemu_function callback = nullptr;
    // Where the plugin keeps them, for reading them again (which may fault).
    const char *name_at = nullptr;
    const char *pattern_at = nullptr;
};

inline std::vector<Registered> Functions()
{
    std::vector<Registered> functions;
    for (int32_t i = 0, count = dvemu_function_count(); i < count; ++i) {
        Registered f;
        f.name =
            detail::Copied([i](char *buffer, int32_t capacity) { return dvemu_function_name(i, buffer, capacity); });
        f.pattern =
            detail::Copied([i](char *buffer, int32_t capacity) { return dvemu_function_pattern(i, buffer, capacity); });
        f.tag = dvemu_function_tag(i);
        f.callback = dvemu_function_callback(i);
        if (dvemu_function_addresses(i, &f.name_at, &f.pattern_at) != 0) f.name_at = f.pattern_at = nullptr;
        functions.push_back(f);
    }
    return functions;
}

// The index of the function registered under the name (CP932), or -1.
inline int FindFunction(const std::string &cp932)
{
    return dvemu_find_function(cp932.data(), static_cast<int32_t>(cp932.size()));
}

// The callback registered under the name, or null.
inline dvemu_function CallbackOf(const std::string &cp932)
{
    int index = FindFunction(cp932);
    return index < 0 ? nullptr : dvemu_function_callback(index);
}

// True for one of the engine's nine functions, by the engine's own list.
inline bool EngineFunction(const std::string &name)
{
    for (int32_t i = 0; dvemu_engine_function(i) != nullptr; ++i)
        if (name == dvemu_engine_function(i)) return true;
    return false;
}

// -- The call record -------------------------------------------------------------

// The record's lines since the last Reset or ClearCalls.
inline std::vector<std::string> CallLines()
{
    std::vector<std::string> lines;
    for (int32_t i = 0, count = dvemu_call_count(); i < count; ++i)
        lines.push_back(
            detail::Copied([i](char *buffer, int32_t capacity) { return dvemu_call_line(i, buffer, capacity); }));
    return lines;
}

inline void ClearCalls()
{
    dvemu_clear_calls();
}

// One argument or result of a recorded call (dvemu_call_argument).
struct CallArgument {
    int32_t type = DVEMU_ARGUMENT_INTEGER;  // DVEMU_ARGUMENT_INTEGER ...
    int32_t integer = 0;
    int32_t id = 0;        // a handle of the thread's: the n of vn or an
    bool foreign = false;  // a handle that the engine never gave out on the thread
    uint64_t address = 0;  // a handle's number, a callback's or pointer's address
    bool null_text = false;
    std::string text;  // a text's bytes
};

// One recorded engine call (dvemu_call_entry).
struct Call {
    int32_t function = 0;  // the index of dvemu_engine_function
    std::string name;      // vemu_check_tag ...
    std::vector<CallArgument> arguments;
    int32_t failure = -1;  // DVEMU_RAISE ... that it was made to fail with, or -1
    bool handle_refused = false;
    bool has_result = false;
    CallArgument result;
    uint32_t thread = 0;  // the thread that made it, and whether it had called the control API
    bool host_thread = false;
};

namespace detail {

inline CallArgument ArgumentOf(int32_t index, int32_t argument)
{
    dvemu_call_argument a = {};
    a.size = sizeof a;
    CallArgument out;
    if (dvemu_call_argument_at(index, argument, &a) != 0) return out;
    out.type = a.type;
    out.integer = a.integer;
    out.id = a.id;
    out.foreign = a.foreign != 0;
    out.address = a.address;
    out.null_text = a.type == DVEMU_ARGUMENT_TEXT && a.text_length < 0;
    if (a.type == DVEMU_ARGUMENT_TEXT && a.text_length > 0)
        out.text =
            Copied([&](char *buffer, int32_t capacity) { return dvemu_call_text(index, argument, buffer, capacity); });
    return out;
}

}  // namespace detail

// The record as data, entry for entry with CallLines, from its entry from
// on (0: all of it): a host that looks after each call reads only what the
// call added.
inline std::vector<Call> Calls(int32_t from = 0)
{
    std::vector<Call> calls;
    for (int32_t i = from < 0 ? 0 : from, count = dvemu_call_count(); i < count; ++i) {
        dvemu_call_entry e = {};
        e.size = sizeof e;
        if (dvemu_call_entry_at(i, &e) != 0) break;
        Call call;
        call.function = e.function;
        const char *name = dvemu_engine_function(e.function);
        call.name = name != nullptr ? name : "";
        for (int32_t a = 0; a < e.argument_count; ++a)
            call.arguments.push_back(detail::ArgumentOf(i, a));
        call.failure = e.failure;
        call.handle_refused = e.handle_refused != 0;
        call.has_result = e.has_result != 0;
        if (call.has_result) call.result = detail::ArgumentOf(i, DVEMU_CALL_RESULT);
        call.thread = e.thread;
        call.host_thread = e.host_thread != 0;
        calls.push_back(call);
    }
    return calls;
}

// How the record's lines show a text and a pointer, for a host that builds
// the line it expects: bytes outside printable ASCII (and the quote and the
// backslash) as \xHH inside quotes; 0x and lower-case hex digits, or null.
inline std::string Quote(const std::string &bytes)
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

inline std::string Pointer(const void *p)
{
    if (p == nullptr) return "null";
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

}  // namespace dvemu

#endif
