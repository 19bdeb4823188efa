/*
 * Answers the host's platform questions on Windows, where system calls take UTF-16 and a plugin
 * must be a 32-bit x86 DLL. InspectFile drives the file checks: it maps the file without running
 * its code, tests the headers, then hands the mapped base to the export and import checks, which
 * append their lines to one shared list. The mapping ends before it returns, and its result tells
 * the caller whether a real load may follow. The measured call is in assembly, since C++ has no
 * portable view of the stack pointer that a callee leaves behind.
 */
#include <windows.h>

#include <dbghelp.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#include "host_platform.h"

// Takes zero-terminated UTF-16. A failed conversion yields an empty string, not an error.
static std::string Utf8(const wchar_t *wide)
{
    // The length -1 makes the system count the closing zero too: L"ab" gives 3, the buffer gets 3
    // bytes and the resize below leaves 2. On failure the length is 0, and the one-byte buffer
    // shrinks to nothing.
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

// Converts by explicit size, so no closing zero is counted and none needs removing. Empty input
// makes the system call return 0, and the result is empty.
static std::wstring Wide(const std::string &utf8)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}

// From the wide command line: argv holds the ANSI code page's form, which
// loses what the code page lacks.
std::vector<std::string> Utf8Arguments(int, char **)
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // The empty list reaches Run, which reports it as bad input.
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf8(wide[i]));
    // CommandLineToArgvW returns the pointers and their strings in one block, so this single call
    // frees them all; the loop above has already copied each string.
    LocalFree(wide);
    return arguments;
}

// Binary mode: lines end in \n alone, as natively.
void PrepareOutput()
{
    // The code page makes a console read the bytes as UTF-8. Binary mode keeps the C runtime from
    // turning \n into \r\n on either stream.
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// The engine's Invoke already catches every structured exception.
engine::Outcome GuardedInvoke(void (*call)(void *), void *context)
{
    return engine::Invoke(call, context);
}

// An access violation reads "access violation (exception 0xc0000005)"; another code shows as the
// bare number. The text needs 21 bytes with its zero, well within the buffer.
std::string DescribeFault(const engine::Outcome &outcome)
{
    char code[40];
    snprintf(code, sizeof code, "exception 0x%08x", static_cast<unsigned>(outcome.code));
    if (outcome.code == EXCEPTION_ACCESS_VIOLATION) return std::string("access violation (") + code + ")";
    return code;
}

// DLLs that every Windows has, msvcrt.dll among them; a plugin that needs
// any other may not load on an engine user's machine.
static const char *const kSystemDlls[] = {
    "advapi32.dll", "bcrypt.dll",   "comctl32.dll", "comdlg32.dll", "crypt32.dll",  "dbghelp.dll",    "dwmapi.dll",
    "gdi32.dll",    "imagehlp.dll", "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "mpr.dll",
    "msvcrt.dll",   "netapi32.dll", "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "psapi.dll",      "rpcrt4.dll",
    "secur32.dll",  "setupapi.dll", "shell32.dll",  "shlwapi.dll",  "user32.dll",   "userenv.dll",    "uxtheme.dll",
    "version.dll",  "winhttp.dll",  "wininet.dll",  "winmm.dll",    "winspool.drv", "ws2_32.dll",
};

// Folds ASCII letters alone, so the result does not depend on the locale. It works on its own copy
// of the text.
static std::string Lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Import tables spell DLL names in mixed case, so the comparison is made in lower case and the
// table above must stay in lower case, extension included. API set names (api-ms-, ext-ms-) are
// matched by prefix because the loader maps them to system DLLs by contract, and no fixed list
// would cover them.
static bool SystemDll(const std::string &name)
{
    std::string lower = Lower(name);
    if (lower.compare(0, 7, "api-ms-") == 0 || lower.compare(0, 8, "ext-ms-") == 0) return true;
    for (const char *system : kSystemDlls)
        if (lower == system) return true;
    return false;
}

// Puts the separator before each name but the first: two names give "a, b", one gives "a", none an
// empty string.
static std::string Joined(const std::vector<std::string> &names, const char *between = ", ")
{
    std::string out;
    for (const std::string &name : names)
        out += (out.empty() ? "" : between) + name;
    return out;
}

// What the headers say the file is, when it is no 32-bit x86 DLL.
static std::string Kind(const IMAGE_FILE_HEADER &header)
{
    std::string machine = header.Machine == IMAGE_FILE_MACHINE_I386    ? "a 32-bit x86"
                          : header.Machine == IMAGE_FILE_MACHINE_AMD64 ? "a 64-bit x86-64"
                          : header.Machine == IMAGE_FILE_MACHINE_ARM64 ? "a 64-bit ARM"
                                                                       : "another processor's";
    return machine + ((header.Characteristics & IMAGE_FILE_DLL) ? " DLL" : " program (EXE)");
}

// The file mapped as an image, for its headers alone; null, with the line
// that says why, when the system maps no image of it.
static HMODULE MapImage(const std::wstring &full, std::vector<CheckLine> *lines)
{
    // This flag lays the sections out at their virtual addresses, so an RVA can be added to the
    // base directly. No DllMain runs and no imports are resolved, so a file that could not load
    // can still be inspected.
    HMODULE image = LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image != nullptr) return image;
    // Saved at once, because the calls below overwrite the thread's last error, and the message
    // needs the reason the first mapping failed.
    DWORD code = GetLastError();
    if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
        lines->push_back({CheckLine::kFailed, "file", "no such file"});
        return nullptr;
    }
    // An image for another machine may not map as one; its headers still read.
    HMODULE data = LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // The loader marks a data-file handle in its low bits, so they are masked off to get the base
    // address. The NT headers are found through an offset in the DOS header, which holds for a
    // flat file as well as for an image.
    const IMAGE_NT_HEADERS *headers =
        data == nullptr ? nullptr : ImageNtHeader(reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(data) & ~3u));
    std::string reason = headers != nullptr ? "it is " + Kind(headers->FileHeader) + ": build it as a 32-bit x86 DLL"
                                            : "not a Windows DLL (error " + std::to_string(code) + ")";
    // Released after the reason is built, since Kind reads the headers inside this mapping.
    if (data != nullptr) FreeLibrary(data);
    lines->push_back({CheckLine::kFailed, "file", reason});
    return nullptr;
}

// Sorts the four exports into absent, present only in decorated form, and present in both forms.
// Each group that is not empty adds one problem to a single failed line, so one run shows them
// all.
static void ExportsLine(const unsigned char *base, std::vector<CheckLine> *lines)
{
    ULONG size = 0;
    // TRUE says that the file is mapped as an image, so the directory's RVA counts from the base.
    // The result is null when the DLL exports nothing, and then all four names are missing.
    const IMAGE_EXPORT_DIRECTORY *directory = static_cast<const IMAGE_EXPORT_DIRECTORY *>(
        ImageDirectoryEntryToData(const_cast<unsigned char *>(base), TRUE, IMAGE_DIRECTORY_ENTRY_EXPORT, &size));
    std::vector<std::string> names;
    const DWORD *rvas =
        directory == nullptr ? nullptr : reinterpret_cast<const DWORD *>(base + directory->AddressOfNames);
    // The table lists named exports alone; one exported by ordinal only does not appear and counts
    // as missing.
    for (DWORD i = 0; rvas != nullptr && i < directory->NumberOfNames; ++i)
        names.push_back(reinterpret_cast<const char *>(base + rvas[i]));
    auto exported = [&](const std::string &name) {
        for (const std::string &n : names)
            if (n == name) return true;
        return false;
    };
    std::vector<std::string> missing, decorated_only, only_as, aliases;
    for (const ExportName &e : kExports) {
        std::string plain = e.name, decorated = plain + "@" + std::to_string(e.argument_bytes);
        std::vector<std::string> found;
        // PluginInfo with 8 argument bytes is sought as PluginInfo@8 and _PluginInfo@8, the two
        // spellings that toolchains give a stdcall export.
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
    std::vector<std::string> problems;
    if (!missing.empty()) problems.push_back("no " + Joined(missing) + ": export them by their plain names");
    if (!decorated_only.empty())
        problems.push_back(Joined(decorated_only) + " stand only as " + Joined(only_as) +
                           ": export the plain names (a .def file, or -Wl,--kill-at)");
    if (!aliases.empty())
        problems.push_back(Joined(aliases) + " stand beside the plain names: export those alone (a .def file)");
    if (problems.empty())
        lines->push_back({CheckLine::kPassed, "exports",
                          "PluginRequire, PluginVersion, PluginInfo, ImportVemuFunction, undecorated"});
    else
        lines->push_back({CheckLine::kFailed, "exports", Joined(problems, "; ")});
}

// Names from the image's import directory: foreign DLLs, and dvemu.dll
// functions that the stand-in engine lacks.
static void ImportLines(const unsigned char *base, std::vector<CheckLine> *lines)
{
    ULONG size = 0;
    // The descriptors form an array that ends with one whose Name is 0.
    const IMAGE_IMPORT_DESCRIPTOR *import = static_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
        ImageDirectoryEntryToData(const_cast<unsigned char *>(base), TRUE, IMAGE_DIRECTORY_ENTRY_IMPORT, &size));
    // Finds the engine already loaded in this process, without adding a reference that would have
    // to be released.
    HMODULE engine = GetModuleHandleW(L"dvemu.dll");
    std::vector<std::string> foreign, lacking;
    int engine_functions = 0;
    for (; import != nullptr && import->Name != 0; ++import) {
        std::string dll = reinterpret_cast<const char *>(base + import->Name);
        if (Lower(dll) != "dvemu.dll") {
            if (!SystemDll(dll)) foreign.push_back(dll);
            continue;
        }
        // Some linkers leave the lookup table out, and then the address table holds the same
        // entries, since this mapping has had no addresses written over them.
        DWORD thunks = import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk;
        // The counter advances in the loop header, so imports by ordinal count too, although their
        // branch uses continue.
        for (const IMAGE_THUNK_DATA32 *t = reinterpret_cast<const IMAGE_THUNK_DATA32 *>(base + thunks);
             t->u1.AddressOfData != 0; ++t, ++engine_functions) {
            // The entry's top bit marks an import by ordinal, with the number in its low 16 bits.
            // It has no name to look up in the engine, so it is reported as lacking.
            if (IMAGE_SNAP_BY_ORDINAL32(t->u1.Ordinal)) {
                lacking.push_back("ordinal " + std::to_string(IMAGE_ORDINAL32(t->u1.Ordinal)));
                continue;
            }
            const char *name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + t->u1.AddressOfData)->Name;
            if (GetProcAddress(engine, name) == nullptr) lacking.push_back(name);
        }
    }
    if (foreign.empty())
        lines->push_back({CheckLine::kPassed, "imports", "dvemu.dll and Windows' own DLLs only"});
    else
        lines->push_back({CheckLine::kFailed, "imports",
                          "needs " + Joined(foreign) +
                              ", which the engine's users may not have: link the compiler's runtime statically "
                              "(-static) or ship the DLLs beside the plugin"});
    if (lacking.empty())
        lines->push_back({CheckLine::kPassed, "engine functions",
                          engine_functions == 0
                              ? "none imported from dvemu.dll"
                              : std::to_string(engine_functions) + " from dvemu.dll, all in the engine"});
    else
        lines->push_back(
            {CheckLine::kFailed, "engine functions",
             "dvemu.dll has no " + Joined(lacking) + ": import only the engine's nine vemu_ functions, by name"});
}

// False stops the caller from loading the file. Failed exports or imports do not make it false:
// they add their lines, and the load is still tried.
bool InspectFile(const std::string &path, std::vector<CheckLine> *lines)
{
    // The file that the engine's loader opens.
    std::string opened = engine::LibraryPath(path);
    // When LibraryPath gives nothing, the path as typed is used, so that MapImage has a name to
    // report on.
    std::wstring full = Wide(opened.empty() ? path : opened);
    HMODULE image = MapImage(full, lines);
    if (image == nullptr) return false;
    // The low bits of an image-resource handle are marks, not address; RVAs must be added to the
    // masked base.
    const unsigned char *base = reinterpret_cast<const unsigned char *>(reinterpret_cast<uintptr_t>(image) & ~3u);
    const IMAGE_NT_HEADERS *headers = ImageNtHeader(const_cast<unsigned char *>(base));
    // The processor, the optional header's format and the DLL flag must all agree, because the
    // checks below read 32-bit thunks.
    bool dll = headers != nullptr && headers->FileHeader.Machine == IMAGE_FILE_MACHINE_I386 &&
               headers->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC &&
               (headers->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0;
    if (dll) {
        lines->push_back({CheckLine::kPassed, "file", "a 32-bit x86 DLL"});
        ExportsLine(base, lines);
        ImportLines(base, lines);
    } else {
        lines->push_back({CheckLine::kFailed, "file",
                          headers == nullptr
                              ? "no PE headers"
                              : "it is " + Kind(headers->FileHeader) + ": build it as a 32-bit x86 DLL"});
    }
    // Frees the handle as it was returned, marks included. The lines own copies of their texts, so
    // none points into the image afterwards.
    FreeLibrary(image);
    return dll;
}

// Pushes the arguments, calls, and counts what the callee left on the
// stack before putting the stack pointer back where it was.
extern "C" int32_t CallCountingStack(const void *function, const uintptr_t *arguments, int count, int *stack_left);
// The frame holds function at 8(%ebp), arguments at 12, count at 16 and stack_left at 20.
// Arguments are pushed last to first, so the first ends on top. The three saved registers end at
// -12(%ebp), where %esp stands again after a stdcall return; a cdecl callee with two arguments
// leaves it 8 lower, so 8 is stored. %eax is left alone because it carries the result. Resetting
// %esp from %ebp before the pops lets them find the saved registers whatever the callee removed,
// provided that it preserved %ebp.
__asm__(
    ".text\n"
    ".globl _CallCountingStack\n"
    "_CallCountingStack:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 16(%ebp), %ecx\n"
    "    movl 12(%ebp), %edx\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%edx,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"
    "    leal -12(%ebp), %ecx\n"
    "    subl %esp, %ecx\n"
    "    movl 20(%ebp), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    leal -12(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

// The result is whatever stands in %eax, so it has no meaning for an export that returns void.
int32_t CallMeasured(const void *function, const uintptr_t *arguments, int count, int *stack_left)
{
    return CallCountingStack(function, arguments, count, stack_left);
}
