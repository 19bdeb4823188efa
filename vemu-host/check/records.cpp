/*
 * Holds both ends of the results pipe. RecordWriter puts the run's stamp before each head and
 * sends head and payload together; RecordReader gathers bytes in whatever pieces they come, looks
 * for the stamp and hands out a record only when its head and all the bytes it counts are there.
 * Both need the same stamp, and the heads written here must keep to the formats that Next scans.
 * An ending closes the reader for good.
 */
#include "records.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <random>

#include "child.h"

std::string NewRecordStamp()
{
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(std::random_device()()) << 32);
    char stamp[24];
    // Sixteen digits and a space, 17 characters. The space belongs to the stamp, so a head starts
    // right after it.
    snprintf(stamp, sizeof stamp, "%016llx ", static_cast<unsigned long long>(seed));
    return stamp;
}

namespace {

// Only these three numbers cross the pipe; an ending's text and broken rule do not.
std::string EndingHead(const Ending &ending)
{
    char head[64];
    snprintf(head, sizeof head, "E %d %d %u", static_cast<int>(ending.kind), ending.signal,
             static_cast<unsigned>(ending.exception));
    return head;
}

}  // namespace

std::string LostPipeRecord(const std::string &stamp)
{
    Ending lost;
    lost.kind = Ending::kPipeLost;
    return stamp + EndingHead(lost) + "\n";
}

std::string RecordWriter::Head(const std::string &head) const
{
    return stamp_ + head + "\n";
}

void RecordWriter::Send(const std::string &bytes)
{
    // Returns only when the bytes were written, so a caller can go on as if the record were sent.
    if (WriteAll(results_, bytes)) return;
    WriteToStderr(LostPipeRecord(stamp_));
    AwaitEnd();
}

void RecordWriter::Begin(int row)
{
    Send(Head("B " + std::to_string(row)));
}

void RecordWriter::Calling(const std::string &call)
{
    // The length goes ahead because the call's name may hold a newline or any other byte:
    // PluginInfo is sent as C 10, a newline and its ten bytes.
    Send(Head("C " + std::to_string(call.size())) + call);
}

namespace {

std::string LineRecord(char type, const CheckLine &line)
{
    return std::string(1, type) + " " + std::to_string(line.mark) + " " + std::to_string(line.message.size()) + " " +
           std::to_string(line.remedy.size()) + " " + std::to_string(line.reason.size());
}

}  // namespace

void RecordWriter::Line(const CheckLine &line)
{
    Send(Head(LineRecord('L', line)) + line.message + line.remedy + line.reason);
}

void RecordWriter::HeldLine(const CheckLine &line)
{
    Send(Head(LineRecord('H', line)) + line.message + line.remedy + line.reason);
}

void RecordWriter::Done(bool processes_left)
{
    Send(Head(processes_left ? "D 1" : "D 0"));
}

void RecordWriter::Restart()
{
    Send(Head("R"));
}

void RecordWriter::End(const Ending &ending)
{
    Send(Head(EndingHead(ending)));
}

void RecordWriter::EndWithoutHeap(const Ending &ending)
{
    char record[128];
    const int length = snprintf(record, sizeof record, "%sE %d %d %u\n", stamp_.c_str(), static_cast<int>(ending.kind),
                                ending.signal, static_cast<unsigned>(ending.exception));
    // A record cut short would lack its newline, so it is not sent. A failed write goes
    // unreported, since LostPipeRecord would allocate.
    if (length > 0 && static_cast<size_t>(length) < sizeof record)
        WriteAll(results_, record, static_cast<size_t>(length));
    AwaitEnd();
}

void RecordWriter::ReturnedInACopy(int row, const std::string &call)
{
    Ending forked;
    forked.kind = Ending::kForkedCopy;
    Send(Head("B " + std::to_string(row)) + Head("C " + std::to_string(call.size())) + call + Head(EndingHead(forked)));
    AwaitEnd();
}

void RecordReader::Add(const std::string &bytes)
{
    if (!ended_) buffer_ += bytes;
}

bool RecordReader::Next(Record *record)
{
    while (!ended_) {
        size_t start = buffer_.find(stamp_);
        if (start == std::string::npos) {
            // Whatever the plugin wrote, less what may be the start of a stamp.
            size_t keep = std::min(buffer_.size(), stamp_.size() - 1);
            buffer_.erase(0, buffer_.size() - keep);
            return false;
        }
        size_t head_at = start + stamp_.size();
        size_t end = buffer_.find('\n', head_at);
        if (end == std::string::npos) {
            // Keeps the stamp, so that the next call finds this record again once more bytes have
            // come.
            buffer_.erase(0, start);
            return false;
        }
        const std::string head = buffer_.substr(head_at, end - head_at);
        size_t payload = end + 1;
        *record = Record();
        char type = head.empty() ? 0 : head[0];
        if (type == 'C' || type == 'L' || type == 'H') {
            int mark = 0;
            // Lengths that the scan does not fill stay 0, which makes an empty payload.
            unsigned long long a = 0, b = 0, c = 0;
            if (type == 'C')
                sscanf(head.c_str(), "C %llu", &a);
            else
                sscanf(head.c_str() + 1, " %d %llu %llu %llu", &mark, &a, &b, &c);
            // Without this bound a false length would keep the reader waiting for bytes that never
            // come; it also holds the sum below to 3 MiB.
            if (a > kMostRecordBytes || b > kMostRecordBytes || c > kMostRecordBytes) {
                buffer_.clear();  // garbled
                return false;
            }
            if (buffer_.size() < payload + a + b + c) {
                buffer_.erase(0, start);
                return false;
            }
            const std::string first = buffer_.substr(payload, a), second = buffer_.substr(payload + a, b),
                              third = buffer_.substr(payload + a + b, c);
            buffer_.erase(0, payload + a + b + c);
            if (type == 'C') {
                record->type = Record::kCalling;
                record->call = first;
                return true;
            }
            // The record is already out of the buffer, so the loop goes on with what follows it.
            if (mark < CheckLine::kPassed || mark > CheckLine::kWarning) continue;
            record->type = type == 'H' ? Record::kHeldLine : Record::kLine;
            record->line = {static_cast<CheckLine::Mark>(mark), first, second, third};
            return true;
        }
        buffer_.erase(0, payload);
        if (type == 'B') {
            record->type = Record::kBegin;
            record->row = atoi(head.c_str() + 1);
            return true;
        }
        if (type == 'D' || type == 'R') {
            record->type = type == 'D' ? Record::kDone : Record::kRestart;
            // Anything but exactly D 0 counts as processes left.
            record->processes_left = head != "D 0";
            return true;
        }
        if (type == 'E') {
            int kind = 0, signal = 0;
            unsigned exception = 0;
            // Takes kReturned as the lowest kind and kHeapDamaged as the highest: a kind added
            // past them would be passed over here. A rejected ending does not close the reader.
            if (sscanf(head.c_str(), "E %d %d %u", &kind, &signal, &exception) != 3 || kind < Ending::kReturned ||
                kind > Ending::kHeapDamaged)
                continue;
            record->type = Record::kEnding;
            record->ending.kind = static_cast<Ending::Kind>(kind);
            record->ending.signal = signal;
            record->ending.exception = exception;
            ended_ = true;
            buffer_.clear();
            return true;
        }
        // Any other head: the plugin's bytes after a stamp it found.
    }
    // Reached only on calls after the ending was handed out.
    return false;
}
