// UTF-8 and UTF-16 for the Windows units.
#ifndef VEMU_PLATFORM_WIDE_H
#define VEMU_PLATFORM_WIDE_H

#include <windows.h>

#include <string>

// The length counts the terminator, which the resize drops. A failed conversion starts from one
// byte, so it ends up empty.
inline std::string Utf8(const wchar_t *wide)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

// Passes the size, so no terminator is counted and embedded zeros survive; empty or failed input
// gives length 0 and an empty string.
inline std::wstring Wide(const std::string &utf8)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}

#endif
