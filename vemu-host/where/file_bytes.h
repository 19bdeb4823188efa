// Fields of a file's bytes for the readers of where a fault is: whatever
// the bytes hold, a read past them gives 0 or an empty text, never a fault.
#ifndef VEMU_WHERE_FILE_BYTES_H
#define VEMU_WHERE_FILE_BYTES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The little-endian field of size bytes at at; 0 when it does not lie in data.
inline uint64_t LittleEndianAt(const std::string &data, uint64_t at, int size)
{
    if (at > data.size() || data.size() - at < static_cast<uint64_t>(size)) return 0;
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; i--)
        value = value << 8 | static_cast<unsigned char>(data[static_cast<size_t>(at) + static_cast<size_t>(i)]);
    return value;
}

// The text at at up to its zero (or the end of data), at most limit bytes.
inline std::string TextAt(const std::string &data, uint64_t at, size_t limit = std::string::npos)
{
    if (at >= data.size()) return std::string();
    size_t end = data.find('\0', static_cast<size_t>(at));
    if (end == std::string::npos) end = data.size();
    const size_t length = end - static_cast<size_t>(at);
    return data.substr(static_cast<size_t>(at), length > limit ? limit : length);
}

#endif
