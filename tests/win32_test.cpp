// What only the real 32-bit Windows DLL can show: its export and import
// tables as the loader mapped them, the stdcall convention, and the
// structured exception that carries the plugin's error to the host.
#include <windows.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pe_reader.h"
#include "state_thunk.h"
#include "support.h"
#include "win32_seh.h"

using dvemu::Failure;
using dvemu::Outcome;
using testing::ElementsAre;
using testing::UnorderedElementsAreArray;

namespace {

HMODULE PluginModule()
{
    return static_cast<HMODULE>(LoadedPluginModule());
}

// The plugin's file as the one PE reader reads it.
pe::Image PluginImage()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(PluginModule(), path, sizeof path);
    // Binary mode matters: text mode on Windows turns CR LF into LF and stops at a 0x1A byte,
    // which would shift or cut the offsets that the reader follows.
    std::ifstream in(std::string(path, length), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return pe::Read(bytes.str());
}

TEST(DllContract, IsA32BitDll)
{
    pe::Image image = PluginImage();
    ASSERT_EQ(image.headers_error, "");
    EXPECT_TRUE(pe::IsX86Dll(image)) << pe::Kind(image);
}

TEST(DllContract, ExportsExactlyTheFourEntryPointsByPlainNameAndOrdinal)
{
    pe::Image image = PluginImage();
    ASSERT_TRUE(image.has_exports);
    ASSERT_EQ(image.exports_error, "");
    EXPECT_EQ(image.export_name, "vemupointer.dll");
    EXPECT_EQ(image.ordinal_base, 1u);
    EXPECT_EQ(image.function_count, 4u);
    std::vector<std::string> found;
    for (const pe::Export &e : image.exports)
        found.push_back(e.name + "@" + std::to_string(e.ordinal));
    // The name table is sorted so that the loader can search it by halves. The names therefore
    // come alphabetically while their ordinals run 4, 3, 1, 2.
    EXPECT_THAT(found, ElementsAre("ImportVemuFunction@4", "PluginInfo@3", "PluginRequire@1", "PluginVersion@2"));
    // The loader agrees: each ordinal is the export of that name.
    HMODULE module = PluginModule();
    const char *const plain[] = {"PluginRequire", "PluginVersion", "PluginInfo", "ImportVemuFunction"};
    // The array is in ordinal order from base 1, so ordinal 3 is compared with plain[2],
    // PluginInfo.
    for (int ordinal = 1; ordinal <= 4; ++ordinal)
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))),
                  reinterpret_cast<void *>(GetProcAddress(module, plain[ordinal - 1])));
}

std::string Lower(std::string text)
{
    // Taking unsigned char keeps bytes of 0x80 and up from reaching tolower as negative numbers,
    // for which its behaviour is undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return tolower(c); });
    return text;
}

TEST(DllContract, ImportsTheNineEngineFunctionsByNameAndOnlySystemDllsBeside)
{
    pe::Image image = PluginImage();
    ASSERT_EQ(image.imports_error, "");
    std::vector<std::string> engine_imports;
    bool saw_engine = false;
    for (const pe::ImportedDll &d : image.imports) {
        std::string dll = Lower(d.name);
        // A search backwards from position 0 can match only at the start, so the last test is for
        // a prefix: it accepts the whole family of API set names.
        bool system = dll == "kernel32.dll" || dll == "msvcrt.dll" || dll.rfind("api-ms-win-", 0) == 0;
        EXPECT_TRUE(system || dll == "dvemu.dll") << dll;
        if (dll != "dvemu.dll") continue;
        saw_engine = true;
        for (const pe::Import &f : d.functions) {
            EXPECT_FALSE(f.by_ordinal) << "ordinal " << f.ordinal;
            engine_imports.push_back(f.name);
        }
    }
    EXPECT_TRUE(saw_engine);
    std::vector<std::string> nine;
    // The expected names come from the engine's own list, which ends at null. The linker may order
    // imports differently, so the comparison ignores order but still catches a missing or extra
    // name.
    for (int32_t i = 0; dvemu_engine_function(i) != nullptr; ++i)
        nine.push_back(dvemu_engine_function(i));
    EXPECT_THAT(engine_imports, UnorderedElementsAreArray(nine));
}

// Bytes that the caller's stack pointer moved by across a call that pushed
// the arguments: 0 when the callee pops them, as stdcall does.
long StackLeftByCall(const void *function, uint32_t first, uint32_t second, int arguments)
{
    const uintptr_t pushed[2] = {first, second};
    CallEffect effect;
    CallMeasured(function, pushed, arguments, &effect);
    return effect.stack_left;
}

// The control case for the probe. Under cdecl the caller removes the arguments, so two 4-byte ints
// stay behind as 8 bytes; noinline keeps a separate body to call.
__attribute__((noinline)) int __cdecl CallerPops(int a, int b)
{
    return a + b;
}

TEST(Stdcall, EveryExportAndCallbackPopsItsOwnArguments)
{
    // The measurement itself: a cdecl function leaves its two arguments.
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(CallerPops), 1, 2, 2), 8);
    dvemu::Plugin &plugin = LoadedPlugin();
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(plugin.require), 0, 0, 0), 0);
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(plugin.version), 0, 0, 0), 0);
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(plugin.info), 0, 0, 2), 0);
    dvemu::Reset();
    EXPECT_EQ(StackLeftByCall(reinterpret_cast<void *>(plugin.import_functions), 0, 0, 0), 0);
    ASSERT_EQ(dvemu::Functions().size(), 2u);
    for (const dvemu::Registered &f : dvemu::Functions()) {
        HostArgs args = dvemu::MakeArgs({dvemu::MakeInteger(0), dvemu::MakeText("?")});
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

// Runs while the raising frame still exists, which is what makes the message pointer readable.
// Assigning to the string makes a copy that outlives the unwinding.
bool Capture(const EXCEPTION_RECORD *record, void *context)
{
    Seen *seen = static_cast<Seen *>(context);
    seen->code = record->ExceptionCode;
    seen->flags = record->ExceptionFlags;
    seen->parameters = record->NumberParameters;
    if (record->NumberParameters == 2) {
        const char *bytes = reinterpret_cast<const char *>(record->ExceptionInformation[0]);
        // The first parameter is the address of the message and the second its length in bytes, so
        // the copy doesn't depend on a terminating zero.
        seen->message.assign(bytes, record->ExceptionInformation[1]);
        NT_TIB *tib;
        // On 32-bit x86, fs:0x18 holds the linear address of the thread's own block. The stack
        // spans from StackLimit, its lowest committed address, up to but not including StackBase.
        __asm__("movl %%fs:0x18, %0" : "=r"(tib));  // the thread's own TIB
        seen->message_on_stack =
            bytes >= static_cast<char *>(tib->StackLimit) && bytes < static_cast<char *>(tib->StackBase);
    }
    return true;
}

TEST(PluginError, IsAStructuredExceptionCarryingTheMessageBytes)
{
    for (Failure failure : {Failure::kRaise, Failure::kFault}) {
        dvemu::Reset();
        dvemu::FailCall("vemu_check_tag", 1, failure);
        Seen seen;
        EXPECT_FALSE(SehCatch([](void *) { LoadedPlugin().import_functions(); }, nullptr, Capture, &seen));
        EXPECT_EQ(seen.code, VEMU_PLUGIN_ERROR_CODE);
        EXPECT_EQ(seen.code, 0xE0565045u);
        EXPECT_TRUE(seen.flags & EXCEPTION_NONCONTINUABLE);
        EXPECT_EQ(seen.parameters, 2u);
        EXPECT_EQ(seen.message, Cp932("『ポインタデータ取得』(tag=0)が重複しています。"));
        EXPECT_TRUE(seen.message_on_stack) << "a short message lives in the raising frame";
        EXPECT_TRUE(dvemu::Functions().empty());
    }
}

TEST(HostFailures, PassThroughCallbacksWithTheirOwnCode)
{
    dvemu::Reset();
    LoadedPlugin().import_functions();
    HostFunction data = dvemu::Functions()[0].callback;
    const struct {
        Failure failure;
        DWORD code;
    } cases[] = {{Failure::kRaise, DVEMU_ENGINE_ERROR_CODE}, {Failure::kFault, EXCEPTION_ACCESS_VIOLATION}};
    for (const auto &c : cases) {
        dvemu::ClearCalls();
        dvemu::FailCall("vemu_var_new", 1, c.failure);
        HostValue address = dvemu::MakeInteger(AddressOf("x"));
        HostValue mode = dvemu::MakeText(Cp932("文字列"));
        Outcome outcome;
        EXPECT_EQ(dvemu::CallFunction(data, dvemu::MakeArgs({address, mode}), &outcome), nullptr);
        EXPECT_EQ(outcome.code, c.code);
    }
}

// The engine reads exactly the memory that its contract names: a block copy
// from a null or unreadable pointer is refused before the copy, the
// engine's error with the rule, every engine frame unwound.
TEST(HostFailures, ACopyFromUnreadableMemoryIsRefusedByTheEngine)
{
    dvemu::Reset();
    LoadedPlugin().import_functions();
    HostFunction binary = dvemu::Functions()[1].callback;
    LowMemory memory = MapLowMemory(4096);
    const struct {
        const void *address;
        int32_t size;
    } cases[] = {{nullptr, 16}, {nullptr, 1}, {PlaceBeforeGuard(memory, "ab"), 3}, {GuardByte(memory), 1}};
    for (const auto &c : cases) {
        dvemu::ClearCalls();
        HostValue address = dvemu::MakeInteger(AddressOf(c.address));
        Outcome outcome;
        EXPECT_EQ(dvemu::CallFunction(binary, dvemu::MakeArgs({address, dvemu::MakeInteger(c.size)}), &outcome),
                  nullptr);
        EXPECT_EQ(outcome.code, static_cast<DWORD>(DVEMU_ENGINE_ERROR_CODE)) << c.address << " " << c.size;
        EXPECT_EQ(outcome.broken_rule, c.address == nullptr ? DVEMU_RULE_NULL_BYTES : DVEMU_RULE_BYTES_UNREADABLE);
        EXPECT_EQ(outcome.frames_left, 0);
        EXPECT_THAT(dvemu::CallLines().back(), testing::StartsWith("vemu_bin2var("));
        EXPECT_THAT(dvemu::CallLines().back(), testing::EndsWith("!raise"));
    }
    UnmapLowMemory(memory);
}

}  // namespace
