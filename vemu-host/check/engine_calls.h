// Where the plugin calls the engine from. A host's engine is ready for the
// plugin only within ImportVemuFunction and the script functions' calls,
// and only on the thread that makes them: a call from the library's
// start-up or clean-up code, from the other exports or from another thread
// is a failed line that overrules the check's own, as a foreign handle
// does.
#ifndef VEMU_CHECK_ENGINE_CALLS_H
#define VEMU_CHECK_ENGINE_CALLS_H

#include <stdint.h>

#include "run.h"

// Where a stretch of the plugin's code ran.
enum class EngineCaller { kStartUp, kCleanUp, kExport };

// The length of the calling thread's record, read before a stretch of the
// plugin's code runs; it makes the thread a host's in the engine's eyes, so
// that start-up code run before any other engine call is still its own.
int32_t EngineCallsBefore();
// The first engine call that the thread's record holds past before, as
// the run's engine line: from the start-up or the clean-up code, or
// (export the export's name) from an export that must not call the
// engine. No export: it may.
void NoteEngineCalls(Run *run, int32_t before, EngineCaller caller, const char *export_name);
// The first engine call of another thread than the host's since the last
// look, as the run's engine line.
void NoteForeignEngineCalls(Run *run);

#endif
