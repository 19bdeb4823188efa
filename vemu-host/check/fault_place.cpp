#include "fault_place.h"

#include <map>

#include "dvemu_control.hpp"
#include "files.h"
#include "host_output.h"
#include "image_symbols.h"
#include "library.h"

namespace {

uintptr_t plugin_code = 0;

// Each module's file read once: a child that faults reads few.
const ImageFacts &FactsOf(const std::string &path)
{
    static std::map<std::string, ImageFacts> read;
    auto found = read.find(path);
    if (found != read.end()) return found->second;
    ImageFacts &facts = read[path];
    std::string bytes;
    if (ReadPluginBytes(path, &bytes)) ReadImageSymbols(bytes, &facts);
    return facts;
}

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

}  // namespace

void NotePlugin(const dvemu::Plugin &plugin)
{
    plugin_code = plugin.import_functions != nullptr ? reinterpret_cast<uintptr_t>(plugin.import_functions)
                  : plugin.info != nullptr           ? reinterpret_cast<uintptr_t>(plugin.info)
                  : plugin.version != nullptr        ? reinterpret_cast<uintptr_t>(plugin.version)
                                                     : reinterpret_cast<uintptr_t>(plugin.require);
}

FaultPlace PlaceOfAddress(uintptr_t address, bool return_address)
{
    FaultPlace place;
    uintptr_t bias = 0;
    if (address == 0 || !ModuleAt(address, &place.path, &bias)) return place;
    size_t slash = place.path.find_last_of("/\\");
    place.file_name = slash == std::string::npos ? place.path : place.path.substr(slash + 1);
    place.offset = address - bias;
    const uintptr_t engine = reinterpret_cast<uintptr_t>(dvemu_engine_function(0));
    const uintptr_t host = reinterpret_cast<uintptr_t>(&PlaceOfAddress);
    place.owner = SameModule(address, engine)        ? FaultPlace::kEngine
                  : SameModule(address, plugin_code) ? FaultPlace::kPlugin
                  : SameModule(address, host)        ? FaultPlace::kHost
                                                     : FaultPlace::kOther;
    const ImageFacts &facts = FactsOf(place.path);
    place.pe = facts.format == ImageFacts::kPe;
    place.pe64 = facts.pe64;
    place.preferred = facts.preferred_base + place.offset;
    if (facts.debug_lines) {
        SourceLine line;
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
            if (place.symbol.empty() || distance <= place.symbol_offset) {
                place.symbol = Shown(function.name);
                place.symbol_offset = distance;
            }
        }
    }
    if (place.owner == FaultPlace::kEngine)
        for (int32_t index = 0; dvemu_engine_function(index) != nullptr; index++)
            if (Undecorated(place.symbol) == dvemu_engine_function(index)) {
                place.symbol = dvemu_engine_function(index);
                place.engine_function = true;
            }
    return place;
}
