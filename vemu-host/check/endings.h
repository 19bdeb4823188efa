// Words for the typed endings (platform/ending.h): the one place where a
// fault, a signal, an exit or a lost pipe becomes words, for check's lines
// and for the other commands' errors alike.
#ifndef VEMU_CHECK_ENDINGS_H
#define VEMU_CHECK_ENDINGS_H

#include <string>

#include "catalog.h"
#include "check_command.h"
#include "ending.h"
#include "files.h"

// The words for a call that did not return, as ‹FAULT› and the commands
// show them ("plugin error: ...", "access violation (SIGSEGV)"); empty
// for one that returned.
std::string FailureWords(const Ending &ending);

// The line of a call (shown as call) that broke the engine's contract:
// the engine function and its rule, as the engine names them; empty for
// any other ending.
std::string BrokenContractLine(const std::string &call, const Ending &ending);

// A fault's code as ‹SIGNAL› names it: SIGSEGV, or exception 0xc0000005.
std::string FaultCode(const Ending &ending);

// The line of a check whose call (shown as call) did not return.
CheckLine CallFailed(const std::string &call, const Ending &ending);

// A child's ending while a check ran: the words (‹ENDING›), the remedy,
// and whether it happened in another thread than the calling one, whose
// line names the call as the host's, not as where it happened.
struct EndingWords {
    std::string words;
    std::string line;  // the ending's own line, in call (shown)
    std::string remedy;
    bool elsewhere = false;
};
EndingWords DescribeEnding(const Ending &ending, const std::string &call);

// A system error's code in words: natively strerror's, on Windows its
// number ("error 5").
std::string SystemErrorWords(uint32_t code);

// Why a path is no plugin file, in words; empty for a regular file.
std::string FileProblemWords(const FileProblem &problem);

// ‹WHERE›: how the file is cut short.
std::string WhereCut(const FileCut &cut);

// The first report of a sanitizer that the plugin was built with, as the
// child's captured output holds it, with the report's first frame that
// lies in the plugin at path; empty when there is none.
std::string SanitizerReport(const std::string &captured, const std::string &path);
// glibc's malloc's last words before its abort ("free(): double free
// detected in tcache 2"), as captured; empty when there are none.
std::string MallocReport(const std::string &captured);

#endif
