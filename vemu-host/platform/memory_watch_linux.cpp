#include "memory_watch.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Search {
    const std::vector<const void *> *inside;
    std::vector<CodeRange> *code;
};

int AddModule(struct dl_phdr_info *info, size_t, void *context)
{
    Search *search = static_cast<Search *>(context);
    bool wanted = false;
    for (int i = 0; i < info->dlpi_phnum && !wanted; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        for (const void *address : *search->inside) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(address);
            if (at >= start && at - start < segment.p_memsz) wanted = true;
        }
    }
    if (!wanted) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
            search->code->push_back({info->dlpi_addr + segment.p_vaddr, segment.p_memsz});
    }
    return 0;
}

}  // namespace

std::vector<CodeRange> CodeOfModules(const std::vector<const void *> &inside)
{
    std::vector<CodeRange> code;
    Search search = {&inside, &code};
    dl_iterate_phdr(AddModule, &search);
    return code;
}

CodePlace PlaceOfCode(uintptr_t address)
{
    CodePlace place;
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(address), &info) == 0) {
        place.offset = address;
        return place;
    }
    if (info.dli_fname != nullptr) {
        const char *slash = strrchr(info.dli_fname, '/');
        place.module = slash != nullptr ? slash + 1 : info.dli_fname;
    }
    if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
        place.symbol = info.dli_sname;
        place.offset = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
    } else {
        place.offset = address - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    return place;
}

bool WriteCode(uintptr_t at, const void *bytes, size_t size)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = at & ~(page - 1), end = (at + size + page - 1) & ~(page - 1);
    void *pages = reinterpret_cast<void *>(start);
    if (mprotect(pages, end - start, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) return false;
    memcpy(reinterpret_cast<void *>(at), bytes, size);
    mprotect(pages, end - start, PROT_READ | PROT_EXEC);
    return true;
}
