/*
 * Turns addresses and raw bytes into printable ASCII for the record's lines.
 */
#include "record.h"

#include <stdio.h>

namespace engine {

std::string Pointer(const void *p)
{
    if (p == nullptr) return "null";
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

std::string Quote(const std::string &bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        // Quotes and backslashes are escaped too, so a bare quote can only end the text.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Four characters and the terminator: byte 0x0a becomes \x0a.
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out + "\"";
}

}  // namespace engine
