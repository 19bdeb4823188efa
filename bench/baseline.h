// Hand-written callbacks that make exactly the engine calls that the
// plugin's must make, with the same inputs, and nothing else: the least
// that each call can cost. The native benchmark and the Windows instruction
// counter both measure the plugin against these.
#ifndef VEMUPOINTER_BENCH_BASELINE_H
#define VEMUPOINTER_BENCH_BASELINE_H

#include "dvemu_import_types.h"
#include "vemupointer_words.h"

// CP932, as the plugin registers and compares them.
using words::kBinaryName;
using words::kDataName;
using words::kModeInteger;
using words::kModeText;

HostValue VEMU_CALL BaselineData(HostArgs args);
HostValue VEMU_CALL BaselineBinary(HostArgs args);
// Registers both functions, under the plugin's names and pattern, with the
// baseline callbacks; refused tags are not caught.
void VEMU_CALL BaselineImport();
// Reads a value's text as ValueToText must: one call, or two for a text
// longer than 255 bytes.
void BaselineToText(HostValue value);

#endif
