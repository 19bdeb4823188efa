#include "memory_checks.h"

#include <stdio.h>
#include <string.h>

#include "catalog.h"
#include "dvemu_control.h"
#include "endings.h"
#include "host_output.h"
#include "memory_watch.h"
#include "records.h"

namespace {

const Message kCodeChanged = {
    kAnyCheck, "‹CALL› changed ‹N BYTES› of the host's code, the first at ‹PLACE›",
    "patch none of the host's or the engine's code: every later call into it runs what the plugin wrote instead",
    kBothPlatforms};
#define VEMU_HEAP_DAMAGED "the heap is damaged after ‹CALL›: "
#define VEMU_HEAP_REMEDY                                                                                           \
    "write only within the blocks that it allocates, and free each block once: a damaged heap ends the host at a " \
    "later allocation, far from the plugin"
const char kHeapRemedy[] = VEMU_HEAP_REMEDY;
// Wine's heaps take a double free, and let a host go on past a damaged
// block, where Windows' end it.
const char kWindowsHeapRemedy[] = VEMU_HEAP_REMEDY " (under Wine a double free may go unseen, not under Windows)";
const Message kProcessHeap = {kAnyCheck, VEMU_HEAP_DAMAGED "HeapValidate finds the process heap damaged",
                              kWindowsHeapRemedy, kWindowsOnly};
const Message kRuntimeHeap = {kAnyCheck, VEMU_HEAP_DAMAGED "_heapchk finds the C runtime's heap damaged (‹CODE›)",
                              kWindowsHeapRemedy, kWindowsOnly};
const Message kMainArena = {
    kAnyCheck, VEMU_HEAP_DAMAGED "the header of the C library's block at +‹OFFSET› of its heap is overwritten",
    kHeapRemedy, kNativeOnly};
// A call that uses more stack than a host's thread commonly has: sound in
// vemu-host, whose thread has more, but a stack overflow in such a host.
const Message kStackUse = {
    kAnyCheck, "‹CALL› used more than 1 MiB of stack, what a host's main thread commonly has",
    "keep large buffers off the stack (allocate them) and recursion shallow: in a host with a 1 MiB stack the call "
    "ends in a stack overflow",
    kBothPlatforms, CheckLine::kWarning};
const Message *const kEntries[] = {&kCodeChanged, &kProcessHeap, &kRuntimeHeap, &kMainArena, &kStackUse};

const size_t kCommonStack = 1 << 20, kBand = 64 << 10;

// The host's code as it was before the plugin's first instruction, range by
// range: vemu-host's own and the engine library's. What no write had
// reached then is read from the file once a write has, only then.
struct CodeCopy {
    ModuleCode range;
    std::string bytes;
    bool in_file;
};
std::vector<CodeCopy> *host_code = nullptr;
// Whether the call being made has been compared: right after it returned,
// or, for one made outside Measure, when it ended.
bool compared = false;

// A damaged heap may fail the next allocation, of the records' too: the
// child ends here, with a record made without one, and the parent makes the
// line. In vemu-host itself the line is tried.
void CompareHeap(Run *run)
{
    const HeapState heap = CheckHeap();
    if (heap.kind == HeapState::kSound) return;
    Ending ending;
    ending.kind = Ending::kHeapDamaged;
    ending.signal = heap.kind;
    ending.exception =
        heap.kind == HeapState::kRuntimeHeap ? static_cast<uint32_t>(heap.code) : static_cast<uint32_t>(heap.at);
    if (run->records != nullptr) run->records->EndWithoutHeap(ending);
    run->faulted = true;
    if (run->memory_line.mark == CheckLine::kFailed) return;
    const EndingWords words = DescribeEnding(ending, ShownShort(run->call));
    run->memory_line = {CheckLine::kFailed, words.line, words.remedy};
}

std::string Place(uintptr_t address)
{
    const CodeLocation place = PlaceOfCode(address);
    char offset[24];
    snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(place.offset));
    const std::string module = place.module.empty() ? "an unnamed module" : place.module;
    if (place.symbol.empty()) return module + offset;
    return place.symbol + offset + " (" + module + ")";
}

}  // namespace

const MessageGroup kMemoryMessages = Group(kEntries);

const Message &HeapDamageEntry(int heap)
{
    if (heap == HeapState::kProcessHeap) return kProcessHeap;
    return heap == HeapState::kRuntimeHeap ? kRuntimeHeap : kMainArena;
}

void WatchMemory()
{
    compared = false;
    if (host_code != nullptr) return;
    WatchHeap();
    host_code = new std::vector<CodeCopy>();
    const std::vector<const void *> inside = {reinterpret_cast<const void *>(&WatchMemory),
                                              reinterpret_cast<const void *>(&dvemu_call_count)};
    for (const ModuleCode &range : CodeOfModules(inside)) {
        if (range.file >= 0 && !CodeMayHaveChanged(range))
            host_code->push_back({range, std::string(), true});
        else
            host_code->push_back({range, std::string(reinterpret_cast<const char *>(range.start), range.size), false});
    }
}

size_t StackProbe()
{
    const char here = 0;
    return StackRoomBelow(&here) > kCommonStack + kBand ? kCommonStack : 0;
}

void CompareMemory(Run *run, bool deep_stack)
{
    if (deep_stack && run->memory_line.mark == CheckLine::kPassed)
        run->memory_line = {kStackUse.verdict, Fill(kStackUse.line, {{"CALL", ShownShort(run->call)}}),
                            kStackUse.remedy};
    if (host_code == nullptr || compared) return;
    compared = true;
    for (CodeCopy &copy : *host_code) {
        const char *now = reinterpret_cast<const char *>(copy.range.start);
        if (!CodeMayHaveChanged(copy.range)) continue;
        if (copy.in_file && !CodeInFile(copy.range, &copy.bytes)) continue;
        copy.in_file = false;
        if (memcmp(now, copy.bytes.data(), copy.range.size) == 0) continue;
        size_t first = copy.range.size, last = 0, changed = 0;
        for (size_t i = 0; i < copy.range.size; ++i)
            if (now[i] != copy.bytes[i]) {
                if (first == copy.range.size) first = i;
                last = i;
                ++changed;
            }
        if (run->memory_line.mark != CheckLine::kFailed)
            run->memory_line = {CheckLine::kFailed,
                                Fill(kCodeChanged.line, {{"CALL", ShownShort(run->call)},
                                                         {"N BYTES", Plural(changed, "byte")},
                                                         {"PLACE", Place(copy.range.start + first)}}),
                                kCodeChanged.remedy};
        WriteCode(copy.range.start + first, copy.bytes.data() + first, last + 1 - first);
    }
    CompareHeap(run);
}
