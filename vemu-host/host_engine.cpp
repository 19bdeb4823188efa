/*
 * Wraps the engine's C calls in C++ values. Texts come through Copied or Convert, which call once
 * for the length and once more to fill a string of that size; lists are walked by index. The
 * message of a failed call is held by the engine, so Invoke and LoadPlugin fetch it straight after
 * that call.
 */
#include "host_engine.h"

#include "host_platform.h"

namespace {

// A text that the API copies out: asked for with no room first, for its
// length. Empty when the call refuses.
template <typename Copy>
std::string Copied(Copy copy)
{
    // The text must not change between the two calls, as the second one's result is not looked at.
    // A length of 0 and a refusal both come back as an empty string.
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

// A length of 0 is a success here and empties *to, while a negative one leaves *to untouched. from
// and to must be different strings, since *to is overwritten before the second call reads from.
bool Convert(int32_t (*convert)(const char *, int32_t, char *, int32_t), const std::string &from, std::string *to)
{
    int32_t length = convert(from.data(), static_cast<int32_t>(from.size()), nullptr, 0);
    if (length < 0) return false;
    to->assign(static_cast<size_t>(length), '\0');
    if (length > 0) convert(from.data(), static_cast<int32_t>(from.size()), &(*to)[0], length);
    return true;
}

}  // namespace

Outcome Invoke(void (*call)(void *), void *context)
{
    dvemu_outcome outcome = {};
    outcome.size = sizeof outcome;
    dvemu_invoke(call, context, &outcome);
    return {outcome.kind, outcome.code, outcome.message_length > 0 ? Message() : std::string()};
}

bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error)
{
    *plugin = Plugin();
    plugin->handle = dvemu_load_plugin(path.c_str());
    if (plugin->handle == nullptr) {
        // The engine's messages are CP932.
        std::string message = Message();
        // A refused conversion leaves *error as it was, so the raw CP932 bytes go there instead,
        // and the caller may get text that is not UTF-8.
        if (!Cp932ToUtf8(message, error)) *error = message;
        return false;
    }
    plugin->require = dvemu_plugin_require(plugin->handle);
    plugin->version = dvemu_plugin_version(plugin->handle);
    plugin->info = dvemu_plugin_info(plugin->handle);
    plugin->import_functions = dvemu_plugin_import(plugin->handle);
    return true;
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
        // Both pointers are null when this call returns nonzero, so a reader has to test them
        // first.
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
    // No count is asked for: the list ends at the first index that gives null.
    for (int32_t i = 0; dvemu_engine_function(i) != nullptr; ++i)
        if (name == dvemu_engine_function(i)) return true;
    return false;
}

std::vector<std::string> CallLines()
{
    std::vector<std::string> lines;
    for (int32_t i = 0, count = dvemu_call_count(); i < count; ++i)
        lines.push_back(Copied([i](char *buffer, int32_t capacity) { return dvemu_call_line(i, buffer, capacity); }));
    return lines;
}

std::string BytesOf(dvemu_value value)
{
    return Copied([value](char *buffer, int32_t capacity) { return dvemu_bytes_of(value, buffer, capacity); });
}
