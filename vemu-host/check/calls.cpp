/*
 * Takes snapshots before and after a call into the plugin and turns what changed into lines on the
 * Run. Calling opens a measure and EndCall closes it; a non-empty run->call is what marks one as
 * open. Measure opens one, runs the function under the fault guard and then fills the state,
 * memory, engine and handle lines. Growth is judged only when the measure closes, at the next
 * Calling or at CallEnded, so a check's last call needs CallEnded before Overruled picks the line
 * to show.
 */
#include "calls.h"

#include "after_unload.h"
#include "catalog.h"
#include "child.h"
#include "effect_words.h"
#include "engine_calls.h"
#include "fault_guard.h"
#include "host_output.h"
#include "library.h"
#include "memory_checks.h"
#include "outcome_ending.h"
#include "records.h"

namespace {

const Message kForeignHandle = {
    kAnyCheck, "‹CALL› called ‹FUNCTION› with the handle ‹H›, which the engine never gave out",
    "hand the engine only the handles that it gave out: vemu_var_new's and vemu_getFuncArg's", kBothPlatforms};
const Message *const kHandle[] = {&kForeignHandle};

const char kFreeWhatItTakes[] = "free what each call takes before it returns: a 32-bit host has 2 GiB in all";
const Message kGrewAddressSpace = {kAnyCheck, "‹CALL› grew the process's address space by ‹N› MiB", kFreeWhatItTakes,
                                   kBothPlatforms};
const Message kGrewCommitted = {kAnyCheck, "‹CALL› grew the process's committed memory by ‹N› MiB", kFreeWhatItTakes,
                                kWindowsOnly};
// EndCall indexes this in step with its before and after arrays: 0 is the address space, 1 the
// committed memory. Reordering one means reordering the others.
const Message *const kGrowth[] = {&kGrewAddressSpace, &kGrewCommitted};

// A call may grow the process by this much: more is a leak that a host
// soon dies of.
const uint64_t kMostGrowth = uint64_t(256) << 20;

// The body that GuardedInvoke runs, with results handed back through context. If the function does
// not return, neither assignment happens and value and result keep the 0 they started with.
void RunMeasured(void *context)
{
    MeasuredCall *call = static_cast<MeasuredCall *>(context);
    call->value = CallMeasured(call->function, call->arguments, call->count, &call->effect, call->probe);
    call->result = static_cast<int32_t>(call->value);
}

// The first call of the current check that handed the engine a handle it
// never gave out, as the engine's record shows it: of the entries that the
// call added, past before.
void NoteForeignHandle(Run *run, const std::string &shown, int32_t before)
{
    // Only the first one is kept; later calls of the check leave the line as it is.
    if (run->handle_line.mark == CheckLine::kFailed) return;
    for (const dvemu::Call &call : dvemu::Calls(before)) {
        // A copy, so that the result can join the arguments without changing the engine's record.
        std::vector<dvemu::CallArgument> handed = call.arguments;
        if (call.has_result) handed.push_back(call.result);
        for (const dvemu::CallArgument &argument : handed) {
            if (!argument.foreign) continue;
            const void *handle = reinterpret_cast<const void *>(static_cast<uintptr_t>(argument.address));
            run->handle_line = {
                CheckLine::kFailed,
                Fill(kForeignHandle.line, {{"CALL", shown}, {"FUNCTION", call.name}, {"H", dvemu::Pointer(handle)}}),
                kForeignHandle.remedy};
            return;
        }
    }
}

// The name of the export at function when it must not call the engine;
// null for ImportVemuFunction, and for any other code.
const char *ExportNotCallingTheEngine(const Run &run, const void *function)
{
    const struct {
        const void *function;
        const char *name;
    } exports[] = {{Address(run.plugin.require), "PluginRequire"},
                   {Address(run.plugin.version), "PluginVersion"},
                   {Address(run.plugin.info), "PluginInfo"}};
    // The null test keeps an export without an address from matching a null function.
    for (const auto &e : exports)
        if (e.function != nullptr && e.function == function) return e.name;
    return nullptr;
}

}  // namespace

const MessageGroup kHandleMessages = Group(kHandle);
const MessageGroup kGrowthMessages = Group(kGrowth);

void NoteThreadsBefore(Run *run)
{
    // Later calls keep the first snapshot: one taken after the plugin was loaded could count its
    // own threads and timers as there before.
    if (run->threads_known) return;
    run->threads_before = ThreadIds();
    run->timers_before = TimerIds();
    run->threads_known = true;
}

namespace {

// Ends the measure of the call being made, if there is one: true, with the
// use of memory that it left.
bool EndCall(Run *run, MemoryUse *now)
{
    // now is left unset here, so a caller must look at the return value before using it.
    if (run->call.empty()) return false;
    CompareMemory(run);
    *now = MemoryInUse();
    const uint64_t before[] = {run->memory.address_space, run->memory.committed};
    const uint64_t after[] = {now->address_space, now->committed};
    // The first test guards the unsigned subtraction, which would wrap to a huge number if memory
    // had shrunk. Growth of exactly 256 MiB passes; 300 MiB fails and is printed as 300 after the
    // shift by 20. The loop stops at the first failure, so the address space is named before
    // committed memory.
    for (int i = 0; i < 2 && run->growth_line.mark != CheckLine::kFailed; ++i)
        if (after[i] > before[i] && after[i] - before[i] > kMostGrowth)
            run->growth_line = {CheckLine::kFailed,
                                Fill(kGrowth[i]->line, {{"CALL", ShownShort(run->call)},
                                                        {"N", std::to_string((after[i] - before[i]) >> 20)}}),
                                kGrowth[i]->remedy};
    run->world.After(Shown(run->call), &run->world_line);
    // Closes the measure, so a second CallEnded does nothing. It comes last because the lines
    // above still need the name.
    run->call.clear();
    return true;
}

}  // namespace

void Calling(Run *run, const std::string &call)
{
    // What the call before left is where this one starts: read once.
    MemoryUse now;
    // The call before must be closed first: EndCall reads run->call and run->memory, which are
    // overwritten below.
    const bool ended = EndCall(run, &now);
    WatchMemory();
    if (run->records != nullptr) run->records->Calling(call);
    run->call = call;
    run->memory = ended ? now : MemoryInUse();
    run->world.Before();
}

void CallEnded(Run *run)
{
    MemoryUse now;
    EndCall(run, &now);
}

Ending Measure(Run *run, const std::string &shown, MeasuredCall *call)
{
    Calling(run, shown);
    // Cleared so that a MeasuredCall used twice does not show the effect of its earlier call.
    call->effect = CallEffect();
    // Marks the place in the engine's record before the call, so that the notes below look only at
    // entries the call added.
    const int32_t engine_calls = EngineCallsBefore();
    // Only a check whose memory line still passes can use what it finds.
    call->probe = run->memory_line.mark == CheckLine::kPassed ? StackProbe() : 0;
    Ending ended = GuardedInvoke(RunMeasured, call);
    CompareMemory(run, call->effect.stack_beyond);
    run->world.After(shown, &run->world_line);
    NoteEngineCalls(run, engine_calls, EngineCaller::kExport, ExportNotCallingTheEngine(*run, call->function));
    NoteForeignEngineCalls(run);
    if (ReturnedInACopy() && run->records != nullptr) run->records->ReturnedInACopy(run->row, shown);
    NoteForeignHandle(run, shown, engine_calls);
    // An error raised by the plugin or the engine is an orderly end. Other endings than these and
    // a plain return mark the run as faulted.
    if (ended.kind != Ending::kReturned && ended.kind != Ending::kPluginError && ended.kind != Ending::kEngineError)
        run->faulted = true;
    std::string line, remedy;
    if (run->state_line.mark != CheckLine::kFailed && DescribeEffect(call->effect, shown, &line, &remedy))
        run->state_line = {CheckLine::kFailed, line, remedy};
    return ended;
}

Ending CallExport(Run *run, const void *function, const std::string &shown, int32_t *result, int count,
                  uintptr_t buffer, uintptr_t capacity)
{
    // count says how many of the two arguments are passed; with the default 0, buffer and capacity
    // are stored but not used.
    MeasuredCall call = {function, {buffer, capacity}, count};
    Ending ended = Measure(run, shown, &call);
    *result = call.result;
    // An export is listed on each call that leaves state and world unchanged, so it can appear
    // more than once; HasReturned only asks whether it is there.
    if (ended.kind == Ending::kReturned && !call.effect.Changed() && !run->world.Changed())
        run->returned_exports.push_back(function);
    return ended;
}

bool HasReturned(const Run *run, const void *function)
{
    for (const void *f : run->returned_exports)
        if (f == function) return true;
    return false;
}

// Later assignments win, so the failures rank from the bottom up: state, world, memory, handle,
// engine, then the check's own line. With both a foreign handle and a changed state, the state is
// shown.
CheckLine Overruled(const Run &run, const CheckLine &line)
{
    CheckLine result = run.handle_line.mark == CheckLine::kFailed   ? run.handle_line
                       : run.engine_line.mark == CheckLine::kFailed ? run.engine_line
                                                                    : line;
    if (run.memory_line.mark == CheckLine::kFailed ||
        (run.memory_line.mark == CheckLine::kWarning && result.mark == CheckLine::kPassed))
        result = run.memory_line;
    if (run.world_line.mark == CheckLine::kFailed) result = run.world_line;
    if (run.state_line.mark == CheckLine::kFailed) result = run.state_line;
    // Growth replaces a pass, a skip or a warning, but not another failure.
    if (run.growth_line.mark == CheckLine::kFailed && result.mark != CheckLine::kFailed) result = run.growth_line;
    // A world warning needs a line that still passes, so a memory warning set above stays.
    if (run.world_line.mark == CheckLine::kWarning && result.mark == CheckLine::kPassed) result = run.world_line;
    return result;
}
