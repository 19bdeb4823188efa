// Texts from an engine that reports lengths outside its contract.
#include <limits.h>

#include <string>

#include <gtest/gtest.h>

#include "dvemu_import.h"
#include "fake_engine.h"
#include "vemupointer.h"

namespace {

// A negative length reads as the empty text after the one call: never as a
// second read or as an allocation sized from it.
TEST(ValueToText, ALengthOfZeroOrLessIsTheEmptyText)
{
    const std::string texts[] = {"abc", std::string(300, 'x')};
    for (const std::string &bytes : texts) {
        for (int32_t length : {0, -1, -256, INT_MIN}) {
            fake::Reset();
            Text text;
            ValueToText(fake::LyingText(bytes, length), &text);
            EXPECT_EQ(text.length, 0) << length;
            EXPECT_EQ(text.bytes[0], '\0') << length;
            ASSERT_EQ(fake::Calls().size(), 1u) << length;
            EXPECT_EQ(fake::Calls()[0].number, 255);
            TextRelease(&text);
        }
    }
}

TEST(ValueToText, AShortLengthCutsTheBytesThatWereWritten)
{
    fake::Reset();
    Text text;
    ValueToText(fake::LyingText("abcdef", 3), &text);
    EXPECT_EQ(std::string(text.bytes, static_cast<size_t>(text.length)), "abc");
    EXPECT_EQ(text.bytes[3], '\0');
    TextRelease(&text);
}

// Even a mode whose bytes are the text word: address 0 would give a value.
TEST(ReadPointerData, AModeOfNegativeLengthGivesNoValue)
{
    fake::Reset();
    HostArgs args = fake::Args({fake::Integer(0), fake::LyingText("\x95\xb6\x8e\x9a\x97\xf1", -6)});  // 文字列
    EXPECT_EQ(kFunctions[0].callback(args), nullptr);
    EXPECT_EQ(fake::CreatedValues(), 0);
}

}  // namespace
