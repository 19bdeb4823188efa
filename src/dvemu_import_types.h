// The plugin's counted byte text and the helpers that move integers and
// texts in and out of engine values; the handles, the callback signature
// and the engine functions that the helpers call are the interface's.
#ifndef VEMUPOINTER_DVEMU_IMPORT_TYPES_H
#define VEMUPOINTER_DVEMU_IMPORT_TYPES_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dvemu_engine.h"
#include "platform.h"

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

// Only a text longer than its inline bytes moves to the heap.
inline bool TextOnHeap(const Text *text)
{
    return text->bytes != text->inline_bytes;
}

// Frees the bytes if they are on the heap. The text points at its inline
// bytes again afterwards; initialise it before using it again.
inline void TextRelease(Text *text)
{
    if (TextOnHeap(text)) {
        free(text->bytes);
        text->bytes = text->inline_bytes;
    }
}

// ValueToText past the first read, when the engine reported a length
// above 255: initialises text with length bytes and reads them in a second
// call. A negative length reads as the empty text, rather than as a huge
// allocation.
void ValueToLongText(HostValue value, Text *text, int32_t length);

// Each is one engine call or two: inline, a script call pays for the engine
// calls alone, not for a frame of ours around each.
inline HostValue NewValue()
{
    return vemu_var_new(nullptr);
}

inline void SetIntValue(HostValue value, int32_t integer)
{
    vemu_int2var(integer, value);
}

inline void SetTextValue(HostValue value, const char *bytes, int32_t length)
{
    // vemu_str2var would stop at the first zero byte, so only the empty text
    // may take that road.
    if (length == 0)
        vemu_str2var("", value);
    else
        vemu_bin2var(bytes, length, value);
}

inline HostValue NewIntValue(int32_t integer)
{
    HostValue value = NewValue();
    SetIntValue(value, integer);
    return value;
}

inline HostValue NewTextValue(const char *bytes, int32_t length)
{
    HostValue value = NewValue();
    SetTextValue(value, bytes, length);
    return value;
}

inline int32_t ValueToInt(HostValue value)
{
    return vemu_var2int(value);
}

// The first vemu_var2str call asks for this much; only longer texts cost a
// second call, with a buffer of their exact size.
enum { kFirstReadMaximum = 255 };

// Initialises text with the value's text; the caller releases it. A failure
// of the engine passes through and leaves nothing to release.
inline void ValueToText(HostValue value, Text *text)
{
    if (value == nullptr) return TextInit(text);
    int32_t length = vemu_var2str(value, text->inline_bytes, kFirstReadMaximum);
    // One comparison sends both a long text and a negative length, which
    // breaks the engine's contract, out of line.
    if (static_cast<uint32_t>(length) > kFirstReadMaximum) return ValueToLongText(value, text, length);
    // Set only now that the length is known, with our own zero, whatever
    // the engine wrote. The zero goes first: a byte stored at a computed
    // index may, for all a compiler can prove, land on the fields, and
    // written after them it would make the caller read them back.
    text->inline_bytes[static_cast<uint32_t>(length)] = 0;
    text->bytes = text->inline_bytes;
    text->length = length;
    text->capacity = kTextInlineLength;
}

#endif
