/*
 * Compares the process-wide state that a host depends on before and after a plugin's call, and
 * turns the first difference into a line with its remedy. Before takes or reuses a snapshot; After
 * reads a second one, which normally becomes the next call's starting point. Changes that break a
 * host are looked for first, in a fixed order, then a variable that lives in the plugin's own
 * memory, and last an ordinary variable change, which is a warning. A snapshot holds one value for
 * the whole environment, so the watch keeps the list of entries beside it to be able to name the
 * variable that changed.
 */
#include "world.h"

#include "catalog.h"
#include "host_output.h"

namespace {

// One remedy for both stream messages, closed and replaced.
const char kKeepStreams[] =
    "leave the standard input, output and error open and as they are: write to a file of its own, and close only "
    "what it opened";

// The words in ‹› are filled by name from the pairs given where the message is used, so a
// placeholder renamed here has to be renamed there too. B and A are the values before and after
// the call.
const Message kDirectory = {kAnyCheck, "‹CALL› changed the current directory (‹B› before, ‹A› after)",
                            "put the current directory back before returning, or open files by full paths: the "
                            "host's relative paths now name other files",
                            kBothPlatforms};
const Message kLocale = {kAnyCheck, "‹CALL› changed the C runtime's locale (‹B› before, ‹A› after)",
                         "put the locale back (setlocale with what it returned for NULL) before returning: the host's "
                         "conversions and number formats follow it",
                         kBothPlatforms};
const Message kThreadLocale = {kAnyCheck, "‹CALL› changed the thread's locale (‹B› before, ‹A› after)",
                               "put the thread's locale back (uselocale, SetThreadLocale) before returning: the host's "
                               "thread formats and converts by it",
                               kBothPlatforms};
const Message kCodePage = {
    kAnyCheck, "‹CALL› changed the C runtime's multi-byte code page (‹B› before, ‹A› after)",
    "put it back (_setmbcp) before returning: the host reads the lead bytes of its CP932 texts by it", kWindowsOnly};
const Message kErrorMode = {kAnyCheck, "‹CALL› changed the process's error mode (‹B› before, ‹A› after)",
                            "put it back (SetErrorMode with what it returned) before returning: the host's faults and "
                            "missing disks are reported by it",
                            kWindowsOnly};
const Message kClosedStream = {kAnyCheck, "‹CALL› closed the standard ‹STREAM›", kKeepStreams, kBothPlatforms};
const Message kReplacedStream = {kAnyCheck, "‹CALL› replaced the standard ‹STREAM› (‹B› before, ‹A› after)",
                                 kKeepStreams, kBothPlatforms};
const Message kSignalMask = {kAnyCheck, "‹CALL› changed the thread's signal mask (‹B› before, ‹A› after)",
                             "put the mask back (pthread_sigmask with the old set) before returning: the host's "
                             "thread no longer gets the signals that it blocks",
                             kNativeOnly};
const Message kSignalAction = {kAnyCheck, "‹CALL› changed the action of SIG‹SIGNAL› (‹B› before, ‹A› after)",
                               "put every signal's action back (what sigaction or signal returned) before returning: "
                               "the host's own handling is gone, and a handler in the plugin runs unmapped code after "
                               "the unload",
                               kBothPlatforms};
// The console's control handlers are not read: no call lists them. Nor
// are they made to run after the unload: that takes an event sent to a
// console of the child's own, which it has not, and under Wine
// GenerateConsoleCtrlEvent fails with or without AllocConsole.
const Message kExceptionFilter = {
    kAnyCheck, "‹CALL› replaced the unhandled-exception filter (‹B› before, ‹A› after)",
    "put the filter back (what SetUnhandledExceptionFilter returned) before returning: the host's next crash runs "
    "the plugin's filter, and after the unload unmapped code",
    kWindowsOnly};
// After looks for this case ahead of kVariable: putenv keeps the caller's pointer, so the danger
// is where the text lies and not what it says.
const Message kVariableInImage = {
    kAnyCheck, "‹CALL› put the environment variable ‹NAME› in place from its own memory (putenv)",
    "hand putenv a string that outlives the library (strdup), or use setenv: after the unload the host's next "
    "getenv reads unmapped memory",
    kNativeOnly};
// A warning: a plugin may set a variable for the host on purpose.
const Message kVariable = {kAnyCheck, "‹CALL› ‹DID› the environment variable ‹NAME› (‹B› before, ‹A› after)",
                           "put it back before returning unless the host is meant to keep it: the host and every "
                           "process that it starts see it from now on",
                           kBothPlatforms, CheckLine::kWarning};

// What kWorldMessages is built from: a message missing here is not in the group. The order follows
// that of the tests, with the two environment messages last.
const Message *const kEntries[] = {&kDirectory,    &kLocale,          &kThreadLocale,    &kCodePage,
                                   &kErrorMode,    &kClosedStream,    &kReplacedStream,  &kSignalMask,
                                   &kSignalAction, &kExceptionFilter, &kVariableInImage, &kVariable};

#if defined(_WIN32)
const bool kLocaleZeroIsGlobal = false;
#else
// Decides whether a thread locale of 0 is shown as "global" or as a plain number.
const bool kLocaleZeroIsGlobal = true;
#endif

const char *const kStreams[] = {"input", "output", "error"};

// A value as a line shows it: escaped, its first bytes for a long one.
std::string Short(const std::string &text)
{
    const size_t kMost = 60;
    std::string shown = Escaped(text);
    if (shown.size() > kMost) {
        size_t cut = kMost;
        // Steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is split. With
        // a three-byte character at bytes 59 to 61, byte 60 is a continuation, the cut moves to 59
        // and the whole character goes. shown[cut] exists at the start, as the text is longer than
        // 60 bytes.
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80)
            --cut;
        shown = shown.substr(0, cut) + "...";
    }
    // An empty value gets a word of its own, which keeps it apart from the "unset" of
    // ChangedVariable.
    return shown.empty() ? "empty" : shown;
}

// Natively with the descriptor's flags (bits 0-7) and the file's (from bit
// 8), for a change of those alone.
std::string StreamWords(const StreamIdentity &stream, bool with_flags)
{
#if defined(_WIN32)
    // In the order of the FILE_TYPE_ constants, 0 to 3; the test on mode below keeps a larger
    // value from indexing past the end.
    static const char *const kTypes[] = {"unknown", "disk file", "character device", "pipe"};
    std::string words =
        "handle " + HexNumber(stream.handle) + " (" + (stream.mode < 4 ? kTypes[stream.mode] : "remote");
    if (stream.crt_handle != stream.handle) words += ", the C runtime's " + HexNumber(stream.crt_handle);
    static_cast<void>(with_flags);  // a handle has no flags of its own to compare
    return words + ")";
#else
    // The file type bits of st_mode, without the permissions: 0100644 gives 0100000, a file.
    const uint32_t kind = stream.mode & 0170000;
    const char *kinds = kind == 0010000   ? "pipe"
                        : kind == 0140000 ? "socket"
                        : kind == 0020000 ? "character device"
                        : kind == 0100000 ? "file"
                                          : "file of another kind";
    std::string words = std::string(kinds) + " " + std::to_string(stream.device) + ":" + std::to_string(stream.inode);
    return with_flags ? words + " with flags " + HexNumber(static_cast<uint32_t>(stream.flags)) : words;
#endif
}

// Leaves out the open field: the caller tests for a closed stream before it asks this.
bool SameStream(const StreamIdentity &a, const StreamIdentity &b)
{
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.flags == b.flags &&
           a.handle == b.handle && a.crt_handle == b.crt_handle;
}

std::string Blocked(uint64_t mask)
{
    std::string words;
    // Signal n is bit n - 1, as there is no signal 0: the mask 0x4002 names signals 2 and 15.
    for (int n = 1; n < kWorldSignals; ++n)
        if ((mask >> (n - 1)) & 1) words += (words.empty() ? "" : ", ") + std::string(WorldSignalName(n));
    return words.empty() ? "none blocked" : words;
}

// SIG_DFL is 0 and SIG_IGN 1 natively.
std::string ActionWords(const SignalAction &action)
{
    if (action.handler == 0) return "default";
    if (action.handler == 1) return "ignored";
    return "a handler at " + HexNumber(action.handler);
}

// The first change that breaks a host, in the catalog's order.
bool FirstBreakingChange(const World &a, const World &b, const std::string &call, CheckLine *line)
{
    if (a.directory != b.directory) {
        *line = Failed(kDirectory, {{"CALL", call}, {"B", Short(a.directory)}, {"A", Short(b.directory)}});
        return true;
    }
    if (a.locale != b.locale) {
        *line = Failed(kLocale, {{"CALL", call}, {"B", Short(a.locale)}, {"A", Short(b.locale)}});
        return true;
    }
    if (a.thread_locale != b.thread_locale) {
        auto words = [](uintptr_t locale) { return kLocaleZeroIsGlobal && locale == 0 ? "global" : HexNumber(locale); };
        *line = Failed(kThreadLocale, {{"CALL", call}, {"B", words(a.thread_locale)}, {"A", words(b.thread_locale)}});
        return true;
    }
    if (a.code_page != b.code_page) {
        *line =
            Failed(kCodePage, {{"CALL", call}, {"B", std::to_string(a.code_page)}, {"A", std::to_string(b.code_page)}});
        return true;
    }
    if (a.error_mode != b.error_mode) {
        *line = Failed(kErrorMode, {{"CALL", call}, {"B", HexNumber(a.error_mode)}, {"A", HexNumber(b.error_mode)}});
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        // Has to come before SameStream: the message for a replaced stream describes the stream
        // after the call as an open one.
        if (a.streams[i].open && !b.streams[i].open) {
            *line = Failed(kClosedStream, {{"CALL", call}, {"STREAM", kStreams[i]}});
            return true;
        }
        if (!SameStream(a.streams[i], b.streams[i])) {
            // Without the flags, a change of those alone would show the same words before and
            // after.
            const bool flags = a.streams[i].flags != b.streams[i].flags;
            *line = Failed(kReplacedStream, {{"CALL", call},
                                             {"STREAM", kStreams[i]},
                                             {"B", a.streams[i].open ? StreamWords(a.streams[i], flags) : "closed"},
                                             {"A", StreamWords(b.streams[i], flags)}});
            return true;
        }
    }
    if (a.blocked != b.blocked) {
        *line = Failed(kSignalMask, {{"CALL", call}, {"B", Blocked(a.blocked)}, {"A", Blocked(b.blocked)}});
        return true;
    }
    for (int n = 1; n < kWorldSignals; ++n) {
        // The same handler installed again with other flags counts as a change too.
        if (a.signals[n].handler == b.signals[n].handler && a.signals[n].flags == b.signals[n].flags) continue;
        *line = Failed(kSignalAction, {{"CALL", call},
                                       {"SIGNAL", WorldSignalName(n)},
                                       {"B", ActionWords(a.signals[n])},
                                       {"A", ActionWords(b.signals[n])}});
        return true;
    }
    if (a.exception_filter != b.exception_filter) {
        *line = Failed(kExceptionFilter,
                       {{"CALL", call}, {"B", HexNumber(a.exception_filter)}, {"A", HexNumber(b.exception_filter)}});
        return true;
    }
    return false;
}

// NAME=value's name; Windows' hidden =C: entries keep their first '='.
std::string NameOf(const std::string &entry)
{
    // The search starts at the second character: "=C:=C:\dir" gives "=C:", and "PATH=/bin" gives
    // "PATH". An entry with no '=' is a name as a whole, since substr takes npos as up to the end.
    size_t equals = entry.find('=', 1);
    return entry.substr(0, equals);
}

// The first variable that differs between two lists of entries.
CheckLine ChangedVariable(const std::vector<std::string> &before, const std::vector<std::string> &after,
                          const std::string &call)
{
    // The first entry of that name wins. The size test covers an entry without '=', where substr
    // from one past its end would throw; its value is then empty.
    auto find = [](const std::vector<std::string> &entries, const std::string &name, std::string *value) {
        for (const std::string &entry : entries)
            if (NameOf(entry) == name) {
                *value = entry.size() > name.size() ? entry.substr(name.size() + 1) : "";
                return true;
            }
        return false;
    };
    // Names from after come first, so a variable set or changed is reported ahead of one removed.
    // A name in both lists is tried twice, which does no harm: if the first try found no
    // difference, neither does the second.
    std::vector<std::string> names;
    for (const std::string &entry : after)
        names.push_back(NameOf(entry));
    for (const std::string &entry : before)
        names.push_back(NameOf(entry));
    for (const std::string &name : names) {
        // Windows' =C: and the like: the C runtime's record of each drive's
        // directory, which the current directory's own line covers.
        if (name.empty() || name[0] == '=') continue;
        std::string was, is;
        bool had = find(before, name, &was), has = find(after, name, &is);
        // Presence is compared as well as value: a variable that was set to nothing and is now
        // removed has equal empty strings, but had and has differ.
        if (had == has && was == is) continue;
        const char *did = !had ? "set" : !has ? "removed" : "changed";
        // Takes the verdict from the message itself, so that the line is a warning and not a
        // failure.
        return {kVariable.verdict,
                Fill(kVariable.line, {{"CALL", call},
                                      {"DID", did},
                                      {"NAME", Short(name)},
                                      {"B", had ? Short(was) : "unset"},
                                      {"A", has ? Short(is) : "unset"}}),
                kVariable.remedy};
    }
    // The same entries, moved: no change that a host sees.
    return {CheckLine::kPassed, "", ""};
}

}  // namespace

const MessageGroup kWorldMessages = Group(kEntries);

void WorldWatch::Before()
{
    // Reuses what the last After read instead of reading again. This counts on nothing else
    // changing the state between the two calls: such a change would be put down to the next call.
    if (last_known_)
        before_ = last_;
    else
        ReadWorld(&before_);
    read_ = true;
    // The entries are read again only if they don't belong to this snapshot's environment, as
    // after a call whose breaking change made After leave them alone.
    if (!entries_read_ || entries_hash_ != before_.environment) {
        entries_ = EnvironmentEntries();
        entries_hash_ = before_.environment;
        entries_read_ = true;
    }
}

void WorldWatch::After(const std::string &call, CheckLine *line)
{
    // Each Before serves one After; a second After in a row returns here and leaves changed_ as it
    // was.
    if (!read_) return;
    read_ = false;
    // Reads straight into last_. The comparison still holds, because before_ is a copy of its own.
    World &after = last_;
    ReadWorld(&after);
    last_known_ = true;
    CheckLine found = {CheckLine::kPassed, "", ""};
    std::string entry;
    if (FirstBreakingChange(before_, after, call, &found)) {
        // Left as the call left it: unloads then finds a handler or filter
        // that still points into the plugin once it is unloaded.
    } else if (after.environment != before_.environment && EntryInImage(&entry)) {
        // Out of the environment before the unload unmaps it, so that no
        // later read of it faults.
        const std::string name = NameOf(entry);
        found = Failed(kVariableInImage, {{"CALL", call}, {"NAME", Short(name)}});
        DropVariable(name);
        // last_ was read while the variable was still there, so the next Before has to read the
        // world afresh.
        last_known_ = false;
    } else if (after.environment != before_.environment) {
        std::vector<std::string> now = EnvironmentEntries();
        found = ChangedVariable(entries_, now, call);
        // Kept even when no variable differs, so that entries that only moved aren't compared
        // again at the next call.
        entries_ = now;
        entries_hash_ = after.environment;
    }
    // Set from what was found, even if the line below keeps an earlier verdict.
    changed_ = found.mark != CheckLine::kPassed;
    if (!changed_ || line->mark == CheckLine::kFailed) return;
    // The graver verdict stays, and between equals the earlier one: a failure here replaces a pass
    // or a warning, while a warning here replaces only a line that is neither a warning nor a
    // failure.
    if (found.mark == CheckLine::kFailed || line->mark != CheckLine::kWarning) *line = found;
}
