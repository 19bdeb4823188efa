// PluginInfo: with a null buffer and several capacities, then twice with
// each capacity from more than enough to -1 in a guarded buffer.
#include <string.h>

#include <vector>

#include "calls.h"
#include "catalog.h"
#include "endings.h"
#include "families.h"
#include "host_output.h"
#include "plugin_limits.h"

namespace {

const Message kBelow0 = {"PluginInfo", "PluginInfo(null, 0) returned ‹N›, below 0",
                         "return the description's length in bytes, without its zero", kBothPlatforms};
// The number is kMostDescriptionBytes.
const Message kTooLong = {"PluginInfo", "PluginInfo(null, 0) returned ‹N›, more than the 65536 bytes that check takes",
                          "keep the description within 65536 bytes", kBothPlatforms};
const Message kNullWritten = {"PluginInfo", "PluginInfo(null, ‹C›) failed: access violation (‹SIGNAL›)",
                              "a null buffer gets nothing whatever the capacity: write only when the buffer is not "
                              "null and the capacity above 0",
                              kBothPlatforms};
const Message kNullLength = {"PluginInfo", "PluginInfo(null, ‹C›) returned ‹N›, not ‹L› as PluginInfo(null, 0)",
                             "return the description's full length on every call, whatever the capacity",
                             kBothPlatforms};
const Message kCopiedLength = {"PluginInfo", "‹CALL› returned ‹N›, not ‹L› as for a null buffer",
                               "return the description's full length whatever the capacity, not what was copied",
                               kBothPlatforms};
const Message kBefore = {"PluginInfo", "‹CALL› wrote ‹N BYTES› before the buffer", "write only from buffer[0] on",
                         kBothPlatforms};
const Message kNoRoom = {"PluginInfo", "‹CALL› wrote ‹N BYTES›", "write nothing when the capacity is 0 or less",
                         kBothPlatforms};
const char kStopAfter[] = "stop after capacity bytes and one zero";
const Message kPastCapacity = {"PluginInfo", "‹CALL› wrote ‹N› bytes, ‹K› past the ‹C› and the zero it may write",
                               kStopAfter, kBothPlatforms};
const Message kPastDescription = {"PluginInfo",
                                  "‹CALL› wrote ‹N› bytes, ‹K› past the description's ‹L› bytes and their zero",
                                  kStopAfter, kBothPlatforms};
const Message kZeroShort = {"PluginInfo",
                            "‹CALL› ended the text with a zero at buffer[‹I›], one byte short of its capacity of ‹C›",
                            "copy capacity bytes, then the zero: the buffer holds capacity + 1 bytes", kBothPlatforms};
const Message kZeroInside = {
    "PluginInfo", "‹CALL› ended the text with a zero at buffer[‹I›], inside the ‹N› bytes that its length of ‹L› gives",
    "return the length of the description that it copies", kBothPlatforms};
const char kCopyThenZero[] = "copy the bytes, then one zero";
const Message kNoZero = {"PluginInfo", "‹CALL› did not end its ‹N› bytes with a zero at buffer[‹N›]", kCopyThenZero,
                         kBothPlatforms};
const Message kSkipped = {"PluginInfo", "‹CALL› left buffer[‹I›] as it was, inside the ‹N› bytes that it copies",
                          kCopyThenZero, kBothPlatforms};
const Message kCallsDiffer = {"PluginInfo",
                              "‹CALL› wrote other bytes on its second call than on its first, from buffer[‹I›] on",
                              "give the same description on every call", kBothPlatforms};
const Message kCapacitiesDiffer = {"PluginInfo", "‹CALL› wrote other bytes than the description's first ones",
                                   "copy the same description whatever the capacity", kBothPlatforms};

const Message *const kEntries[] = {&kBelow0,     &kTooLong, &kNullWritten,  &kNullLength,      &kCopiedLength,
                                   &kBefore,     &kNoRoom,  &kPastCapacity, &kPastDescription, &kZeroShort,
                                   &kZeroInside, &kNoZero,  &kSkipped,      &kCallsDiffer,     &kCapacitiesDiffer};

// The bytes of a PluginInfo buffer that are not the fill, counted from
// the first one written before the buffer to the last one after it.
struct Extent {
    size_t before;  // bytes written before buffer[0]
    size_t after;   // bytes written from buffer[0] on, up to the last one
};

// Room on both sides of the buffer: a write this far off is named to the
// byte; one further reaches an inaccessible page, or other memory, first.
const size_t kGuard = 4096;

// Room to spare past the description, for the largest capacity tried; the
// buffer holds it and the zero after it.
const int32_t kSpareCapacity = 16;

// The capacities other than 0 that a null buffer is tried with: one byte,
// a few, and the most that check takes.
const int32_t kNullCapacities[] = {1, 38, kMostDescriptionBytes};

// The bytes that the buffer is filled with before the first call of each
// capacity and before the second.
const unsigned char kFills[2] = {0xcc, 0x33};

// What the two calls of one capacity left: the furthest bytes written on
// either side, the longer of the two writes, and what each left where the
// text and its zero belong (fill included: the two calls must leave the
// same).
struct Written {
    Extent extent = {0, 0};
    std::string bytes;
    std::string seen[2];
};

// The line for what the two calls wrote with a capacity; passed when it
// is what the capacity allows.
CheckLine Judged(const std::string &shown, int32_t capacity, int32_t length, size_t copied, const Written &w)
{
    const Extent &extent = w.extent;
    const std::string &written = w.bytes;
    if (extent.before > 0) return Failed(kBefore, {{"CALL", shown}, {"N BYTES", Plural(extent.before, "byte")}});
    if (capacity <= 0) {
        if (extent.after == 0) return {CheckLine::kPassed, "", ""};
        return Failed(kNoRoom, {{"CALL", shown}, {"N BYTES", Plural(extent.after, "byte")}});
    }
    if (extent.after > copied + 1) {
        const bool at_capacity = copied == static_cast<size_t>(capacity);
        return Failed(at_capacity ? kPastCapacity : kPastDescription, {{"CALL", shown},
                                                                       {"N", std::to_string(extent.after)},
                                                                       {"K", std::to_string(extent.after - copied - 1)},
                                                                       {"C", std::to_string(capacity)},
                                                                       {"L", std::to_string(length)}});
    }
    size_t zero = written.find('\0');
    // One short of the capacity where the description has more: the
    // capacity taken for the buffer's size.
    if (zero + 1 == copied && copied == static_cast<size_t>(capacity))
        return Failed(kZeroShort, {{"CALL", shown}, {"I", std::to_string(zero)}, {"C", std::to_string(capacity)}});
    if (zero < copied)
        return Failed(kZeroInside, {{"CALL", shown},
                                    {"I", std::to_string(zero)},
                                    {"N", std::to_string(copied)},
                                    {"L", std::to_string(length)}});
    if (extent.after < copied + 1 || written[copied] != 0)
        return Failed(kNoZero, {{"CALL", shown}, {"N", std::to_string(copied)}});
    if (w.seen[0] != w.seen[1]) {
        size_t first = 0;
        while (w.seen[0][first] == w.seen[1][first])
            ++first;
        if (static_cast<unsigned char>(w.seen[0][first]) == kFills[0] &&
            static_cast<unsigned char>(w.seen[1][first]) == kFills[1])
            return Failed(kSkipped, {{"CALL", shown}, {"I", std::to_string(first)}, {"N", std::to_string(copied)}});
        return Failed(kCallsDiffer, {{"CALL", shown}, {"I", std::to_string(first)}});
    }
    return {CheckLine::kPassed, "", ""};
}

// PluginInfo into a buffer with room on both sides, filled twice with two
// different bytes so that whatever the plugin writes shows: with a capacity
// of 0 or less it writes nothing; with a capacity above 0 it writes at
// most that many bytes of its description and one zero; and it always
// returns the full length.
CheckLine InfoCalls(Run *run, int32_t length, unsigned char *memory, size_t region)
{
    const void *info = Address(run->plugin.info);
    unsigned char *buffer = memory + kGuard;
    const size_t room = region - kGuard;
    std::string full;
    // Room to spare, the full length, one byte short, one byte, none.
    std::vector<int32_t> capacities = {length + kSpareCapacity, length};
    if (length - 1 >= 1) capacities.push_back(length - 1);
    if (length - 1 > 1) capacities.push_back(1);
    capacities.insert(capacities.end(), {0, -1});
    for (int32_t capacity : capacities) {
        const std::string shown = "PluginInfo(buffer, " + std::to_string(capacity) + ")";
        const size_t copied = capacity > 0 ? static_cast<size_t>(capacity < length ? capacity : length) : 0;
        Written w;
        for (int pass = 0; pass < 2; ++pass) {
            const unsigned char fill = kFills[pass];
            memset(memory, fill, region);
            MeasuredCall call = {info, {reinterpret_cast<uintptr_t>(buffer), static_cast<uintptr_t>(capacity)}, 2};
            Ending ended = Measure(run, shown, &call);
            if (ended.kind != Ending::kReturned) return CallFailed(shown, ended);
            if (call.result != length)
                return Failed(kCopiedLength,
                              {{"CALL", shown}, {"N", std::to_string(call.result)}, {"L", std::to_string(length)}});
            size_t first = 0;
            while (first < kGuard && memory[first] == fill)
                ++first;
            size_t last = room;
            while (last > 0 && buffer[last - 1] == fill)
                --last;
            if (kGuard - first > w.extent.before) w.extent.before = kGuard - first;
            if (last > w.extent.after) w.extent.after = last;
            // The longer write of the two, the first one's when they tie.
            if (pass == 0 || last > w.bytes.size()) w.bytes.assign(reinterpret_cast<char *>(buffer), last);
            if (capacity > 0) w.seen[pass].assign(reinterpret_cast<char *>(buffer), copied + 1);
        }
        CheckLine judged = Judged(shown, capacity, length, copied, w);
        if (judged.mark != CheckLine::kPassed) return judged;
        if (capacity <= 0) continue;
        std::string text = w.bytes.substr(0, copied);
        if (full.empty())
            full = text;
        else if (full.compare(0, text.size(), text) != 0)
            return Failed(kCapacitiesDiffer, {{"CALL", shown}});
    }
    return {CheckLine::kPassed,
            "length " + std::to_string(length) +
                " for a null buffer; at most capacity bytes and a zero: " + ShownShort(full),
            ""};
}

}  // namespace

const MessageGroup kInfoMessages = Group(kEntries);

CheckLine CheckInfo(Run *run)
{
    const void *info = Address(run->plugin.info);
    int32_t length = 0;
    Ending ended = CallExport(run, info, "PluginInfo(null, 0)", &length, 2);
    if (ended.kind != Ending::kReturned) return CallFailed("PluginInfo(null, 0)", ended);
    if (length < 0) return Failed(kBelow0, {{"N", std::to_string(length)}});
    if (length > kMostDescriptionBytes) return Failed(kTooLong, {{"N", std::to_string(length)}});
    // A null buffer gets nothing whatever the capacity: a write through it
    // faults.
    for (int32_t capacity : kNullCapacities) {
        const std::string shown = "PluginInfo(null, " + std::to_string(capacity) + ")";
        int32_t result = 0;
        ended = CallExport(run, info, shown, &result, 2, 0, static_cast<uintptr_t>(capacity));
        if (ended.kind == Ending::kAccessViolation)
            return Failed(kNullWritten, {{"C", std::to_string(capacity)}, {"SIGNAL", FaultCode(ended)}});
        if (ended.kind != Ending::kReturned) return CallFailed(shown, ended);
        if (result != length)
            return Failed(
                kNullLength,
                {{"C", std::to_string(capacity)}, {"N", std::to_string(result)}, {"L", std::to_string(length)}});
    }
    // The engine's guarded memory: a write past the room faults at once.
    // The room holds the largest capacity tried and the zero after it.
    const size_t region = kGuard + static_cast<size_t>(length + kSpareCapacity) + 1 + kGuard;
    unsigned char *memory = static_cast<unsigned char *>(dvemu::MapGuarded(static_cast<int32_t>(region)));
    if (memory == nullptr) return NotChecked("no memory for the buffer");
    CheckLine line = InfoCalls(run, length, memory, region);
    dvemu::UnmapGuarded(memory, static_cast<int32_t>(region));
    return line;
}
