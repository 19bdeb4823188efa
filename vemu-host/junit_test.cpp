// The JUnit writer: what each text becomes in an attribute and in element
// content, the totals, and a file that does not open.
#include "junit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Tests the report through JunitXml and WriteJunit alone, as the helpers behind them are local to
// their source file. A table of texts is run through both forms of escaping, a full document is
// compared character by character, and a real file is written and read back in a temporary folder.
struct EscapeCase {
    const char *what;
    std::string text;
    std::string attribute;  // as name="..."
    std::string content;    // inside <failure>
};

// The row with a NUL gives its length, 7, because a plain literal would end at the NUL. In the raw
// CP932 row, 0x83 cannot begin a UTF-8 character and is shown as \x83, while the bytes after it
// are plain ASCII and stay. A backslash in the text is not escaped.
const EscapeCase kEscapeCases[] = {
    {"markup", "a & <b> \"c\"", "a &amp; &lt;b&gt; &quot;c&quot;", "a &amp; &lt;b&gt; &quot;c&quot;"},
    {"C0 and DEL", std::string("n\0u\x01l\x1f\x7f", 7), "n\\x00u\\x01l\\x1F\\x7F", "n\\x00u\\x01l\\x1F\\x7F"},
    {"tab, LF, CR", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d", "a\tb\nc&#13;d"},
    {"CP932 shown as UTF-8", "ポインタデータ取得 \\x82", "ポインタデータ取得 \\x82", "ポインタデータ取得 \\x82"},
    {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"raw CP932 bytes", "\x83|\x5C", "\\x83|\\", "\\x83|\\"},
    {"cut-short character", "\xE3\x81", "\\xE3\\x81", "\\xE3\\x81"},
    {"overlong slash", "\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},
    {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
    {"U+FFFE", "\xEF\xBF\xBE", "\\xEF\\xBF\\xBE", "\\xEF\\xBF\\xBE"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
};

TEST(JunitTest, TextsAreEscapedAsXmlOneCanHoldThem)
{
    for (const EscapeCase &one : kEscapeCases) {
        // Names the row in the message when an expectation fails.
        SCOPED_TRACE(one.what);
        JunitCase failed;
        failed.name = one.text;
        failed.failed = true;
        // The same text serves as name and as failure, so one document covers the attribute and
        // the content form.
        failed.failure = one.text;
        const std::string xml = JunitXml({{"suite", {failed}}});
        EXPECT_NE(xml.find("<testcase name=\"" + one.attribute + "\""), std::string::npos) << xml;
        // The ">" before and the closing tag after pin the whole content, not just a part of it.
        EXPECT_NE(xml.find(">" + one.content + "</failure>"), std::string::npos) << xml;
    }
}

TEST(JunitTest, SuitesCarryTheirTotalsAndTheFileTheSum)
{
    JunitCase passed{"passed", "a", "", false, 0.25, "", ""};
    // Two lines, to show that the message takes the first while the content keeps both.
    JunitCase failed{"failed", "a", "✗ line\n  remedy", true, 1, "", "! said"};
    JunitCase skipped{"skipped", "a", "", false, 0, "not checked: why", ""};
    // The failed case is in two suites, so the root counts 3 + 1 + 0 tests and 2 failures, and its
    // time is 1.25 + 1 = 2.25. The empty suite covers the self-closed form.
    const std::vector<JunitSuite> suites = {{"one", {passed, failed, skipped}}, {"two", {failed}}, {"empty", {}}};
    const std::string xml = JunitXml(suites);
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites tests=\"4\" failures=\"2\" errors=\"0\" skipped=\"1\" time=\"2.250\">\n"
        "  <testsuite name=\"one\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" time=\"1.250\">\n"
        "    <testcase name=\"passed\" classname=\"a\" time=\"0.250\"/>\n"
        "    <testcase name=\"failed\" classname=\"a\" time=\"1.000\">\n"
        "      <failure message=\"✗ line\">✗ line\n  remedy</failure>\n"
        "      <system-out>! said</system-out>\n"
        "    </testcase>\n"
        "    <testcase name=\"skipped\" classname=\"a\" time=\"0.000\">\n"
        "      <skipped message=\"not checked: why\"/>\n"
        "    </testcase>\n"
        "  </testsuite>\n"
        "  <testsuite name=\"two\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"1.000\">\n"
        "    <testcase name=\"failed\" classname=\"a\" time=\"1.000\">\n"
        "      <failure message=\"✗ line\">✗ line\n  remedy</failure>\n"
        "      <system-out>! said</system-out>\n"
        "    </testcase>\n"
        "  </testsuite>\n"
        "  <testsuite name=\"empty\" tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0.000\"/>\n"
        "</testsuites>\n";
    EXPECT_EQ(xml, expected);
}

TEST(JunitTest, TheFileHoldsTheDocumentAndAFileThatDoesNotOpenIsAnError)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "junit_test-ポインタ";
    // Clears what an interrupted run may have left; create_directories returns false for a folder
    // that already exists, which would fail the assertion.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const std::vector<JunitSuite> suites = {{"suite", {{"case", "x", "", false, 0, "", ""}}}};

    const std::string path = (folder / "out.xml").u8string();
    std::string error;
    ASSERT_TRUE(WriteJunit(path, suites, &error)) << error;
    {
        std::ifstream file(folder / "out.xml", std::ios::binary);
        // Read in binary, so the comparison also covers the line ends.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), JunitXml(suites));
    }  // closed, so that Windows lets the folder go

    // Opening a file for writing does not create its parent folder, so this open fails.
    const std::string nowhere = (folder / "no-such-folder" / "out.xml").u8string();
    EXPECT_FALSE(WriteJunit(nowhere, suites, &error));
    // Compares only the beginning, since the reason after it is the system's own wording.
    EXPECT_EQ(error.rfind("cannot write " + nowhere, 0), 0u) << error;
    std::filesystem::remove_all(folder);
}

}  // namespace
