// The file of cases that `vemu-host test` runs: each case a call of a
// script function and the result expected of it. Pure: bytes in, cases or
// the first malformed line out; the engine's conversions and names are the
// command's.
#ifndef VEMU_COMMANDS_CASE_FILE_H
#define VEMU_COMMANDS_CASE_FILE_H

#include <stdint.h>

#include <string>
#include <vector>

// A text as written between quotes: runs of UTF-8 and of raw bytes (\xNN),
// which the command turns into CP932 as call does its arguments.
struct TextPiece {
    bool raw;
    std::string bytes;
};

struct Expectation {
    enum Kind { kInteger, kText, kBytes, kNoValue, kPluginError, kEngineError, kFault } kind = kFault;
    int32_t integer = 0;
    std::vector<TextPiece> text;  // kText, and kPluginError's message
    std::string bytes;            // kBytes
    bool any_message = false;     // kPluginError without a message
    std::string engine_function;  // kEngineError's, or empty for any
    std::string written;          // as the file writes it after "expect"
};

struct FailRule {
    std::string function;
    int nth = 0;  // 0: every call
    int line = 0;
};

struct TestCase {
    std::string name;
    int line = 0;  // of its case line
    std::string function;
    std::vector<std::string> arguments;
    Expectation expect;
    double timeout = 0;  // 0: the run's
    std::vector<FailRule> failures;
};

// The cases of a file's bytes; false with the first malformed line's
// number and what is wrong with it.
bool ParseCaseFile(const std::string &bytes, std::vector<TestCase> *cases, int *error_line, std::string *error);

// Decimal or 0x hex, optionally signed; 2^31 up to 2^32 - 1 wrap to negative
// so that any 32-bit address can be written as it is.
bool ParseInteger(const std::string &text, int32_t *integer, std::string *error);

// The byte that two hex digits (either case) write; -1 when either is
// another character.
int HexByte(char high, char low);

// A time limit as --timeout and a case's timeout line take it.
bool ParseSeconds(const std::string &text, double *seconds);

// FUNCTION[:N] as --fail and a case's fail line take it; the function's
// name is not looked at.
bool ParseFailRule(const std::string &text, FailRule *rule, std::string *error);

#endif
