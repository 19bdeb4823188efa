/*
 * Registers one script function with the engine after checking its tag. When the check fails, the
 * function is not added, and a plugin error is raised with a CP932 message built from its name and
 * tag.
 */
#include "dll_plugin_helper.h"

#include <string.h>

#include "dvemu_import.h"

// The duplicate-tag message, in CP932: 『name』(tag=N)が重複しています。
static const char kMessageOpen[] = "\x81\x77";      // 『
static const char kMessageTag[] = "\x81\x78(tag=";  // 』(tag=
static const char kMessageClose[] =                 // )が重複しています。
    ")\x82\xaa\x8f\x64\x95\xa1\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x81\x42";

static void CheckTag(void *tag)
{
    // The result means nothing: a refusal is raised, so returning at all accepts the tag.
    vemu_check_tag(*static_cast<int32_t *>(tag), 0);
}

static void AppendDecimal(Text *text, int32_t number)
{
    // The longest number, -2147483648, takes 11 characters.
    char digits[12];
    int end = sizeof digits, start = end;
    // Widened first so that INT32_MIN negates safely.
    int64_t rest = number < 0 ? -static_cast<int64_t>(number) : number;
    // Fills from the end: -40 stores 0, 4, then the sign, leaving start at 9 and three bytes to
    // append. Testing last lets 0 yield one digit.
    do {
        digits[--start] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0) digits[--start] = '-';
    TextAppend(text, digits + start, end - start);
}

[[noreturn]] static void RaiseDuplicateTag(const char *name, int32_t tag)
{
    Text message;
    TextInit(&message);
    TextAppend(&message, kMessageOpen, sizeof kMessageOpen - 1);
    TextAppend(&message, name, static_cast<int32_t>(strlen(name)));
    TextAppend(&message, kMessageTag, sizeof kMessageTag - 1);
    AppendDecimal(&message, tag);
    TextAppend(&message, kMessageClose, sizeof kMessageClose - 1);
    RaisePluginError(&message);
}

void RegisterFunction(const char *name, const char *pattern, int32_t tag, HostFunction callback,
                      const char *description, const char *reading)
{
    (void)description;
    (void)reading;
    // Whatever went wrong inside the engine's check, the script writer is
    // told which function collided.
    if (!CallCatchingAnyFailure(CheckTag, &tag)) RaiseDuplicateTag(name, tag);
    // Reached only after an accepted tag, since RaiseDuplicateTag never returns.
    vemu_addFunction(name, pattern, callback, tag);
}
