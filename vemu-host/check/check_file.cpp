// The checks of the file: what it is, its exports by name, the DLLs it
// needs and the engine functions it imports, read before anything loads
// it where plugins are PE files; natively the exports that the system's
// loader finds. Only the PE reader touches the file's bytes.
#include <string>
#include <vector>

#include "after_unload.h"
#include "calls.h"
#include "catalog.h"
#include "engine_calls.h"
#include "families.h"
#include "files.h"
#include "host_output.h"
#include "library.h"
#include "pe_reader.h"

const char kBuildX86Dll[] = "build it as a 32-bit x86 DLL";
const char kExportPlainNames[] = "export the plain names (a .def file, or -Wl,--kill-at)";
const char kExportWithCLinkage[] = "export them with C linkage and default visibility";

// CheckPeExports builds the decorated forms from these byte counts: PluginInfo with 8 gives
// PluginInfo@8 and _PluginInfo@8, and the others end in @0. CheckNativeExports uses the names
// alone. Missing names are listed in this order.
const ExportName kExports[4] = {
    {"PluginRequire", 0}, {"PluginVersion", 0}, {"PluginInfo", 8}, {"ImportVemuFunction", 0}};

namespace {

const char kRebuild[] = "rebuild it, or repair what wrote the file: the loader cannot use this table";

// The lines of these header messages come from the PE reader's own constants. CheckFile reports
// whatever text the reader left in headers_error and takes just the remedy from kNoPeHeaders,
// which works because the header entries share one remedy. An entry with a remedy of its own would
// need its own choice there.
const Message kNoPeHeaders = {"file", pe::kNoPeHeaders, kBuildX86Dll, kWindowsOnly};
const Message kOptionalHeaderPastEnd = {"file", pe::kOptionalHeaderPastEnd, kBuildX86Dll, kWindowsOnly};
const Message kOptionalHeaderShort = {"file", pe::kOptionalHeaderShort, kBuildX86Dll, kWindowsOnly};
const Message kSectionTablePastEnd = {"file", pe::kSectionTablePastEnd, kBuildX86Dll, kWindowsOnly};
const Message kSectionPastEnd = {"file", pe::kSectionPastEnd, kBuildX86Dll, kWindowsOnly};
// A part in ‹› is a placeholder that Fill replaces by its key, here KIND. The key in the code and
// the text between the marks must stay the same.
const Message kWrongKind = {"file", "it is ‹KIND›", kBuildX86Dll, kWindowsOnly};
const Message kUnreadable = {"file", "the file does not read", "make it readable", kWindowsOnly};

const Message kMissing = {"exports", "no ‹NAMES›", "export them by their plain names (a .def file)", kWindowsOnly};
const Message kDecoratedOnly = {"exports", "‹NAMES› stand only as ‹DECORATED NAMES›", kExportPlainNames, kWindowsOnly};
const Message kAliases = {"exports", "‹DECORATED NAMES› stand beside the plain names",
                          "export those alone (a .def file)", kWindowsOnly};
// CheckPeExports reports any damage to the export table with this entry's remedy and the reader's
// own text, so the entries from here to kOrdinalIndex must keep the same remedy.
const Message kExportDirectory = {"exports", pe::kExportDirectoryOutside, kRebuild, kWindowsOnly};
const Message kExportName = {"exports", pe::kExportNameOutside, kRebuild, kWindowsOnly};
const Message kExportAddresses = {"exports", pe::kExportAddressesOutside, kRebuild, kWindowsOnly};
const Message kExportNames = {"exports", pe::kExportNamesOutside, kRebuild, kWindowsOnly};
const Message kExportOrdinals = {"exports", pe::kExportOrdinalsOutside, kRebuild, kWindowsOnly};
const Message kExportNameN = {"exports", pe::kExportNameNOutside, kRebuild, kWindowsOnly};
const Message kOrdinalIndex = {"exports", pe::kOrdinalIndexPast, kRebuild, kWindowsOnly};
const Message kForwardedNowhere = {
    "exports",
    "‹NAME› is forwarded to ‹FORWARDER›, and ‹DLL› is not found beside it or in the "
    "system's folders",
    "export it from the plugin itself, or ship the DLL that it is forwarded to beside it", kWindowsOnly};
const Message kNativeMissing = {"exports", "no ‹NAMES›", kExportWithCLinkage, kNativeOnly};

const Message kForeignDlls = {"imports", "needs ‹DLLS›, which the engine's users may not have",
                              "link the compiler's runtime statically (-static) or ship the DLLs beside the plugin",
                              kWindowsOnly};
// As with the export table, CheckImports takes the remedy from this entry for any damage that the
// reader finds in the imports, so the five import table entries share kRebuild.
const Message kImportDirectory = {"imports", pe::kImportDirectoryOutside, kRebuild, kWindowsOnly};
const Message kImportsUnended = {"imports", pe::kImportDirectoryUnended, kRebuild, kWindowsOnly};
const Message kImportDllName = {"imports", pe::kImportDllNameOutside, kRebuild, kWindowsOnly};
const Message kImportTable = {"imports", pe::kImportTableOutside, kRebuild, kWindowsOnly};
const Message kImport = {"imports", pe::kImportOutside, kRebuild, kWindowsOnly};

const Message kForeignFunctions = {"engine functions", "dvemu.dll has no ‹NAMES›",
                                   "import only the engine's nine vemu_ functions, by name", kWindowsOnly};
// The line is the same as that of kForeignFunctions on purpose: CheckEngineFunctions prints one
// line for both kinds of name, and the two entries differ in their remedies.
const Message kDecoratedFunctions = {"engine functions", "dvemu.dll has no ‹NAMES›",
                                     "import them by their plain names: link against the kit's libdvemu.a or "
                                     "dvemu.lib (made with dlltool -k)",
                                     kWindowsOnly};

// kFileMessages is built from this array, so a new message above must be added here too or the
// group lacks it.
const Message *const kEntries[] = {
    &kNoPeHeaders,
    &kOptionalHeaderPastEnd,
    &kOptionalHeaderShort,
    &kSectionTablePastEnd,
    &kSectionPastEnd,
    &kWrongKind,
    &kUnreadable,
    &kMissing,
    &kDecoratedOnly,
    &kAliases,
    &kExportDirectory,
    &kExportName,
    &kExportAddresses,
    &kExportNames,
    &kExportOrdinals,
    &kExportNameN,
    &kOrdinalIndex,
    &kForwardedNowhere,
    &kNativeMissing,
    &kForeignDlls,
    &kImportDirectory,
    &kImportsUnended,
    &kImportDllName,
    &kImportTable,
    &kImport,
    &kForeignFunctions,
    &kDecoratedFunctions,
};

// DLLs that every Windows has, msvcrt.dll among them; a plugin that needs
// any other may not load on an engine user's machine.
const char *const kSystemDlls[] = {
    "advapi32.dll", "bcrypt.dll",   "comctl32.dll", "comdlg32.dll", "crypt32.dll",  "dbghelp.dll",    "dwmapi.dll",
    "gdi32.dll",    "imagehlp.dll", "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "mpr.dll",
    "msvcrt.dll",   "netapi32.dll", "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "psapi.dll",      "rpcrt4.dll",
    "secur32.dll",  "setupapi.dll", "shell32.dll",  "shlwapi.dll",  "user32.dll",   "userenv.dll",    "uxtheme.dll",
    "version.dll",  "winhttp.dll",  "wininet.dll",  "winmm.dll",    "winspool.drv", "ws2_32.dll",
};

// The DLL that a forwarder ("DLL.NAME") names, with the .dll that the
// loader adds to a name without an extension.
std::string ForwardedDll(const std::string &forwarder)
{
    // Cuts at the last dot, since the DLL's own name may hold dots: "other.PluginInfo" gives
    // "other" and then "other.dll", while "a.drv.PluginInfo" gives "a.drv", which already has an
    // extension and stays as it is.
    std::string dll = forwarder.substr(0, forwarder.rfind('.'));
    return dll.find('.') == std::string::npos ? dll + ".dll" : dll;
}

// Folds ASCII letters alone, whatever the locale, so bytes outside A to Z in a plugin's names pass
// through unchanged.
std::string Lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The name is lowered before it is compared, as DLL names on Windows ignore case, so the entries
// of kSystemDlls must be written in lower case to match.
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

}  // namespace

// The file's bytes and the reader's image of them, read once for the
// checks of the file.
const pe::Image &PluginImage(Run *run)
{
    if (!run->file_read) {
        std::string bytes;
        // Set before the read, so that a file that fails to read is not tried again by the next
        // check.
        run->file_read = true;
        run->file_readable = ReadPluginBytes(run->opened, &bytes);
        // Runs even when the read failed. CheckFile looks at file_readable before it looks at the
        // image, and the later checks learn of the failure through not_loadable.
        run->image = pe::Read(bytes);
    }
    return run->image;
}

namespace {

// The line may carry names taken from the plugin's file, so it is escaped here; callers pass it
// raw. The remedy is the catalog's own text and needs no escaping.
CheckLine Failed(const Message &entry, const std::string &line)
{
    return {CheckLine::kFailed, Escaped(line), entry.remedy};
}

const char kNoX86Dll[] = "the file is no 32-bit x86 DLL";

}  // namespace

const MessageGroup kFileMessages = Group(kEntries);

// Must run before the other PE checks: they rely on not_loadable, which it sets, and do not look
// at the headers themselves. The tests go from the least known to the most: bytes read, headers
// sound, then the kind of file.
CheckLine CheckFile(Run *run)
{
    const pe::Image &image = PluginImage(run);
    CheckLine line = {CheckLine::kPassed, "a 32-bit x86 DLL", ""};
    if (!run->file_readable)
        line = {CheckLine::kFailed, kUnreadable.line, kUnreadable.remedy};
    else if (!image.headers_error.empty())
        line = Failed(kNoPeHeaders, image.headers_error);
    else if (!pe::IsX86Dll(image))
        line = Failed(kWrongKind, Fill(kWrongKind.line, {{"KIND", pe::Kind(image)}}));
    // Any failure here, an unreadable file included, gives the later checks their reason for not
    // being made.
    if (line.mark != CheckLine::kPassed) run->not_loadable = kNoX86Dll;
    return line;
}

// Collects every problem with the four exports into one line, so that a single run shows them all.
// A damaged export table ends the check at once, as its names cannot be relied on, but
// not_loadable is left for CheckEngineFunctions to set, so that the imports are still checked.
CheckLine CheckPeExports(Run *run)
{
    const pe::Image &image = PluginImage(run);
    if (!run->not_loadable.empty()) return NotChecked(run->not_loadable);
    if (!image.exports_error.empty()) return Failed(kExportDirectory, image.exports_error);
    // Compares with case, because export names are looked up with case on Windows.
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
        // With PluginInfo@8 alone, PluginInfo is reported as standing only under that name; with
        // both, the decorated one is reported as an alias; with neither, PluginInfo is missing.
        // The plain name alone adds nothing.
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
        problems.push_back(Fill(kMissing.line, {{"NAMES", Joined(missing)}}));
        remedies.push_back(kMissing.remedy);
    }
    if (!decorated_only.empty()) {
        problems.push_back(
            Fill(kDecoratedOnly.line, {{"NAMES", Joined(decorated_only)}, {"DECORATED NAMES", Joined(only_as)}}));
        remedies.push_back(kDecoratedOnly.remedy);
    }
    if (!aliases.empty()) {
        problems.push_back(Fill(kAliases.line, {{"DECORATED NAMES", Joined(aliases)}}));
        remedies.push_back(kAliases.remedy);
    }
    // A forwarder is resolved when the host asks for the export: to a DLL
    // that is nowhere, the plugin loads and the export is not there.
    for (const ExportName &wanted : kExports)
        for (const pe::Export &e : image.exports) {
            if (e.name != wanted.name || e.forwarder.empty()) continue;
            const std::string dll = ForwardedDll(e.forwarder), lower = Lower(dll);
            // API set names stand for contracts that Windows' loader maps to a real DLL, so there
            // need be no file by that name to find.
            if (lower.compare(0, 7, "api-ms-") == 0 || lower.compare(0, 7, "ext-ms-") == 0 ||
                DllFound(run->opened, dll))
                continue;
            problems.push_back(
                Fill(kForwardedNowhere.line, {{"NAME", e.name}, {"FORWARDER", e.forwarder}, {"DLL", dll}}));
            // Several lost forwarders each add a problem but share one remedy: unfound_forwarder
            // is still empty just for the first. It then keeps the last name, which
            // CheckEngineFunctions uses to stop the plugin from being loaded.
            if (run->unfound_forwarder.empty()) remedies.push_back(kForwardedNowhere.remedy);
            run->unfound_forwarder = e.name;
        }
    if (problems.empty())
        return {CheckLine::kPassed, "PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction, undecorated", ""};
    // Problems and remedies are gathered in the same order, so the first remedy belongs to the
    // first problem. Escaping is done once, over the joined line.
    return {CheckLine::kFailed, Escaped(Joined(problems, "; ")), Joined(remedies, "; ")};
}

// Natively the exports that dlsym finds, before the engine loads it.
CheckLine CheckNativeExports(Run *run)
{
    std::vector<const char *> names;
    for (const ExportName &e : kExports)
        names.push_back(e.name);
    std::vector<std::string> missing;
    // Has to come before the library opens, since its static constructors run during the opening
    // and may start threads.
    NoteThreadsBefore(run);
    Calling(run, "opening the library");
    // Taken before the opening, so that engine calls made by the library's start-up code can be
    // told from earlier ones.
    const int32_t engine_calls = EngineCallsBefore();
    bool opened = MissingExports(run->opened, names, &missing, &run->library);
    // Stands before the test of opened, so that the calls of a library that failed to open are
    // noted as well.
    NoteEngineCalls(run, engine_calls, EngineCaller::kStartUp, nullptr);
    if (!opened) return NotChecked("the library does not open");
    if (missing.empty())
        return {CheckLine::kPassed, "PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction", ""};
    // Not escaped, because the missing names come from kExports and not from the plugin.
    return {CheckLine::kFailed, Fill(kNativeMissing.line, {{"NAMES", Joined(missing)}}), kNativeMissing.remedy};
}

// A foreign DLL fails this check but leaves not_loadable alone: the DLL may well be present on
// this machine, and the plugin can then still be probed. The message keeps the name as the file
// spells it.
CheckLine CheckImports(Run *run)
{
    const pe::Image &image = PluginImage(run);
    if (!run->not_loadable.empty()) return NotChecked(run->not_loadable);
    if (!image.imports_error.empty()) return Failed(kImportDirectory, image.imports_error);
    std::vector<std::string> foreign;
    for (const pe::ImportedDll &dll : image.imports)
        if (Lower(dll.name) != "dvemu.dll" && !SystemDll(dll.name)) foreign.push_back(dll.name);
    if (foreign.empty()) return {CheckLine::kPassed, "dvemu.dll and Windows' own DLLs only", ""};
    return Failed(kForeignDlls, Fill(kForeignDlls.line, {{"DLLS", Joined(foreign)}}));
}

// Every import from dvemu.dll, by name or by ordinal, must be one of the
// engine's nine functions by name. Last of the file's checks: it decides
// whether the plugin may be loaded at all.
CheckLine CheckEngineFunctions(Run *run)
{
    const pe::Image &image = PluginImage(run);
    if (!run->not_loadable.empty()) return NotChecked(run->not_loadable);
    // A damaged table can make the loader crash or hang: not tried.
    if (!image.exports_error.empty() || !image.imports_error.empty())
        run->not_loadable = "the file's tables are damaged";
    // Damage to the exports alone does not end the check: the plugin will not be loaded, but its
    // imports can still be compared with the engine's functions.
    if (!image.imports_error.empty()) return NotChecked("the import table does not read");
    std::vector<std::string> lacking;
    // An engine function under its stdcall symbol (vemu_var2int@4): an
    // import library that does not bind it to the plain export.
    bool decorated = false, foreign = false, refused = false;
    int engine_functions = 0;
    for (const pe::ImportedDll &dll : image.imports) {
        if (Lower(dll.name) != "dvemu.dll") continue;
        for (const pe::Import &f : dll.functions) {
            // Counts the lacking functions too; the number is printed only when none is lacking,
            // so it is then the count of good imports.
            ++engine_functions;
            if (!f.by_ordinal && dvemu::EngineFunction(f.name)) continue;
            lacking.push_back(f.by_ordinal ? "ordinal " + std::to_string(f.ordinal) : f.name);
            // For vemu_var2int@4 the @ is at 12, and the first 12 characters name an engine
            // function, so the import counts as decorated. A name whose part before the last @ is
            // unknown to the engine, or an ordinal, counts as foreign.
            size_t at = f.name.rfind('@');
            bool stdcall_symbol =
                !f.by_ordinal && at != std::string::npos && dvemu::EngineFunction(f.name.substr(0, at));
            (stdcall_symbol ? decorated : foreign) = true;
            refused = refused || !f.by_ordinal;
        }
    }
    // Windows' loader refuses a DLL that imports a name that dvemu.dll
    // lacks; Wine's would load it with stubs in its place, and every check
    // after it would be of a DLL that no engine user can load.
    if (refused && run->not_loadable.empty())
        run->not_loadable = "Windows does not load a DLL that imports a name that dvemu.dll lacks";
    // Known only if CheckPeExports has already run on the same Run. Like the test above, it yields
    // to a reason already set, so damaged tables come first, then refused imports, then the
    // forwarder.
    if (!run->unfound_forwarder.empty() && run->not_loadable.empty())
        run->not_loadable = run->unfound_forwarder + " is forwarded to a DLL that is not found";
    if (!lacking.empty()) {
        std::vector<std::string> remedies;
        if (decorated) remedies.push_back(kDecoratedFunctions.remedy);
        if (foreign) remedies.push_back(kForeignFunctions.remedy);
        // Both kinds of name stand in one line, followed by a remedy for each kind that was found.
        return {CheckLine::kFailed, Escaped(Fill(kForeignFunctions.line, {{"NAMES", Joined(lacking)}})),
                Joined(remedies, "; ")};
    }
    return {CheckLine::kPassed,
            engine_functions == 0 ? "none imported from dvemu.dll"
                                  : std::to_string(engine_functions) + " from dvemu.dll, all in the engine",
            ""};
}

// Reads the file afresh, with no Run needed. An empty result does not mean that the file loads: an
// unreadable file and one that is no x86 DLL give it too, and are left to the loader to refuse.
// Damage to the exports is named before damage to the imports.
std::string TableDamage(const std::string &opened)
{
    std::string bytes;
    if (!ReadPluginBytes(opened, &bytes)) return std::string();  // the loader says why
    pe::Image image = pe::Read(bytes);
    if (!pe::IsX86Dll(image)) return std::string();
    return !image.exports_error.empty() ? image.exports_error : image.imports_error;
}
