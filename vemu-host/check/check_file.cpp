// The checks that read a PE plugin's file before anything loads it: what
// the file is, its exports by name, the DLLs it needs and the engine
// functions it imports. Only the PE reader touches the file's bytes.
#include <string>
#include <vector>

#include "check.h"
#include "host_output.h"
#include "host_platform.h"
#include "pe_reader.h"

namespace {

// DLLs that every Windows has, msvcrt.dll among them; a plugin that needs
// any other may not load on an engine user's machine.
const char *const kSystemDlls[] = {
    "advapi32.dll", "bcrypt.dll",   "comctl32.dll", "comdlg32.dll", "crypt32.dll",  "dbghelp.dll",    "dwmapi.dll",
    "gdi32.dll",    "imagehlp.dll", "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "mpr.dll",
    "msvcrt.dll",   "netapi32.dll", "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "psapi.dll",      "rpcrt4.dll",
    "secur32.dll",  "setupapi.dll", "shell32.dll",  "shlwapi.dll",  "user32.dll",   "userenv.dll",    "uxtheme.dll",
    "version.dll",  "winhttp.dll",  "wininet.dll",  "winmm.dll",    "winspool.drv", "ws2_32.dll",
};

std::string Lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool SystemDll(const std::string &name)
{
    std::string lower = Lower(name);
    if (lower.compare(0, 7, "api-ms-") == 0 || lower.compare(0, 8, "ext-ms-") == 0) return true;
    for (const char *system : kSystemDlls)
        if (lower == system) return true;
    return false;
}

std::string Joined(const std::vector<std::string> &names, const char *between = ", ")
{
    std::string out;
    for (const std::string &name : names)
        out += (out.empty() ? "" : between) + name;
    return out;
}

const char kRebuild[] = "rebuild it, or repair what wrote the file: the loader cannot use this table";

CheckLine FileLine(const pe::Image &image)
{
    if (!image.headers_error.empty())
        return {CheckLine::kFailed, Escaped(image.headers_error), "build it as a 32-bit x86 DLL"};
    if (!pe::IsX86Dll(image)) return {CheckLine::kFailed, "it is " + pe::Kind(image), "build it as a 32-bit x86 DLL"};
    return {CheckLine::kPassed, "a 32-bit x86 DLL", ""};
}

CheckLine ExportsLine(const pe::Image &image)
{
    if (!image.exports_error.empty()) return {CheckLine::kFailed, Escaped(image.exports_error), kRebuild};
    auto exported = [&](const std::string &name) {
        for (const pe::Export &e : image.exports)
            if (e.name == name) return true;
        return false;
    };
    std::vector<std::string> missing, decorated_only, only_as, aliases;
    for (const ExportName &e : kExports) {
        std::string plain = e.name, decorated = plain + "@" + std::to_string(e.argument_bytes);
        std::vector<std::string> found;
        for (const std::string &alias : {decorated, "_" + decorated})
            if (exported(alias)) found.push_back(alias);
        if (!exported(plain) && found.empty()) {
            missing.push_back(plain);
        } else if (!exported(plain)) {
            decorated_only.push_back(plain);
            only_as.push_back(Joined(found));
        } else if (!found.empty()) {
            aliases.push_back(Joined(found));
        }
    }
    std::vector<std::string> problems, remedies;
    if (!missing.empty()) {
        problems.push_back("no " + Joined(missing));
        remedies.push_back("export them by their plain names (a .def file)");
    }
    if (!decorated_only.empty()) {
        problems.push_back(Joined(decorated_only) + " stand only as " + Joined(only_as));
        remedies.push_back("export the plain names (a .def file, or -Wl,--kill-at)");
    }
    if (!aliases.empty()) {
        problems.push_back(Joined(aliases) + " stand beside the plain names");
        remedies.push_back("export those alone (a .def file)");
    }
    if (problems.empty())
        return {CheckLine::kPassed, "PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction, undecorated", ""};
    return {CheckLine::kFailed, Escaped(Joined(problems, "; ")), Joined(remedies, "; ")};
}

CheckLine ImportsLine(const pe::Image &image)
{
    if (!image.imports_error.empty()) return {CheckLine::kFailed, Escaped(image.imports_error), kRebuild};
    std::vector<std::string> foreign;
    for (const pe::ImportedDll &dll : image.imports)
        if (Lower(dll.name) != "dvemu.dll" && !SystemDll(dll.name)) foreign.push_back(dll.name);
    if (foreign.empty()) return {CheckLine::kPassed, "dvemu.dll and Windows' own DLLs only", ""};
    return {CheckLine::kFailed, Escaped("needs " + Joined(foreign) + ", which the engine's users may not have"),
            "link the compiler's runtime statically (-static) or ship the DLLs beside the plugin"};
}

// Every import from dvemu.dll, by name or by ordinal, must be one of the
// engine's nine functions by name. *refused: a name that the engine lacks,
// for which Windows' loader refuses the whole DLL.
CheckLine EngineFunctionsLine(const pe::Image &image, bool *refused)
{
    if (!image.imports_error.empty()) return {CheckLine::kSkipped, "not checked: the import table does not read", ""};
    std::vector<std::string> lacking;
    // An engine function under its stdcall symbol (vemu_var2int@4): an
    // import library that does not bind it to the plain export.
    bool decorated = false, foreign = false;
    int engine_functions = 0;
    for (const pe::ImportedDll &dll : image.imports) {
        if (Lower(dll.name) != "dvemu.dll") continue;
        for (const pe::Import &f : dll.functions) {
            ++engine_functions;
            if (!f.by_ordinal && EngineFunction(f.name)) continue;
            lacking.push_back(f.by_ordinal ? "ordinal " + std::to_string(f.ordinal) : f.name);
            size_t at = f.name.rfind('@');
            bool stdcall_symbol = !f.by_ordinal && at != std::string::npos && EngineFunction(f.name.substr(0, at));
            (stdcall_symbol ? decorated : foreign) = true;
            *refused = *refused || !f.by_ordinal;
        }
    }
    if (!lacking.empty()) {
        std::vector<std::string> remedies;
        if (decorated)
            remedies.push_back("import them by their plain names: link against the kit's libdvemu.a or dvemu.lib "
                               "(made with dlltool -k)");
        if (foreign) remedies.push_back("import only the engine's nine vemu_ functions, by name");
        return {CheckLine::kFailed, Escaped("dvemu.dll has no " + Joined(lacking)), Joined(remedies, "; ")};
    }
    return {CheckLine::kPassed,
            engine_functions == 0 ? "none imported from dvemu.dll"
                                  : std::to_string(engine_functions) + " from dvemu.dll, all in the engine",
            ""};
}

}  // namespace

void ReadFileChecks(const std::string &path, std::vector<CheckLine> *lines, std::string *why_not)
{
    std::string bytes;
    bool read = ReadPluginBytes(path, &bytes);
    pe::Image image = pe::Read(bytes);
    lines->push_back(read ? FileLine(image)
                          : CheckLine{CheckLine::kFailed, "the file does not read", "make it readable"});
    if (lines->back().mark != CheckLine::kPassed) {
        for (int i = 0; i < 3; ++i)
            lines->push_back({CheckLine::kSkipped, "not checked: the file is no 32-bit x86 DLL", ""});
        *why_not = "the file is no 32-bit x86 DLL";
        return;
    }
    lines->push_back(ExportsLine(image));
    lines->push_back(ImportsLine(image));
    bool refused = false;
    lines->push_back(EngineFunctionsLine(image, &refused));
    // A damaged table can make the loader crash or hang: not tried.
    if (!image.exports_error.empty() || !image.imports_error.empty())
        *why_not = "the file's tables are damaged";
    // Windows' loader refuses such a DLL; Wine's would load it with stubs
    // in place of what dvemu.dll lacks, and every check after it would be
    // of a DLL that no engine user can load.
    else if (refused)
        *why_not = "Windows does not load a DLL that imports a name that dvemu.dll lacks";
}

std::string DamagedTables(const std::string &path)
{
    std::string bytes;
    if (!ReadPluginBytes(path, &bytes)) return std::string();  // the loader says why
    pe::Image image = pe::Read(bytes);
    if (!pe::IsX86Dll(image)) return std::string();
    return !image.exports_error.empty() ? image.exports_error : image.imports_error;
}
