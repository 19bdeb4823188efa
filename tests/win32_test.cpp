// What only the real 32-bit Windows DLL can show: its export and import
// tables as the loader mapped them, the stdcall convention, and the
// structured exception that carries the plugin's error to the host.
#include <windows.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.h"
#include "win32_seh.h"

using engine::Failure;
using engine::Outcome;
using testing::ElementsAre;
using testing::UnorderedElementsAreArray;

namespace {

HMODULE PluginModule()
{
    return static_cast<HMODULE>(LoadedPlugin().module);
}

const IMAGE_NT_HEADERS32 *Headers(HMODULE module)
{
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
}

template <typename T>
const T *At(HMODULE module, DWORD rva)
{
    return reinterpret_cast<const T *>(reinterpret_cast<const BYTE *>(module) + rva);
}

TEST(DllContract, IsA32BitDll)
{
    const IMAGE_NT_HEADERS32 *nt = Headers(PluginModule());
    EXPECT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
}

TEST(DllContract, ExportsExactlyTheFourEntryPointsByPlainNameAndOrdinal)
{
    HMODULE module = PluginModule();
    const IMAGE_DATA_DIRECTORY &dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const IMAGE_EXPORT_DIRECTORY *exports = At<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
    EXPECT_STREQ(At<char>(module, exports->Name), "vemupointer.dll");
    EXPECT_EQ(exports->Base, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, 4u);
    ASSERT_EQ(exports->NumberOfNames, 4u);
    const DWORD *names = At<DWORD>(module, exports->AddressOfNames);
    const WORD *ordinals = At<WORD>(module, exports->AddressOfNameOrdinals);
    std::vector<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found.push_back(std::string(At<char>(module, names[i])) + "@" + std::to_string(ordinals[i] + exports->Base));
    EXPECT_THAT(found, ElementsAre("ImportVemuFunction@4", "PluginInfo@3", "PluginRequire@1", "PluginVersion@2"));
    const char *const plain[] = {"PluginRequire", "PluginVersion", "PluginInfo", "ImportVemuFunction"};
    for (int ordinal = 1; ordinal <= 4; ++ordinal)
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))),
                  reinterpret_cast<void *>(GetProcAddress(module, plain[ordinal - 1])));
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return tolower(c); });
    return text;
}

TEST(DllContract, ImportsTheNineEngineFunctionsByNameAndOnlySystemDllsBeside)
{
    HMODULE module = PluginModule();
    const IMAGE_DATA_DIRECTORY &dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    std::vector<std::string> engine_imports;
    bool saw_engine = false;
    for (const IMAGE_IMPORT_DESCRIPTOR *d = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); d->Name != 0;
         ++d) {
        std::string dll = Lower(At<char>(module, d->Name));
        bool system = dll == "kernel32.dll" || dll == "msvcrt.dll" || dll.rfind("api-ms-win-", 0) == 0;
        EXPECT_TRUE(system || dll == "dvemu.dll") << dll;
        if (dll != "dvemu.dll") continue;
        saw_engine = true;
        for (const IMAGE_THUNK_DATA32 *t = At<IMAGE_THUNK_DATA32>(module, d->OriginalFirstThunk); t->u1.AddressOfData;
             ++t) {
            ASSERT_FALSE(IMAGE_SNAP_BY_ORDINAL32(t->u1.Ordinal)) << "imported by ordinal";
            engine_imports.push_back(At<IMAGE_IMPORT_BY_NAME>(module, t->u1.AddressOfData)->Name);
        }
    }
    EXPECT_TRUE(saw_engine);
    std::vector<std::string> nine;
    for (int32_t i = 0; dvemu_engine_function(i) != nullptr; ++i)
        nine.push_back(dvemu_engine_function(i));
    EXPECT_THAT(engine_imports, UnorderedElementsAreArray(nine));
}

// Bytes that the caller's stack pointer moved by across a call that pushed
// the arguments: 0 when the callee pops them, as stdcall does. The operands
// are in registers: a memory operand may be addressed from %esp, which the
// pushes move (clang does so; GCC happens to use %ebp).
long StackLeftByCall(const void *function, uint32_t first, uint32_t second, int arguments)
{
    long left;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "cmpl $2, %[n]\n\t"
        "jl 1f\n\t"
        "pushl %[second]\n"
        "1:\n\t"
        "cmpl $1, %[n]\n\t"
        "jl 2f\n\t"
        "pushl %[first]\n"
        "2:\n\t"
        "call *%[function]\n\t"
        "subl %%esp, %%esi\n\t"
        "addl %%esi, %%esp\n\t"
        // The callee may change %eax, %ecx and %edx, hence in-out operands.
        : "=&S"(left), [function] "+a"(function), [first] "+c"(first), [second] "+d"(second)
        : [n] "D"(arguments)
        : "memory", "cc");
    return left;
}

__attribute__((noinline)) int __cdecl CallerPops(int a, int b)
{
    return a + b;
}

TEST(Stdcall, EveryExportAndCallbackPopsItsOwnArguments)
{
    // The measurement itself: a cdecl function leaves its two arguments.
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(CallerPops), 1, 2, 2), 8);
    engine::Plugin &plugin = LoadedPlugin();
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(plugin.require), 0, 0, 0), 0);
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(plugin.version), 0, 0, 0), 0);
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(plugin.info), 0, 0, 2), 0);
    engine::Reset();
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(plugin.import_functions), 0, 0, 0), 0);
    ASSERT_EQ(engine::Functions().size(), 2u);
    for (const engine::Registered &f : engine::Functions()) {
        HostArgs args = engine::MakeArgs({engine::MakeInteger(0), engine::MakeText("?")});
        EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(f.callback),
                                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args)), 0, 1),
                  0);
    }
}

// The exception record as a host's filter sees it, copied in the filter.
struct Seen {
    DWORD code = 0;
    DWORD flags = 0;
    DWORD parameters = 0;
    std::string message;
    bool message_on_stack = false;
};

bool Capture(const EXCEPTION_RECORD *record, void *context)
{
    Seen *seen = static_cast<Seen *>(context);
    seen->code = record->ExceptionCode;
    seen->flags = record->ExceptionFlags;
    seen->parameters = record->NumberParameters;
    if (record->NumberParameters == 2) {
        const char *bytes = reinterpret_cast<const char *>(record->ExceptionInformation[0]);
        seen->message.assign(bytes, record->ExceptionInformation[1]);
        NT_TIB *tib;
        __asm__("movl %%fs:0x18, %0" : "=r"(tib));  // the thread's own TIB
        seen->message_on_stack =
            bytes >= static_cast<char *>(tib->StackLimit) && bytes < static_cast<char *>(tib->StackBase);
    }
    return true;
}

TEST(PluginError, IsAStructuredExceptionCarryingTheMessageBytes)
{
    for (Failure failure : {Failure::kRaise, Failure::kFault}) {
        engine::Reset();
        engine::FailCall("vemu_check_tag", 1, failure);
        Seen seen;
        EXPECT_FALSE(SehCatch([](void *) { LoadedPlugin().import_functions(); }, nullptr, Capture, &seen));
        EXPECT_EQ(seen.code, VEMU_PLUGIN_ERROR_CODE);
        EXPECT_EQ(seen.code, 0xE0565045u);
        EXPECT_TRUE(seen.flags & EXCEPTION_NONCONTINUABLE);
        EXPECT_EQ(seen.parameters, 2u);
        EXPECT_EQ(seen.message, Cp932("『ポインタデータ取得』(tag=0)が重複しています。"));
        EXPECT_TRUE(seen.message_on_stack) << "a short message lives in the raising frame";
        EXPECT_TRUE(engine::Functions().empty());
    }
}

TEST(HostFailures, PassThroughCallbacksWithTheirOwnCode)
{
    engine::Reset();
    LoadedPlugin().import_functions();
    HostFunction data = engine::Functions()[0].callback;
    const struct {
        Failure failure;
        DWORD code;
    } cases[] = {{Failure::kRaise, VEMU_HOST_ERROR_CODE}, {Failure::kFault, EXCEPTION_ACCESS_VIOLATION}};
    for (const auto &c : cases) {
        engine::ClearCalls();
        engine::FailCall("vemu_var_new", 1, c.failure);
        HostValue address = engine::MakeInteger(AddressOf("x"));
        HostValue mode = engine::MakeText(Cp932("文字列"));
        Outcome outcome;
        EXPECT_EQ(engine::CallFunction(data, engine::MakeArgs({address, mode}), &outcome), nullptr);
        EXPECT_EQ(outcome.code, c.code);
    }
}

// The engine reads exactly the memory that its contract names: a block copy
// from a null or unreadable pointer faults inside the engine, as a real one
// does, and the fault reaches the host with every engine frame unwound.
TEST(HostFailures, ACopyFromUnreadableMemoryFaultsInsideTheEngine)
{
    engine::Reset();
    LoadedPlugin().import_functions();
    HostFunction binary = engine::Functions()[1].callback;
    LowMemory memory = MapLowMemory(4096);
    const struct {
        const void *address;
        int32_t size;
    } cases[] = {{nullptr, 16}, {nullptr, 1}, {PlaceBeforeGuard(memory, "ab"), 3}, {GuardByte(memory), 1}};
    for (const auto &c : cases) {
        engine::ClearCalls();
        HostValue address = engine::MakeInteger(AddressOf(c.address));
        Outcome outcome;
        EXPECT_EQ(engine::CallFunction(binary, engine::MakeArgs({address, engine::MakeInteger(c.size)}), &outcome),
                  nullptr);
        EXPECT_EQ(outcome.code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) << c.address << " " << c.size;
        EXPECT_EQ(outcome.frames_left, 0);
        EXPECT_THAT(engine::Calls().back(), testing::StartsWith("vemu_bin2var("));
    }
    UnmapLowMemory(memory);
}

}  // namespace
