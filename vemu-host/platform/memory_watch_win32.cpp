#include "memory_watch.h"

#include <malloc.h>
#include <string.h>
#include <windows.h>

#include "wide.h"

namespace {

HMODULE ModuleOf(uintptr_t address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

const IMAGE_NT_HEADERS *Headers(HMODULE module)
{
    const char *base = reinterpret_cast<const char *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
}

}  // namespace

std::vector<ModuleCode> CodeOfModules(const std::vector<const void *> &inside)
{
    std::vector<ModuleCode> code;
    std::vector<HMODULE> seen;
    for (const void *address : inside) {
        HMODULE module = ModuleOf(reinterpret_cast<uintptr_t>(address));
        bool known = module == nullptr;
        for (HMODULE other : seen)
            known = known || other == module;
        if (known) continue;
        seen.push_back(module);
        const IMAGE_NT_HEADERS *headers = Headers(module);
        const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(headers);
        for (int i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section)
            if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0 &&
                (section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0)
                code.push_back(
                    {reinterpret_cast<uintptr_t>(module) + section->VirtualAddress, section->Misc.VirtualSize});
    }
    return code;
}

bool CodeInFile(const ModuleCode &, std::string *)
{
    return false;
}

CodeLocation PlaceOfCode(uintptr_t address)
{
    CodeLocation place;
    HMODULE module = ModuleOf(address);
    if (module == nullptr) {
        place.offset = address;
        return place;
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        const wchar_t *slash = wcsrchr(path, L'\\');
        place.module = Utf8(slash != nullptr ? slash + 1 : path);
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(module), rva = address - base;
    place.offset = rva;
    const IMAGE_DATA_DIRECTORY &directory = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) return place;
    const IMAGE_EXPORT_DIRECTORY *exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + directory.VirtualAddress);
    const DWORD *functions = reinterpret_cast<const DWORD *>(base + exports->AddressOfFunctions);
    const DWORD *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    const WORD *ordinals = reinterpret_cast<const WORD *>(base + exports->AddressOfNameOrdinals);
    DWORD nearest = 0;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const DWORD function = functions[ordinals[i]];
        // A forwarder's text lies inside the directory: it is no code.
        if (function - directory.VirtualAddress < directory.Size) continue;
        if (function <= rva && (place.symbol.empty() || function > nearest)) {
            nearest = function;
            place.symbol = reinterpret_cast<const char *>(base + names[i]);
        }
    }
    if (!place.symbol.empty()) place.offset = rva - nearest;
    return place;
}

bool CodeMayHaveChanged(const ModuleCode &)
{
    return true;
}

bool WriteCode(uintptr_t at, const void *bytes, size_t size)
{
    void *code = reinterpret_cast<void *>(at);
    DWORD was = 0;
    if (!VirtualProtect(code, size, PAGE_EXECUTE_READWRITE, &was)) return false;
    memcpy(code, bytes, size);
    VirtualProtect(code, size, was, &was);
    FlushInstructionCache(GetCurrentProcess(), code, size);
    return true;
}

void WatchHeap() {}

HeapState CheckHeap()
{
    HeapState state;
    if (!HeapValidate(GetProcessHeap(), 0, nullptr)) {
        state.kind = HeapState::kProcessHeap;
        return state;
    }
    const int code = _heapchk();
    if (code != _HEAPOK && code != _HEAPEMPTY) {
        state.kind = HeapState::kRuntimeHeap;
        state.code = code;
    }
    return state;
}

size_t StackRoomBelow(const void *address)
{
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof region) != sizeof region) return 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address), low = reinterpret_cast<uintptr_t>(region.AllocationBase);
    const uintptr_t kMargin = 64 << 10;
    return at > low + kMargin ? at - low - kMargin : 0;
}
