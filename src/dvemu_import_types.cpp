#include "dvemu_import_types.h"

#include <stdlib.h>
#include <string.h>

#include "dvemu_import.h"

// The first vemu_var2str call asks for this much; only longer texts cost a
// second call, with a buffer of their exact size.
enum { kFirstReadMaximum = 255 };

void TextResize(Text *text, int32_t length)
{
    if (length > text->capacity) {
        char *bytes = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (bytes == nullptr) RaiseOutOfMemory();
        if (text->length > 0) memcpy(bytes, text->bytes, static_cast<size_t>(text->length));
        if (text->bytes != text->inline_bytes) free(text->bytes);
        text->bytes = bytes;
        text->capacity = length;
    }
    text->length = length;
    text->bytes[length] = 0;
}

void TextAppend(Text *text, const char *bytes, int32_t length)
{
    int32_t start = text->length;
    TextResize(text, start + length);
    memcpy(text->bytes + start, bytes, static_cast<size_t>(length));
}

HostValue NewValue()
{
    return vemu_var_new(nullptr);
}

void SetIntValue(HostValue value, int32_t integer)
{
    vemu_int2var(integer, value);
}

void SetTextValue(HostValue value, const char *bytes, int32_t length)
{
    // vemu_str2var would stop at the first zero byte, so only the empty text
    // may take that road.
    if (length == 0)
        vemu_str2var("", value);
    else
        vemu_bin2var(bytes, length, value);
}

HostValue NewIntValue(int32_t integer)
{
    HostValue value = NewValue();
    SetIntValue(value, integer);
    return value;
}

HostValue NewTextValue(const char *bytes, int32_t length)
{
    HostValue value = NewValue();
    SetTextValue(value, bytes, length);
    return value;
}

int32_t ValueToInt(HostValue value)
{
    return vemu_var2int(value);
}

struct SecondRead {
    HostValue value;
    Text *text;
};

static void ReadFullText(void *context)
{
    SecondRead *read = static_cast<SecondRead *>(context);
    vemu_var2str(read->value, read->text->bytes, read->text->length);
}

static void ReleaseText(void *context)
{
    TextRelease(static_cast<SecondRead *>(context)->text);
}

// Kept out of line so that the usual short read stays a small function.
__attribute__((noinline)) static void ReadLongText(HostValue value, Text *text, int32_t length)
{
    TextResize(text, length);
    // The only engine call made while the plugin holds heap memory.
    SecondRead read = {value, text};
    CallWithCleanup(ReadFullText, ReleaseText, &read);
}

void ValueToText(HostValue value, Text *text)
{
    TextInit(text);
    if (value == nullptr) return;
    int32_t length = vemu_var2str(value, text->bytes, kFirstReadMaximum);
    // A negative length breaks the engine's contract; it reads as empty
    // rather than as a huge allocation.
    if (length <= 0) {
        text->bytes[0] = 0;
        return;
    }
    if (length > text->capacity) return ReadLongText(value, text, length);
    // Our own zero, whatever the engine wrote.
    text->length = length;
    text->bytes[length] = 0;
    if (length > kFirstReadMaximum) vemu_var2str(value, text->bytes, length);
}
