#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "state.h"
#include "win32_seh.h"

namespace engine {

// A thread's engine lives in a slot of the system's thread storage, not in
// a C++ thread_local: MinGW's emulated thread storage may free a thread's
// objects before their destructors run, which then free what they read
// from freed memory. The slot's engine is destroyed as the thread detaches.
static DWORD state_slot = TLS_OUT_OF_INDEXES;

State *NewThreadState()
{
    State *s = new State;
    s->thread = GetCurrentThreadId();
    TlsSetValue(state_slot, s);
    return s;
}

}  // namespace engine

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    using engine::state_slot;
    if (reason == DLL_PROCESS_ATTACH) {
        state_slot = TlsAlloc();
        return state_slot != TLS_OUT_OF_INDEXES;
    }
    if (reason == DLL_THREAD_DETACH) {
        delete static_cast<engine::State *>(TlsGetValue(state_slot));
        TlsSetValue(state_slot, nullptr);
    }
    return TRUE;
}

namespace engine {

namespace {

struct CatchFrame {
    Frame frame;
    bool (*accept)(const EXCEPTION_RECORD *, void *);
    void *accept_context;
    void *resume[5];
};

EXCEPTION_DISPOSITION __cdecl CatchHandler(EXCEPTION_RECORD *record, void *frame, CONTEXT *, void *)
{
    CatchFrame *self = static_cast<CatchFrame *>(frame);
    if (Unwinding(record) || !self->accept(record, self->accept_context)) return ExceptionContinueSearch;
    // Returns once every frame above this one has been unwound, with this
    // one at the head of the chain again.
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(self->resume, 1);
}

}  // namespace

// noinline: the resume point must stay in a frame of its own that outlives
// the call.
__attribute__((noinline)) bool CatchIf(void (*call)(void *), void *context,
                                       bool (*accept)(const EXCEPTION_RECORD *, void *), void *accept_context)
{
    CatchFrame self;
    self.frame.handler = CatchHandler;
    self.frame.next = ChainHead();
    self.accept = accept;
    self.accept_context = accept_context;
    if (__builtin_setjmp(self.resume)) {
        SetChainHead(self.frame.next);
        return false;
    }
    SetChainHead(&self.frame);
    call(context);
    SetChainHead(self.frame.next);
    return true;
}

// The engine's own frame, linked in the exception chain as a host's
// try/finally is: its handler runs when a failure unwinds past it.
static EXCEPTION_DISPOSITION __cdecl FinallyHandler(EXCEPTION_RECORD *record, void *, CONTEXT *, void *)
{
    if (Unwinding(record)) --OpenFrames();
    return ExceptionContinueSearch;
}

[[noreturn]] __attribute__((noinline)) static void RaiseInFrame(Failure failure)
{
    Frame frame;
    frame.handler = FinallyHandler;
    frame.next = ChainHead();
    SetChainHead(&frame);
    ++OpenFrames();
    if (failure == Failure::kRaise) RaiseException(VEMU_ENGINE_ERROR_CODE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // A real access violation; volatile keeps the compiler from proving the
    // address null and emitting a trap instead.
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int *>(address) = 1;
    __builtin_unreachable();
}

void RaiseHostError()
{
    RaiseInFrame(Failure::kRaise);
}

static void RaiseHostErrorFrom(void *)
{
    RaiseInFrame(Failure::kRaise);
}

static bool AcceptHostError(const EXCEPTION_RECORD *record, void *)
{
    return record->ExceptionCode == VEMU_ENGINE_ERROR_CODE;
}

void Fail(Failure failure)
{
    if (failure == Failure::kHandledInside) {
        CatchIf(RaiseHostErrorFrom, nullptr, AcceptHostError, nullptr);
        return;
    }
    RaiseInFrame(failure);
}

// True when every byte of the range is committed and may be read (and
// written, with write): a guard page may not, its first touch faults.
static bool Accessible(ULONG_PTR address, ULONG_PTR length, bool write)
{
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    for (ULONG_PTR at = address; length > 0 && at - address < length;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void *>(at), &region, sizeof region) != sizeof region ||
            region.State != MEM_COMMIT || (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 ||
            (write && (region.Protect & writable) == 0))
            return false;
        at = reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

static bool Readable(ULONG_PTR address, ULONG_PTR length)
{
    return Accessible(address, length, false);
}

bool MemoryReadable(const void *address, size_t length)
{
    return Accessible(reinterpret_cast<ULONG_PTR>(address), length, false);
}

bool MemoryWritable(void *address, size_t length)
{
    return Accessible(reinterpret_cast<ULONG_PTR>(address), length, true);
}

// Copies what the host needs while the raising frame is still alive: the
// plugin's message lives there only until the unwind. A plugin error whose
// message does not read stays an exception of that code.
static bool Classify(const EXCEPTION_RECORD *record, void *context)
{
    dvemu_outcome *outcome = static_cast<dvemu_outcome *>(context);
    outcome->code = record->ExceptionCode;
    if (record->ExceptionCode == VEMU_PLUGIN_ERROR_CODE && record->NumberParameters == VEMU_PLUGIN_ERROR_PARAMS &&
        record->ExceptionInformation[1] <= 0x7fffffff &&
        Readable(record->ExceptionInformation[0], record->ExceptionInformation[1])) {
        outcome->kind = DVEMU_PLUGIN_ERROR;
        LastMessage().assign(reinterpret_cast<const char *>(record->ExceptionInformation[0]),
                             static_cast<size_t>(record->ExceptionInformation[1]));
    } else if (record->ExceptionCode == VEMU_ENGINE_ERROR_CODE) {
        outcome->kind = DVEMU_ENGINE_ERROR;
    } else {
        outcome->kind = DVEMU_OTHER;
    }
    return true;
}

// The call, and whether it left the exception chain's head where it found
// it: a frame left linked by a normal return would take the next exception.
struct ChainCheckedCall {
    dvemu_call call;
    void *context;
    bool kept;
};

static void CallCheckingChain(void *context)
{
    ChainCheckedCall *checked = static_cast<ChainCheckedCall *>(context);
    Frame *head = ChainHead();
    checked->call(checked->context);
    checked->kept = ChainHead() == head;
}

// A structured exception that is neither the plugin's error nor the
// engine's, by its name and code; made once the stack is unwound, not in the
// handler, which may run on what a stack overflow left.
static std::string ExceptionMessage(DWORD code)
{
    static const struct {
        DWORD code;
        const char *name;
    } kNames[] = {
        {EXCEPTION_ACCESS_VIOLATION, "access violation"},
        {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
        {EXCEPTION_INT_OVERFLOW, "integer overflow"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
        {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
        {EXCEPTION_BREAKPOINT, "breakpoint"},
        {EXCEPTION_SINGLE_STEP, "single step"},
        {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
        {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
        {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "array bounds exceeded"},
        {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
        {EXCEPTION_FLT_INVALID_OPERATION, "invalid floating-point operation"},
        {EXCEPTION_FLT_OVERFLOW, "floating-point overflow"},
        {EXCEPTION_FLT_UNDERFLOW, "floating-point underflow"},
        {EXCEPTION_FLT_INEXACT_RESULT, "inexact floating-point result"},
        {EXCEPTION_FLT_DENORMAL_OPERAND, "denormal floating-point operand"},
        {EXCEPTION_FLT_STACK_CHECK, "floating-point stack check"},
        {EXCEPTION_NONCONTINUABLE_EXCEPTION, "noncontinuable exception"},
        {EXCEPTION_INVALID_DISPOSITION, "invalid disposition"},
        {0xC0000409, "fail-fast or stack buffer overrun"},
        {0xE06D7363, "Microsoft C++ exception"},
        {0x20474343, "GCC C++ exception"},
    };
    char hex[32];
    snprintf(hex, sizeof hex, "exception 0x%08lx", static_cast<unsigned long>(code));
    for (const auto &known : kNames)
        if (known.code == code) return std::string(known.name) + " (" + hex + ")";
    return hex;
}

void RunCaught(dvemu_call call, void *context, dvemu_outcome *outcome)
{
    *outcome = dvemu_outcome{sizeof(dvemu_outcome), DVEMU_RETURNED, 0, 0, 0, 1, 0, 0};
    const int frames = OpenFrames();
    LastMessage().clear();
    ChainCheckedCall checked = {call, context, true};
    if (CatchIf(CallCheckingChain, &checked, Classify, outcome)) {
        outcome->kind = DVEMU_RETURNED;
        outcome->code = 0;
        outcome->chain_kept = checked.kept;
    }
    if (outcome->kind == DVEMU_ENGINE_ERROR) {
        LastMessage() = HostErrorMessage();
        NoteBrokenRule(outcome);
    }
    if (outcome->kind == DVEMU_OTHER) LastMessage() = ExceptionMessage(outcome->code);
    outcome->message_length = static_cast<int32_t>(LastMessage().size());
    outcome->frames_left = OpenFrames() - frames;
}

// Slim reader/writer locks, statically initialised: usable from DllMain's
// thread detach, where a thread's engine hands its plugins over, without
// the C++ runtime's thread library.
static SRWLOCK shared_locks[3] = {SRWLOCK_INIT, SRWLOCK_INIT, SRWLOCK_INIT};

Locked::Locked(Shared what) : what_(what)
{
    AcquireSRWLockExclusive(&shared_locks[static_cast<int>(what)]);
}

Locked::~Locked()
{
    ReleaseSRWLockExclusive(&shared_locks[static_cast<int>(what_)]);
}

uint32_t CurrentThreadNumber()
{
    return GetCurrentThreadId();
}

size_t PageSize()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

unsigned char *MapLowPages(size_t rounded)
{
    unsigned char *start = static_cast<unsigned char *>(
        VirtualAlloc(nullptr, rounded + PageSize(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (start == nullptr) return nullptr;
    DWORD old;
    if (!VirtualProtect(start + rounded, PageSize(), PAGE_NOACCESS, &old)) {
        VirtualFree(start, 0, MEM_RELEASE);
        return nullptr;
    }
    return start;
}

void UnmapLowPages(unsigned char *start, size_t)
{
    VirtualFree(start, 0, MEM_RELEASE);
}

}  // namespace engine

namespace engine {

static std::wstring Wide(const std::string &utf8)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}

static std::string Utf8(const wchar_t *wide, int length)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, length, &utf8[0], size, nullptr, nullptr);
    return utf8;
}

// The DLLs that a mapped image imports, by name; its headers and table
// read only within the image.
static std::vector<std::string> ImportedDlls(HMODULE mapped)
{
    std::vector<std::string> names;
    // A resource mapping's handle has its low bits set.
    const unsigned char *base =
        reinterpret_cast<const unsigned char *>(reinterpret_cast<uintptr_t>(mapped) & ~uintptr_t(3));
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 || dos->e_lfanew > 4096) return names;
    const IMAGE_NT_HEADERS32 *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return names;
    const uint32_t size = nt->OptionalHeader.SizeOfImage;
    uint32_t at = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (; at != 0 && at <= size - sizeof(IMAGE_IMPORT_DESCRIPTOR) && names.size() < 256;
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + at);
        if (entry->Name == 0) break;
        if (entry->Name >= size) continue;
        const char *name = reinterpret_cast<const char *>(base + entry->Name);
        names.push_back(std::string(name, strnlen(name, size - entry->Name)));
    }
    return names;
}

static std::wstring Lower(std::wstring text)
{
    for (wchar_t &c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// The DLLs, by the loader's search (the plugin's folder, then the
// system's order), that the plugin or the first DLL that it needs imports
// and that are nowhere; and which of them imports them (empty: the
// plugin). Each DLL is mapped as an image alone, so that none of its code
// runs. False when every DLL is found.
static bool MissingDlls(const std::wstring &full, std::vector<std::string> *missing, std::string *importer)
{
    const std::wstring folder = full.substr(0, full.find_last_of(L"\\/") + 1);
    const DWORD kMapOnly = LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE;
    struct Pending {
        HMODULE mapped;
        std::string name;
    };
    std::vector<Pending> pending;
    HMODULE plugin = LoadLibraryExW(full.c_str(), nullptr, kMapOnly);
    if (plugin == nullptr) return false;
    pending.push_back({plugin, std::string()});
    std::vector<std::wstring> seen;
    bool found_missing = false;
    // Bounded: each DLL is looked at once, and a plugin needs few.
    for (size_t next = 0; next < pending.size() && !found_missing; ++next) {
        for (const std::string &dll : ImportedDlls(pending[next].mapped)) {
            std::wstring name = Lower(Wide(dll));
            if (name.compare(0, 7, L"api-ms-") == 0 || name.compare(0, 7, L"ext-ms-") == 0) continue;
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            if (GetModuleHandleW(name.c_str()) != nullptr) continue;  // loaded, its own imports with it
            HMODULE mapped = LoadLibraryExW((folder + name).c_str(), nullptr, kMapOnly);
            if (mapped == nullptr) mapped = LoadLibraryExW(name.c_str(), nullptr, kMapOnly);
            if (mapped != nullptr) {
                if (pending.size() < 64)
                    pending.push_back({mapped, dll});
                else
                    FreeLibrary(mapped);
                continue;
            }
            missing->push_back(dll);
            *importer = pending[next].name;
            found_missing = true;
        }
    }
    for (const Pending &each : pending)
        FreeLibrary(each.mapped);
    return found_missing;
}

// What the loader's "module not found" means for a plugin that is there.
static std::string DllNotFound(const std::wstring &full)
{
    std::vector<std::string> missing;
    std::string importer;
    if (!MissingDlls(full, &missing, &importer))
        return "a DLL that it needs, or one that such a DLL needs, is not found, and which one could not be told";
    // A line, not a list: the first few, each cut short.
    const size_t kShownDlls = 4, kShownBytes = 64;
    std::string names;
    for (size_t i = 0; i < missing.size() && i < kShownDlls; ++i)
        names += (i == 0 ? "" : ", ") + missing[i].substr(0, kShownBytes);
    if (missing.size() > kShownDlls) names += ", and " + std::to_string(missing.size() - kShownDlls) + " more";
    return names + ", which " + (importer.empty() ? "it" : importer.substr(0, kShownBytes)) + " imports, " +
           (missing.size() == 1 ? "is" : "are") + " not found beside it or where the system looks for DLLs";
}

// The system's text for the error, and what usually causes it when a
// plugin does not load.
static std::string LoadError(DWORD code, const std::wstring &file, bool file_exists, const std::wstring &full = {})
{
    wchar_t *text = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ' ||
                          text[length - 1] == L'.'))
        --length;
    std::string reason = length > 0 ? Utf8(text, static_cast<int>(length)) : "unknown error";
    LocalFree(text);
    // Left in place by FORMAT_MESSAGE_IGNORE_INSERTS; %1 is the file.
    for (size_t at; (at = reason.find("%1")) != std::string::npos;)
        reason.replace(at, 2, Utf8(file.data(), static_cast<int>(file.size())));
    reason += " (error " + std::to_string(code) + ")";
    if (!file_exists && (code == ERROR_MOD_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND))
        return reason + ": no such file";
    if (code == ERROR_BAD_EXE_FORMAT || code == ERROR_EXE_MACHINE_TYPE_MISMATCH) return reason + ": not a 32-bit DLL";
    if (code == ERROR_MOD_NOT_FOUND) return reason + ": " + DllNotFound(full);
    if (code == ERROR_PROC_NOT_FOUND) return reason + ": a DLL beside it lacks a function that it imports";
    return reason;
}

// Beyond MAX_PATH only the \\?\ form opens. On failure the last error is
// GetFullPathNameW's.
static bool FullPath(const std::wstring &wide, std::wstring *full)
{
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    full->assign(size, L'\0');
    if (size == 0 || (size = GetFullPathNameW(wide.c_str(), size, &(*full)[0], nullptr)) == 0) return false;
    full->resize(size);
    if (full->size() >= MAX_PATH && full->compare(0, 4, L"\\\\?\\") != 0)
        *full = full->compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC" + full->substr(1) : L"\\\\?\\" + *full;
    return true;
}

std::string LibraryPath(const std::string &path)
{
    std::wstring full;
    return FullPath(Wide(path), &full) ? Utf8(full.data(), static_cast<int>(full.size())) : std::string();
}

// By its full path, with the system's own search for the DLLs it needs
// starting in its folder.
void *OpenLibrary(const std::string &path, std::string *reason)
{
    std::wstring wide = Wide(path), full;
    if (!FullPath(wide, &full)) {
        *reason = LoadError(GetLastError(), wide, false);
        return nullptr;
    }
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // The loader calls a folder a module whose DLLs are missing.
        *reason = "not a regular file";
        return nullptr;
    }
    HMODULE library = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        DWORD code = GetLastError();
        *reason = LoadError(code, wide, attributes != INVALID_FILE_ATTRIBUTES, full);
    }
    return library;
}

void *FindSymbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void *library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

const void *ModuleOf(const void *address)
{
    HMODULE module = nullptr;
    DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (address == nullptr || !GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return nullptr;
    return module;
}

// A loaded module's handle is its base, where its image's headers are.
bool ModuleSpan(const void *module, uintptr_t *start, uintptr_t *end)
{
    const unsigned char *base = static_cast<const unsigned char *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (base == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    *start = reinterpret_cast<uintptr_t>(base);
    *end = *start + nt->OptionalHeader.SizeOfImage;
    return true;
}

// Through UTF-16, refusing anything without an exact form on the other side.
static bool Convert(UINT from, DWORD from_flags, UINT to, const std::string &in, std::string *out)
{
    out->clear();
    if (in.empty()) return true;
    int wide_length = MultiByteToWideChar(from, from_flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (wide_length == 0) return false;
    std::wstring wide(static_cast<size_t>(wide_length), L'\0');
    MultiByteToWideChar(from, from_flags, in.data(), static_cast<int>(in.size()), &wide[0], wide_length);
    BOOL lossy = FALSE;
    BOOL *lossy_flag = to == CP_UTF8 ? nullptr : &lossy;
    DWORD to_flags = to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int length = WideCharToMultiByte(to, to_flags, wide.data(), wide_length, nullptr, 0, nullptr, lossy_flag);
    if (length == 0 || lossy) return false;
    out->resize(static_cast<size_t>(length));
    WideCharToMultiByte(to, to_flags, wide.data(), wide_length, &(*out)[0], length, nullptr, lossy_flag);
    return !lossy;
}

bool ConvertUtf8ToCp932(const std::string &utf8, std::string *cp932)
{
    return Convert(CP_UTF8, MB_ERR_INVALID_CHARS, 932, utf8, cp932);
}

bool ConvertCp932ToUtf8(const std::string &cp932, std::string *utf8)
{
    return Convert(932, MB_ERR_INVALID_CHARS, CP_UTF8, cp932, utf8);
}

}  // namespace engine
