/*
 * Holds the table of checks and answers questions about its rows by name, platform and role. A
 * row's index is its identity: the runner passes it to the child as an argument, gets it back in
 * the records and walks the table by it. The order of rows is therefore the order of work: those
 * that read the file come first, since they can forbid the load, then the load, the calls that
 * need it, and the unload. A name may stand once for each platform, as "exports" does, so a search
 * by name has to take the platform into account.
 */
#include "rows.h"

#include "families.h"
#include "files.h"

namespace {
// Shared by the four rows that read PE files; WhyNotHere puts it in brackets, as in "only on
// Windows (a DLL's PE tables)".
const char kPeTables[] = "a DLL's PE tables";
}

// Where plugins are PE files the first four read the file; the rest call
// the plugin, in the child.
const CheckRow kRows[] = {
    {"file", "the file's headers", "no PE headers; another processor's DLL or a program (EXE); headers past the end",
     kBuildX86Dll, RowPlatform::kPeFiles, Role::kReadsFile, CheckFile, kPeTables},
    {"exports", "the export table: the four exports under their plain names",
     "a name missing; decorated names only (PluginInfo@8) or beside the plain ones; one forwarded to a DLL that "
     "is not found; a damaged table",
     kExportPlainNames, RowPlatform::kPeFiles, Role::kReadsFile, CheckPeExports, kPeTables},
    {"exports", "the four exports that the system's loader finds", "a name missing; the library does not open",
     kExportWithCLinkage, RowPlatform::kNotPeFiles, Role::kOpensLibrary, CheckNativeExports},
    {"imports", "the DLLs it needs: dvemu.dll and Windows' own only", "another DLL needed; a damaged table",
     "link the compiler's runtime statically (-static) or ship the DLLs beside it", RowPlatform::kPeFiles,
     Role::kReadsFile, CheckImports, kPeTables},
    {"engine functions", "what it imports from dvemu.dll",
     "a name the engine lacks, or one of its functions under the stdcall symbol (vemu_var2int@4); an import by "
     "ordinal",
     "import only the engine's nine vemu_ functions, by their plain names (the kit's libdvemu.a or dvemu.lib)",
     RowPlatform::kPeFiles, Role::kReadsFile, CheckEngineFunctions, kPeTables},
    {"loads", "loading it through the stand-in engine",
     "the loader's error; a crash, exit or hang in its start-up code; on Windows, a fixed base that is taken, with "
     "no relocations, or a fault or hang in its thread-attach code as a thread starts",
     "build it for this platform, with every library it needs beside it", RowPlatform::kEverywhere, Role::kLoads,
     CheckLoad},
    {"version", "PluginRequire and PluginVersion, their values shown", "a value below 1; a crash, exit or hang",
     "return 1 or more from each: the interface version it needs, and its own", RowPlatform::kEverywhere, Role::kCalls,
     CheckVersion},
    {"stack", "the stack and the caller's registers after each export",
     "an export that is cdecl, or takes more than its arguments; a register, flag, x87 or SSE setting or exception "
     "registration left changed",
     "declare the exports __stdcall", RowPlatform::kPeFiles, Role::kCalls, CheckStack, "stdcall"},
    {"PluginInfo",
     "PluginInfo with a null buffer and capacities 0, 1, 38 and 65536, then twice with each capacity from more "
     "than enough to -1 in a guarded buffer",
     "a length that differs; a write through a null buffer, before the buffer or past capacity + 1; no zero; a "
     "description that differs from one call to another; a crash, exit or hang",
     "copy at most capacity bytes and a zero, and return the full length", RowPlatform::kEverywhere, Role::kCalls,
     CheckInfo},
    {"registration",
     "ImportVemuFunction against the engine's record; each name and pattern read again after it returned and "
     "after each of the other exports that returned before in this run",
     "an addition without its own vemu_check_tag just before it; a null callback or one that is no code of the "
     "plugin's own; a null or empty name or "
     "pattern, one that is not CP932 or longer than 255 bytes; a name added twice; a name or pattern that no "
     "longer reads as registered; a crash, exit or hang",
     "check each tag right before adding its function; hand it constant CP932 texts", RowPlatform::kEverywhere,
     Role::kCalls, CheckRegistration},
    {"refused tag", "ImportVemuFunction with the engine refusing its first tag",
     "a normal return; an addition after the refusal; a crash, exit or hang",
     "let the refusal end ImportVemuFunction with an error", RowPlatform::kEverywhere, Role::kCalls, CheckRefusal},
    {"unloads", "unloading it through the stand-in engine, after the other checks",
     "a crash, exit or hang in its clean-up code; a thread of its own that runs on once the library is unmapped; a "
     "handler, timer or callback left pointing into its unmapped code, or run into it after the unload",
     "let its clean-up code return: no fault, no wait for a thread; end its threads before the unload",
     RowPlatform::kEverywhere, Role::kUnloads, CheckUnload},
};
// Counted here because the header declares kRows without a size, so sizeof works only beside the
// definition. A row added to the table is counted by itself.
const int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);

bool OnThisPlatform(const CheckRow &row)
{
    // Compares two truths: a kPeFiles row fits where plugins are PE files, and a kNotPeFiles row
    // where both sides are false.
    return row.platform == RowPlatform::kEverywhere || (row.platform == RowPlatform::kPeFiles) == kPluginsArePeFiles;
}

int RowNamed(const std::string &name)
{
    // The platform test picks between rows of one name: "exports" gives 1 where plugins are PE
    // files and 2 elsewhere. RunIsolated looks up "loads" here and uses the result as an index, so
    // that row must keep its name and stay on every platform.
    for (int i = 0; i < kRowCount; ++i)
        if (OnThisPlatform(kRows[i]) && name == kRows[i].name) return i;
    return -1;
}

int RowElsewhere(const std::string &name)
{
    // A row of this platform wins: "exports" exists on both, so it gives -1 here and is never
    // listed as left out.
    if (RowNamed(name) >= 0) return -1;
    // Needs no platform test: after the line above, a match can only belong to the other platform.
    for (int i = 0; i < kRowCount; ++i)
        if (name == kRows[i].name) return i;
    // On neither platform; Check then takes the operand for a plugin's path or an unknown check.
    return -1;
}

std::string WhyNotHere(const CheckRow &row)
{
    // Expects a row that does not apply here, as RowElsewhere returns; a kEverywhere row would be
    // worded as native only.
    const std::string where =
        row.platform == RowPlatform::kPeFiles ? "only on Windows" : "only natively, not on Windows";
    // The native "exports" row gives no reason, so its text ends without brackets.
    return row.why_there == nullptr ? where : where + " (" + row.why_there + ")";
}

bool InChild(const CheckRow &row)
{
    // Any role but kReadsFile counts, so a new role would go to the child unless it is excluded
    // here. RunChild refuses the index of a row for which this is false.
    return row.role != Role::kReadsFile;
}

bool LoadsPlugin(const CheckRow &row)
{
    // Leaves out kOpensLibrary on purpose of the run's flow: RunChecks stops after a failed load,
    // but goes on to the load after a failed native "exports" check.
    return row.role == Role::kLoads;
}
