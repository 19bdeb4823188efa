// What vemu-host takes from a plugin: limits that every command shares.
#ifndef VEMU_PLUGIN_LIMITS_H
#define VEMU_PLUGIN_LIMITS_H

#include <stddef.h>
#include <stdint.h>

// The longest description that vemu-host reads (info) and check takes, and
// the largest capacity that check tries a null buffer with. check's line
// for a longer one, in its catalog, names this number.
const int32_t kMostDescriptionBytes = 65536;

// The longest name or pattern that check takes: far more than a script
// writer types, and still short enough to show on a line. Its catalog's
// line names this number.
const size_t kMostTextBytes = 255;

#endif
