// What the engine's common unit and its platform units share.
#ifndef VEMU_ENGINE_INTERNAL_H
#define VEMU_ENGINE_INTERNAL_H

#include <stddef.h>

#include <string>

#include "engine.h"

namespace engine {

// Engine frames entered and not yet left, on the calling thread: a frame
// that a failure skipped without unwinding it stays counted.
int &OpenFrames();
// The plugin error's message of the thread's last outcome.
std::string &LastMessage();

// Fails as failure says, from inside a frame of the engine's own that needs
// unwinding, as a real engine's try/finally does. Returns only for
// kHandledInside, once the engine has dealt with its own error.
void Fail(Failure failure);
[[noreturn]] void RaiseHostError();

// Runs call(context), catching what leaves it, and fills in the outcome,
// the message into LastMessage().
void RunCaught(dvemu_call call, void *context, dvemu_outcome *outcome);

size_t PageSize();
// rounded bytes (a multiple of the page size) and an inaccessible page
// after them, at an address below 4 GiB; null when none can be had.
unsigned char *MapLowPages(size_t rounded);
void UnmapLowPages(unsigned char *start, size_t rounded);

}  // namespace engine

#endif
