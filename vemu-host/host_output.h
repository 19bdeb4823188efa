// What every command of vemu-host shows the same way: exit statuses, error
// lines, and text from a plugin or the system with its control characters
// made visible.
#ifndef VEMU_HOST_OUTPUT_H
#define VEMU_HOST_OUTPUT_H

#include <stdint.h>

#include <string>

// Exit status: 0 done; 1 the plugin or the engine raised an error or
// faulted during a call, a registration was refused, a check failed or the
// output could not be written; 2 bad input.
enum { kOk = 0, kFailed = 1, kBadInput = 2 };

// UTF-8 with every control character (C0, DEL, C1) and every byte that is
// no part of a UTF-8 character shown as \xNN, so that nothing a plugin
// says can move the cursor, clear the screen or retitle the window.
std::string Escaped(const std::string &utf8);

// A CP932 lead byte, which a trail byte follows.
bool IsLeadByte(unsigned char c);

// CP932 bytes for the terminal, escaped as above; bytes without a CP932
// reading show as \xNN too.
std::string Shown(const std::string &cp932);

// The most bytes that a line shows of a plugin's text (a description, a
// name, a pattern, a message): two such texts beside a catalog line and its
// remedy stay within a line of 1,000 characters.
const size_t kMostShownBytes = 256;

// A plugin's text as Shown, or, when that is longer than kMostShownBytes,
// its start within them, cut between two CP932 characters (never inside a
// \xNN escape), and "… (N bytes)" with the text's length. Every command
// shows a plugin's texts so.
std::string ShownShort(const std::string &cp932);
// The start alone, *cut telling whether the text was cut: for a line that
// shows the length itself.
std::string ShownStart(const std::string &cp932, bool *cut);

// Bytes as lower-case hex pairs between spaces.
std::string Hex(const std::string &bytes);

// A number as 0x and lower-case hex digits, at least digits of them.
std::string HexNumber(uint64_t value, int digits = 1);

// Writes "vemu-host: " and the message, escaped, to stderr; returns status.
int Fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
