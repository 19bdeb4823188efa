/*
 * Places an address in three steps: ModuleAt names the loaded module and its bias, the address
 * less the bias is the offset in the file, and the file's own tables turn that offset into a
 * symbol and a source line. The owner comes from comparing modules with one known address each of
 * the engine, the plugin and the host. NotePlugin has to run first for the plugin's share of this:
 * until then its module is classed by the other tests. CalledFrom stands apart and decodes the x86
 * bytes before a return address to find the call's target.
 */
#include "fault_place.h"

#include <string.h>

#include <map>

#include "dvemu_control.hpp"
#include "files.h"
#include "host_output.h"
#include "image_symbols.h"
#include "library.h"

namespace {

// An address inside the plugin's module, 0 until NotePlugin sets it; SameModule answers false for
// 0, so nothing is the plugin's before then.
uintptr_t plugin_code = 0;

// Each module's file read once: a child that faults reads few.
const ImageFacts &FactsOf(const std::string &path)
{
    static std::map<std::string, ImageFacts> read;
    auto found = read.find(path);
    if (found != read.end()) return found->second;
    // The entry is made before the read, so a file that cannot be read keeps empty facts and is
    // not tried again. A map's references outlast later insertions, so callers may hold on to the
    // result.
    ImageFacts &facts = read[path];
    std::string bytes;
    if (ReadPluginBytes(path, &bytes)) ReadImageSymbols(bytes, &facts);
    return facts;
}

// Compares the bias as well as the path, so one file loaded at two bases counts as two modules.
bool SameModule(uintptr_t one, uintptr_t other)
{
    std::string first, second;
    uintptr_t bias = 0, other_bias = 0;
    return one != 0 && other != 0 && ModuleAt(one, &first, &bias) && ModuleAt(other, &second, &other_bias) &&
           bias == other_bias && first == second;
}

// A PE export's stdcall decoration aside: vemu_str2var@8.
std::string Undecorated(const std::string &name)
{
    size_t at = name.rfind('@');
    return at != std::string::npos && at > 0 ? name.substr(0, at) : name;
}

// The operand may start at any byte, hence the memcpy; it is signed because a call can go
// backwards.
int32_t Rel32(uintptr_t at)
{
    int32_t value;
    memcpy(&value, reinterpret_cast<const void *>(at), sizeof value);
    return value;
}

uintptr_t Slot(uintptr_t at)
{
    uintptr_t value;
    memcpy(&value, reinterpret_cast<const void *>(at), sizeof value);
    return value;
}

// The slot that an indirect jump's or call's 32-bit operand at operand
// names: from the next instruction on x86-64, absolute on i386.
uintptr_t SlotNamed(uintptr_t operand, uintptr_t next)
{
#if defined(__x86_64__)
    return Slot(next + static_cast<intptr_t>(Rel32(operand)));
#else
    (void)next;
    return Slot(static_cast<uintptr_t>(static_cast<uint32_t>(Rel32(operand))));
#endif
}

// Whether both address and the byte length before it lie in a loaded module, asked before code
// there is read. The first test keeps the subtraction from wrapping below zero.
bool CodeAt(uintptr_t address, size_t length)
{
    std::string path;
    uintptr_t bias = 0;
    return address > length && ModuleAt(address - length, &path, &bias) && ModuleAt(address, &path, &bias);
}

// An import's stub at address (a PLT entry, MinGW's jump thunk): where its
// slot sends it; else address itself.
uintptr_t ThroughStub(uintptr_t address)
{
    // Asks for the 16 bytes from address on; the longest form matched below takes 11: 4 of endbr,
    // 1 of bnd, 2 of opcode and 4 of operand.
    if (!CodeAt(address + 16, 16)) return address;
    const unsigned char *code = reinterpret_cast<const unsigned char *>(address);
    size_t at = 0;
    if (code[0] == 0xf3 && code[1] == 0x0f && code[2] == 0x1e && (code[3] == 0xfa || code[3] == 0xfb)) at = 4;  // endbr
    if (code[at] == 0xf2) at++;                                                                                 // bnd
    if (code[at] != 0xff || code[at + 1] != 0x25) return address;
    // The operand follows the two opcode bytes and the next instruction the four after it: behind
    // an endbr, at is 4, the operand lies at address + 6 and the next instruction at address + 10.
    return SlotNamed(address + at + 2, address + at + 6);
}

}  // namespace

uintptr_t CalledFrom(uintptr_t return_address)
{
#if defined(__x86_64__) || defined(__i386__)
    // The longer of the two forms below is 6 bytes, so that many must be there to look back on.
    if (!CodeAt(return_address, 6)) return 0;
    const unsigned char *code = reinterpret_cast<const unsigned char *>(return_address);
    // A direct call is e8 and a displacement counted from the return address: returning to 0x1005
    // with a displacement of 0x20, it went to 0x1025. That may be an import's stub, so it is
    // followed once more.
    if (code[-5] == 0xe8) return ThroughStub(return_address + static_cast<intptr_t>(Rel32(return_address - 4)));
    if (code[-6] == 0xff && code[-5] == 0x15) return SlotNamed(return_address - 4, return_address);
#else
    (void)return_address;
#endif
    return 0;
}

void NotePlugin(const dvemu::Plugin &plugin)
{
    // One export is enough to know the module by, so the first one present is taken. With none at
    // all this is 0 again.
    plugin_code = plugin.import_functions != nullptr ? reinterpret_cast<uintptr_t>(plugin.import_functions)
                  : plugin.info != nullptr           ? reinterpret_cast<uintptr_t>(plugin.info)
                  : plugin.version != nullptr        ? reinterpret_cast<uintptr_t>(plugin.version)
                                                     : reinterpret_cast<uintptr_t>(plugin.require);
}

FaultPlace PlaceOfAddress(uintptr_t address, bool return_address)
{
    FaultPlace place;
    uintptr_t bias = 0;
    // An address in no module keeps the owner kNone.
    if (address == 0 || !ModuleAt(address, &place.path, &bias)) return place;
    place.file_name = FileName(place.path);
    place.offset = address - bias;
    // dvemu_engine_function gives a name, as the last loop shows; here the pointer itself serves
    // as an address within the engine's module.
    const uintptr_t engine = reinterpret_cast<uintptr_t>(dvemu_engine_function(0));
    const uintptr_t host = reinterpret_cast<uintptr_t>(&PlaceOfAddress);
    place.owner = SameModule(address, engine)        ? FaultPlace::kEngine
                  : SameModule(address, plugin_code) ? FaultPlace::kPlugin
                  : SameModule(address, host)        ? FaultPlace::kHost
                                                     : FaultPlace::kOther;
    const ImageFacts &facts = FactsOf(place.path);
    place.pe = facts.format == ImageFacts::kPe;
    place.preferred = facts.preferred_base + place.offset;
    if (facts.debug_lines) {
        SourceLine line;
        // A return address may already belong to the next source line; one byte less falls inside
        // the call. Only the line lookup is shifted, not the offset or the symbol.
        const LineFound read = facts.lines_compressed
                                   ? LineFound::kUnreadable
                                   : FindSourceLine(facts.dwarf, place.preferred - (return_address ? 1 : 0), &line);
        if (read == LineFound::kFound) place.source = line.file + ":" + std::to_string(line.line);
        place.line_unread = read == LineFound::kUnreadable;
    }
    const ImageSymbol *symbol = NearestSymbol(facts, place.offset);
    if (symbol != nullptr) {
        place.symbol = symbol->name;
        place.symbol_offset = place.offset - symbol->address;
    }
    if (place.owner == FaultPlace::kPlugin) {
        // A script function that the plugin registered, by its name, where
        // it lies nearer than the file's symbol: a stripped plugin's
        // callbacks have no other.
        for (const dvemu::Registered &function : dvemu::Functions()) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(function.callback);
            if (at == 0 || at > address || !SameModule(at, address)) continue;
            const uint64_t distance = address - at;
            // On a tie the registered name wins: a callback at the very address of the file's
            // symbol replaces it. With the symbol 0x40 below the address and a callback 0x10
            // below, the callback is shown, at +0x10.
            if (place.symbol.empty() || distance <= place.symbol_offset) {
                place.symbol = Shown(function.name);
                place.symbol_offset = distance;
            }
        }
    }
    if (place.owner == FaultPlace::kEngine)
        for (int32_t index = 0; dvemu_engine_function(index) != nullptr; index++)
            if (Undecorated(place.symbol) == dvemu_engine_function(index)) {
                // Stores the name without its decoration, so that both platforms show the same
                // one.
                place.symbol = dvemu_engine_function(index);
                place.engine_function = true;
            }
    return place;
}
