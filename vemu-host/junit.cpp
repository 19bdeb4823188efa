// JUnit XML without a library: the few elements that CI servers read.
#include "junit.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <fstream>

namespace {

// Builds the report as one string and then puts it in a file. JunitXml walks the suites, and for
// each case counts it into the suite's Totals and appends its CaseXml. The root tag carries the
// grand total, so the body is gathered first and the opening tag is written last. All text from
// the caller goes through Escape, directly or by way of Attribute, which keeps the markup around
// it well formed.
const char kHexDigits[] = "0123456789ABCDEF";

void AppendByte(std::string *out, unsigned char c)
{
    *out += "\\x";
    *out += kHexDigits[c >> 4];
    *out += kHexDigits[c & 15];
}

// The length of the UTF-8 character of a character XML 1.0 allows at
// text[at], or 0 when the bytes there are not one (bad or overlong
// sequences, surrogates, U+FFFE and U+FFFF).
size_t CharacterLength(const std::string &text, size_t at)
{
    const unsigned char c = text[at];
    size_t length;
    unsigned long code;
    // Bytes 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only begin overlong
    // forms. ASCII gives 0 here too, so Escape calls this only for bytes from 0x80 up.
    if (c < 0xC2) {
        return 0;
    } else if (c < 0xE0) {
        length = 2, code = c & 0x1F;
    } else if (c < 0xF0) {
        length = 3, code = c & 0x0F;
    } else if (c < 0xF5) {
        length = 4, code = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop, so that text[at + i] stays inside the text: E3 81 at the end needs
    // three bytes and has two.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = text[at + i];
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E3 81 82 goes 0x3, 0xC1, 0x3042.
        code = code << 6 | (next & 0x3F);
    }
    // Indexed by length: the least code that needs that many bytes, so E0 80 AF, which decodes to
    // 0x2F, is refused as overlong.
    static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF) return 0;
    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

// Text as element content, or as an attribute's value (where a parser
// would turn a raw tab, LF or CR into a blank).
std::string Escape(const std::string &text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = text[at];
        if (c >= 0x80) {
            const size_t length = CharacterLength(text, at);
            if (length == 0) {
                // Only one byte is consumed, since the next one may begin a valid character of its
                // own.
                AppendByte(&out, c);
                ++at;
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
        ++at;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Escaped in content as well, because a parser turns a raw CR into LF.
            case '\r':
                out += "&#13;";
                break;
            case '\t':
            case '\n':
                if (attribute) {
                    out += c == '\t' ? "&#9;" : "&#10;";
                } else {
                    out += char(c);
                }
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    AppendByte(&out, c);
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

std::string Attribute(const char *name, const std::string &value)
{
    return std::string(" ") + name + "=\"" + Escape(value, true) + "\"";
}

// Seconds with three decimals, whatever the C locale's decimal point.
std::string Seconds(double seconds)
{
    // Written as a negation so that NaN becomes 0 too; the cap below keeps infinity and huge
    // values within the integer conversion.
    if (!(seconds > 0)) seconds = 0;
    if (seconds > 1e9) seconds = 1e9;
    const unsigned long long millis = (unsigned long long)(seconds * 1000 + 0.5);
    std::string fraction = std::to_string(millis % 1000);
    // The padding keeps three digits: 1050 ms has the fraction "50", which becomes "1.050".
    return std::to_string(millis / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

struct Totals {
    size_t tests = 0, failures = 0, skipped = 0;
    double seconds = 0;

    void Add(const JunitCase &one)
    {
        ++tests;
        failures += one.failed;
        // A failed case with a skip reason counts as failed only, the same precedence as in
        // CaseXml, so the counts match the elements.
        skipped += !one.failed && !one.skipped.empty();
        seconds += one.seconds;
    }
    void Add(const Totals &other)
    {
        tests += other.tests, failures += other.failures, skipped += other.skipped;
        // Sums unrounded seconds: two suites of 0.0004 each show 0.000, and their total 0.001.
        seconds += other.seconds;
    }
    std::string Attributes() const
    {
        return Attribute("tests", std::to_string(tests)) + Attribute("failures", std::to_string(failures)) +
               Attribute("errors", "0") + Attribute("skipped", std::to_string(skipped)) +
               Attribute("time", Seconds(seconds));
    }
};

std::string FirstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

std::string CaseXml(const JunitCase &one)
{
    std::string xml = "    <testcase" + Attribute("name", one.name) + Attribute("classname", one.classname) +
                      Attribute("time", Seconds(one.seconds));
    // Collected first, since a case with nothing inside is written as a self-closed tag. Output is
    // kept whatever the case's result.
    std::string inside;
    if (one.failed) {
        inside += "      <failure" + Attribute("message", FirstLine(one.failure)) + ">" + Escape(one.failure, false) +
                  "</failure>\n";
    } else if (!one.skipped.empty()) {
        inside += "      <skipped" + Attribute("message", one.skipped) + "/>\n";
    }
    if (!one.output.empty()) inside += "      <system-out>" + Escape(one.output, false) + "</system-out>\n";
    if (inside.empty()) return xml + "/>\n";
    return xml + ">\n" + inside + "    </testcase>\n";
}

}  // namespace

std::string JunitXml(const std::vector<JunitSuite> &suites)
{
    Totals all;
    std::string body;
    for (const JunitSuite &suite : suites) {
        Totals totals;
        std::string cases;
        for (const JunitCase &one : suite.cases) {
            totals.Add(one);
            cases += CaseXml(one);
        }
        all.Add(totals);
        body += "  <testsuite" + Attribute("name", suite.name) + totals.Attributes();
        body += cases.empty() ? "/>\n" : ">\n" + cases + "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + all.Attributes() + ">\n" + body +
           "</testsuites>\n";
}

bool WriteJunit(const std::string &path, const std::vector<JunitSuite> &suites, std::string *error)
{
    const std::string xml = JunitXml(suites);
    // Cleared so that an older error is not reported as the reason.
    errno = 0;
    // u8path: on Windows the file opens by its UTF-16 name, not the ANSI code page's.
    std::ofstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    if (file) file.write(xml.data(), std::streamsize(xml.size()));
    // Closing flushes what is still buffered, so a write error may show only here; the destructor
    // would swallow it.
    if (file) file.close();
    if (file) return true;
    // Saved before the string work below, which may change errno.
    const int code = errno;
    if (error) {
        *error = "cannot write " + path;
        if (code != 0) *error += std::string(": ") + strerror(code);
    }
    return false;
}
