/*
 * Turns the bytes of a case file into a list of TestCase, one line at a time. ParseCaseFile cuts
 * off each line's first word and hands the rest to the reader for it: SplitWords for call,
 * ParseExpectation for expect, ParseSeconds for timeout and ParseFailRule for fail. A reader that
 * refuses its text returns false, and ParseCaseFile adds the line number and stops there, so the
 * first malformed line is the one reported. Outputs may be partly filled by then and count only
 * when the answer is true.
 */
#include "case_file.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

#include <set>

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For example '8' and '2' give 8 * 16 + 2 = 130.
int HexByte(char high, char low)
{
    // Both digits are tested before the sum: '1' and 'g' would otherwise give 16 - 1 = 15, which
    // looks like a byte.
    return HexDigit(high) < 0 || HexDigit(low) < 0 ? -1 : HexDigit(high) * 16 + HexDigit(low);
}

namespace {

// Two fixed ASCII characters, so neither the locale nor a byte of a UTF-8 sequence can count as a
// blank.
bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string &text)
{
    size_t start = 0, end = text.size();
    while (start < end && Blank(text[start]))
        ++start;
    // For a text of blanks alone the first loop has already brought start to end, so this one does
    // not run and the result is empty.
    while (end > start && Blank(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// The words of a call line: blanks between them, a double-quoted part
// holding blanks, \" and \\ inside quotes.
bool SplitWords(const std::string &text, std::vector<std::string> *words, std::string *error)
{
    size_t at = 0;
    for (;;) {
        while (at < text.size() && Blank(text[at]))
            ++at;
        // Tested after the blanks are skipped, so trailing blanks add no empty word and an empty
        // text gives no words at all.
        if (at == text.size()) return true;
        std::string word;
        // Quotes open and close within a word and do not delimit it: x"y z"w is the one word xy
        // zw, and "" still pushes an empty word.
        while (at < text.size() && !Blank(text[at])) {
            if (text[at] != '"') {
                word += text[at++];
                continue;
            }
            for (++at;; ++at) {
                if (at == text.size()) {
                    *error = "a quote that does not end";
                    return false;
                }
                if (text[at] == '"') break;
                // Before any other character a backslash stands for itself, so "C:\dir" keeps its
                // own; outside quotes it has no special meaning.
                if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\')) ++at;
                word += text[at];
            }
            ++at;
        }
        words->push_back(word);
    }
}

// "…" with \", \\ and \xNN, the whole of text.
bool ParseQuoted(const std::string &text, std::vector<TextPiece> *pieces, std::string *error)
{
    // The size comes first: a lone quote would otherwise serve as both the opening and the closing
    // one.
    if (text.size() < 2 || text[0] != '"' || text[text.size() - 1] != '"') {
        *error = "a text in double quotes expected";
        return false;
    }
    // Opens a new piece only where raw and UTF-8 meet, so a\x82\xa0b gives three pieces: a, two
    // raw bytes, b. An empty text gives no pieces.
    auto add = [pieces](bool raw, char c) {
        if (pieces->empty() || pieces->back().raw != raw) pieces->push_back({raw, std::string()});
        pieces->back().bytes += c;
    };
    for (size_t at = 1; at + 1 < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            *error = "a quote inside the text: write \\\"";
            return false;
        }
        if (c != '\\') {
            add(false, c);
            continue;
        }
        // A backslash right before the closing quote gets 0 here, so "a\" is refused as an unknown
        // escape and the closing quote is not taken as an escaped one.
        char next = at + 2 < text.size() ? text[at + 1] : 0;
        if (next == '"' || next == '\\') {
            add(false, next);
            ++at;
        } else if (next == 'x' && at + 3 < text.size() - 1 && HexByte(text[at + 2], text[at + 3]) >= 0) {
            // Raw even for an ASCII value: \x41 does not join a neighbouring A.
            add(true, static_cast<char>(HexByte(text[at + 2], text[at + 3])));
            // With the loop's own step this passes the four characters of \xNN.
            at += 3;
        } else {
            *error = "an unknown escape: write \\\", \\\\ or \\xNN";
            return false;
        }
    }
    return true;
}

bool ParseExpectation(const std::string &text, Expectation *expect, std::string *error)
{
    expect->written = text;
    std::string rest;
    // Matches a whole word and leaves what follows it, trimmed, in rest: "integer 42" gives 42,
    // while "integer42" is no match.
    auto keyword = [&](const char *word) {
        const std::string w = word;
        if (text.compare(0, w.size(), w) != 0 || (text.size() > w.size() && !Blank(text[w.size()]))) return false;
        rest = Trimmed(text.substr(w.size()));
        return true;
    };
    if (keyword("integer")) {
        expect->kind = Expectation::kInteger;
        return ParseInteger(rest, &expect->integer, error);
    }
    if (keyword("text")) {
        expect->kind = Expectation::kText;
        return ParseQuoted(rest, &expect->text, error);
    }
    if (keyword("bytes")) {
        expect->kind = Expectation::kBytes;
        // Blanks may stand between pairs but not inside one: "01 0203" gives three bytes, "012"
        // and "0 1" fail. Nothing after bytes means an empty byte string.
        for (size_t at = 0; at < rest.size();) {
            if (Blank(rest[at])) {
                ++at;
                continue;
            }
            const int byte = at + 1 < rest.size() ? HexByte(rest[at], rest[at + 1]) : -1;
            if (byte < 0) {
                *error = "'" + rest + "' is not hex byte pairs";
                return false;
            }
            expect->bytes += static_cast<char>(byte);
            at += 2;
        }
        return true;
    }
    if (text == "no value") {
        expect->kind = Expectation::kNoValue;
        return true;
    }
    if (keyword("plugin error")) {
        expect->kind = Expectation::kPluginError;
        // No message at all accepts any, while a written "" asks for an empty one.
        expect->any_message = rest.empty();
        return rest.empty() || ParseQuoted(rest, &expect->text, error);
    }
    if (keyword("engine error")) {
        expect->kind = Expectation::kEngineError;
        expect->engine_function = rest;
        // An empty rest passes too and stands for any engine function. Whether the name exists is
        // not checked here.
        if (rest.find_first_of(" \t") == std::string::npos) return true;
        *error = "one engine function after engine error";
        return false;
    }
    if (text == "fault") {
        expect->kind = Expectation::kFault;
        return true;
    }
    *error = "unknown result '" + text +
             "': integer N, text \"...\", bytes HEX, no value, plugin error, engine error or fault";
    return false;
}

}  // namespace

bool ParseInteger(const std::string &text, int32_t *integer, std::string *error)
{
    const char *start = text.c_str();
    const char *digits = start + (*start == '-' || *start == '+');
    bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // Needed before strtoll, which would skip leading blanks and give 0 for an empty text.
    if ((!hex && (*digits < '0' || *digits > '9')) || (hex && !isxdigit(static_cast<unsigned char>(digits[2])))) {
        *error = "'" + text + "' is not a number";
        return false;
    }
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would be
    // taken for this number's.
    errno = 0;
    // The base is given outright, so 010 is ten and not octal eight.
    long long value = strtoll(start, &end, hex ? 16 : 10);
    // The size comparison catches a NUL byte inside text, where strtoll stops as if at the end.
    if (*end != 0 || text.size() != static_cast<size_t>(end - start)) {
        *error = "'" + text + "' is not a number";
        return false;
    }
    // Accepts -2^31 to 2^32 - 1. 0xffffffff then becomes -1 through the unsigned cast, and
    // 0x100000000 is refused.
    if (errno == ERANGE || value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) {
        *error = "'" + text + "' is out of range";
        return false;
    }
    *integer = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

bool ParseSeconds(const std::string &text, double *seconds)
{
    char *end = nullptr;
    double value = strtod(text.c_str(), &end);
    // A day: any longer is a typing slip, not a limit.
    const double kMostSeconds = 86400;
    // Written as !(value > 0) so that NaN is refused too; infinity fails the upper bound. *seconds
    // stays as it was on a refusal.
    if (text.empty() || *end != 0 || !(value > 0) || value > kMostSeconds) return false;
    *seconds = value;
    return true;
}

bool ParseFailRule(const std::string &text, FailRule *rule, std::string *error)
{
    rule->function = text.substr(0, text.find(':'));
    rule->nth = 0;
    // Equal sizes mean that no colon was found, since substr then took the whole text; nth stays
    // 0, every call.
    if (rule->function.size() == text.size()) return true;
    int32_t parsed = 0;
    std::string ignored;
    // "f:", "f:x" and "f:0" all end here, and so does f:0xffffffff, which ParseInteger wraps to
    // -1.
    if (!ParseInteger(text.substr(rule->function.size() + 1), &parsed, &ignored) || parsed < 1) {
        *error = "--fail " + text + ": N must be a call count from 1";
        return false;
    }
    rule->nth = parsed;
    return true;
}

bool ParseCaseFile(const std::string &bytes, std::vector<TestCase> *cases, int *error_line, std::string *error)
{
    std::set<std::string> names;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first line's
    // keyword.
    size_t at = bytes.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    int number = 0;
    bool has_call = false, has_expect = false;
    auto fail = [&](int line, const std::string &what) {
        *error_line = line;
        *error = what;
        return false;
    };
    // A case is whole once the next one starts, or the file ends.
    auto close_case = [&]() {
        // True at the first case line, and at the end of a file that holds only comments, which is
        // a good file without cases.
        if (cases->empty()) return true;
        const TestCase &last = cases->back();
        // Blames the case's own line, not the later one where the lack shows.
        if (!has_call) return fail(last.line, "case '" + last.name + "' has no call line");
        if (!has_expect) return fail(last.line, "case '" + last.name + "' has no expect line");
        return true;
    };
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        ++number;
        // Trimmed takes off only spaces and tabs, so the \r of a CRLF ending has to go first.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = Trimmed(line);
        // A # starts a comment only at the front of a line; further on it belongs to the text.
        if (line.empty() || line[0] == '#') continue;
        size_t blank = line.find_first_of(" \t");
        const std::string keyword = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : Trimmed(line.substr(blank));
        if (keyword == "case") {
            // The case before is closed first, so what it lacks is reported ahead of anything
            // wrong with this line.
            if (!close_case()) return false;
            if (rest.empty()) return fail(number, "a case without a name");
            if (!names.insert(rest).second) return fail(number, "a second case named '" + rest + "'");
            TestCase added;
            added.name = rest;
            added.line = number;
            cases->push_back(added);
            has_call = has_expect = false;
            continue;
        }
        // Tested before the first-case rule, so an unknown word at the top of a file is called
        // unknown and not misplaced.
        if (keyword != "call" && keyword != "expect" && keyword != "timeout" && keyword != "fail")
            return fail(number, "unknown line '" + keyword + "': case, call, expect, timeout, fail or a # comment");
        if (cases->empty()) return fail(number, "a " + keyword + " line before the first case");
        // Good for this line only: the push_back of a later case may move the vector's elements.
        TestCase &current = cases->back();
        std::string what;
        if (keyword == "call") {
            if (has_call) return fail(number, "a second call line in case '" + current.name + "'");
            std::vector<std::string> words;
            if (!SplitWords(rest, &words, &what)) return fail(number, what);
            if (words.empty()) return fail(number, "a call line without a function");
            current.function = words[0];
            current.arguments.assign(words.begin() + 1, words.end());
            has_call = true;
        } else if (keyword == "expect") {
            if (has_expect) return fail(number, "a second expect line in case '" + current.name + "'");
            if (!ParseExpectation(rest, &current.expect, &what)) return fail(number, what);
            has_expect = true;
        } else if (keyword == "timeout") {
            if (!ParseSeconds(rest, &current.timeout))
                return fail(number, "timeout " + rest + ": give a number of seconds above 0");
        } else {
            FailRule rule;
            if (rest.empty()) return fail(number, "a fail line without a function");
            // ParseFailRule words its error for the command line; dropping the two dashes turns
            // "--fail f:0: ..." into "fail f:0: ...".
            if (!ParseFailRule(rest, &rule, &what)) return fail(number, what.substr(2));
            rule.line = number;
            // Fail lines add up, one rule for each.
            current.failures.push_back(rule);
        }
    }
    // No further case line comes to close the last case, so it is checked here.
    return close_case();
}
