// The console and the command line: UTF-8 in, UTF-8 out.
#ifndef VEMU_PLATFORM_CONSOLE_H
#define VEMU_PLATFORM_CONSOLE_H

#include <string>
#include <vector>

// The command line as UTF-8, program name first.
std::vector<std::string> Utf8Arguments(int argc, char **argv);

// The first argument (from 1) that did not arrive whole, or -1. Under Wine
// the command line is made UTF-16 by the Unix locale's character set: where
// that set lacks Japanese, UTF-8 bytes turn into other characters, control
// characters among them, which no sound argument holds. Natively and on
// Windows every argument arrives whole.
int ArgumentNotWhole(const std::vector<std::string> &arguments);

// Makes stdout and stderr take UTF-8 bytes unchanged, and a write into a
// closed pipe an error rather than the end of the process.
void PrepareOutput();

#endif
