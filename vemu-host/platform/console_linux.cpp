#include "console.h"

#include <signal.h>

std::vector<std::string> Utf8Arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

int ArgumentNotWhole(const std::vector<std::string> &)
{
    return -1;  // the bytes as they were given
}

void PrepareOutput()
{
    signal(SIGPIPE, SIG_IGN);
}
