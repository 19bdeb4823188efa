// The console and the command line: UTF-8 in, UTF-8 out.
#ifndef VEMU_PLATFORM_CONSOLE_H
#define VEMU_PLATFORM_CONSOLE_H

#include <string>
#include <vector>

// The command line as UTF-8, program name first.
std::vector<std::string> Utf8Arguments(int argc, char **argv);

// Makes stdout and stderr take UTF-8 bytes unchanged, and a write into a
// closed pipe an error rather than the end of the process.
void PrepareOutput();

#endif
