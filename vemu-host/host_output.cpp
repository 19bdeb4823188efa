#include "host_output.h"

#include <stdarg.h>
#include <stdio.h>

#include "dvemu_control.hpp"

static void AppendEscape(std::string *out, unsigned value)
{
    char escape[8];
    snprintf(escape, sizeof escape, "\\x%02x", value);
    *out += escape;
}

// The length of the UTF-8 character at text[at]; 0 when none stands there.
static size_t Utf8Length(const std::string &text, size_t at)
{
    unsigned char c = static_cast<unsigned char>(text[at]);
    // 0xc0 and 0xc1 are refused as leads because they could only begin overlong forms; leads above
    // 0xf4 would lie past U+10FFFF.
    size_t length = c < 0x80                          ? 1
                    : (c & 0xe0) == 0xc0 && c >= 0xc2 ? 2
                    : (c & 0xf0) == 0xe0              ? 3
                    : (c & 0xf8) == 0xf0 && c <= 0xf4 ? 4
                                                      : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 0;
    return length;
}

std::string Escaped(const std::string &utf8)
{
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[at]);
        size_t length = Utf8Length(utf8, at);
        unsigned char next = length == 2 ? static_cast<unsigned char>(utf8[at + 1]) : 0;
        // No UTF-8 character here, or a C0 one or DEL.
        if (length == 0 || c < 0x20 || c == 0x7f) {
            // Stepping a single byte lets reading resume at the next character: e3 41 gives \xe3
            // and then A.
            AppendEscape(&out, c);
            ++at;
        } else if (c == 0xc2 && next <= 0x9f) {
            AppendEscape(&out, next);  // C1: U+0080 to U+009F
            at += 2;
        } else {
            out.append(utf8, at, length);
            at += length;
        }
    }
    return out;
}

bool IsLeadByte(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
}

// The CP932 character at cp932[at] as shown; *length its bytes.
static std::string ShownCharacter(const std::string &cp932, size_t at, size_t *length)
{
    const unsigned char first = static_cast<unsigned char>(cp932[at]);
    // Printable ASCII reads the same in CP932 and needs no escape: most of
    // what is shown, with no converter opened for it.
    if (first >= 0x20 && first < 0x7f) {
        *length = 1;
        return std::string(1, static_cast<char>(first));
    }
    *length = IsLeadByte(first) && at + 1 < cp932.size() ? 2 : 1;
    std::string character = cp932.substr(at, *length), utf8, out;
    if (dvemu::Cp932ToUtf8(character, &utf8) && Escaped(utf8) == utf8) return utf8;
    for (unsigned char c : character)
        AppendEscape(&out, c);
    return out;
}

// The text as shown, up to most bytes of it: whole characters and escapes.
static std::string ShownWithin(const std::string &cp932, size_t most, bool *cut)
{
    std::string out;
    *cut = false;
    for (size_t at = 0, length = 0; at < cp932.size(); at += length) {
        std::string shown = ShownCharacter(cp932, at, &length);
        if (out.size() + shown.size() > most) {
            *cut = true;
            break;
        }
        out += shown;
    }
    return out;
}

std::string Shown(const std::string &cp932)
{
    bool cut;
    return ShownWithin(cp932, std::string::npos, &cut);
}

std::string ShownStart(const std::string &cp932, bool *cut)
{
    return ShownWithin(cp932, kMostShownBytes, cut);
}

std::string ShownShort(const std::string &cp932)
{
    bool cut;
    std::string start = ShownStart(cp932, &cut);
    return cut ? start + "\xe2\x80\xa6 (" + std::to_string(cp932.size()) + " bytes)" : start;  // …
}

std::string Hex(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char digits[4];
        snprintf(digits, sizeof digits, "%s%02x", out.empty() ? "" : " ", c);
        out += digits;
    }
    return out;
}

std::string HexNumber(uint64_t value, int digits)
{
    char text[24];
    snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

int Fail(int status, const char *format, ...)
{
    va_list list, again;
    va_start(list, format);
    // The first vsnprintf uses up list, so the second needs its own copy.
    va_copy(again, list);
    int length = vsnprintf(nullptr, 0, format, list);
    // One byte more for the terminator that vsnprintf writes, cut off again below; a failed or
    // empty format ends as an empty message.
    std::string message(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    vsnprintf(&message[0], message.size(), format, again);
    va_end(again);
    va_end(list);
    message.resize(message.size() - 1);
    fprintf(stderr, "vemu-host: %s\n", Escaped(message).c_str());
    return status;
}
