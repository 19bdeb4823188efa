#include "library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

bool MissingExports(const std::string &path, const std::vector<const char *> &names, std::vector<std::string> *missing,
                    intptr_t *opened)
{
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    for (const char *name : names)
        if (dlsym(library, name) == nullptr) missing->push_back(name);
    *opened = reinterpret_cast<intptr_t>(library);
    return true;
}

void CloseLibrary(intptr_t library)
{
    if (library != 0) dlclose(reinterpret_cast<void *>(library));
}

void WatchFaults() {}

uint32_t FaultsSeen()
{
    return 0;
}

namespace {

// The C library's helper for the timers that call a function in a thread,
// which stays once the first is made, blocks every signal but the two of
// its own (32 and 33) and those that none can block; as it starts, those
// two as well. A thread of the plugin's that blocks them all is taken for
// it.
bool TimerHelper(const char *task)
{
    const uint64_t kHelperMask =
        ~((uint64_t(1) << (SIGKILL - 1)) | (uint64_t(1) << (SIGSTOP - 1)) | (uint64_t(3) << 31));
    std::string path = std::string("/proc/self/task/") + task + "/status";
    FILE *status = fopen(path.c_str(), "r");
    if (status == nullptr) return false;
    char line[256];
    unsigned long long blocked = 0;
    bool read = false;
    while (!read && fgets(line, sizeof line, status) != nullptr)
        read = sscanf(line, "SigBlk: %llx", &blocked) == 1;
    fclose(status);
    return read && (blocked & kHelperMask) == kHelperMask;
}

}  // namespace

std::vector<uint64_t> ThreadIds()
{
    std::vector<uint64_t> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *task = readdir(tasks))
            if (task->d_name[0] != '.' && !TimerHelper(task->d_name))
                ids.push_back(strtoull(task->d_name, nullptr, 10));
        closedir(tasks);
    }
    return ids;
}

bool StillMapped(const void *address)
{
    Dl_info info;
    return dladdr(address, &info) != 0;
}

namespace {

struct Segments {
    uintptr_t base;     // the library's load bias, as dladdr gives it
    uintptr_t address;  // the one looked for
    bool found;         // the library was seen
    bool executable;
};

int InExecutableSegment(dl_phdr_info *info, size_t, void *context)
{
    Segments *segments = static_cast<Segments *>(context);
    bool same = false;
    for (int i = 0; i < info->dlpi_phnum && !same; ++i) {
        const ElfW(Phdr) &h = info->dlpi_phdr[i];
        // dladdr's base is where the first segment is mapped.
        same = h.p_type == PT_LOAD && info->dlpi_addr + h.p_vaddr - h.p_offset == segments->base;
    }
    if (!same) return 0;
    segments->found = true;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &h = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + h.p_vaddr;
        if (h.p_type == PT_LOAD && (h.p_flags & PF_X) != 0 && segments->address >= start &&
            segments->address - start < h.p_memsz)
            segments->executable = true;
    }
    return 1;
}

}  // namespace

CodePlace PlaceOf(const void *address, const void *own, std::string *library)
{
    Dl_info at, owner;
    if (dladdr(address, &at) == 0) return CodePlace::kNoLibrary;
    if (dladdr(own, &owner) == 0 || at.dli_fbase != owner.dli_fbase) {
        *library = at.dli_fname != nullptr ? at.dli_fname : "";
        return CodePlace::kOtherLibrary;
    }
    Segments segments = {reinterpret_cast<uintptr_t>(owner.dli_fbase), reinterpret_cast<uintptr_t>(address), false,
                         false};
    dl_iterate_phdr(InExecutableSegment, &segments);
    // A library that dl_iterate_phdr does not show is not told apart.
    return segments.executable || !segments.found ? CodePlace::kOwnCode : CodePlace::kOwnData;
}

bool RangeFree(uint64_t, uint64_t, std::string *)
{
    return true;
}

bool StartAndJoinThread()
{
    return true;
}
