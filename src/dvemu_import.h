// The nine functions that the plugin imports from the engine, dvemu.dll,
// and the value helpers over them.
#ifndef VEMUPOINTER_DVEMU_IMPORT_H
#define VEMUPOINTER_DVEMU_IMPORT_H

#include "dvemu_engine.h"
#include "dvemu_import_types.h"

#endif
