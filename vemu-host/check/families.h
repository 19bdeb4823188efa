// The checks, one plain function per row of the table, each in the unit
// of its family: the file (check_file.cpp), loading and the versions
// (check_load.cpp), the caller's state (check_stack.cpp), PluginInfo
// (check_info.cpp), registration and the refused tag
// (check_registration.cpp), unloading (check_unload.cpp).
#ifndef VEMU_CHECK_FAMILIES_H
#define VEMU_CHECK_FAMILIES_H

#include "check_command.h"
#include "run.h"

CheckLine CheckFile(Run *run);
CheckLine CheckPeExports(Run *run);
CheckLine CheckNativeExports(Run *run);
CheckLine CheckImports(Run *run);
CheckLine CheckEngineFunctions(Run *run);
CheckLine CheckLoad(Run *run);
CheckLine CheckVersion(Run *run);
CheckLine CheckStack(Run *run);
CheckLine CheckInfo(Run *run);
CheckLine CheckRegistration(Run *run);
CheckLine CheckRefusal(Run *run);
CheckLine CheckUnload(Run *run);

// The plugin's file as the PE reader sees it, read once per process.
const pe::Image &PluginImage(Run *run);

// The four exports that the engine finds by name, with the bytes of their
// arguments, which a stdcall decoration names (PluginInfo@8).
struct ExportName {
    const char *name;
    int argument_bytes;
};
extern const ExportName kExports[4];

// The remedies that `check --list` shows as a row's usual one too.
extern const char kBuildX86Dll[], kExportPlainNames[], kExportWithCLinkage[];

// The library's own code, which no export runs, as ‹START-UP CODE› and
// ‹CLEAN-UP CODE› name it on this platform.
extern const char kStartUpCode[], kCleanUpCode[];
// Windows: the code that runs as a thread starts, which the loads check's
// second call runs.
extern const char kThreadAttachCode[];

#endif
