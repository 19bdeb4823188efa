// The state of one run of check's calling checks, handed to each check:
// the plugin, the call being made and what the calls so far have shown.
// One object per process that runs them (the child, or vemu-host itself
// with --in-process).
#ifndef VEMU_CHECK_RUN_H
#define VEMU_CHECK_RUN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "check_command.h"
#include "dvemu_control.hpp"
#include "memory.h"
#include "pe_reader.h"
#include "world.h"

class RecordWriter;

struct Run {
    std::string path;
    std::string opened;  // the path as the engine's loader opens it, which the file's checks read
    // The file's checks: its bytes read once, and why the plugin must not
    // be loaded (set by them), empty while it may.
    bool file_read = false;
    bool file_readable = false;
    pe::Image image;
    std::string not_loadable;
    // An export forwarded to a DLL that is nowhere, named by the exports
    // check: the host would not find it.
    std::string unfound_forwarder;

    dvemu::Plugin plugin;
    intptr_t library = 0;  // natively the library as the exports check opened it
    // Where the calls are named before they are made: the child's records;
    // null in vemu-host itself.
    RecordWriter *records = nullptr;

    // Of the current check: its row, whether a call faulted (the process
    // may be damaged), the call being made and the address space before
    // it; as failed lines, the first growth past the limit, the first call
    // that left the caller's state changed and the first foreign handle.
    int row = -1;
    bool faulted = false;
    std::string call;
    MemoryUse memory = {0, 0};
    CheckLine growth_line = {CheckLine::kPassed, "", ""};
    CheckLine state_line = {CheckLine::kPassed, "", ""};
    CheckLine handle_line = {CheckLine::kPassed, "", ""};
    // The host's world around the call being made, and the first change
    // that a call of the check left in it.
    WorldWatch world;
    CheckLine world_line = {CheckLine::kPassed, "", ""};
    CheckLine memory_line = {CheckLine::kPassed, "", ""};  // the first change to memory not the plugin's
    // The first engine call from where the plugin must not call the engine
    // (engine_calls.h), and the foreign calls looked at so far.
    CheckLine engine_line = {CheckLine::kPassed, "", ""};
    int32_t foreign_calls_seen = 0;

    // The exports that have returned normally in this process, so that a
    // later check may call them again without risking an earlier fault.
    std::vector<const void *> returned_exports;
    // The process's threads before the library was first opened in it.
    std::vector<uint64_t> threads_before;
    bool threads_known = false;
    // Its timers then, by their ids.
    std::vector<int> timers_before;
    // The time limit of a check, in seconds.
    double limit = 5;
    // The current check's line waits for the process's exit path, which
    // the child's own end runs (WatchTheExit): sent as held, to count
    // only once the child has exited well.
    bool line_held = false;
};

#endif
