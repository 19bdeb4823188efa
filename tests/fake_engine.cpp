/*
 * Runs the engine's functions in memory against a state held per thread, so that tests need no
 * real engine. A test makes values and argument lists, passes their raw handles to the code it
 * exercises, then reads back the values and the recorded calls. Each vemu_ function goes through
 * Record first, which logs the call and may throw before anything else changes. The state owns the
 * values and lists, so a handle stays good until Reset and must be neither freed nor used after
 * it.
 */
#include "fake_engine.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>

#include "dvemu_import.h"

struct HostValueData {
    fake::Kind kind;
    int32_t integer;
    std::string bytes;
    bool lying;
    int32_t reported_length;
};

struct HostArgsData {
    std::vector<HostValue> values;
};

namespace fake {
namespace {

struct State {
    // Held by pointer, so that the handles already given out survive when the vector grows and
    // moves its elements.
    std::vector<std::unique_ptr<HostValueData>> values;
    std::vector<std::unique_ptr<HostArgsData>> args;
    std::vector<Call> calls;
    std::vector<Registered> functions;
    const char *fail_function = nullptr;
    int fail_countdown = 0;
    int created = 0;
};

// Each thread has an engine of its own.
thread_local State state;

HostValue NewData(Kind kind)
{
    state.values.push_back(std::make_unique<HostValueData>(HostValueData{kind, 0, std::string(), false, 0}));
    return state.values.back().get();
}

void Record(const char *function, int32_t number)
{
    state.calls.push_back(Call{function, number});
    // The countdown drops only on a call whose name matches: with FailCall("vemu_var2str", 2) the
    // first read takes it from 2 to 1 and the second to 0, which throws. Clearing the name first
    // makes the failure happen once.
    if (state.fail_function != nullptr && strcmp(state.fail_function, function) == 0 && --state.fail_countdown == 0) {
        state.fail_function = nullptr;
        throw HostError{};
    }
}

}  // namespace

void Reset()
{
    state.values.clear();
    state.args.clear();
    state.calls.clear();
    state.functions.clear();
    state.fail_function = nullptr;
    state.created = 0;
}

HostValue Integer(int32_t integer)
{
    HostValue value = NewData(Kind::kInteger);
    value->integer = integer;
    return value;
}

HostValue Text(const std::string &bytes)
{
    HostValue value = NewData(Kind::kText);
    value->bytes = bytes;
    return value;
}

HostValue LyingText(const std::string &bytes, int32_t length)
{
    HostValue value = Text(bytes);
    value->lying = true;
    value->reported_length = length;
    return value;
}

HostArgs Args(const std::vector<HostValue> &values)
{
    state.args.push_back(std::make_unique<HostArgsData>(HostArgsData{values}));
    return state.args.back().get();
}

Kind KindOf(HostValue value)
{
    return value == nullptr ? Kind::kEmpty : value->kind;
}

int32_t IntegerOf(HostValue value)
{
    return value == nullptr ? 0 : value->integer;
}

const std::string &BytesOf(HostValue value)
{
    // A reference is returned, so the null case needs a string that outlives the call.
    static const std::string none;
    return value == nullptr ? none : value->bytes;
}

int CreatedValues()
{
    return state.created;
}

const std::vector<Call> &Calls()
{
    return state.calls;
}

const std::vector<Registered> &Functions()
{
    return state.functions;
}

void FailCall(const char *function, int nth)
{
    state.fail_function = function;
    state.fail_countdown = nth;
}

unsigned char *MapLowBeforeGuard(size_t size)
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192, and the pointer returned
    // is 8192 - 5000 = 3192 bytes into the mapping, so that its last byte touches the guard page.
    // The pointer is therefore aligned only as far as size is.
    size_t rounded = (size + page - 1) / page * page;
    void *p = mmap(nullptr, rounded + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    unsigned char *bytes = static_cast<unsigned char *>(p);
    mprotect(bytes + rounded, page, PROT_NONE);
    return bytes + rounded - size;
}

}  // namespace fake

using fake::Kind;
using fake::Record;

extern "C" {

int32_t VEMU_CALL vemu_check_tag(int32_t tag, int32_t)
{
    Record("vemu_check_tag", tag);
    return 0;
}

int32_t VEMU_CALL vemu_addFunction(const char *name, const char *pattern, HostFunction callback, int32_t tag)
{
    Record("vemu_addFunction", tag);
    fake::state.functions.push_back(fake::Registered{name, pattern, callback});
    return 0;
}

HostValue VEMU_CALL vemu_var_new(const char *)
{
    Record("vemu_var_new", 0);
    // Counted after Record, so a creation made to fail is not counted; Integer and Text call
    // NewData directly and do not count either.
    ++fake::state.created;
    return fake::NewData(Kind::kEmpty);
}

int32_t VEMU_CALL vemu_int2var(int32_t integer, HostValue target)
{
    Record("vemu_int2var", integer);
    target->kind = Kind::kInteger;
    target->integer = integer;
    return 0;
}

int32_t VEMU_CALL vemu_str2var(const char *text, HostValue target)
{
    Record("vemu_str2var", 0);
    target->kind = Kind::kText;
    target->bytes = text;
    return 0;
}

int32_t VEMU_CALL vemu_bin2var(const void *bytes, int32_t length, HostValue target)
{
    Record("vemu_bin2var", length);
    target->kind = Kind::kText;
    // A zero or negative length gives the empty text without reading bytes, which may then be
    // null.
    if (length > 0)
        target->bytes.assign(static_cast<const char *>(bytes), static_cast<size_t>(length));
    else
        target->bytes.clear();
    return 0;
}

int32_t VEMU_CALL vemu_var2int(HostValue value)
{
    Record("vemu_var2int", 0);
    return fake::IntegerOf(value);
}

// Writes as much as the contract allows, up to maximum bytes and then the
// zero, so that a buffer one byte short shows.
int32_t VEMU_CALL vemu_var2str(HostValue value, char *buffer, int32_t maximum)
{
    Record("vemu_var2str", maximum);
    const std::string &bytes = fake::BytesOf(value);
    // With 300 bytes and a maximum of 255, 255 bytes are copied, the zero lands at buffer[255] and
    // 300 is returned, which tells the caller to read again. The buffer must hold maximum + 1
    // bytes, and one byte even for a maximum of 0.
    size_t count = maximum > 0 ? static_cast<size_t>(maximum) : 0;
    if (count > bytes.size()) count = bytes.size();
    memcpy(buffer, bytes.data(), count);
    buffer[count] = 0;
    if (value != nullptr && value->lying) return value->reported_length;
    return static_cast<int32_t>(bytes.size());
}

HostValue VEMU_CALL vemu_getFuncArg(HostArgs args, int32_t index)
{
    Record("vemu_getFuncArg", index);
    if (args == nullptr || index < 0 || static_cast<size_t>(index) >= args->values.size()) return nullptr;
    return args->values[static_cast<size_t>(index)];
}
}
