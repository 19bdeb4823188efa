// What a call left changed of the process around it, the host's world:
// read before it and after it, and the first change named as the check's
// line.
#ifndef VEMU_CHECK_WORLD_H
#define VEMU_CHECK_WORLD_H

#include <string>
#include <vector>

#include "check_command.h"
#include "world_state.h"

class WorldWatch {
public:
    // Reads the world before a call.
    void Before();
    // Reads it after the call shown, and when it changed sets *line (unless
    // it holds a ✗ already; a warning gives way to a ✗): a ✗ for a change
    // that breaks a host, a warning for one that a sound plugin may mean.
    // What it changed stays, but for an environment entry in the plugin's
    // memory, taken out before the unload unmaps it under vemu-host's own
    // reads.
    void After(const std::string &call, CheckLine *line);
    // Whether the last call read by After changed the world.
    bool Changed() const { return changed_; }

private:
    World before_ = {};
    bool read_ = false;
    // The world as the last call left it, which the next call starts from
    // unless something was taken out: one read per call. A change that a
    // thread of the plugin makes between calls is the next call's.
    World last_ = {};
    bool last_known_ = false;
    bool changed_ = false;
    // The environment's entries as the hash in entries_hash_ saw them:
    // read again only when the hash changes.
    std::vector<std::string> entries_;
    uint64_t entries_hash_ = 0;
    bool entries_read_ = false;
};

#endif
