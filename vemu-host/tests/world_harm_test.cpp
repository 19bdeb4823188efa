// A small host that loads the world's fixtures as any host would and
// calls PluginVersion: what each leaves changed hurts the host after the
// call, or after the unload. The sound fixture that puts everything back
// hurts it in none of these ways.
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dvemu_engine.h"

#if defined(_WIN32)
#include <windows.h>

#include <mbctype.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

typedef int32_t(VEMU_CALL *Version)();

// The fixture loaded, PluginVersion called, and unloaded.
class Host {
public:
    explicit Host(const char *fixture)
    {
#if defined(_WIN32)
        // Beside the test, as check-fixtures/ is beside vemu-host.exe.
        char program[MAX_PATH];
        DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
        std::string path(program, length);
        path = path.substr(0, path.find_last_of("\\/") + 1) + "check-fixtures\\broken-" + fixture + ".dll";
        library_ = LoadLibraryA(path.c_str());
#else
        const std::string path = std::string(FIXTURES_DIR "/broken-") + fixture + ".so";
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }
    bool Loaded() const
    {
        return library_ != nullptr;
    }
    int32_t CallVersion()
    {
#if defined(_WIN32)
        Version version = reinterpret_cast<Version>(GetProcAddress(library_, "PluginVersion"));
#else
        Version version = reinterpret_cast<Version>(dlsym(library_, "PluginVersion"));
#endif
        return version != nullptr ? version() : -1;
    }
    void Unload()
    {
#if defined(_WIN32)
        FreeLibrary(library_);
#else
        dlclose(library_);
#endif
        library_ = nullptr;
    }
    ~Host()
    {
        if (library_ != nullptr) Unload();
    }

private:
#if defined(_WIN32)
    HMODULE library_ = nullptr;
#else
    void *library_ = nullptr;
#endif
};

// Whether code at the address is still mapped: after the unload, a
// handler or filter that points into the plugin points at nothing.
bool Mapped(uintptr_t address)
{
#if defined(_WIN32)
    MEMORY_BASIC_INFORMATION region;
    return VirtualQuery(reinterpret_cast<void *>(address), &region, sizeof region) != 0 && region.State == MEM_COMMIT;
#else
    Dl_info info;
    return dladdr(reinterpret_cast<void *>(address), &info) != 0;
#endif
}

// The host's own file beside it, opened by a relative path: one per
// fixture, as the tests may run at once in one folder.
bool HostOpensItsFile(const std::string &name)
{
    FILE *file = fopen(name.c_str(), "r");
    if (file != nullptr) fclose(file);
    return file != nullptr;
}

// Both harms of a changed directory and a changed locale, which the sound
// fixture makes and undoes inside its call.
struct Harm {
    const char *fixture;
    bool directory;
    bool locale;
};

void PrintTo(const Harm &harm, std::ostream *out)
{
    *out << harm.fixture;
}

class DirectoryAndLocale : public testing::TestWithParam<Harm> {};

TEST_P(DirectoryAndLocale, HurtTheHostAfterTheCall)
{
    const Harm harm = GetParam();
    const std::string own = std::string("world-harm-") + harm.fixture + ".txt";
    FILE *file = fopen(own.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    char directory[4096];
#if defined(_WIN32)
    ASSERT_NE(GetCurrentDirectoryA(sizeof directory, directory), 0u);
    // CP932's あ, one character in a Japanese locale, two bytes of one in C.
    const char text[] = "\x82\xa0";
    const size_t host_reads = 2;
#else
    ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
    // UTF-8's あ, no character in the C locale.
    const char text[] = "\xe3\x81\x82";
    const size_t host_reads = static_cast<size_t>(-1);
#endif
    ASSERT_EQ(mbstowcs(nullptr, text, 0), host_reads);
    Host host(harm.fixture);
    ASSERT_TRUE(host.Loaded());
    EXPECT_EQ(host.CallVersion(), 1);
    EXPECT_EQ(!HostOpensItsFile(own), harm.directory);
    EXPECT_EQ(mbstowcs(nullptr, text, 0) != host_reads, harm.locale);
    setlocale(LC_ALL, "C");
#if defined(_WIN32)
    SetCurrentDirectoryA(directory);
#else
    ASSERT_EQ(chdir(directory), 0);
#endif
    remove(own.c_str());
}

INSTANTIATE_TEST_SUITE_P(World, DirectoryAndLocale,
                         testing::Values(Harm{"changes-directory", true, false}, Harm{"changes-locale", false, true},
                                         Harm{"restores-world", false, false}),
                         [](const testing::TestParamInfo<Harm> &info) {
                             std::string name = info.param.fixture;
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The host's Ctrl+C goes to the plugin's handler, which is gone once the
// plugin is unloaded.
TEST(World, ASignalHandlerLeftPointsAtNothingAfterTheUnload)
{
    typedef void (*Handler)(int);
    Handler host = signal(SIGINT, SIG_DFL);
    Host plugin("handles-sigint");
    ASSERT_TRUE(plugin.Loaded());
    EXPECT_EQ(plugin.CallVersion(), 1);
    Handler left = signal(SIGINT, SIG_DFL);
    plugin.Unload();
    EXPECT_NE(left, SIG_DFL);
    EXPECT_FALSE(Mapped(reinterpret_cast<uintptr_t>(left)));
    signal(SIGINT, host);
}

#if defined(_WIN32)
// The host's next crash runs the plugin's filter, gone after the unload.
TEST(World, AnExceptionFilterLeftPointsAtNothingAfterTheUnload)
{
    LPTOP_LEVEL_EXCEPTION_FILTER host = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(host);
    Host plugin("sets-exception-filter");
    ASSERT_TRUE(plugin.Loaded());
    EXPECT_EQ(plugin.CallVersion(), 1);
    LPTOP_LEVEL_EXCEPTION_FILTER left = SetUnhandledExceptionFilter(host);
    plugin.Unload();
    EXPECT_NE(left, host);
    EXPECT_FALSE(Mapped(reinterpret_cast<uintptr_t>(left)));
}

// The host's CP932 lead bytes are read by another code page.
TEST(World, AChangedCodePageSplitsTheHostsTexts)
{
    const int host = _getmbcp();
    const bool lead = _ismbblead(0x82) != 0;
    Host plugin("changes-code-page");
    ASSERT_TRUE(plugin.Loaded());
    EXPECT_EQ(plugin.CallVersion(), 1);
    EXPECT_NE(_ismbblead(0x82) != 0, lead);
    _setmbcp(host);
}
#else
// Ctrl+C no longer reaches the host's handler: it stays pending.
volatile sig_atomic_t interrupted = 0;
void OnInterrupt(int)
{
    interrupted = 1;
}

TEST(World, ABlockedSignalNoLongerReachesTheHost)
{
    struct sigaction action = {}, host = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &host);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    Host plugin("blocks-sigint");
    ASSERT_TRUE(plugin.Loaded());
    EXPECT_EQ(plugin.CallVersion(), 1);
    interrupted = 0;
    raise(SIGINT);
    EXPECT_EQ(interrupted, 0);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);  // the pending one runs the handler now
    EXPECT_EQ(interrupted, 1);
    sigaction(SIGINT, &host, nullptr);
}

// The entry that putenv keeps lies in the plugin's image, which the unload
// unmaps under the host's environment. Taken out before the unload: the
// test's own next getenv would fault.
TEST(World, AnEntryPutFromThePluginsMemoryLiesInItsImage)
{
    Host plugin("puts-static-variable");
    ASSERT_TRUE(plugin.Loaded());
    EXPECT_EQ(plugin.CallVersion(), 1);
    const char *value = getenv("VEMU_FIXTURE_STATIC");
    ASSERT_NE(value, nullptr);
    Dl_info image;
    ASSERT_NE(dladdr(value, &image), 0);
    EXPECT_NE(strstr(image.dli_fname, "broken-puts-static-variable"), nullptr);
    unsetenv("VEMU_FIXTURE_STATIC");
}
#endif

}  // namespace
