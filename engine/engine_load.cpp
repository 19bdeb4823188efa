// Loading a plugin and converting its texts: the same rules on every
// platform, over the few primitives that engine_posix.cpp and
// engine_win32.cpp provide.
#include "engine_internal.h"

namespace engine {

namespace {

template <typename F>
bool FindExport(void *library, const char *name, F *function, std::string *error)
{
    *function = reinterpret_cast<F>(FindSymbol(library, name));
    if (*function == nullptr) *error = std::string("no export ") + name;
    return *function != nullptr;
}

}  // namespace

bool LoadPlugin(const std::string &path, Plugin *plugin, std::string *error)
{
    *plugin = Plugin{};
    if (path.empty()) {
        *error = "no plugin: the path is empty";
        return false;
    }
    std::string reason;
    plugin->module = OpenLibrary(path, &reason);
    if (plugin->module == nullptr) {
        *error = "cannot load " + path + ": " + reason;
        return false;
    }
    if (FindExport(plugin->module, VEMU_PLUGIN_REQUIRE_NAME, &plugin->require, error) &&
        FindExport(plugin->module, VEMU_PLUGIN_VERSION_NAME, &plugin->version, error) &&
        FindExport(plugin->module, VEMU_PLUGIN_INFO_NAME, &plugin->info, error) &&
        FindExport(plugin->module, VEMU_PLUGIN_IMPORT_NAME, &plugin->import_functions, error))
        return true;
    UnloadPlugin(plugin);
    return false;
}

void UnloadPlugin(Plugin *plugin)
{
    if (plugin->module != nullptr) CloseLibrary(plugin->module);
    *plugin = Plugin{};
}

// The converters disagree on characters that CP932 holds twice or only
// approximately (〜 and ～, ¥ and \); taking only what comes back unchanged
// leaves one answer for both. Beyond that they differ only in the byte 0x80,
// U+0080 to Windows and nothing to glibc: it is taken by neither.
bool Utf8ToCp932(const std::string &utf8, std::string *cp932)
{
    std::string back;
    return utf8.find("\xc2\x80") == std::string::npos && ConvertUtf8ToCp932(utf8, cp932) &&
           ConvertCp932ToUtf8(*cp932, &back) && back == utf8;
}

bool Cp932ToUtf8(const std::string &cp932, std::string *utf8)
{
    std::string back;
    return ConvertCp932ToUtf8(cp932, utf8) && utf8->find("\xc2\x80") == std::string::npos &&
           ConvertUtf8ToCp932(*utf8, &back) && back == cp932;
}

// Whole when it converts; else a character at a time, as UTF-8 cuts it
// (a lead byte and the continuation bytes after it), each one without a
// CP932 form, or no UTF-8, as a question mark.
std::string MessageFromUtf8(const std::string &utf8)
{
    std::string cp932, piece;
    if (Utf8ToCp932(utf8, &cp932)) return cp932;
    cp932.clear();
    for (size_t at = 0; at < utf8.size();) {
        size_t length = 1;
        while (at + length < utf8.size() && (static_cast<unsigned char>(utf8[at + length]) & 0xC0) == 0x80 &&
               length < 4)
            ++length;
        cp932 += Utf8ToCp932(utf8.substr(at, length), &piece) ? piece : "?";
        at += length;
    }
    return cp932;
}

}  // namespace engine
