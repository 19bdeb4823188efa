#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cxxabi.h>

#include <exception>
#include <mutex>
#include <typeinfo>

#include "engine_internal.h"
#include "state.h"

namespace engine {

State *NewThreadState()
{
    static thread_local State owned;
    owned.thread = CurrentThreadNumber();
    return &owned;
}

// The engine's own frame: counted while it is on the stack, whether it is
// left by a return or unwound by a failure.
struct OpenFrame {
    OpenFrame() { ++OpenFrames(); }
    ~OpenFrame() { --OpenFrames(); }
};

[[noreturn]] __attribute__((noinline)) static void RaiseInFrame(Failure failure)
{
    OpenFrame frame;
    if (failure == Failure::kRaise) throw HostError{"engine"};
    // Natively a hardware fault cannot be caught; an exception of a type
    // nobody declared stands in for a failure of any other kind.
    throw 0;
}

void RaiseHostError()
{
    RaiseInFrame(Failure::kRaise);
}

void Fail(Failure failure)
{
    if (failure == Failure::kHandledInside) {
        try {
            RaiseInFrame(Failure::kRaise);
        } catch (const HostError &) {
        }
        return;
    }
    RaiseInFrame(failure);
}

// What the host is told of a C++ exception that is neither the plugin's
// error nor the engine's: its type, as the compiler names it, and what it
// says when it is a std::exception. Called while it is being handled.
static std::string ForeignException(const char *what)
{
    std::string message = "a C++ exception of type ";
    const std::type_info *type = abi::__cxa_current_exception_type();
    int status = -1;
    char *name = type == nullptr ? nullptr : abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    message += status == 0 ? name : type != nullptr ? type->name() : "unknown";
    free(name);
    if (what != nullptr) message += ": " + MessageFromUtf8(what);
    return message;
}

void RunCaught(dvemu_call call, void *context, dvemu_outcome *outcome)
{
    *outcome = dvemu_outcome{sizeof(dvemu_outcome), DVEMU_RETURNED, 0, 0, 0, 1, 0, 0};
    const int frames = OpenFrames();
    std::string &message = LastMessage();
    message.clear();
    try {
        call(context);
    } catch (const PluginError &error) {
        outcome->kind = DVEMU_PLUGIN_ERROR;
        message = error.message;
    } catch (const HostError &) {
        outcome->kind = DVEMU_ENGINE_ERROR;
    } catch (const std::exception &error) {
        outcome->kind = DVEMU_OTHER;
        message = ForeignException(error.what());
    } catch (...) {
        outcome->kind = DVEMU_OTHER;
        message = ForeignException(nullptr);
    }
    if (outcome->kind == DVEMU_ENGINE_ERROR) {
        LastMessage() = HostErrorMessage();
        NoteBrokenRule(outcome);
    }
    outcome->message_length = static_cast<int32_t>(message.size());
    outcome->frames_left = OpenFrames() - frames;
}

// Constant-initialised: a thread that ends while another starts finds them
// ready.
static std::mutex shared_locks[3];

Locked::Locked(Shared what) : what_(what)
{
    shared_locks[static_cast<int>(what)].lock();
}

Locked::~Locked()
{
    shared_locks[static_cast<int>(what_)].unlock();
}

uint32_t CurrentThreadNumber()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

size_t PageSize()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// One byte of each page of the range through the kernel's copy between
// processes, the process's own: EFAULT for a page that may not be read
// (or written), without a fault. The byte written back is the one read.
static bool Accessible(const void *address, size_t length, bool write)
{
    const uintptr_t page = PageSize(), start = reinterpret_cast<uintptr_t>(address);
    if (length == 0) return true;
    if (start + length - 1 < start) return false;
    const pid_t self = getpid();
    for (uintptr_t at = start; at - start < length; at = (at / page + 1) * page) {
        char byte = 0;
        struct iovec local = {&byte, 1}, remote = {reinterpret_cast<void *>(at), 1};
        ssize_t done = process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (done == 1 && write) done = process_vm_writev(self, &local, 1, &remote, 1, 0);
        if (done != 1) return errno != EFAULT;
    }
    return true;
}

bool MemoryReadable(const void *address, size_t length)
{
    return Accessible(address, length, false);
}

bool MemoryWritable(void *address, size_t length)
{
    return Accessible(address, length, true);
}

unsigned char *MapLowPages(size_t rounded)
{
    // MAP_32BIT: the address must fit in the engine's 32-bit integers.
    void *p =
        mmap(nullptr, rounded + PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    unsigned char *start = static_cast<unsigned char *>(p);
    if (mprotect(start + rounded, PageSize(), PROT_NONE) != 0) {
        munmap(p, rounded + PageSize());
        return nullptr;
    }
    return start;
}

void UnmapLowPages(unsigned char *start, size_t rounded)
{
    munmap(start, rounded + PageSize());
}

}  // namespace engine

#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <link.h>
#include <sys/stat.h>

namespace engine {

// A name without a slash would send dlopen down the library path, or to
// the program itself for the empty name.
std::string LibraryPath(const std::string &path)
{
    return path.find('/') == std::string::npos ? "./" + path : path;
}

void *OpenLibrary(const std::string &path, std::string *reason)
{
    std::string opened = LibraryPath(path);
    // dlopen would wait forever on a FIFO's writer; a missing file is left
    // for dlopen to tell.
    struct stat file;
    if (stat(opened.c_str(), &file) == 0 && !S_ISREG(file.st_mode)) {
        *reason = "not a regular file";
        return nullptr;
    }
    void *library = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) return library;
    // dlerror names the file first when the file itself is at fault.
    *reason = dlerror();
    if (reason->compare(0, opened.size() + 2, opened + ": ") == 0) reason->erase(0, opened.size() + 2);
    return nullptr;
}

void *FindSymbol(void *library, const char *name)
{
    return dlsym(library, name);
}

void CloseLibrary(void *library)
{
    dlclose(library);
}

const void *ModuleOf(const void *address)
{
    Dl_info info;
    return address != nullptr && dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

namespace {

struct Span {
    uintptr_t module, start, end;
};

// The loaded segments of the object that starts at span->module.
int SpanOf(struct dl_phdr_info *info, size_t, void *context)
{
    Span *span = static_cast<Span *>(context);
    uintptr_t start = UINTPTR_MAX, end = 0, page = PageSize();
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        uintptr_t first = info->dlpi_addr + segment.p_vaddr;
        start = first / page * page < start ? first / page * page : start;
        end = first + segment.p_memsz > end ? first + segment.p_memsz : end;
    }
    if (span->module < start || span->module >= end) return 0;
    span->start = start;
    span->end = end;
    return 1;
}

}  // namespace

bool ModuleSpan(const void *module, uintptr_t *start, uintptr_t *end)
{
    Span span = {reinterpret_cast<uintptr_t>(module), 0, 0};
    if (module == nullptr || dl_iterate_phdr(SpanOf, &span) == 0) return false;
    *start = span.start;
    *end = span.end;
    return true;
}

static bool Convert(const char *from, const char *to, const std::string &in, std::string *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->clear();
    char *src = const_cast<char *>(in.data());
    size_t left = in.size();
    bool ok = true;
    while (left > 0) {
        char chunk[256];
        char *dst = chunk;
        size_t room = sizeof chunk;
        size_t done = iconv(cd, &src, &left, &dst, &room);
        out->append(chunk, static_cast<size_t>(dst - chunk));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

bool ConvertUtf8ToCp932(const std::string &utf8, std::string *cp932)
{
    return Convert("UTF-8", "CP932", utf8, cp932);
}

bool ConvertCp932ToUtf8(const std::string &cp932, std::string *utf8)
{
    return Convert("CP932", "UTF-8", cp932, utf8);
}

}  // namespace engine

// The plugin's error for a plugin written in C, which cannot throw it
// itself (vemu_plugin_error.h): the same exception as a C++ plugin's.
extern "C" __attribute__((visibility("default"))) [[noreturn]] void dvemu_raise_plugin_error(const char *bytes,
                                                                                             size_t length)
{
    throw PluginError{std::string(bytes, length)};
}
