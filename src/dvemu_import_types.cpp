#include "dvemu_import_types.h"

#include <stdlib.h>
#include <string.h>

#include "dvemu_import.h"

static char *AllocateBytes(int32_t length)
{
    char *bytes = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (bytes == nullptr) RaiseOutOfMemory();
    return bytes;
}

void TextResize(Text *text, int32_t length)
{
    if (length > text->capacity) {
        char *bytes = AllocateBytes(length);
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

// Out of line, so that the usual short read stays small where it is
// inlined. The first read went to the inline bytes; nothing else of text is
// set yet.
void ValueToLongText(HostValue value, Text *text, int32_t length)
{
    if (length <= kTextInlineLength) {
        // A length below zero reads as empty; 256 bytes still fit inline.
        TextInit(text);
        if (length < 0) return;
        TextResize(text, length);
        vemu_var2str(value, text->bytes, length);
        return;
    }
    char *bytes = AllocateBytes(length);
    // Set once the bytes are there: a failed allocation leaves nothing to
    // release.
    text->bytes = bytes;
    text->length = length;
    text->capacity = length;
    bytes[length] = 0;
    // The only engine call made while the plugin holds heap memory.
    SecondRead read = {value, text};
    CallWithCleanup(ReadFullText, ReleaseText, &read);
}
