#include "console.h"

#include <signal.h>

std::vector<std::string> Utf8Arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareOutput()
{
    signal(SIGPIPE, SIG_IGN);
}
