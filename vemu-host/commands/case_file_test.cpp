// The file of cases: what a good file gives, and where a malformed one is
// malformed.
#include "case_file.h"

#include <gtest/gtest.h>

namespace {

// Uses EXPECT_TRUE because an ASSERT cannot stand in a function that returns a value. After a
// failure the test goes on with whatever cases were read up to then.
std::vector<TestCase> Parsed(const std::string &text)
{
    std::vector<TestCase> cases;
    int line = 0;
    std::string error;
    EXPECT_TRUE(ParseCaseFile(text, &cases, &line, &error)) << line << ": " << error;
    return cases;
}

// Runs one file through every kind of line, then checks each field that the lines should have
// filled.
TEST(CaseFile, ReadsEachPartOfACase)
{
    // CRLF and LF endings are mixed on purpose of coverage, along with a byte order mark, a
    // comment, a blank line and indented or trailing blanks. In the literal \xe3 is a byte of the
    // file, while \\x82 is the four characters \x82 that the parser has to read as an escape.
    const std::vector<TestCase> cases = Parsed(
        "\xef\xbb\xbf# a comment\r\n"
        "\r\n"
        "case  reads a text \r\n"
        "  call \xe3\x83\x9d @text:\xe3\x81\x93 0\r\n"
        "expect text \"a\\\"b\\\\\xe3\x81\x82\\x82\\xa0\"\r\n"
        "timeout 0.5\n"
        "fail vemu_var_new:2\n"
        "case quoted\n"
        "call f \"text:two words\" x\"y z\"w \"\" \"a\\\"b\"\n"
        "expect bytes 01 0203\n");
    // An ASSERT, since the lines below index both cases.
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(cases[0].name, "reads a text");
    EXPECT_EQ(cases[0].line, 3);
    EXPECT_EQ(cases[0].function, "\xe3\x83\x9d");
    EXPECT_EQ(cases[0].arguments, (std::vector<std::string>{"@text:\xe3\x81\x93", "0"}));
    ASSERT_EQ(cases[0].expect.kind, Expectation::kText);
    // The escaped quote and backslash join the UTF-8 run; only the \xNN escapes start a second,
    // raw piece.
    ASSERT_EQ(cases[0].expect.text.size(), 2u);
    EXPECT_EQ(cases[0].expect.text[0].bytes, "a\"b\\\xe3\x81\x82");
    EXPECT_TRUE(cases[0].expect.text[1].raw);
    EXPECT_EQ(cases[0].expect.text[1].bytes, "\x82\xa0");
    EXPECT_EQ(cases[0].timeout, 0.5);
    ASSERT_EQ(cases[0].failures.size(), 1u);
    EXPECT_EQ(cases[0].failures[0].function, "vemu_var_new");
    EXPECT_EQ(cases[0].failures[0].nth, 2);
    EXPECT_EQ(cases[0].failures[0].line, 7);
    // Four words: blanks kept inside quotes, a quoted part in mid-word, an empty word and an
    // escaped quote.
    EXPECT_EQ(cases[1].arguments, (std::vector<std::string>{"text:two words", "xy zw", "", "a\"b"}));
    // The blank between pairs is optional, so both spellings add up to three bytes.
    EXPECT_EQ(cases[1].expect.bytes, "\x01\x02\x03");
    // The text after expect is kept as written, not rebuilt from the parsed bytes.
    EXPECT_EQ(cases[1].expect.written, "bytes 01 0203");
}

// Takes each result word in its accepted forms, with and without the optional part, and then the
// values behind some of them.
TEST(CaseFile, ReadsEachResult)
{
    const struct {
        const char *expect;
        Expectation::Kind kind;
    } kResults[] = {
        {"integer 42", Expectation::kInteger},
        {"integer 0xffffffff", Expectation::kInteger},
        {"text \"\"", Expectation::kText},
        {"bytes", Expectation::kBytes},
        {"no value", Expectation::kNoValue},
        {"plugin error", Expectation::kPluginError},
        {"plugin error \"x\"", Expectation::kPluginError},
        {"engine error", Expectation::kEngineError},
        {"engine error vemu_var2str", Expectation::kEngineError},
        {"fault", Expectation::kFault},
    };
    for (const auto &result : kResults) {
        // Wraps the result in the smallest whole case, as a case without a call line would be
        // refused.
        const std::vector<TestCase> cases = Parsed(std::string("case c\ncall f\nexpect ") + result.expect + "\n");
        ASSERT_EQ(cases.size(), 1u) << result.expect;
        EXPECT_EQ(cases[0].expect.kind, result.kind) << result.expect;
    }
    // These three files have no newline after their last line, which must still be read.
    // 0xffffffff wraps to -1.
    EXPECT_EQ(Parsed("case c\ncall f\nexpect integer 0xffffffff").front().expect.integer, -1);
    EXPECT_TRUE(Parsed("case c\ncall f\nexpect plugin error").front().expect.any_message);
    EXPECT_EQ(Parsed("case c\ncall f\nexpect engine error vemu_var2str").front().expect.engine_function,
              "vemu_var2str");
    // No case at all is no error: the list is just empty.
    EXPECT_TRUE(Parsed("# only a comment\n\n").empty());
}

// Each row holds a file, the line to be blamed and the exact words, so a message reworded in the
// parser has to be changed here as well.
TEST(CaseFile, NamesTheMalformedLine)
{
    // A missing call or expect is blamed on the case line, hence 1 in those rows; the others name
    // the offending line itself. Some rows also lack an expect line, which goes unreported because
    // parsing stops at the earlier error. 0x100000000 is 2^32, the first value past the range.
    const struct {
        const char *text;
        int line;
        const char *error;
    } kMalformed[] = {
        {"call f\n", 1, "a call line before the first case"},
        {"case a\ncall f\nexpect fault\nrun f\n", 4,
         "unknown line 'run': case, call, expect, timeout, fail or a # comment"},
        {"case a\nexpect fault\n", 1, "case 'a' has no call line"},
        {"case a\ncall f\ncase b\n", 1, "case 'a' has no expect line"},
        {"case a\ncall f\ncall g\n", 3, "a second call line in case 'a'"},
        {"case a\ncall f\nexpect fault\nexpect fault\n", 4, "a second expect line in case 'a'"},
        {"case a\ncall f\nexpect fault\ncase a\n", 4, "a second case named 'a'"},
        {"case\n", 1, "a case without a name"},
        {"case a\ncall\n", 2, "a call line without a function"},
        {"case a\ncall f \"x\n", 2, "a quote that does not end"},
        {"case a\ncall f\nexpect integer 4x\n", 3, "'4x' is not a number"},
        {"case a\ncall f\nexpect integer 0x100000000\n", 3, "'0x100000000' is out of range"},
        {"case a\ncall f\nexpect text abc\n", 3, "a text in double quotes expected"},
        {"case a\ncall f\nexpect text \"a\\q\"\n", 3, "an unknown escape: write \\\", \\\\ or \\xNN"},
        {"case a\ncall f\nexpect text \"a\\x4\"\n", 3, "an unknown escape: write \\\", \\\\ or \\xNN"},
        {"case a\ncall f\nexpect bytes 012\n", 3, "'012' is not hex byte pairs"},
        {"case a\ncall f\nexpect nothing\n", 3,
         "unknown result 'nothing': integer N, text \"...\", bytes HEX, no value, plugin error, engine error or fault"},
        {"case a\ncall f\nexpect engine error a b\n", 3, "one engine function after engine error"},
        {"case a\ncall f\nexpect fault\ntimeout 0\n", 4, "timeout 0: give a number of seconds above 0"},
        {"case a\ncall f\nexpect fault\nfail vemu_var_new:0\n", 4,
         "fail vemu_var_new:0: N must be a call count from 1"},
    };
    // Fresh outputs for each row, so nothing carries over from the one before. EXPECT lets the
    // remaining rows run after a failure, and the row's text tells which one it was.
    for (const auto &bad : kMalformed) {
        std::vector<TestCase> cases;
        int line = 0;
        std::string error;
        EXPECT_FALSE(ParseCaseFile(bad.text, &cases, &line, &error)) << bad.text;
        EXPECT_EQ(line, bad.line) << bad.text;
        EXPECT_EQ(error, bad.error) << bad.text;
    }
}

}  // namespace
