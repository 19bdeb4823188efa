/*
 * Wraps the engine's C interface in strings, vectors and bools, and turns the ways a call can end
 * into one Ending. GuardedInvoke nests three layers: GuardedCall for faults, dvemu_invoke for what
 * the engine catches, and CallWatchingThread next to the call itself. Texts come out through
 * Copied or Convert, which ask for a length first and then for the bytes. RegistrationCalls and
 * FirstForeignHandle have no interface of their own to ask: they parse the lines of the engine's
 * call record, so they depend on how it writes them.
 */
#include "engine_client.h"

#include <stdlib.h>

#include "fault_guard.h"

namespace {

// A text that the API copies out: asked for with no room first, for its
// length. Empty when the call refuses.
template <typename Copy>
std::string Copied(Copy copy)
{
    // The length counts the bytes alone, and the buffer is exactly that long. The second call's
    // result is not looked at, so the text must not change between the two.
    int32_t length = copy(nullptr, 0);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    copy(&text[0], length);
    return text;
}

std::string Message()
{
    return Copied([](char *buffer, int32_t capacity) { return dvemu_outcome_message(buffer, capacity); });
}

// Unlike Copied, tells a refusal from an empty result: a negative length is false and leaves *to
// alone, and 0 is true with *to emptied.
bool Convert(int32_t (*convert)(const char *, int32_t, char *, int32_t), const std::string &from, std::string *to)
{
    int32_t length = convert(from.data(), static_cast<int32_t>(from.size()), nullptr, 0);
    if (length < 0) return false;
    to->assign(static_cast<size_t>(length), '\0');
    if (length > 0) convert(from.data(), static_cast<int32_t>(from.size()), &(*to)[0], length);
    return true;
}

Ending Invoke(void (*call)(void *), void *context)
{
    dvemu_outcome outcome = {};
    outcome.size = sizeof outcome;
    dvemu_invoke(call, context, &outcome);
    Ending ending;
    // Filled in for each kind of ending, a plain return too, so read the kind before the code.
    ending.exception = outcome.code;
    switch (outcome.kind) {
        case DVEMU_RETURNED:
            break;
        case DVEMU_PLUGIN_ERROR:
            ending.kind = Ending::kPluginError;
            ending.text = outcome.message_length > 0 ? Message() : std::string();
            break;
        case DVEMU_HOST_ERROR:
            ending.kind = Ending::kEngineError;
            break;
        default:
            // What the engine caught that is neither its error nor the
            // plugin's: on Windows an exception, by its code; natively a
            // C++ exception (code 0), the guard catching the faults.
            ending.kind = KindOfException(outcome.code);
            break;
    }
    return ending;
}

// dvemu_invoke passes on one pointer, so the call and its context travel together in this.
struct Watched {
    void (*call)(void *);
    void *context;
};

// Runs inside dvemu_invoke, so that what the call throws passes through the watching layer before
// the engine sees it.
void RunWatched(void *context)
{
    Watched *watched = static_cast<Watched *>(context);
    CallWatchingThread(watched->call, watched->context);
}

// The guarded function returns nothing, so its Ending comes back through this struct, which has to
// live until GuardedCall returns.
struct Invocation {
    Watched watched;
    Ending ending;
};

void RunInvocation(void *context)
{
    Invocation *invocation = static_cast<Invocation *>(context);
    invocation->ending = Invoke(RunWatched, &invocation->watched);
}

// A text of the record at *at: null, or quoted with \xHH escapes, undone.
// False when neither stands there.
bool TakeText(const std::string &line, size_t *at, bool *null, std::string *bytes)
{
    *null = line.compare(*at, 4, "null") == 0;
    if (*null) {
        *at += 4;
        // *bytes is left as it was; only *null tells this from a quoted text.
        return true;
    }
    if (*at >= line.size() || line[*at] != '"') return false;
    bytes->clear();
    // A quote inside the text is written as \x22, so the first bare quote is the end. "a\x2cb"
    // gives a,b: the escape adds one byte and skips three more characters, and the loop's own step
    // skips the fourth.
    for (size_t i = *at + 1; i < line.size(); ++i) {
        if (line[i] == '"') {
            *at = i + 1;
            return true;
        }
        // \xHH: the backslash, the x and two hex digits.
        const size_t kEscapeLength = 4;
        if (line[i] == '\\' && i + kEscapeLength - 1 < line.size()) {
            bytes->push_back(static_cast<char>(strtol(line.substr(i + 2, 2).c_str(), nullptr, 16)));
            i += kEscapeLength - 1;
        } else {
            bytes->push_back(line[i]);
        }
    }
    // No closing quote: *at has not moved, and *bytes holds what was read so far.
    return false;
}

std::vector<std::string> CallLines()
{
    std::vector<std::string> lines;
    for (int32_t i = 0, count = dvemu_call_count(); i < count; ++i)
        lines.push_back(Copied([i](char *buffer, int32_t capacity) { return dvemu_call_line(i, buffer, capacity); }));
    return lines;
}

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

Ending GuardedInvoke(void (*call)(void *), void *context)
{
    Invocation invocation = {{call, context}, Ending()};
    Ending fault;
    // After a fault RunInvocation did not reach its end, so its Ending is not set and the guard's
    // own is returned instead.
    if (!GuardedCall(RunInvocation, &invocation, &fault)) return fault;
    return invocation.ending;
}

bool LoadPlugin(const std::string &path, Plugin *plugin, LoadFailure *failure)
{
    *plugin = Plugin();
    // On failure *plugin stays empty with a null handle and *failure is set; on success *failure
    // is not touched.
    plugin->handle = dvemu_load_plugin(path.c_str());
    if (plugin->handle == nullptr) {
        // The engine's messages are CP932.
        std::string message = Message();
        *failure = LoadFailure();
        // A message that does not convert is kept as raw bytes, so that the reason is not lost.
        if (!Cp932ToUtf8(message, &failure->message)) failure->message = message;
        // The loader's texts, until the engine hands out its reasons typed:
        // a missing export, and the system's errors for a DllMain whose
        // fault the loader caught (ERROR_NOACCESS, 998) or that returned
        // FALSE (ERROR_DLL_INIT_FAILED, 1114).
        if (StartsWith(failure->message, "no export "))
            failure->kind = LoadFailure::kNoExport;
        else if (failure->message.find("(error 998)") != std::string::npos ||
                 failure->message.find("(error 1114)") != std::string::npos)
            failure->kind = LoadFailure::kStartUpFailed;
        return false;
    }
    plugin->require = dvemu_plugin_require(plugin->handle);
    plugin->version = dvemu_plugin_version(plugin->handle);
    plugin->info = dvemu_plugin_info(plugin->handle);
    plugin->import_functions = dvemu_plugin_import(plugin->handle);
    return true;
}

bool UnloadPlugin(dvemu_plugin plugin)
{
    return dvemu_unload_plugin(plugin) == 0;
}

bool Utf8ToCp932(const std::string &utf8, std::string *cp932)
{
    return Convert(dvemu_utf8_to_cp932, utf8, cp932);
}

bool Cp932ToUtf8(const std::string &cp932, std::string *utf8)
{
    return Convert(dvemu_cp932_to_utf8, cp932, utf8);
}

std::vector<Registered> Functions()
{
    std::vector<Registered> functions;
    for (int32_t i = 0, count = dvemu_function_count(); i < count; ++i) {
        Registered f;
        f.name = Copied([i](char *buffer, int32_t capacity) { return dvemu_function_name(i, buffer, capacity); });
        f.pattern = Copied([i](char *buffer, int32_t capacity) { return dvemu_function_pattern(i, buffer, capacity); });
        f.tag = dvemu_function_tag(i);
        f.callback = dvemu_function_callback(i);
        // Both addresses or neither: a refusal clears the two, whatever the call has written.
        if (dvemu_function_addresses(i, &f.name_at, &f.pattern_at) != 0) f.name_at = f.pattern_at = nullptr;
        functions.push_back(f);
    }
    return functions;
}

int FindFunction(const std::string &cp932)
{
    return dvemu_find_function(cp932.data(), static_cast<int32_t>(cp932.size()));
}

bool EngineFunction(const std::string &name)
{
    // The engine's list has no count; a null name ends it.
    for (int32_t i = 0; dvemu_engine_function(i) != nullptr; ++i)
        if (name == dvemu_engine_function(i)) return true;
    return false;
}

void ResetEngine()
{
    dvemu_reset();
}

void FailCall(const std::string &function, int nth)
{
    dvemu_fail_call(function.c_str(), nth, DVEMU_RAISE);
}

// The number at the end of a record line's arguments: the tag, for both
// vemu_check_tag(tag,0) and vemu_addFunction(name,pattern,cb,tag); the
// texts are quoted with their bytes escaped, so a comma in one is no end.
std::vector<Registration> RegistrationCalls()
{
    std::vector<Registration> calls;
    for (const std::string &line : CallLines()) {
        bool check = StartsWith(line, "vemu_check_tag(");
        if (!check && !StartsWith(line, "vemu_addFunction(")) continue;
        // The last ")" closes the call, and "!raise" is searched for only from there on, so the
        // same word inside a text does not count.
        size_t open = line.find('('), close = line.rfind(')');
        std::string arguments = line.substr(open + 1, close - open - 1);
        // In "f","p",null,7 the last comma stands before the tag, so at is 13. For a check the tag
        // comes first, and strtol stops at the comma behind it.
        size_t at = check ? 0 : arguments.rfind(',') + 1;
        Registration call = {check,
                             static_cast<int32_t>(strtol(arguments.c_str() + at, nullptr, 10)),
                             line.find("!raise", close) != std::string::npos,
                             false,
                             {false, false},
                             {}};
        if (!check) {
            // Searching back from at - 2 passes over the comma before the tag and finds the one
            // before the callback. In the example that is index 7, and "null" starts at 8.
            call.null_callback = arguments.compare(arguments.rfind(',', at - 2) + 1, 4, "null") == 0;
            size_t from = 0;
            // Stops at the first text that does not parse; what follows keeps its empty defaults.
            for (int i = 0; i < 2 && TakeText(arguments, &from, &call.null_texts[i], &call.texts[i]); ++i)
                ++from;  // the comma
        }
        calls.push_back(call);
    }
    return calls;
}

// The engine records such a handle as foreign:0x..., outside the quotes of
// a text (whose own quotes it escapes).
bool FirstForeignHandle(ForeignHandle *use)
{
    static const char kForeign[] = "foreign:";
    const size_t kForeignLength = sizeof kForeign - 1;
    for (const std::string &line : CallLines()) {
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            // Quotes inside a text are escaped, so each bare one opens or closes a text, and this
            // flag is enough to skip the contents.
            if (line[i] == '"') quoted = !quoted;
            if (quoted || line.compare(i, kForeignLength, kForeign) != 0) continue;
            // The handle runs to the next comma or the closing parenthesis: f(foreign:0x1c,2)
            // gives function f and handle 0x1c. The first such use in the record's order is the
            // answer.
            size_t end = line.find_first_of(",)", i);
            use->function = line.substr(0, line.find('('));
            use->handle = line.substr(i + kForeignLength, end - i - kForeignLength);
            return true;
        }
    }
    return false;
}

void *MapGuarded(int32_t bytes)
{
    return dvemu_map_guarded(bytes);
}

void UnmapGuarded(void *memory, int32_t bytes)
{
    dvemu_unmap_guarded(memory, bytes);
}

int32_t PageSize()
{
    return dvemu_page_size();
}

dvemu_value MakeInteger(int32_t value)
{
    return dvemu_make_integer(value);
}

dvemu_value MakeText(const std::string &cp932)
{
    return dvemu_make_text(cp932.data(), static_cast<int32_t>(cp932.size()));
}

// The engine gets a pointer to the vector's own storage, not to a copy made here.
dvemu_args MakeArguments(std::vector<dvemu_value> *values)
{
    return dvemu_make_args(values->data(), static_cast<int32_t>(values->size()));
}

int32_t TypeOf(dvemu_value value)
{
    return dvemu_type_of(value);
}

int32_t IntegerOf(dvemu_value value)
{
    return dvemu_integer_of(value);
}

// Empty both for a text of no bytes and when the engine refuses, so the result alone does not tell
// the two apart.
std::string BytesOf(dvemu_value value)
{
    return Copied([value](char *buffer, int32_t capacity) { return dvemu_bytes_of(value, buffer, capacity); });
}
