// The DLL's version resource read back as Explorer reads it, through
// version.dll, from the very file the loader took beside the program.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

std::vector<BYTE> VersionInfo()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(static_cast<HMODULE>(LoadedPluginModule()), path, MAX_PATH);
    EXPECT_GT(length, 0u);
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    EXPECT_GT(size, 0u) << "no version resource";
    std::vector<BYTE> info(size);
    if (size > 0) {
        EXPECT_TRUE(GetFileVersionInfoW(path, 0, size, info.data()));
    }
    return info;
}

std::string Utf8(const wchar_t *text, UINT units)
{
    std::string bytes(units * 3, '\0');
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), &bytes[0], static_cast<int>(bytes.size()),
                                nullptr, nullptr);
    bytes.resize(n > 0 ? n : 0);
    return bytes;
}

// The value as UTF-8, "<missing>" when the block lacks it.
std::string Value(std::vector<BYTE> &info, const char *block, const char *name)
{
    std::string query = std::string("\\StringFileInfo\\") + block + "\\" + name;
    std::wstring wide(query.begin(), query.end());
    void *text = nullptr;
    UINT units = 0;
    if (!VerQueryValueW(info.data(), wide.c_str(), &text, &units) || text == nullptr) return "<missing>";
    // The count includes the terminating zero.
    return Utf8(static_cast<const wchar_t *>(text), units > 0 ? units - 1 : 0);
}

TEST(VersionResource, FixedVersionIsTheProjectVersion)
{
    std::vector<BYTE> info = VersionInfo();
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &size));
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD ms = MAKELONG(VEMU_VERSION_MINOR, VEMU_VERSION_MAJOR), ls = MAKELONG(0, VEMU_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "neither debug nor pre-release";
}

TEST(VersionResource, TranslationsAreJapaneseThenEnglishInUtf16)
{
    std::vector<BYTE> info = VersionInfo();
    WORD *pairs = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&pairs), &size));
    ASSERT_EQ(size, 8u);
    EXPECT_EQ(std::vector<WORD>(pairs, pairs + 4), (std::vector<WORD>{0x0411, 1200, 0x0409, 1200}));
}

TEST(VersionResource, BothBlocksHoldEveryString)
{
    std::vector<BYTE> info = VersionInfo();
    const char *const japanese = "041104B0", *const english = "040904B0";
    const struct {
        const char *name, *value;
    } shared[] = {{"FileVersion", VEMU_VERSION},           {"ProductVersion", VEMU_VERSION},
                  {"ProductName", "vemupointer"},          {"InternalName", "vemupointer"},
                  {"OriginalFilename", "vemupointer.dll"}, {"LegalCopyright", VEMU_COPYRIGHT}};
    // The block goes in each message, not in a SCOPED_TRACE: on Windows that
    // starts GoogleTest's thread-local watcher thread just before the process
    // exits, and Wine 8 sometimes dies of SIGSEGV killing a thread that is
    // still starting.
    for (const char *block : {japanese, english})
        for (const auto &string : shared)
            EXPECT_EQ(Value(info, block, string.name), string.value) << block << " " << string.name;
    EXPECT_EQ(Value(info, english, "FileDescription"), "Plugin that returns the data a pointer points to");
    // The escaped UTF-16 in the resource script, against the converter's
    // reading of this file's UTF-8, and against what PluginInfo answers.
    const std::string description = Value(info, japanese, "FileDescription");
    EXPECT_EQ(description, "ポインターの指すデータを返すプラグイン");
    char answer[64] = {};
    ASSERT_EQ(LoadedPlugin().info(answer, sizeof answer - 1), 38);
    EXPECT_EQ(Cp932(description.c_str()), std::string(answer));
}

}  // namespace
