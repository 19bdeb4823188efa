// What the engine's units and its platform units share: the platform's
// primitives (raising, catching, loading, converting, low memory), each
// implemented by engine_posix.cpp and engine_win32.cpp.
#ifndef VEMU_ENGINE_INTERNAL_H
#define VEMU_ENGINE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "engine.h"

namespace engine {

struct State;

// A new engine for the calling thread, destroyed when the thread ends.
State *NewThreadState();

// Engine frames entered and not yet left, on the calling thread: a frame
// that a failure skipped without unwinding it stays counted.
int &OpenFrames();
// The thread's message: the last outcome's, or a refusal's.
std::string &LastMessage();

// What the engine's last raised error says: the function that raised it,
// and the rule that the plugin broke; the two in the outcome as well.
std::string HostErrorMessage();
void NoteBrokenRule(dvemu_outcome *outcome);

// Fails as failure says, from inside a frame of the engine's own that needs
// unwinding, as a real engine's try/finally does. Returns only for
// kHandledInside, once the engine has dealt with its own error.
void Fail(Failure failure);
[[noreturn]] void RaiseHostError();

// Runs call(context), catching what leaves it, and fills in the outcome,
// the message into LastMessage().
void RunCaught(dvemu_call call, void *context, dvemu_outcome *outcome);

// A library opened by its path alone, never looked up on a search path; null
// with the loader's reason, as one line, when it does not open.
void *OpenLibrary(const std::string &path, std::string *reason);
void *FindSymbol(void *library, const char *name);
void CloseLibrary(void *library);
// The loaded library (or program) whose code holds address, as an identity;
// null when none does.
const void *ModuleOf(const void *address);
// The addresses [*start, *end) that the loaded module of that identity
// spans; false when they cannot be told.
bool ModuleSpan(const void *module, uintptr_t *start, uintptr_t *end);

// A message of the engine's own made from UTF-8 (a path, the system's
// words) in CP932, as every message is: a character without a CP932 form,
// or bytes that are no UTF-8, become a question mark.
std::string MessageFromUtf8(const std::string &utf8);

// The platform's own converters; false when they refuse the input.
bool ConvertUtf8ToCp932(const std::string &utf8, std::string *cp932);
bool ConvertCp932ToUtf8(const std::string &cp932, std::string *utf8);

// The locks of what every thread's engine shares: the guarded blocks and
// the plugins that ended threads left loaded, the calls of threads that
// are no host's. Held for a lookup or an
// insertion alone, never across a call into a plugin or the loader.
enum class Shared { kGuardedBlocks, kEndedPlugins, kForeignCalls };
class Locked {
public:
    explicit Locked(Shared what);
    ~Locked();
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    Shared what_;
};

// The calling thread's id as the system numbers it.
uint32_t CurrentThreadNumber();

size_t PageSize();
// Whether every byte of [address, address + length) may be read, or
// written as well: asked of the system page by page, never by touching
// them. Where the system cannot tell, true.
bool MemoryReadable(const void *address, size_t length);
bool MemoryWritable(void *address, size_t length);
// rounded bytes (a multiple of the page size) and an inaccessible page
// after them, at an address below 4 GiB; null when none can be had.
unsigned char *MapLowPages(size_t rounded);
void UnmapLowPages(unsigned char *start, size_t rounded);

}  // namespace engine

#endif
