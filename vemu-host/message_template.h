// A message with named placeholders, ‹NAME› (U+2039, U+203A), filled by
// name: the form in which check's catalog and the pages write every line.
// Header-only, so that the layers below the catalog (the PE reader, the
// state thunk) write their texts in the same form without a link to it.
#ifndef VEMU_MESSAGE_TEMPLATE_H
#define VEMU_MESSAGE_TEMPLATE_H

#include <initializer_list>
#include <string>
#include <utility>

// One placeholder's value: its name, without the angle quotes.
using Placeholder = std::pair<const char *, std::string>;

// The template with each ‹NAME› replaced by its value; a placeholder
// without a value stays as it is, so that a missing one shows.
inline std::string Fill(const char *pattern, std::initializer_list<Placeholder> values = {})
{
    static const char kOpen[] = "\xe2\x80\xb9", kClose[] = "\xe2\x80\xba";  // ‹ ›
    const std::string text = pattern;
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t open = text.find(kOpen, at);
        size_t close = open == std::string::npos ? std::string::npos : text.find(kClose, open + 3);
        if (close == std::string::npos) return out + text.substr(at);
        const std::string name = text.substr(open + 3, close - open - 3);
        const std::string *value = nullptr;
        for (const Placeholder &placeholder : values)
            if (name == placeholder.first) value = &placeholder.second;
        out += text.substr(at, open - at);
        out += value != nullptr ? *value : text.substr(open, close + 3 - open);
        at = close + 3;
    }
}

// A count for a placeholder: "1 byte", "2 bytes".
inline std::string Plural(size_t n, const char *word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

#endif
