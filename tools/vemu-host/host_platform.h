// What vemu-host does differently on each platform: how it gets its
// arguments and writes UTF-8, where it places bytes for the plugin to read,
// and how a fault inside a plugin call is caught and named.
#ifndef VEMU_HOST_PLATFORM_H
#define VEMU_HOST_PLATFORM_H

#include <string>
#include <vector>

#include "engine.h"

// The command line as UTF-8, program name first.
std::vector<std::string> Utf8Arguments(int argc, char **argv);

// Makes stdout and stderr take UTF-8 bytes unchanged.
void PrepareOutput();

// Copies bytes into memory of their own at an address below 2 GiB, followed
// by zero bytes up to the end of their last page and then by a page that
// faults when read. Null when no such memory can be had. Never freed: the
// process ends soon after.
const unsigned char *PlaceBytes(const std::string &bytes);

// engine::Invoke that also survives an access violation in the plugin or in
// the engine: natively a caught signal, reported as kOther.
engine::Outcome GuardedInvoke(void (*call)(void *), void *context);

// One line for an outcome of kind kOther.
std::string DescribeFault(const engine::Outcome &outcome);

#endif
