// A second engine, for programs that link the plugin's objects directly
// instead of loading the library: the nine engine functions over values
// that belong to the calling thread, so that threads share nothing of it,
// and text values that may report a length other than their own.
// Native builds only.
#ifndef VEMU_TESTS_FAKE_ENGINE_H
#define VEMU_TESTS_FAKE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "dvemu_import_types.h"

namespace fake {

// What the fake raises when a call is made to fail.
struct HostError {};

enum class Kind { kEmpty, kInteger, kText };

// One engine call as the calling thread made it: the function's name and
// its integer argument (vemu_var2str's maximum, vemu_bin2var's length, the
// tag of vemu_check_tag), or 0.
struct Call {
    const char *function;
    int32_t number;
};

struct Registered {
    std::string name;
    std::string pattern;
    HostFunction callback;
};

// Forgets the calling thread's values, argument lists, calls, registrations
// and failures.
void Reset();

HostValue Integer(int32_t integer);
HostValue Text(const std::string &bytes);
// vemu_var2str of this value writes as many of bytes as fit and returns
// length, whatever it is.
HostValue LyingText(const std::string &bytes, int32_t length);
HostArgs Args(const std::vector<HostValue> &values);

Kind KindOf(HostValue value);
int32_t IntegerOf(HostValue value);
const std::string &BytesOf(HostValue value);
// Values created through vemu_var_new.
int CreatedValues();

const std::vector<Call> &Calls();
const std::vector<Registered> &Functions();

// Makes the nth call of the named function, counted from now and from 1,
// raise HostError after it is recorded.
void FailCall(const char *function, int nth);

// size readable and writable bytes whose address fits in 32 bits, directly
// followed by an inaccessible page. Never released.
unsigned char *MapLowBeforeGuard(size_t size);

}  // namespace fake

#endif
