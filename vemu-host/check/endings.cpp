// The endings that any check calling the plugin can print, and the words
// for a call or a child that did not return, made from the typed ending.
#include "endings.h"

#include <stdio.h>
#include <string.h>

#include "dvemu_control.hpp"
#include "fault_guard.h"
#include "fault_place.h"
#include "files.h"
#include "host_output.h"
#include "memory_checks.h"

namespace {

// Windows names a fault by its exception code, natively by its signal.
#if defined(_WIN32)
const bool kExceptionCodes = true;
#else
// An ordinary constant, not a preprocessor test, decides between the platforms below, so both
// branches of each choice are compiled on either platform and must stay valid on both.
const bool kExceptionCodes = false;
#endif

const uint32_t kAccessViolationCode = 0xc0000005, kStackOverflowCode = 0xc00000fd, kDivideByZeroCode = 0xc0000094,
               kIllegalInstructionCode = 0xc000001d, kBreakpointCode = 0x80000003, kFailFastCode = 0xc0000409,
               kCppExceptionCode = 0xe06d7363,  // what Microsoft's C++ throws
    kUnreadablePluginErrorCode = 0xe0565045;    // a plugin error that the engine could not read

// The ‹FAULT› of an exception code.
std::string ExceptionWords(uint32_t code)
{
    // The text takes 21 bytes with its terminator: 12 for "exception 0x", 8 digits and the null.
    char hex[40];
    snprintf(hex, sizeof hex, "exception 0x%08x", static_cast<unsigned>(code));
    const char *name = nullptr;
    switch (code) {
        case kAccessViolationCode:
            name = "access violation";
            break;
        case kStackOverflowCode:
            name = "stack overflow";
            break;
        case kDivideByZeroCode:
            name = "integer division by zero";
            break;
        case kIllegalInstructionCode:
            name = "an illegal instruction";
            break;
        case kBreakpointCode:
            name = "a breakpoint or trap";
            break;
        case kFailFastCode:
            name = "a fail-fast or stack buffer overrun";
            break;
        case kCppExceptionCode:
            name = "an unhandled C++ exception";
            break;
        case kUnreadablePluginErrorCode:
            name = "a plugin error whose message cannot be read";
            break;
    }
    // A known code reads as "stack overflow (exception 0xc00000fd)"; an unknown one keeps its bare
    // number, so no code is ever lost from the line.
    return name == nullptr ? std::string(hex) : std::string(name) + " (" + hex + ")";
}

// ‹SIGNAL›: SIGSEGV, say.
std::string SignalWord(int signal)
{
    // A signal without an abbreviation becomes "SIG?", because a null pointer must not be appended
    // to a std::string.
    const char *abbreviation = SignalAbbreviation(signal);
    return std::string("SIG") + (abbreviation != nullptr ? abbreviation : "?");
}

// This is joined to its neighbours as an adjacent string literal, so it only works beside other
// literals or macros that expand to them. Keeping it apart lets DescribeEnding use the same words
// with the call (entry->line) and without it (words).
#define VEMU_IN_CALL " in ‹CALL›"

// ‹FAULT› of a fault inside an engine function that the plugin called.
const char kInsideEngine[] =
    "the plugin's call of ‹FUNCTION› faulted inside the engine: the plugin broke its contract (‹FAULT›)";

const char kLetNoFault[] = "let no fault or foreign exception leave an export: " VEMU_DEBUGGER_SUFFIX;
// The general entry of CallFailed: whatever FailureWords says goes into ‹FAULT›, so it fits both
// platforms and every kind without an entry of its own.
const Message kCallFailedEntry = {kAnyCheck, "‹CALL› failed: ‹FAULT›", kLetNoFault, kBothPlatforms};
// The wording after "failed:" repeats what FaultWords builds for kSignalSent; change both
// together, or check's line and the other commands' errors will differ.
const Message kSignalSentFailed = {kAnyCheck, "‹CALL› failed: signal ‹N› (‹SIGNAL›) sent by kill or raise, not a fault",
                                   "send the host no signal: it is not the plugin's to end: " VEMU_DEBUGGER_SUFFIX,
                                   kNativeOnly};
// The number is written out in the line, so it must stay equal to kUnreadablePluginErrorCode.
const Message kUnreadableErrorFailed = {
    kAnyCheck, "‹CALL› failed: a plugin error whose message cannot be read (exception 0xe0565045)",
    "raise it with the address and length of its message, which must read until the error is caught "
    "(vemu_plugin_error.h)",
    kWindowsOnly};

const char kNeverEndsProcess[] = "return from every export: a plugin never ends the host's process";
const char kNeverEndsThread[] = "return from every export: a plugin never ends the host's thread";
// The VEMU_ macros from here on hold an ending's words. Each is used twice, once in its Message
// and once in DescribeEnding, so a change of wording reaches both.
#define VEMU_EXITED "the plugin ended the process with exit status ‹N›"
#define VEMU_THREAD_NATIVE "the calling thread ended (pthread_exit or pthread_cancel)"
#define VEMU_THREAD_WINDOWS "the calling thread ended (ExitThread)"
const Message kExited = {kAnyCheck, VEMU_EXITED VEMU_IN_CALL, kNeverEndsProcess, kBothPlatforms};
const Message kThreadNative = {kAnyCheck, VEMU_THREAD_NATIVE VEMU_IN_CALL, kNeverEndsThread, kNativeOnly};
const Message kThreadWindows = {kAnyCheck, VEMU_THREAD_WINDOWS VEMU_IN_CALL, kNeverEndsThread, kWindowsOnly};

const char kAbortRemedy[] = "an assertion or abort() in the plugin: " VEMU_DEBUGGER_SUFFIX;
const char kHostsFiles[] = "a plugin leaves the host's files alone: " VEMU_DEBUGGER_SUFFIX;
const char kAnyThread[] = "a fault in any thread ends the host, in the plugin's own threads too: " VEMU_DEBUGGER_SUFFIX;
#define VEMU_ABORTED_NATIVE "aborted (SIGABRT)"
#define VEMU_ABORTED_WINDOWS "aborted (abort())"
#define VEMU_TERMINATE "an unhandled C++ exception ended the process (terminate)"
#define VEMU_ACCESS "access violation (‹SIGNAL›)"
#define VEMU_ARITHMETIC "an arithmetic fault (SIGFPE), such as a division by zero"
#define VEMU_TRAP "a trap or an illegal instruction (‹SIGNAL›)"
#define VEMU_SIGNAL "signal ‹N› (‹SIGNAL›)"
#define VEMU_OVERFLOW_WINDOWS "stack overflow (exception 0xc00000fd)"
#define VEMU_LIVED_ON "the results pipe closed while the process lived on,"
#define VEMU_PIPE_LOST "the plugin closed or replaced the host's results pipe"
#define VEMU_FORKED "the plugin forked the process, and its copy returned as well"
#define VEMU_ELSEWHERE_NATIVE "a thread other than the calling one faulted (‹SIGNAL›)"
#define VEMU_ELSEWHERE_WINDOWS "a thread other than the calling one faulted (‹FAULT›)"
#define VEMU_WHILE_HOST_RAN ", while the host ran ‹CALL›"
const Message kAbortedNative = {kAnyCheck, VEMU_ABORTED_NATIVE VEMU_IN_CALL, kAbortRemedy, kNativeOnly};
const Message kAbortedWindows = {kAnyCheck, VEMU_ABORTED_WINDOWS VEMU_IN_CALL, kAbortRemedy, kWindowsOnly};
const Message kTerminate = {kAnyCheck, VEMU_TERMINATE VEMU_IN_CALL,
                            "catch every C++ exception inside the plugin: only the engine's errors may leave an export",
                            kBothPlatforms};
const Message kAccess = {kAnyCheck, VEMU_ACCESS VEMU_IN_CALL,
                         "the plugin reached memory that is not its own: " VEMU_DEBUGGER_SUFFIX, kNativeOnly};
const Message kArithmetic = {kAnyCheck, VEMU_ARITHMETIC VEMU_IN_CALL,
                             "check divisors before dividing: " VEMU_DEBUGGER_SUFFIX, kNativeOnly};
const Message kTrap = {kAnyCheck, VEMU_TRAP VEMU_IN_CALL,
                       "a __builtin_trap, an unreachable point reached or a breakpoint: " VEMU_DEBUGGER_SUFFIX,
                       kNativeOnly};
const Message kSignal = {kAnyCheck, VEMU_SIGNAL VEMU_IN_CALL,
                         "the plugin raised it or had it sent: " VEMU_DEBUGGER_SUFFIX, kNativeOnly};
const Message kSanitizer = {kAnyCheck, "‹REPORT›" VEMU_IN_CALL,
                            "mend what the sanitizer found: it names the place in the plugin's source", kNativeOnly};
// Unlike the other endings, this text names ‹CALL› in its middle, so VEMU_IN_CALL is not added,
// and the words that DescribeEnding gives for it name the call too.
#define VEMU_MALLOC_ABORT "the heap is damaged in ‹CALL›: glibc's malloc ended the process: ‹REPORT›"
const Message kMallocAbort = {kAnyCheck, VEMU_MALLOC_ABORT,
                              "write only within the blocks that it allocates, and free each block once: a damaged "
                              "heap ends the host at a later allocation, far from the plugin",
                              kNativeOnly};
const Message kOverflowWindows = {kAnyCheck, VEMU_OVERFLOW_WINDOWS VEMU_IN_CALL,
                                  "an endless recursion or a very large local array: " VEMU_DEBUGGER_SUFFIX,
                                  kWindowsOnly};
// DescribeEnding starts from this entry and keeps it when no case chooses another, which is how a
// Windows access violation gets its line.
const Message kUncaught = {kAnyCheck, "‹FAULT›" VEMU_IN_CALL,
                           "the plugin faulted where nothing could catch it: " VEMU_DEBUGGER_SUFFIX, kWindowsOnly};
const Message kLivedOn = {kAnyCheck, VEMU_LIVED_ON VEMU_IN_CALL, kHostsFiles, kBothPlatforms};
const Message kPipeLost = {kAnyCheck, VEMU_PIPE_LOST VEMU_IN_CALL, kHostsFiles, kBothPlatforms};
const Message kForked = {kAnyCheck, VEMU_FORKED VEMU_IN_CALL,
                         "a copy that it forks must not return into the host: let the copy exec or _exit", kNativeOnly};
const Message kElsewhereNative = {kAnyCheck, VEMU_ELSEWHERE_NATIVE VEMU_WHILE_HOST_RAN, kAnyThread, kNativeOnly};
const Message kElsewhereWindows = {kAnyCheck, VEMU_ELSEWHERE_WINDOWS VEMU_WHILE_HOST_RAN, kAnyThread, kWindowsOnly};

// The engine refused what the plugin handed one of its functions; its
// words name the function and the rule.
#define VEMU_BROKE_CONTRACT "‹CALL› broke the engine's contract: ‹FUNCTION›: ‹RULE›"
// BrokenContractLine fills the line and CallFailed adds the remedy, so the line can also be had
// alone.
const Message kBrokeContract = {
    kAnyCheck, VEMU_BROKE_CONTRACT,
    "hand each engine function only what it accepts: dvemu_engine.h says, for each one, what it refuses",
    kBothPlatforms};

// A new Message must be added to one of these arrays by hand to belong to a group. kInsideEngine
// is in none, as it is only a part that FailureWords puts into another line.
const Message *const kCallFailed[] = {&kCallFailedEntry, &kSignalSentFailed, &kUnreadableErrorFailed, &kBrokeContract};
const Message *const kProcessEndings[] = {&kExited, &kThreadNative, &kThreadWindows};
// The entry that HeapDamageEntry gives DescribeEnding is not among these, though it too can
// describe an ending.
const Message *const kFaultEndings[] = {
    &kAbortedNative, &kAbortedWindows, &kTerminate,       &kAccess,          &kArithmetic, &kTrap,
    &kSignal,        &kSanitizer,      &kMallocAbort,     &kOverflowWindows, &kUncaught,   &kLivedOn,
    &kPipeLost,      &kForked,         &kElsewhereNative, &kElsewhereWindows};

}  // namespace

// A const at namespace scope is private to its file unless a declaration seen earlier says extern,
// so these groups need such a declaration to be usable elsewhere.
const MessageGroup kCallFailedMessages = Group(kCallFailed);
const MessageGroup kProcessEndingMessages = Group(kProcessEndings);
const MessageGroup kFaultEndingMessages = Group(kFaultEndings);

// Gives the bare code, without the name that ExceptionWords would put before it on Windows.
std::string FaultCode(const Ending &ending)
{
    if (!kExceptionCodes) return SignalWord(ending.signal);
    char hex[24];
    snprintf(hex, sizeof hex, "exception 0x%08x", static_cast<unsigned>(ending.exception));
    return hex;
}

namespace {

// An engine error with rule 0 broke no contract that can be named; FailureWords then says just
// "engine error".
bool BrokeContract(const Ending &ending)
{
    return ending.kind == Ending::kEngineError && ending.broken_rule != 0;
}

// The engine function whose contract the plugin broke.
std::string BrokenFunction(const Ending &ending)
{
    const char *function = dvemu_engine_function(ending.broken_function);
    return function != nullptr ? function : "?";
}

// An address as wide as the process's.
std::string FullHex(uint64_t value)
{
    // Two hex digits a byte: 8 digits in a 32-bit process, 16 in a 64-bit one.
    return HexNumber(value, static_cast<int>(sizeof(uintptr_t) * 2));
}

// "vemupointer.dll+0x1234 (ポインタデータ取得+0x14)", or the bare address
// that no module holds.
std::string PlaceWords(const FaultPlace &place, uintptr_t address)
{
    // Without a module there is no offset to give, so the whole address stands for the place.
    if (place.owner == FaultPlace::kNone) return FullHex(address) + " (in no library)";
    std::string words = Escaped(place.file_name) + "+" + HexNumber(place.offset);
    // The cut is made before the offset is added, so even a symbol of more than 160 bytes still
    // ends in its "+0x..." offset.
    const size_t kLongestSymbol = 160;
    std::string within;
    if (!place.symbol.empty())
        within = Escaped(place.symbol.substr(0, kLongestSymbol)) + (place.symbol.size() > kLongestSymbol ? "…" : "") +
                 "+" + HexNumber(place.symbol_offset);
    const size_t kLongestSource = 200;
    // Symbol and source are each optional: with both, a comma parts them; with one, it stands
    // alone in the brackets; with neither, the brackets are left out.
    if (!place.source.empty()) within += (within.empty() ? "" : ", ") + Escaped(place.source.substr(0, kLongestSource));
    return within.empty() ? words : words + " (" + within + ")";
}

// The one command that reads the source line of a place in a file with
// debug information; empty for one without.
std::string LineCommand(const FaultPlace &place)
{
    // line_unread decides alone: when it is false there is no command to offer, and Where appends
    // an empty string.
    if (!place.line_unread) return std::string();
    // A PE file gets the MinGW tool and any other file the native addr2line. The address passed is
    // place.preferred, not the offset that PlaceWords prints.
    const char *tool = place.pe ? "i686-w64-mingw32-addr2line" : "addr2line";
    return std::string("; its line: `") + tool + " -e " + Escaped(place.path) + " -f -C " + HexNumber(place.preferred) +
           "`";
}

// The fault's address and where its code was: the place of the program
// counter, the caller in the plugin where that is elsewhere, and whether
// the fault lies inside the engine's function that the plugin called.
struct WhereWords {
    // Begins with a space or a comma, or is empty, so that FailureWords can append it straight to
    // the fault's own words.
    std::string words;
    std::string engine_function;  // empty: not inside the engine
};

// Builds the words in the order in which they are read: the access, the place of the program
// counter, the nearest caller in the plugin, then the command for the source line. Along the way
// it settles which engine function to blame, if any.
WhereWords Where(const Ending &ending)
{
    WhereWords out;
    // A program counter of 0 means that no place was recorded; both strings stay empty and
    // FailureWords gives the fault alone.
    if (ending.pc == 0) return out;
    if (ending.kind == Ending::kAccessViolation && ending.access != Ending::kUnknownAccess) {
        // The condition above has already shut out an unknown access, so what is neither a write
        // nor an execution is a read.
        const char *how = ending.access == Ending::kWrite     ? " writing "
                          : ending.access == Ending::kExecute ? " executing "
                                                              : " reading ";
        out.words += how + FullHex(ending.address);
    }
    const FaultPlace at = PlaceOfAddress(ending.pc);
    // The host's own code reading what the plugin handed it: the address
    // alone tells the plugin's part.
    if (at.owner == FaultPlace::kHost) return out;
    // When the processor jumped to an address in no library, the faulting address has just been
    // printed as " executing ..."; a second " at ... (in no library)" would only repeat it. The
    // caller found below then tells where the jump came from.
    if (!(ending.access == Ending::kExecute && at.owner == FaultPlace::kNone))
        out.words += " at " + PlaceWords(at, ending.pc);
    // Inside the engine only where its own code faulted: a word on the
    // stack may be a register's copy, or a stale return address, of an
    // engine function that the plugin called before.
    const bool in_engine = at.owner == FaultPlace::kEngine;
    // This is a first guess, which the plugin's own call may replace below.
    if (in_engine && at.engine_function) out.engine_function = at.symbol;
    // Holds the place whose source line is offered: the fault itself when that lies in the plugin,
    // otherwise the caller found in the loop.
    FaultPlace plugin = at;
    if (at.owner != FaultPlace::kPlugin) {
        // The words are taken in their stored order and the search ends at the first that lies in
        // the plugin, so later plugin callers are not mentioned.
        for (int index = 0; index < ending.return_count; index++) {
            const FaultPlace caller = PlaceOfAddress(ending.returns[index], true);
            // Only a fallback: it takes the first engine function among the return addresses, and
            // only while the program counter itself named none.
            if (in_engine && caller.owner == FaultPlace::kEngine && caller.engine_function &&
                out.engine_function.empty())
                out.engine_function = caller.symbol;
            if (caller.owner != FaultPlace::kPlugin) continue;
            // The engine function that the plugin's call there called, as
            // its code says, before the words found on the stack.
            const FaultPlace called = PlaceOfAddress(CalledFrom(ending.returns[index]));
            // This replaces an earlier guess on purpose. If the plugin called engine function A,
            // which called B, and B faulted, the guess was B, but A is the call that the plugin's
            // author can find in the source.
            if (in_engine && called.owner == FaultPlace::kEngine && called.engine_function)
                out.engine_function = called.symbol;
            out.words += ", called from " + PlaceWords(caller, ending.returns[index]);
            plugin = caller;
            break;
        }
    }
    // FailureWords takes an empty name to mean that the fault was not inside the engine, so a
    // fault in unnamed engine code needs some name here.
    if (in_engine && out.engine_function.empty()) out.engine_function = "an engine function";
    // If no plugin code was found, plugin still holds the place of the fault in another library,
    // and no command is offered for that.
    if (plugin.owner == FaultPlace::kPlugin) out.words += LineCommand(plugin);
    return out;
}

// The fault's own words: Windows' exception, natively the signal's.
std::string FaultWords(const Ending &ending)
{
    // On Windows the exception code alone gives the words, and the kind is not looked at.
    if (kExceptionCodes) return ExceptionWords(ending.exception);
    switch (ending.kind) {
        case Ending::kAccessViolation:
            return "access violation (" + SignalWord(ending.signal) + ")";
        case Ending::kStackOverflow:
            return "stack overflow";
        case Ending::kSignalSent:
            return "signal " + std::to_string(ending.signal) + " (" + SignalWord(ending.signal) +
                   ") sent by kill or raise, not a fault";
        default:
            // What the engine catches that is neither its error nor the plugin's.
            return "an unhandled C++ exception";
    }
}

}  // namespace

std::string BrokenContractLine(const std::string &call, const Ending &ending)
{
    // The empty string tells the caller that this ending is no broken contract, so it can be
    // called for any ending.
    if (!BrokeContract(ending)) return std::string();
    return Fill(
        kBrokeContract.line,
        {{"CALL", call}, {"FUNCTION", BrokenFunction(ending)}, {"RULE", dvemu::ContractRule(ending.broken_rule)}});
}

// The first three kinds need no address and return early; all others go through Where, as a place
// in the code helps only with a fault.
std::string FailureWords(const Ending &ending)
{
    switch (ending.kind) {
        case Ending::kReturned:
            return std::string();
        case Ending::kPluginError:
            return "plugin error: " + ShownShort(ending.text);
        case Ending::kEngineError:
            return BrokeContract(ending)
                       ? "a broken contract: " + BrokenFunction(ending) + ": " + dvemu::ContractRule(ending.broken_rule)
                       : "engine error";
        default:
            break;
    }
    const WhereWords where = Where(ending);
    const std::string fault = FaultWords(ending) + where.words;
    if (where.engine_function.empty()) return fault;
    // The whole fault, with its place, goes into the brackets: "the plugin's call of ... faulted
    // inside the engine: the plugin broke its contract (access violation (SIGSEGV) reading ...)".
    return Fill(kInsideEngine, {{"FUNCTION", where.engine_function}, {"FAULT", fault}});
}

CheckLine CallFailed(const std::string &call, const Ending &ending)
{
    // Tested first because kCallFailedEntry would otherwise take this ending, with a remedy about
    // faults instead of the one about the engine's rules.
    if (BrokeContract(ending)) return {CheckLine::kFailed, BrokenContractLine(call, ending), kBrokeContract.remedy};
    const Message &entry = ending.kind == Ending::kUnreadablePluginError ? kUnreadableErrorFailed
                           : ending.kind == Ending::kSignalSent          ? kSignalSentFailed
                                                                         : kCallFailedEntry;
    // The same four values serve all three entries, though none of them uses all four;
    // kUnreadableErrorFailed takes only ‹CALL›.
    return {CheckLine::kFailed,
            Fill(entry.line, {{"CALL", call},
                              {"FAULT", FailureWords(ending)},
                              {"N", std::to_string(ending.signal)},
                              {"SIGNAL", SignalWord(ending.signal)}}),
            entry.remedy};
}

// Chooses an entry, which gives the full line and the remedy, and the matching words, which mostly
// leave the call out, then fills both from one list of values. The two must be chosen together in
// each case, or the line and the words would tell of different endings.
EndingWords DescribeEnding(const Ending &ending, const std::string &call)
{
    // A case that sets neither variable leaves this entry and null words, which become "‹FAULT›"
    // after the switch.
    const Message *entry = &kUncaught;
    const char *words = nullptr;
    EndingWords out;
    switch (ending.kind) {
        case Ending::kForkedCopy:
            entry = &kForked, words = VEMU_FORKED;
            break;
        case Ending::kPipeLost:
            entry = &kPipeLost, words = VEMU_PIPE_LOST;
            break;
        case Ending::kPipeClosedLivedOn:
            entry = &kLivedOn, words = VEMU_LIVED_ON;
            break;
        case Ending::kThreadEnded:
            entry = kExceptionCodes ? &kThreadWindows : &kThreadNative;
            words = kExceptionCodes ? VEMU_THREAD_WINDOWS : VEMU_THREAD_NATIVE;
            break;
        case Ending::kFaultElsewhere:
            entry = kExceptionCodes ? &kElsewhereWindows : &kElsewhereNative;
            words = kExceptionCodes ? VEMU_ELSEWHERE_WINDOWS : VEMU_ELSEWHERE_NATIVE;
            out.elsewhere = true;
            break;
        case Ending::kSanitizer:
            entry = &kSanitizer, words = "‹REPORT›";
            break;
        case Ending::kHeapDamaged:
            // The entry's whole line serves as the words here, so they keep whatever placeholders
            // that line has.
            entry = &HeapDamageEntry(ending.signal), words = entry->line;
            break;
        case Ending::kMallocReport:
            entry = &kMallocAbort, words = VEMU_MALLOC_ABORT;
            break;
        case Ending::kExited:
            entry = &kExited, words = VEMU_EXITED;
            break;
        case Ending::kCppException:
            entry = &kTerminate, words = VEMU_TERMINATE;
            break;
        case Ending::kAbort:
            entry = kExceptionCodes ? &kAbortedWindows : &kAbortedNative;
            words = kExceptionCodes ? VEMU_ABORTED_WINDOWS : VEMU_ABORTED_NATIVE;
            break;
        case Ending::kStackOverflow:
            if (kExceptionCodes) entry = &kOverflowWindows, words = VEMU_OVERFLOW_WINDOWS;
            break;
        // On Windows this changes nothing and kUncaught stands, so the line begins "access
        // violation (exception 0xc0000005) in" and then names the call.
        case Ending::kAccessViolation:
            if (!kExceptionCodes) entry = &kAccess, words = VEMU_ACCESS;
            break;
        case Ending::kArithmeticFault:
            if (!kExceptionCodes) entry = &kArithmetic, words = VEMU_ARITHMETIC;
            break;
        case Ending::kTrap:
            if (!kExceptionCodes) entry = &kTrap, words = VEMU_TRAP;
            break;
        // Natively, a kind without a case above is told by its signal's number and name.
        default:
            if (!kExceptionCodes) entry = &kSignal, words = VEMU_SIGNAL;
            break;
    }
    if (words == nullptr) words = "‹FAULT›";
    // Windows names an exit status above 255 in hex too: an exception
    // code that ended the process.
    std::string status = std::to_string(ending.status);
    const uint32_t kMostPlainStatus = 255;
    // A status of 255 stays "255", while 256 becomes "256 (0x00000100)". The added text takes at
    // most 14 bytes with its terminator, within the 16 of hex.
    if (kExceptionCodes && ending.status > kMostPlainStatus) {
        char hex[16];
        snprintf(hex, sizeof hex, " (0x%08x)", static_cast<unsigned>(ending.status));
        status += hex;
    }
    // ‹N› is the exit status for kExited and the signal's number for all other kinds. ‹CODE› and
    // ‹OFFSET› are two readings of the same exception field, one as a signed number and one in
    // hex; no template in this file uses them, only an entry from HeapDamageEntry can. The list is
    // named because its array then lives as long as the name, so both calls of Fill can read it.
    const std::initializer_list<Placeholder> values = {
        {"N", ending.kind == Ending::kExited ? status : std::to_string(ending.signal)},
        {"SIGNAL", SignalWord(ending.signal)},
        {"FAULT", ExceptionWords(ending.exception)},
        {"REPORT", Escaped(ending.text)},
        {"CODE", std::to_string(static_cast<int32_t>(ending.exception))},
        {"OFFSET", HexNumber(ending.exception)},
        {"CALL", call}};
    out.words = Fill(words, values);
    out.line = Fill(entry->line, values);
    out.remedy = entry->remedy;
    return out;
}

namespace {

// ", first in the plugin: WritesNull fault_places.cpp:12:5": the first of
// the report's frames ("#3 0x7f... in FUNCTION FILE:LINE {MODULE+0xOFFSET}",
// in the form that the child's sanitizer options ask for) whose module is
// the plugin's file; empty when none is.
std::string FirstPluginFrame(const std::string &captured, size_t from, const std::string &path)
{
    // Modules are compared by file name alone, since the report may spell the folder differently
    // from path. An empty name could match nothing useful, so it ends the search at once.
    const std::string file = FileName(path);
    if (file.empty()) return std::string();
    // Bounds the work on a very long report; frames of other modules count towards the 200 too.
    const size_t kMostFrames = 200;
    size_t at = from;
    for (size_t frames = 0; frames < kMostFrames; frames++) {
        at = captured.find("    #", at);
        if (at == std::string::npos) return std::string();
        size_t end = captured.find('\n', at);
        if (end == std::string::npos) end = captured.size();
        const std::string frame = captured.substr(at, end - at);
        // Moves on before any of the tests below can continue the loop; otherwise the next search
        // would find the same frame again.
        at = end;
        // The last " {" opens the module, while the first " in " ends the frame's address. A frame
        // that lacks either, or has them in the wrong order, is skipped.
        const size_t module = frame.rfind(" {"), in = frame.find(" in ");
        if (module == std::string::npos || in == std::string::npos || in > module) continue;
        // Cuts at the last '+', so "{/tmp/a+b.so+0x11a0}" gives "/tmp/a+b.so", and the lines below
        // reduce that to "a+b.so". If the only '+' stands before the module, the name is empty and
        // cannot match.
        std::string name = frame.substr(module + 2, frame.rfind('+') > module ? frame.rfind('+') - module - 2 : 0);
        const size_t name_slash = name.find_last_of('/');
        if (name_slash != std::string::npos) name = name.substr(name_slash + 1);
        if (name != file) continue;
        // What lies between " in " and " {": for example "WritesNull /src/fault_places.cpp:12:5",
        // which the next step shortens to "WritesNull fault_places.cpp:12:5".
        std::string place = frame.substr(in + 4, module - in - 4);
        // The source file by its last component: the line stays short.
        const size_t space = place.rfind(' ');
        if (space != std::string::npos) {
            // Only a slash after the last space belongs to the source path. In "operator/(A, B)
            // file.cpp:3:1" the slash is part of the function's name, and cutting there would lose
            // the name.
            const size_t source_slash = place.find_last_of('/');
            if (source_slash != std::string::npos && source_slash > space)
                place = place.substr(0, space + 1) + place.substr(source_slash + 1);
        }
        const size_t kLongestPlace = 300;
        return ", first in the plugin: " + place.substr(0, kLongestPlace);
    }
    return std::string();
}

}  // namespace

// Looks for a runtime error first and for AddressSanitizer's report only when there is none, so
// output that holds both yields the runtime error. Only the second form gets a plugin frame added,
// as the first already names its source line.
std::string SanitizerReport(const std::string &captured, const std::string &path)
{
    // "file.cpp:93:12: runtime error: division by zero" reads as
    // "UndefinedBehaviorSanitizer: division by zero (file.cpp:93:12)".
    static const char kRuntimeError[] = ": runtime error: ";
    // sizeof counts the terminating null, which is not part of the text to skip.
    const size_t kRuntimeErrorLength = sizeof kRuntimeError - 1;
    size_t at = captured.find(kRuntimeError);
    if (at != std::string::npos) {
        // The place is on the same line before the marker. Without an earlier newline the line
        // starts at 0; without a later one the message runs to the end of the output.
        size_t start = captured.rfind('\n', at), end = captured.find('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::string place = captured.substr(start, at - start);
        // Drops the folders: "/src/file.cpp:93:12" becomes "file.cpp:93:12".
        place = place.substr(place.rfind('/') == std::string::npos ? 0 : place.rfind('/') + 1);
        const size_t from = at + kRuntimeErrorLength;
        return "UndefinedBehaviorSanitizer: " +
               captured.substr(from, end == std::string::npos ? std::string::npos : end - from) + " (" + place + ")";
    }
    // "==1==ERROR: AddressSanitizer: ..." from its "AddressSanitizer".
    static const char kAsan[] = "ERROR: AddressSanitizer: ";
    const size_t kErrorPrefixLength = 7;  // "ERROR: "
    at = captured.find(kAsan);
    if (at == std::string::npos) return std::string();
    size_t end = captured.find('\n', at);
    // Skips "ERROR: " but keeps "AddressSanitizer: " and the rest of that line. The frames are
    // searched from this same position, so nothing printed before the report can be taken for one
    // of them.
    return captured.substr(at + kErrorPrefixLength,
                           end == std::string::npos ? std::string::npos : end - at - kErrorPrefixLength) +
           FirstPluginFrame(captured, at, path);
}

std::string MallocReport(const std::string &captured)
{
    // The starts of the lines that glibc's malloc prints before it aborts.
    static const char *const kStarts[] = {"free(): ",
                                          "malloc(): ",
                                          "realloc(): ",
                                          "double free or corruption",
                                          "corrupted size vs. prev_size",
                                          "corrupted double-linked list",
                                          "munmap_chunk(): ",
                                          "malloc_consolidate(): "};
    // Walks the output line by line. The last line sets start past the end, which stops the loop
    // whether or not a newline closes it.
    for (size_t start = 0; start < captured.size();) {
        size_t end = captured.find('\n', start);
        if (end == std::string::npos) end = captured.size();
        // Compares only at the start of a line, so the same words in the middle of the plugin's
        // own output do not count. The first line that matches is returned whole, without its
        // newline.
        for (const char *known : kStarts)
            if (captured.compare(start, strlen(known), known) == 0) return captured.substr(start, end - start);
        start = end + 1;
    }
    return std::string();
}

std::string SystemErrorWords(uint32_t code)
{
    if (kExceptionCodes) return "error " + std::to_string(code);
    // The returned std::string copies the text at once, which matters because a later call of
    // strerror may overwrite its buffer.
    return strerror(static_cast<int>(code));
}

std::string FileProblemWords(const FileProblem &problem)
{
    const std::string code = std::to_string(problem.code);
    // There is no default, so a compiler that warns about unhandled enumerators can point out a
    // kind added without words; such a kind would fall through to strerror, as kSystemError does.
    switch (problem.kind) {
        case FileProblem::kNone:
            return std::string();
        case FileProblem::kNoSuchFile:
            return "no such file";
        case FileProblem::kFolder:
            return "a folder, not a plugin file";
        case FileProblem::kFifo:
            return "a FIFO, not a plugin file";
        case FileProblem::kNotRegular:
            return "not a regular file";
        case FileProblem::kInvalidName:
            return "not a valid file name";
        case FileProblem::kNoAttributes:
            return "cannot read its attributes (error " + code + ")";
        case FileProblem::kDoesNotOpen:
            return "cannot open it (error " + code + ")";
        case FileProblem::kSystemError:
            break;
    }
    return strerror(static_cast<int>(problem.code));
}

std::string WhereCut(const FileCut &cut)
{
    // Every other kind is worded as a segment, for example "segment 2 ends at byte 8192, past the
    // file's 4096", so this is meant for a file already found to be cut.
    if (cut.kind == FileCut::kProgramHeaders)
        return "its program headers end past the file's " + std::to_string(cut.size) + " bytes";
    return "segment " + std::to_string(cut.segment) + " ends at byte " + std::to_string(cut.end) +
           ", past the file's " + std::to_string(cut.size);
}
