// One engine per thread: the values, argument lists, registrations, call
// record, failure settings and plugins that the engine functions and the
// control API share. The engine functions reach it through their own unit's
// accessor (functions.cpp); everything else through ThreadState().
#ifndef VEMU_ENGINE_STATE_H
#define VEMU_ENGINE_STATE_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine.h"

// A plugin loaded through the control API; kept, marked unloaded, once it
// is unloaded, so that its handle is refused rather than met again. The
// handle is a number handed out once, as a value's is, not this record's
// address, which a later thread's record may take once this thread ends.
struct dvemu_plugin_data {
    dvemu_plugin handle;
    engine::Plugin plugin;
    bool loaded;
};

namespace engine {

struct ValueData {
    int id;  // v1, v2 ... in the record
    ValueType type;
    int32_t integer;
    std::string bytes;
    bool reports_length;  // vemu_var2str returns reported_length
    int32_t reported_length;
    bool ended = false;  // an argument of a call that has ended
};

struct ArgsData {
    int id;  // a1, a2 ... in the record
    std::vector<HostValue> values;
    bool ended = false;  // its call has ended
};

// One argument (or the result) of an engine call as the record keeps it:
// its type is DVEMU_ARGUMENT_INTEGER ... of dvemu_control.h.
struct CallArgument {
    int32_t type;
    int32_t integer = 0;      // an integer's value
    int id = 0;               // a handle of the thread's: n of vn or an
    bool foreign = false;     // a handle that the engine never gave out on the thread
    uintptr_t address = 0;    // a handle's number, a pointer's or a callback's address
    bool null_text = false;   // a text argument that was null
    bool unreadable = false;  // a text argument that did not read to its zero
    std::string text;         // a text's bytes, as read to the zero
};

// One engine call: the function (its index in kFunctionNames), what it was
// handed, whether it was made to fail, and what it returned.
struct CallEntry {
    int function;
    std::vector<CallArgument> arguments;
    int failure = -1;             // a Failure that a rule or a refused tag made, or -1
    bool handle_refused = false;  // the engine's error for a handle not the thread's
    int broken = 0;               // the Rule (contract.h) that the call broke, or 0
    bool has_result = false;
    CallArgument result;
    uint32_t thread = 0;       // the thread that made the call
    bool host_thread = false;  // whether it had called the control API by then
};

struct FailureRule {
    int nth;    // 0: every call
    int calls;  // calls counted since the rule was set
    Failure failure;
};

struct State {
    // The thread's id, and whether it is a host's: one that has called the
    // control API. A thread that calls the engine before it ever did (one
    // that a plugin started, or the system's) has its calls noted in the
    // foreign calls as well (record.h).
    uint32_t thread = 0;
    bool host = false;
    size_t foreign_index = 0;  // its last call's place among the foreign calls, +1; 0: none kept
    size_t foreign_generation = 0;
    std::unordered_map<HostValue, std::unique_ptr<ValueData>> values;
    std::unordered_map<HostArgs, std::unique_ptr<ArgsData>> args;
    int next_value_id = 1;
    int next_args_id = 1;
    std::vector<Registered> functions;
    std::vector<CallEntry> calls;
    std::map<std::string, FailureRule> failures;
    std::map<int32_t, Failure> refused_tags;
    int32_t taken_tags_failure = -1;  // -1: taken tags are accepted
    int32_t check_tag_result = 0;
    bool recording = true;
    int open_frames = 0;
    // The last outcome's, refusal's or failed load's message.
    std::string last_message;
    const char *raised_in = nullptr;  // the engine function whose error was raised last
    uintptr_t raised_for = 0;         // the unknown handle it was raised for, or 0
    int raised_rule = 0;              // the Rule that it was raised for, or 0
    // Not reset: libraries stay loaded until the host unloads them.
    std::vector<std::unique_ptr<dvemu_plugin_data>> plugins;
    // The address spans [first, second) of libraries that plugins unloaded
    // on this thread had: a call of code in one is refused while no loaded
    // plugin of the thread holds the library there. A span, not the
    // callbacks registered at the unload: a reset or a registration under
    // the same name may have dropped a callback that the host still holds.
    std::vector<std::pair<uintptr_t, uintptr_t>> unloaded_code;

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    // Hands the plugins still loaded to the ended threads' registry
    // (plugins.cpp), so that another thread can unload them.
    ~State();
};

// The calling thread's engine, made on its first use and destroyed when the
// thread ends.
State &ThreadState();

// Forgets all but the plugins, and turns recording back on.
void ResetState(State &s);

inline ValueData *Find(State &s, HostValue value)
{
    auto it = s.values.find(value);
    return it == s.values.end() ? nullptr : it->second.get();
}

inline ArgsData *FindArgs(State &s, HostArgs args)
{
    auto it = s.args.find(args);
    return it == s.args.end() ? nullptr : it->second.get();
}

inline const Registered *FunctionAt(State &s, int32_t index)
{
    const std::vector<Registered> &functions = s.functions;
    return index >= 0 && static_cast<size_t>(index) < functions.size() ? &functions[static_cast<size_t>(index)]
                                                                       : nullptr;
}

}  // namespace engine

#endif
