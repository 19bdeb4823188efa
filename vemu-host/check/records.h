// The records between check's child and its parent, on the results pipe:
// one writer (the child), one reader (the parent). Each record is a head
// line that starts with the run's stamp, then the bytes its head counts:
//   STAMP B row                       a check begins (for call and test,
//                                     a work item, by its index)
//   STAMP C length, then the call     the call it is about to make
//   STAMP L mark length length length, then the message, the remedy
//                                     and the reason of a check not made
//   STAMP H mark length length length the same as L, a line that counts
//                                     only once the child has exited well;
//                                     an L of the check after it replaces it
//   STAMP D left                      every check ran; left 0 when no
//                                     process that the child started is
//                                     left (else 1)
//   STAMP R                           a call faulted: a fresh child goes on
//   STAMP E kind signal exception     how the child is ending, which its
//                                     status cannot tell; nothing after it
//                                     counts
// The plugin can reach the pipe too: what it writes without the stamp is
// passed over, never taken for a record, and a record that cannot be one
// (a length past kMostRecordBytes) drops what was read.
#ifndef VEMU_CHECK_RECORDS_H
#define VEMU_CHECK_RECORDS_H

#include <stdint.h>

#include <string>

#include "check_command.h"
#include "ending.h"

// The most bytes of a call's name, a message or a remedy: a description of
// kMostDescriptionBytes shown with every byte escaped fits.
const size_t kMostRecordBytes = size_t(1) << 20;

// A new stamp for a run: not a secret from a plugin that reads the host's
// memory, only from one that writes into whatever it finds open.
std::string NewRecordStamp();

struct Record {
    enum Type { kBegin, kCalling, kLine, kHeldLine, kDone, kRestart, kEnding } type = kDone;
    int row = -1;                                   // kBegin
    std::string call;                               // kCalling
    CheckLine line = {CheckLine::kPassed, "", ""};  // kLine, kHeldLine
    Ending ending;                                  // kEnding
    bool processes_left = true;                     // kDone
};

// The record that the child writes to its stderr when its results pipe
// is gone, for the parent to find in what it captured.
std::string LostPipeRecord(const std::string &stamp);

class RecordWriter {
public:
    RecordWriter(const std::string &stamp, intptr_t results) : stamp_(stamp), results_(results) {}
    // The ending record alone, made and sent without allocating (the heap
    // may be damaged); then waits to be ended.
    [[noreturn]] void EndWithoutHeap(const Ending &ending);
    void Begin(int row);
    void Calling(const std::string &call);
    void Line(const CheckLine &line);
    void HeldLine(const CheckLine &line);
    void Done(bool processes_left);
    void Restart();
    // How the process is ending; safe to call from a signal handler's
    // stack, as the platform's hooks do.
    void End(const Ending &ending);
    // In a copy of the child that the plugin forked and that returned
    // from the call: the row, the call and its ending in one write, so
    // that the original's records cannot come between; then it waits to be
    // ended.
    [[noreturn]] void ReturnedInACopy(int row, const std::string &call);

private:
    std::string Head(const std::string &head) const;
    // A record that does not reach the parent: the plugin closed or
    // replaced the pipe. Any status could be the plugin's own, so the
    // child says so on its stderr and waits to be ended.
    void Send(const std::string &bytes);

    std::string stamp_;
    intptr_t results_;
};

class RecordReader {
public:
    explicit RecordReader(const std::string &stamp) : stamp_(stamp) {}
    // Appends what the pipe gave.
    void Add(const std::string &bytes);
    // The next whole record, if there is one.
    bool Next(Record *record);

private:
    std::string stamp_;
    std::string buffer_;
    bool ended_ = false;  // an ending record came: nothing after it counts
};

#endif
