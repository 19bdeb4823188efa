// The calls that the benchmark and the instruction counter measure, and the
// targets that the plugin's own instructions must meet on them.
#ifndef VEMUPOINTER_BENCH_CASES_H
#define VEMUPOINTER_BENCH_CASES_H

#include <stddef.h>

#include "dvemu_import_types.h"

enum CaseKind {
    kData,        // ポインタデータ取得 (address, mode)
    kBinary,      // ポインタバイナリ取得 (address, size)
    kRegister,    // ImportVemuFunction
    kValueToText  // ValueToText of a text value: the plugin's objects, natively only
};

struct BenchCase {
    const char *name;
    CaseKind kind;
    const char *mode;  // CP932; null: a mode of payload filler bytes
    size_t payload;    // bytes of text or block at the address, of the mode, or of the value's text
    // Own instructions that the plugin may spend beyond the baseline's own,
    // natively (x86-64) and in the 32-bit DLL from GCC, whose baseline the
    // same compiler builds; negative: none set.
    int native_allowance;
    int dll_allowance;
    // The clang DLL is counted by the same GCC-built program, so its limit
    // is on its own count: the baseline's own when clang built it too, plus
    // the DLL allowance. Negative: none set.
    int clang_dll_ceiling;
    // A case whose plugin own count this one's may not exceed, or null.
    const char *at_most_as;
};

extern const BenchCase kCases[];
extern const int kCaseCount;

struct Inputs {
    HostArgs args;    // kData, kBinary
    HostValue value;  // kValueToText
};

// A fresh engine with its record off, the case's bytes placed in memory and
// its arguments made.
Inputs Prepare(const BenchCase &c);

// Memory that the script functions read, at an address that fits the
// engine's 32-bit integers; at least size bytes.
unsigned char *CaseMemory(size_t size);

#endif
