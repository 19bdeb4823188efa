// Runs a command in this console with its code pages set to 932 and says
// whether it left them so: a console's code pages outlive each program
// that sets them. Exit 0 when kept, 1 when changed, 77 without a console.
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t **argv)
{
    const UINT kSet = 932;
    if (argc < 2 || !SetConsoleOutputCP(kSet) || !SetConsoleCP(kSet)) {
        printf("no console whose code pages can be set\n");
        return 77;
    }
    // The rest of our own command line, as it came.
    const wchar_t *command = GetCommandLineW();
    bool quoted = false;
    for (; *command != 0 && (quoted || (*command != L' ' && *command != L'\t')); ++command)
        quoted = *command == L'"' ? !quoted : quoted;
    while (*command == L' ' || *command == L'\t')
        ++command;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    wchar_t line[4096];
    lstrcpynW(line, command, sizeof line / sizeof line[0]);
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        printf("cannot start it: error %lu\n", GetLastError());
        return 2;
    }
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        printf("it did not end within 60 s\n");
        return 2;
    }
    const UINT output = GetConsoleOutputCP(), input = GetConsoleCP();
    printf("\ncode pages after it: output %u, input %u\n", output, input);
    return output == kSet && input == kSet ? 0 : 1;
}
