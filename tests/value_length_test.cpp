// Texts from an engine made to report lengths outside its contract.
#include <limits.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvemu_control.hpp"
#include "dvemu_import.h"
#include "vemupointer.h"
#include "vemupointer_words.h"

namespace {

HostValue Reporting(const std::string &bytes, int32_t length)
{
    HostValue value = dvemu::MakeText(bytes);
    dvemu::SetReportedLength(value, length);
    return value;
}

// A length of zero or less reads as the empty text after the one call:
// never as a second read or as an allocation sized from it. A short one
// keeps only that many of the bytes that were written.
TEST(ValueToText, KeepsNoMoreThanTheReportedLengthAndNothingForZeroOrLess)
{
    const std::string long_text(300, 'x');
    const struct {
        std::string bytes;
        int32_t reported;
        std::string text;
    } cases[] = {{"abc", 0, ""},        {"abc", -1, ""},          {"abc", -256, ""},
                 {"abc", INT_MIN, ""},  {long_text, 0, ""},       {long_text, -1, ""},
                 {long_text, -256, ""}, {long_text, INT_MIN, ""}, {"abcdef", 3, "abc"}};
    for (const auto &c : cases) {
        dvemu::Reset();
        Text text;
        ValueToText(Reporting(c.bytes, c.reported), &text);
        ASSERT_EQ(text.length, static_cast<int32_t>(c.text.size())) << c.reported;
        EXPECT_EQ(std::string(text.bytes, c.text.size()), c.text);
        EXPECT_EQ(text.bytes[c.text.size()], '\0') << c.reported;
        EXPECT_THAT(dvemu::CallLines(), testing::ElementsAre("vemu_var2str(v1,255)=" + std::to_string(c.reported)));
        TextRelease(&text);
    }
}

// Even a mode whose bytes are the text word: address 0 would give a value.
TEST(ReadPointerData, AModeOfNegativeLengthGivesNoValue)
{
    dvemu::Reset();
    HostArgs args = dvemu::MakeArgs({dvemu::MakeInteger(0), Reporting(words::kModeText, -6)});
    EXPECT_EQ(kFunctions[0].callback(args), nullptr);
    EXPECT_EQ(dvemu::ValueCount(), 2) << "no value created";
}

}  // namespace
