/*
 * Starts a second copy of the running program as a child, gathers what it writes and ends it
 * together with whatever it started. StartChild gives the child two pipes, one for results and one
 * shared by stdout and stderr, and puts it in a job. ReadChild and WaitForEnd then poll with
 * deadlines, emptying the output pipe in every round so that a talkative child never stalls on a
 * full one. EndChild must come last, as it takes the exit code and closes the handles kept in
 * Child.
 */
#include "child.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "wide.h"

const char kChildOption[] = "--probe-child";

namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring &argument)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // A trailing run stands before the closing quote, so it is doubled, or it would escape that
    // quote.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Reads what is waiting in the pipe; false at its end.
bool Drain(intptr_t pipe, std::string *into, size_t limit)
{
    DWORD waiting = 0;
    // The peek never blocks, and it fails once the pipe is empty and its last writer has closed.
    // ReadFile below asks for no more than is waiting, so it does not block either.
    if (!PeekNamedPipe(reinterpret_cast<HANDLE>(pipe), nullptr, 0, nullptr, &waiting, nullptr)) return false;
    while (waiting > 0) {
        // Large reads: a plugin that prints much must not wait on ours.
        static char buffer[65536];
        DWORD n = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(pipe), buffer, waiting < sizeof buffer ? waiting : sizeof buffer, &n,
                      nullptr))
            return false;
        // Bytes past the limit are still read and then dropped, to keep the writer moving. The
        // test comes before the append, so the text can pass the limit by less than one buffer.
        if (into->size() < limit) into->append(buffer, n);
        waiting -= n;
    }
    return true;
}

void DrainOutput(Child *child)
{
    if (child->output != -1 && !Drain(child->output, &child->captured, kMostCaptured)) {
        CloseHandle(reinterpret_cast<HANDLE>(child->output));
        child->output = -1;
    }
}

// The longest path that GetModuleFileNameW is given room for.
const size_t kMostPathCharacters = 32768;

}  // namespace

// On failure no pipe, process or job handle stays open and *child is untouched. On success the
// handles belong to *child until EndChild.
bool StartChild(const std::vector<std::string> &arguments, Child *child, StartFailure *failure)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE results_read, results_write, output_read, output_write;
    if (!CreatePipe(&results_read, &results_write, &inherit, 0)) {
        *failure = {StartFailure::kPipe, GetLastError()};
        return false;
    }
    if (!CreatePipe(&output_read, &output_write, &inherit, 0)) {
        *failure = {StartFailure::kPipe, GetLastError()};
        CloseHandle(results_read);
        CloseHandle(results_write);
        return false;
    }
    // The read ends stay with the parent alone: a child holding one would not see its writes fail
    // after the parent closed its own.
    SetHandleInformation(results_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    // The child's output is captured: it gets no way to our own terminal.
    for (DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(standard), HANDLE_FLAG_INHERIT, 0);
    std::wstring self(kMostPathCharacters, L'\0');
    self.resize(GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size())));
    // An inherited handle has the same value in the child, so its decimal form is enough for
    // ResultsHandle to recover it.
    std::wstring command =
        Quoted(self) + L" " + Wide(kChildOption) + L" " + std::to_wstring(reinterpret_cast<uintptr_t>(results_write));
    for (const std::string &argument : arguments)
        command += L" " + Quoted(Wide(argument));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    PROCESS_INFORMATION process = {};
    // A job that holds the child and whatever it starts, all ended together.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (job != nullptr) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // Suspended, so that the child is in the job before it runs any code; a process it started
    // earlier would escape the job.
    bool started = CreateProcessW(self.c_str(), &command[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                                  &startup, &process) != 0;
    // Taken before the CloseHandle calls, which may replace the last error.
    if (!started) *failure = {StartFailure::kProcess, GetLastError()};
    // While the parent held a write end itself, Drain would never see the end of that pipe.
    CloseHandle(results_write);
    CloseHandle(output_write);
    if (!started) {
        CloseHandle(results_read);
        CloseHandle(output_read);
        if (job != nullptr) CloseHandle(job);
        return false;
    }
    if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    *child = Child();
    child->process = reinterpret_cast<intptr_t>(process.hProcess);
    child->job = reinterpret_cast<intptr_t>(job);
    child->results = reinterpret_cast<intptr_t>(results_read);
    child->output = reinterpret_cast<intptr_t>(output_read);
    return true;
}

// Returns true as soon as any new bytes are appended, which may be only part of a message. False
// means the end of the pipe, or the deadline if *timed_out is set.
bool ReadChild(Child *child, double seconds, std::string *results, bool *timed_out)
{
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    *timed_out = false;
    for (;;) {
        DrainOutput(child);
        size_t before = results->size();
        // Looked at before the deadline, so that bytes already waiting count even with zero
        // seconds.
        if (!Drain(child->results, results, SIZE_MAX)) return false;
        if (results->size() > before) return true;
        if (GetTickCount64() >= deadline) {
            *timed_out = true;
            return false;
        }
        // Woken by the child's end, or after a millisecond to look again.
        WaitForSingleObject(reinterpret_cast<HANDLE>(child->process), 1);
    }
}

bool WaitForEnd(Child *child, double seconds, const std::string &stop)
{
    // How often the child's output is looked at while it runs on.
    const ULONGLONG kLookEvery = 5;  // ms
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        DrainOutput(child);
        // The whole captured text is searched, so a stop text split between two reads is still
        // found. An empty one turns the search off.
        if (!stop.empty() && child->captured.find(stop) != std::string::npos) return false;
        ULONGLONG now = GetTickCount64();
        // Tested before the subtraction below, which is unsigned and would wrap. With 40 ms left
        // the wait is 5 ms, with 3 ms left it is 3.
        if (now >= deadline) return false;
        if (WaitForSingleObject(reinterpret_cast<HANDLE>(child->process),
                                static_cast<DWORD>(deadline - now < kLookEvery ? deadline - now : kLookEvery)) ==
            WAIT_OBJECT_0)
            return true;
    }
}

ChildEnd EndChild(Child *child, bool kill, double seconds)
{
    HANDLE process = reinterpret_cast<HANDLE>(child->process);
    if (!kill && !WaitForEnd(child, seconds, std::string())) kill = true;
    // A child that ended by itself in the meantime keeps its own exit code and is not reported as
    // killed.
    if (kill && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) kill = false;
    if (kill) {
        if (child->job != 0) TerminateJobObject(reinterpret_cast<HANDLE>(child->job), 1);
        // Also covers a child without a job.
        TerminateProcess(process, 1);
        WaitForSingleObject(process, static_cast<DWORD>(seconds * 1000));
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    if (child->output != -1) {
        // Picks up what was written after the last look, before the handle goes.
        Drain(child->output, &child->captured, kMostCaptured);
        CloseHandle(reinterpret_cast<HANDLE>(child->output));
    }
    CloseHandle(reinterpret_cast<HANDLE>(child->results));
    if (child->job != 0) CloseHandle(reinterpret_cast<HANDLE>(child->job));  // ends what is left in it
    CloseHandle(process);
    child->output = child->results = -1;
    child->job = 0;
    if (kill) return {ChildEnd::kKilled, 1};
    return {ChildEnd::kExited, code};
}

bool LeaveChild(Child *)
{
    return false;  // EndChild ends the job, and all that it holds, with it
}

intptr_t ResultsHandle(const std::string &text)
{
    return static_cast<intptr_t>(strtoull(text.c_str(), nullptr, 10));
}

void PrepareChild(EndingHook hook)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetEndingHook(hook);
}

bool ProcessesLeft()
{
    return true;
}

void ChildKilled(intptr_t) {}

bool ReturnedInACopy()
{
    return false;  // no fork
}

bool WriteAll(intptr_t handle, const std::string &bytes)
{
    return WriteAll(handle, bytes.data(), bytes.size());
}

bool WriteAll(intptr_t handle, const char *bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        DWORD n = 0;
        // A write may take only part of the bytes, hence the loop; one that takes none counts as
        // failure, or the loop could go on forever.
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), bytes + done, static_cast<DWORD>(size - done), &n, nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

void WriteToStderr(const std::string &bytes)
{
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

void AwaitEnd()
{
    for (;;)
        Sleep(INFINITE);
}

void EndChildProcess(int status)
{
    // As a return from main: the runtime's exit handlers run.
    exit(status);
}
