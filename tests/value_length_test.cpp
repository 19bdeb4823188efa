// Texts from an engine made to report lengths outside its contract.
#include <limits.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvemu_import.h"
#include "engine.h"
#include "vemupointer.h"
#include "vemupointer_words.h"

namespace {

HostValue Reporting(const std::string &bytes, int32_t length)
{
    HostValue value = engine::MakeText(bytes);
    engine::SetReportedLength(value, length);
    return value;
}

// A negative length reads as the empty text after the one call: never as a
// second read or as an allocation sized from it.
TEST(ValueToText, ALengthOfZeroOrLessIsTheEmptyText)
{
    const std::string texts[] = {"abc", std::string(300, 'x')};
    for (const std::string &bytes : texts) {
        for (int32_t length : {0, -1, -256, INT_MIN}) {
            engine::Reset();
            Text text;
            ValueToText(Reporting(bytes, length), &text);
            EXPECT_EQ(text.length, 0) << length;
            EXPECT_EQ(text.bytes[0], '\0') << length;
            EXPECT_THAT(engine::Calls(), testing::ElementsAre("vemu_var2str(v1,255)=" + std::to_string(length)));
            TextRelease(&text);
        }
    }
}

TEST(ValueToText, AShortLengthCutsTheBytesThatWereWritten)
{
    engine::Reset();
    Text text;
    ValueToText(Reporting("abcdef", 3), &text);
    EXPECT_EQ(std::string(text.bytes, static_cast<size_t>(text.length)), "abc");
    EXPECT_EQ(text.bytes[3], '\0');
    TextRelease(&text);
}

// Even a mode whose bytes are the text word: address 0 would give a value.
TEST(ReadPointerData, AModeOfNegativeLengthGivesNoValue)
{
    engine::Reset();
    HostArgs args = engine::MakeArgs({engine::MakeInteger(0), Reporting(words::kModeText, -6)});
    EXPECT_EQ(kFunctions[0].callback(args), nullptr);
    EXPECT_EQ(engine::ValueCount(), 2) << "no value created";
}

}  // namespace
