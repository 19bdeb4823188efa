// Engine handles, the callback signature, the plugin's counted byte text and
// the helpers that move integers and texts in and out of engine values.
#ifndef VEMUPOINTER_DVEMU_IMPORT_TYPES_H
#define VEMUPOINTER_DVEMU_IMPORT_TYPES_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

// Opaque engine handles; null means none. The engine owns every value.
typedef struct HostValueData *HostValue;
typedef struct HostArgsData *HostArgs;
typedef HostValue(VEMU_CALL *HostFunction)(HostArgs args);

// A Shift-JIS byte string that may hold zero bytes, always followed by one
// zero byte. Up to kTextInlineLength bytes live inside the struct, so the
// usual short text costs no allocation. A Text refers into itself: keep it
// where it was initialised.
enum { kTextInlineLength = 256 };
struct Text {
    char *bytes;
    int32_t length;
    int32_t capacity;  // bytes that fit before the terminating zero
    char inline_bytes[kTextInlineLength + 1];
};

// The helpers that only forward are inline: a script call goes through
// several of them, and each would otherwise cost a call of its own.
inline void TextInit(Text *text)
{
    text->bytes = text->inline_bytes;
    text->length = 0;
    text->capacity = kTextInlineLength;
    text->inline_bytes[0] = 0;
}

// Sets the length, keeping the bytes that were there, and writes the
// terminating zero.
void TextResize(Text *text, int32_t length);
void TextAppend(Text *text, const char *bytes, int32_t length);

inline bool TextEquals(const Text *text, const char *bytes, int32_t length)
{
    return text->length == length && memcmp(text->bytes, bytes, static_cast<size_t>(length)) == 0;
}

inline void TextRelease(Text *text)
{
    if (text->bytes != text->inline_bytes) free(text->bytes);
    TextInit(text);
}

HostValue NewValue();
void SetIntValue(HostValue value, int32_t integer);
void SetTextValue(HostValue value, const char *bytes, int32_t length);
HostValue NewIntValue(int32_t integer);
HostValue NewTextValue(const char *bytes, int32_t length);
int32_t ValueToInt(HostValue value);
// Initialises text with the value's text; the caller releases it.
void ValueToText(HostValue value, Text *text);

#endif
