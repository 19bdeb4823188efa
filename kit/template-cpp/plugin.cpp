/* A C++ plugin of dvemu that uses the standard library: 逆順 (Aを) reverses
 * a CP932 text keeping each double-byte character whole (an empty text is
 * refused with the plugin's error, through an exception caught inside),
 * and two functions raise the plugin's error, one from C++ (C++で失敗) and
 * one from C (Cで失敗, in raise.c), through vemu_plugin_error.h's helper.
 *
 * Every text that crosses to the engine is CP932 bytes, written here as
 * escaped byte literals (with GCC, -fexec-charset=CP932 would turn UTF-8
 * literals into CP932 instead). */
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dvemu_engine.h"
#include "vemu_plugin.h"
#include "vemu_plugin_error.h"

/* 逆順 */
#define REVERSE_NAME "\x8B\x74\x8F\x87"
/* C++で失敗 */
#define FAIL_CXX_NAME "\x43\x2B\x2B\x82\xC5\x8E\xB8\x94\x73"
/* Cで失敗 */
#define FAIL_C_NAME "\x43\x82\xC5\x8E\xB8\x94\x73"
/* Aを */
#define ONE_ARGUMENT "\x41\x82\xF0"
/* C++からのエラー */
static const char cxx_error[] = "\x43\x2B\x2B\x82\xA9\x82\xE7\x82\xCC\x83\x47\x83\x89\x81\x5B";
/* 逆にする文字がありません */
static const char empty_text[] =
    "\x8B\x74\x82\xC9\x82\xB7\x82\xE9\x95\xB6\x8E\x9A\x82\xAA\x82\xA0\x82\xE8\x82\xDC"
    "\x82\xB9\x82\xF1";
/* 先頭の一バイトだけの文字があります */
static const char lone_lead_byte[] =
    "\x90\xE6\x93\xAA\x82\xCC\x88\xEA\x83\x6F\x83\x43\x83\x67\x82\xBE\x82\xAF\x82\xCC"
    "\x95\xB6\x8E\x9A\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7";
/* 標準ライブラリを使うC++のテンプレートのプラグイン */
static const char description[] =
    "\x95\x57\x8F\x80\x83\x89\x83\x43\x83\x75\x83\x89\x83\x8A\x82\xF0\x8E\x67\x82\xA4"
    "\x43\x2B\x2B\x82\xCC\x83\x65\x83\x93\x83\x76\x83\x8C\x81\x5B\x83\x67\x82\xCC\x83\x76"
    "\x83\x89\x83\x4F\x83\x43\x83\x93";

extern "C" HostValue VEMU_CALL fail_in_c(HostArgs args);

/* A CP932 lead byte: the first of a double-byte character. */
static bool LeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

/* The text's characters in reverse order. A C++ exception stays inside the
 * plugin: none may cross into the engine. */
static std::string Reversed(const std::string &text)
{
    if (text.empty()) throw std::length_error("no character");
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        size_t width = LeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
        if (i + width > text.size()) throw std::invalid_argument("lone lead byte");
        characters.push_back(text.substr(i, width));
        i += width;
    }
    std::string reversed;
    for (auto it = characters.rbegin(); it != characters.rend(); ++it)
        reversed += *it;
    return reversed;
}

/* The argument's text; its length first, through a 1-byte buffer. */
static std::string TextOf(HostValue value)
{
    char probe[1];
    std::string text(static_cast<size_t>(vemu_var2str(value, probe, 0)), '\0');
    if (!text.empty()) vemu_var2str(value, &text[0], static_cast<int32_t>(text.size()));
    return text;
}

extern "C" {

static HostValue VEMU_CALL reverse(HostArgs args)
{
    const char *refusal = nullptr;
    size_t refusal_length = 0;
    HostValue result = vemu_var_new(0);
    try {
        std::string reversed = Reversed(TextOf(vemu_getFuncArg(args, 0)));
        vemu_bin2var(reversed.data(), static_cast<int32_t>(reversed.size()), result);
    } catch (const std::length_error &) {
        refusal = empty_text, refusal_length = sizeof empty_text - 1;
    } catch (const std::invalid_argument &) {
        refusal = lone_lead_byte, refusal_length = sizeof lone_lead_byte - 1;
    }
    /* Raised only once every C++ object above is destroyed: on Windows the
     * error unwinds these frames without running their destructors. */
    if (refusal != nullptr) vemu_raise_plugin_error(refusal, refusal_length);
    return result;
}

static HostValue VEMU_CALL fail_in_cxx(HostArgs)
{
    vemu_raise_plugin_error(cxx_error, sizeof cxx_error - 1);
}

static const struct {
    const char *name;
    const char *pattern;
    HostFunction callback;
    int32_t tag;
} functions[] = {
    {REVERSE_NAME, ONE_ARGUMENT, reverse, 0},
    {FAIL_CXX_NAME, ONE_ARGUMENT, fail_in_cxx, 0},
    {FAIL_C_NAME, ONE_ARGUMENT, fail_in_c, 0},
};

int32_t VEMU_CALL PluginRequire(void)
{
    return 1;
}

int32_t VEMU_CALL PluginVersion(void)
{
    return 1;
}

int32_t VEMU_CALL PluginInfo(char *buffer, int32_t capacity)
{
    int32_t length = static_cast<int32_t>(sizeof description - 1);
    if (buffer != nullptr && capacity > 0) {
        int32_t count = capacity < length ? capacity : length;
        for (int32_t i = 0; i < count; ++i)
            buffer[i] = description[i];
        buffer[count] = 0;
    }
    return length;
}

void VEMU_CALL ImportVemuFunction(void)
{
    for (const auto &function : functions) {
        vemu_check_tag(function.tag, 0);
        vemu_addFunction(function.name, function.pattern, function.callback, function.tag);
    }
}
}
