/*
 * Checks what a host passes before acting on it; a refusal leaves its reason in the thread's
 * message and comes back as -1 or false. RunChecked validates the host's record, builds the
 * outcome in full, then has CopyFields hand over what fits. CopyChecked and ConvertOut reach
 * CopyOut only once their checks pass.
 */
#include "control_checks.h"

#include <string.h>

#include <exception>

#include "values.h"

namespace engine {

bool RecordOk(const void *record, int32_t least, const char *what)
{
    // Refuse returns -1, so the comparison with 0 sets the message and yields false in one
    // expression.
    if (record == nullptr) return Refuse((std::string(what) + " is null").c_str()) == 0;
    int32_t size;
    memcpy(&size, record, sizeof size);
    if (size < least) return Refuse((std::string(what) + "'s size is below " + std::to_string(least)).c_str()) == 0;
    return true;
}

void CopyFields(const void *full, size_t full_size, void *record)
{
    int32_t size;
    memcpy(&size, record, sizeof size);
    // Rounds down to whole fields: a size of 14 gives 3 fields, 12 bytes. The size must not be
    // negative, as the cast would make it huge; RunChecked has already required at least 8.
    size_t fields = (static_cast<size_t>(size) < full_size ? static_cast<size_t>(size) : full_size) / 4;
    memcpy(record, full, fields * 4);
    // The copy has overwritten the host's size with full's.
    memcpy(record, &size, sizeof size);
}

bool RunChecked(dvemu_call call, void *context, const char *bad, dvemu_outcome *outcome, dvemu_outcome *full)
{
    // The smallest outcome record the engine writes to: its size and kind.
    if (!RecordOk(outcome, 2 * sizeof(int32_t), "the outcome")) return false;
    if (bad == nullptr) {
        RunCaught(call, context, full);
    } else {
        *full = dvemu_outcome{sizeof(dvemu_outcome), DVEMU_BAD_CALL, 0, 0, 0, 1, 0, 0};
        LastMessage() = bad;
        full->message_length = static_cast<int32_t>(LastMessage().size());
    }
    CopyFields(full, sizeof *full, outcome);
    return bad == nullptr;
}

int32_t CopyChecked(const std::string *bytes, const char *missing, char *buffer, int32_t capacity)
{
    if (!BufferOk(buffer, capacity)) return Refuse("the buffer is null");
    if (bytes == nullptr) return Refuse(missing);
    return CopyOut(*bytes, buffer, capacity);
}

int32_t ConvertOut(bool (*convert)(const std::string &, std::string *), const char *in, int32_t length, char *buffer,
                   int32_t capacity)
{
    if (!InputOk(in, length)) return Refuse("the text is null or its length negative");
    if (!BufferOk(buffer, capacity)) return Refuse("the buffer is null");
    // Building the strings can throw, which becomes a refusal here.
    try {
        std::string out;
        if (!convert(std::string(in, static_cast<size_t>(length)), &out))
            return Refuse("the text has no exact form in the other encoding");
        return CopyOut(out, buffer, capacity);
    } catch (const std::exception &) {
        return Refuse("out of memory");
    }
}

}  // namespace engine
