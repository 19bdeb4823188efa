// JUnit XML, as CI servers read it: a file of suites, each of cases that
// passed, failed or were skipped. `test` and `check --junit` write it.
#ifndef VEMU_HOST_JUNIT_H
#define VEMU_HOST_JUNIT_H

#include <string>
#include <vector>

struct JunitCase {
    std::string name, classname;
    std::string failure;  // the ✗ text; its first line is the failure's message
    bool failed = false;
    double seconds = 0;
    std::string skipped;  // not empty: not run, for this reason
    std::string output;   // not empty: what the case printed, as <system-out>
};

struct JunitSuite {
    std::string name;
    std::vector<JunitCase> cases;
};

// The suites as one XML 1.0 document in UTF-8, with the totals tests=,
// failures= and skipped= on each suite and on <testsuites>. Texts are
// UTF-8; a control character other than tab, LF and CR, and a byte that is
// no part of a UTF-8 character, are shown as \xNN, since XML 1.0 cannot
// hold them.
std::string JunitXml(const std::vector<JunitSuite> &suites);

// Writes JunitXml(suites) to the file at path (UTF-8), replacing it. False,
// with *error saying why, when it does not open or write.
bool WriteJunit(const std::string &path, const std::vector<JunitSuite> &suites, std::string *error);

#endif
