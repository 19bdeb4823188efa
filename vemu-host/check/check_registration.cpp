// ImportVemuFunction against the engine's record, and with the engine
// refusing its first tag.
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "calls.h"
#include "catalog.h"
#include "endings.h"
#include "families.h"
#include "files.h"
#include "host_output.h"
#include "library.h"
#include "outcome_ending.h"
#include "plugin_limits.h"

namespace {

const char kTextsRemedy[] =
    "hand vemu_addFunction a name and a pattern: NUL-terminated CP932 texts, the name not empty (an empty pattern "
    "takes no arguments)";
const char kStayValid[] =
    "it must stay valid while registered: hand vemu_addFunction texts that live as long as the library, not a buffer "
    "that is reused or freed";
const char kShiftJis[] = "write names and patterns in Shift-JIS (CP932)";

const Message kUnchecked = {
    "registration", "function ‹SCRIPT FUNCTION› was added under tag ‹T› without vemu_check_tag(‹T›, 0) just before it",
    "check each function's tag right before adding it, once per function", kBothPlatforms};
const Message kNullCallback = {"registration", "function ‹SCRIPT FUNCTION› was added with a null callback",
                               "hand vemu_addFunction the function that the script calls", kBothPlatforms};
const char kOwnCode[] =
    "hand vemu_addFunction a function of the plugin's own code: the host dies at the script's first call of it";
const Message kCallbackData = {
    "registration",
    "function ‹SCRIPT FUNCTION› was added with a callback that points into the plugin's data, not its code", kOwnCode,
    kBothPlatforms};
const Message kCallbackElsewhere = {
    "registration", "function ‹SCRIPT FUNCTION› was added with a callback in ‹LIBRARY›, not in the plugin", kOwnCode,
    kBothPlatforms};
const Message kCallbackNowhere = {"registration",
                                  "function ‹SCRIPT FUNCTION› was added with a callback that points into no library",
                                  kOwnCode, kBothPlatforms};
const Message kNullText = {"registration", "function ‹SCRIPT FUNCTION› was added with a null ‹NAME OR PATTERN›",
                           kTextsRemedy, kBothPlatforms};
const Message kEmptyText = {"registration", "function ‹SCRIPT FUNCTION› was added with an empty name", kTextsRemedy,
                            kBothPlatforms};
// The number is kMostTextBytes.
const Message kLongText = {
    "registration",
    "the ‹NAME OR PATTERN› of function ‹SCRIPT FUNCTION› is ‹L› bytes long, more than the 255 that check "
    "takes, and starts ‹TEXT›",
    "keep each name and pattern within 255 bytes", kBothPlatforms};
const Message kNameNotCp932 = {"registration", "the name ‹TEXT› of function ‹NAME› is not CP932", kShiftJis,
                               kBothPlatforms};
const Message kPatternNotCp932 = {"registration", "the pattern ‹TEXT› of function ‹NAME› is not CP932", kShiftJis,
                                  kBothPlatforms};
const Message kNameTwice = {"registration", "the name ‹NAME› was added twice, as functions ‹M› and ‹N›",
                            "give each function a name of its own: a script reaches only one of them", kBothPlatforms};
const Message kChanged = {"registration",
                          "the ‹NAME OR PATTERN› of function ‹SCRIPT FUNCTION› changed after ‹EXPORT› returned",
                          kStayValid, kBothPlatforms};
const Message kNoLongerReads = {
    "registration",
    "the ‹NAME OR PATTERN› of function ‹SCRIPT FUNCTION› no longer reads after ‹EXPORT› returned: ‹FAULT›", kStayValid,
    kBothPlatforms};

const Message kReturnedNormally = {"refused tag", "ImportVemuFunction returned normally after the engine refused a tag",
                                   "let the refusal end it with an error", kBothPlatforms};
const Message kAddedAfter = {"refused tag", "‹N FUNCTIONS› added after the engine refused a tag",
                             "add none after a refusal: let it end ImportVemuFunction", kBothPlatforms};

const Message *const kRegistrationEntries[] = {
    &kUnchecked, &kNullCallback, &kCallbackData,    &kCallbackElsewhere, &kCallbackNowhere, &kNullText,     &kEmptyText,
    &kLongText,  &kNameNotCp932, &kPatternNotCp932, &kNameTwice,         &kChanged,         &kNoLongerReads};
const Message *const kRefusalEntries[] = {&kReturnedNormally, &kAddedAfter};

const char *const kTextWords[2] = {"name", "pattern"};

// How much of a longer name or pattern a line shows.
const size_t kShownStart = 32;
// How many names a passed line shows: a line for a screen, not a list.
const size_t kShownNames = 8;
// The most bytes of them that the line shows.
const size_t kMostListedBytes = 2 * kMostShownBytes;

// The first bytes of a text, up to kShownStart, cut where a CP932
// character ends.
std::string FirstCp932Bytes(const std::string &cp932)
{
    size_t end = 0;
    while (end < cp932.size()) {
        unsigned char lead = static_cast<unsigned char>(cp932[end]);
        size_t size = IsLeadByte(lead) ? 2 : 1;
        if (end + size > kShownStart) break;
        end += size;
    }
    return cp932.substr(0, end);
}

// A call of the engine's record that decides registration.
struct Registration {
    bool check;  // vemu_check_tag, else vemu_addFunction
    int32_t tag;
    bool refused;  // a check that the engine refused
    bool null_callback;
    uintptr_t callback;    // where vemu_addFunction's callback points
    bool null_texts[2];    // the name's, the pattern's
    std::string texts[2];  // CP932, as the engine read them
};

// The calls of vemu_check_tag (tag, 0) and vemu_addFunction (name, pattern,
// callback, tag) since the last reset, in order.
std::vector<Registration> RegistrationCalls()
{
    std::vector<Registration> calls;
    for (const dvemu::Call &call : dvemu::Calls()) {
        const bool check = call.name == "vemu_check_tag";
        const size_t tag_at = check ? 0 : 3;
        if ((!check && call.name != "vemu_addFunction") || call.arguments.size() <= tag_at) continue;
        Registration r = {check,
                          call.arguments[tag_at].integer,
                          call.failure == DVEMU_RAISE || call.handle_refused,
                          !check && call.arguments[2].address == 0,
                          check ? 0 : static_cast<uintptr_t>(call.arguments[2].address),
                          {false, false},
                          {}};
        for (int i = 0; i < 2 && !check; ++i) {
            r.null_texts[i] = call.arguments[static_cast<size_t>(i)].null_text;
            r.texts[i] = call.arguments[static_cast<size_t>(i)].text;
        }
        calls.push_back(r);
    }
    return calls;
}

// A readable name, quoted as vemu-host's other lines quote a name.
std::string NameShown(const std::string &cp932)
{
    return "'" + ShownShort(cp932) + "'";
}

// A function as a line names it: by its name, shown short; by its number
// from 1, and why, when the name does not read. own_subject: the line
// itself is about the name, and says why.
std::string FunctionShown(const Registration &call, size_t number, bool own_subject = false)
{
    const std::string n = std::to_string(number);
    if (own_subject) return n;
    std::string utf8;
    const char *why = call.null_texts[0]                          ? "is null"
                      : call.texts[0].empty()                     ? "is empty"
                      : !dvemu::Cp932ToUtf8(call.texts[0], &utf8) ? "is not CP932"
                                                                  : nullptr;
    return why == nullptr ? NameShown(call.texts[0]) : n + " (its name " + why + ")";
}

// A callback that is no code of the plugin's own: the script's first call
// of it runs data, or another library's function with the wrong arguments.
CheckLine CallbackFailed(uintptr_t callback, const void *own, const std::string &shown)
{
    std::string library;
    switch (PlaceOf(reinterpret_cast<const void *>(callback), own, &library)) {
        case CodePlace::kOwnCode:
            return {CheckLine::kPassed, "", ""};
        case CodePlace::kOwnData:
            return Failed(kCallbackData, {{"SCRIPT FUNCTION", shown}});
        case CodePlace::kOtherLibrary:
            return Failed(kCallbackElsewhere, {{"SCRIPT FUNCTION", shown}, {"LIBRARY", Escaped(FileName(library))}});
        case CodePlace::kNoLibrary:
            break;
    }
    return Failed(kCallbackNowhere, {{"SCRIPT FUNCTION", shown}});
}

// What is wrong with a function's name and pattern as the engine read
// them; a passed line when nothing is.
CheckLine TextsFailed(const Registration &call, size_t number)
{
    for (int i = 0; i < 2; ++i) {
        const std::string shown = FunctionShown(call, number, i == 0);
        if (call.null_texts[i])
            return Failed(kNullText, {{"SCRIPT FUNCTION", shown}, {"NAME OR PATTERN", kTextWords[i]}});
        // An empty pattern is sound: a function without arguments.
        if (i == 0 && call.texts[i].empty()) return Failed(kEmptyText, {{"SCRIPT FUNCTION", shown}});
    }
    for (int i = 0; i < 2; ++i)
        if (call.texts[i].size() > kMostTextBytes)
            return Failed(kLongText, {{"NAME OR PATTERN", kTextWords[i]},
                                      {"SCRIPT FUNCTION", FunctionShown(call, number, i == 0)},
                                      {"L", std::to_string(call.texts[i].size())},
                                      {"TEXT", ShownShort(FirstCp932Bytes(call.texts[i]))}});
    std::string utf8;
    for (int i = 0; i < 2; ++i)
        if (!dvemu::Cp932ToUtf8(call.texts[i], &utf8))
            return Failed(i == 0 ? kNameNotCp932 : kPatternNotCp932,
                          {{"TEXT", ShownShort(call.texts[i])}, {"NAME", ShownShort(call.texts[0])}});
    return {CheckLine::kPassed, "", ""};
}

// Reads a registered text where the plugin keeps it, up to the first byte
// that differs from the engine's copy.
struct ReadAgain {
    const char *at;
    const std::string *registered;
    bool same;
};

void RunReadAgain(void *context)
{
    ReadAgain *read = static_cast<ReadAgain *>(context);
    const std::string &bytes = *read->registered;
    size_t i = 0;
    while (i < bytes.size() && read->at[i] == bytes[i])
        ++i;
    read->same = i == bytes.size() && read->at[i] == 0;
}

// Every registered name and pattern, read again after the export named
// returned: each as the engine read it at registration, or a failed line.
CheckLine StillAsRegistered(const std::string &after)
{
    const std::vector<dvemu::Registered> functions = dvemu::Functions();
    for (size_t f = 0; f < functions.size(); ++f) {
        const char *const at[2] = {functions[f].name_at, functions[f].pattern_at};
        const std::string *const registered[2] = {&functions[f].name, &functions[f].pattern};
        for (int i = 0; i < 2; ++i) {
            if (at[i] == nullptr) continue;
            ReadAgain read = {at[i], registered[i], false};
            Ending ended = GuardedProbe(RunReadAgain, &read);
            const std::initializer_list<Placeholder> values = {{"NAME OR PATTERN", kTextWords[i]},
                                                               {"SCRIPT FUNCTION", NameShown(functions[f].name)},
                                                               {"EXPORT", after},
                                                               {"FAULT", FailureWords(ended)}};
            if (ended.kind != Ending::kReturned) return Failed(kNoLongerReads, values);
            if (!read.same) return Failed(kChanged, values);
        }
    }
    return {CheckLine::kPassed, "", ""};
}

}  // namespace

const MessageGroup kRegistrationMessages = Group(kRegistrationEntries);
const MessageGroup kRefusalMessages = Group(kRefusalEntries);

// Each vemu_addFunction right after a vemu_check_tag of its own tag, a
// callback for each, names and patterns that are CP932 texts of a
// sensible length, one name per function; and each name and pattern as
// registered once it has returned and once each of the other exports has
// run again.
CheckLine CheckRegistration(Run *run)
{
    dvemu::Reset();
    MeasuredCall call = {Address(run->plugin.import_functions), {0, 0}, 0};
    Ending ended = Measure(run, "ImportVemuFunction()", &call);
    if (ended.kind != Ending::kReturned) return CallFailed("ImportVemuFunction()", ended);
    // At once, before this process's own work can reuse what was freed.
    CheckLine kept = StillAsRegistered("ImportVemuFunction");
    std::vector<Registration> calls = RegistrationCalls();
    std::vector<const std::string *> names;
    std::map<std::string, size_t> numbers;  // each name's function, from 1
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].check) continue;
        const size_t number = names.size() + 1;
        const std::string tag = std::to_string(calls[i].tag);
        bool own_check = i > 0 && calls[i - 1].check && calls[i - 1].tag == calls[i].tag;
        const std::string shown = FunctionShown(calls[i], number);
        if (!own_check) return Failed(kUnchecked, {{"SCRIPT FUNCTION", shown}, {"T", tag}});
        if (calls[i].null_callback) return Failed(kNullCallback, {{"SCRIPT FUNCTION", shown}});
        CheckLine code = CallbackFailed(calls[i].callback, Address(run->plugin.import_functions), shown);
        if (code.mark != CheckLine::kPassed) return code;
        CheckLine texts = TextsFailed(calls[i], number);
        if (texts.mark != CheckLine::kPassed) return texts;
        auto earlier = numbers.find(calls[i].texts[0]);
        if (earlier != numbers.end())
            return Failed(kNameTwice, {{"N", std::to_string(number)},
                                       {"M", std::to_string(earlier->second)},
                                       {"NAME", ShownShort(calls[i].texts[0])}});
        names.push_back(&calls[i].texts[0]);
        numbers[calls[i].texts[0]] = names.size();
    }
    if (kept.mark != CheckLine::kPassed) return kept;
    // The other exports again, those that have returned before: a fault
    // of theirs is their own check's.
    const struct {
        const char *name;
        const void *function;
        int count;
    } others[] = {{"PluginRequire", Address(run->plugin.require), 0},
                  {"PluginVersion", Address(run->plugin.version), 0},
                  {"PluginInfo", Address(run->plugin.info), 2}};
    for (const auto &other : others) {
        if (!HasReturned(run, other.function)) continue;
        const std::string shown = std::string(other.name) + (other.count == 0 ? "()" : "(null, 0)");
        int32_t ignored = 0;
        ended = CallExport(run, other.function, shown, &ignored, other.count);
        if (ended.kind != Ending::kReturned) return CallFailed(shown, ended);
        kept = StillAsRegistered(other.name);
        if (kept.mark != CheckLine::kPassed) return kept;
    }
    // The first names, each shown short, as many as the line has room for.
    std::string shown;
    size_t listed = 0;
    for (; listed < names.size() && listed < kShownNames; ++listed) {
        const std::string name = ShownShort(*names[listed]);
        if (listed > 0 && shown.size() + 2 + name.size() > kMostListedBytes) break;
        shown += (shown.empty() ? "" : ", ") + name;
    }
    if (listed < names.size()) shown += ", and " + std::to_string(names.size() - listed) + " more";
    dvemu::Reset();
    return {CheckLine::kPassed,
            "each tag checked before its function is added: " + Plural(names.size(), "function") +
                (shown.empty() ? "" : " (" + shown + ")"),
            ""};
}

// The engine refuses the first tag: ImportVemuFunction must end with an
// error, and register nothing after the refusal.
CheckLine CheckRefusal(Run *run)
{
    const char kShown[] = "ImportVemuFunction() with its first tag refused";
    dvemu::Reset();
    dvemu::FailCall("vemu_check_tag", 1, dvemu::Failure::kRaise);
    MeasuredCall call = {Address(run->plugin.import_functions), {0, 0}, 0};
    Ending ended = Measure(run, kShown, &call);
    std::vector<Registration> calls = RegistrationCalls();
    dvemu::Reset();
    size_t refused = 0;
    while (refused < calls.size() && !calls[refused].refused)
        ++refused;
    if (refused == calls.size()) return NotTried("ImportVemuFunction asks for no tag");
    size_t after = 0;
    for (size_t i = refused + 1; i < calls.size(); ++i)
        after += calls[i].check ? 0 : 1;
    if (ended.kind == Ending::kReturned) return Failed(kReturnedNormally, {});
    if (after > 0) return Failed(kAddedAfter, {{"N FUNCTIONS", Plural(after, "function")}});
    if ((ended.kind != Ending::kPluginError && ended.kind != Ending::kEngineError) ||
        !BrokenContractLine(kShown, ended).empty())
        return CallFailed(kShown, ended);
    std::string code;
    if (ended.exception != 0) {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(ended.exception));
        code = std::string(" (code ") + hex + ")";
    }
    return {CheckLine::kPassed, "ImportVemuFunction fails with " + FailureWords(ended) + code, ""};
}
