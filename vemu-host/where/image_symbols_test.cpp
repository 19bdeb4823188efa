// The symbol reader on this test's own file, as the loader mapped it, and
// on damaged bytes.
#include "image_symbols.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

// C linkage keeps the name unmangled for the comparison below; noinline and used keep a real
// function to find.
extern "C" __attribute__((noinline, used)) int image_symbols_probe(int value)
{
    return value * 3 + 1;
}

namespace {

struct Own {
    std::string bytes;
    // What to subtract from a running address to get the file's own.
    uintptr_t bias = 0;
};

Own OwnFile()
{
    Own own;
#if defined(_WIN32)
    // One element more than the call may fill, and zeroed, so a cut-off path still ends in a zero.
    wchar_t name[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, name, MAX_PATH);
    std::ifstream file(name, std::ios::binary);
    // A module handle is its load address, so subtracting it gives a relative virtual address, the
    // kind PE symbols carry.
    own.bias = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
#else
    std::ifstream file("/proc/self/exe", std::ios::binary);
    Dl_info info;
    struct link_map *map = nullptr;
    if (dladdr1(reinterpret_cast<void *>(&image_symbols_probe), &info, reinterpret_cast<void **>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map != nullptr)
        own.bias = map->l_addr;
#endif
    std::ostringstream read;
    read << file.rdbuf();
    own.bytes = read.str();
    return own;
}

TEST(ImageSymbolsTest, FindsAFunctionOfItsOwnFile)
{
    Own own = OwnFile();
    ImageFacts facts;
    ASSERT_TRUE(ReadImageSymbols(own.bytes, &facts));
    const uint64_t probe = reinterpret_cast<uintptr_t>(&image_symbols_probe) - own.bias;
    // Two bytes in, so the lookup has to find the start from inside the function.
    const ImageSymbol *symbol = NearestSymbol(facts, probe + 2);
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->name, "image_symbols_probe");
    EXPECT_EQ(symbol->address, probe);
    // A C++ name reads demangled.
    bool demangled = false;
    // The test classes of this file supply such names; a mangled name holds no double colon.
    for (const ImageSymbol &each : facts.symbols)
        if (each.name.find("ImageSymbolsTest") != std::string::npos && each.name.find("::") != std::string::npos)
            demangled = true;
    EXPECT_TRUE(demangled);
#if defined(_WIN32)
    EXPECT_EQ(facts.format, ImageFacts::kPe);
    EXPECT_EQ(facts.preferred_base != 0, true);
#else
    EXPECT_EQ(facts.format, ImageFacts::kElf);
#endif
}

TEST(ImageSymbolsTest, DamagedBytesReadAsFewerSymbolsNeverPastTheEnd)
{
    Own own = OwnFile();
    ImageFacts facts;
    EXPECT_FALSE(ReadImageSymbols("", &facts));
    EXPECT_FALSE(ReadImageSymbols("not a library", &facts));
    // Cut at every few hundred bytes of its headers, and with bytes flipped.
    for (size_t cut = 4; cut < 8192 && cut < own.bytes.size(); cut += 331) {
        ReadImageSymbols(own.bytes.substr(0, cut), &facts);
        std::string flipped = own.bytes.substr(0, cut * 4);
        for (size_t at = 4; at < flipped.size(); at += 97)
            flipped[at] = static_cast<char>(~flipped[at]);
        ReadImageSymbols(flipped, &facts);
    }
    EXPECT_EQ(NearestSymbol(ImageFacts(), 100), nullptr);
}

TEST(ImageSymbolsTest, NearestPrefersTheSymbolWhoseSizeHoldsTheAddress)
{
    ImageFacts facts;
    facts.symbols = {{"outer", 0x100, 0x100}, {"unsized", 0x180, 0}, {"small", 0x1f0, 4}};
    // unsized starts nearer below, but outer spans 0x100 to 0x1ff and so holds the address.
    EXPECT_EQ(NearestSymbol(facts, 0x1a0)->name, "outer");
    // No range holds 0x210, so the highest start below it is taken.
    EXPECT_EQ(NearestSymbol(facts, 0x210)->name, "small");
    // Both outer and small hold 0x1f2; the later start wins.
    EXPECT_EQ(NearestSymbol(facts, 0x1f2)->name, "small");
    EXPECT_EQ(NearestSymbol(facts, 0x50), nullptr);
}

}  // namespace
