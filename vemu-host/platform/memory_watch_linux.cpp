#include "memory_watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "thread_stack_linux.h"

namespace {

struct Search {
    const std::vector<const void *> *inside;
    std::vector<ModuleCode> *code;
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
    // The program's own file is /proc/self/exe, whatever its path now names.
    const char *path = info->dlpi_name != nullptr && info->dlpi_name[0] != 0 ? info->dlpi_name : "/proc/self/exe";
    int file = -1;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        if (file < 0) file = open(path, O_RDONLY | O_CLOEXEC);
        ModuleCode code = {info->dlpi_addr + segment.p_vaddr, segment.p_memsz};
        // The part that the file holds; past it the segment is zeros.
        if (segment.p_filesz == segment.p_memsz) {
            code.file = file;
            code.offset = segment.p_offset;
        }
        search->code->push_back(code);
    }
    return 0;
}

}  // namespace

std::vector<ModuleCode> CodeOfModules(const std::vector<const void *> &inside)
{
    std::vector<ModuleCode> code;
    Search search = {&inside, &code};
    dl_iterate_phdr(AddModule, &search);
    return code;
}

CodeLocation PlaceOfCode(uintptr_t address)
{
    CodeLocation place;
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

bool CodeMayHaveChanged(const ModuleCode &range)
{
    // Each page's entry of /proc/self/pagemap: bit 63 present, bit 61 a
    // page of the file (or shared). A written page of the code is a
    // present private copy, with bit 61 clear.
    static const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0 || range.size == 0) return true;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = range.start / page, last = (range.start + range.size - 1) / page;
    uint64_t entries[512];
    for (uintptr_t at = first; at <= last;) {
        const size_t count = static_cast<size_t>(std::min<uintptr_t>(512, last + 1 - at));
        const ssize_t wanted = static_cast<ssize_t>(count * sizeof entries[0]);
        if (pread(pagemap, entries, static_cast<size_t>(wanted), static_cast<off_t>(at * sizeof entries[0])) != wanted)
            return true;
        for (size_t i = 0; i < count; ++i)
            if ((entries[i] >> 63 & 1) != 0 && (entries[i] >> 61 & 1) == 0) return true;
        at += count;
    }
    return false;
}

bool CodeInFile(const ModuleCode &range, std::string *bytes)
{
    if (range.file < 0) return false;
    bytes->assign(range.size, '\0');
    size_t done = 0;
    while (done < range.size) {
        const ssize_t n =
            pread(range.file, &(*bytes)[done], range.size - done, static_cast<off_t>(range.offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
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

namespace {

// glibc's main arena on x86-64: blocks from the start of [heap] to the
// break, each with a header of two words, the second its size (a multiple
// of 16, at least 32) and flags in its low three bits; none of the main
// arena's has the bit of another arena's (4).
uintptr_t heap_start = 0;
bool heap_walkable = false;

const uintptr_t kOtherArena = 4, kSizeBits = ~uintptr_t(7), kSmallest = 32, kAlignment = 16;

// The program break's start, where the heap begins: field 47 (start_brk)
// of /proc/self/stat, which is shorter to make than the maps.
uintptr_t StartOfHeap()
{
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[2048];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    // The fields after the command's name, which may hold anything but
    // ends with the last ')': the state is field 3.
    const char *at = strrchr(text, ')');
    if (at == nullptr) return 0;
    ++at;
    for (int field = 3; field < 47; ++field) {
        at = strchr(at + 1, ' ');
        if (at == nullptr) return 0;
    }
    return static_cast<uintptr_t>(strtoull(at + 1, nullptr, 10));
}

// The first block whose header does not hold, or 0 when the walk ends on
// the break.
uintptr_t FirstBadBlock()
{
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    uintptr_t block = heap_start;
    while (block < end) {
        if (end - block < 2 * sizeof(uintptr_t)) return block;
        const uintptr_t header = reinterpret_cast<const uintptr_t *>(block)[1];
        const uintptr_t size = header & kSizeBits;
        if (size < kSmallest || size % kAlignment != 0 || size > end - block || (header & kOtherArena) != 0)
            return block;
        block += size;
    }
    return 0;
}

}  // namespace

void WatchHeap()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return;
#else
    if (heap_start != 0) return;
    heap_start = StartOfHeap();
    heap_walkable = heap_start != 0 && heap_start % kAlignment == 0 && FirstBadBlock() == 0;
#endif
}

HeapState CheckHeap()
{
    HeapState state;
    if (!heap_walkable) return state;
    const uintptr_t bad = FirstBadBlock();
    // A thread of the plugin's may be splitting a block right now: the
    // same block found twice is damage.
    if (bad != 0 && FirstBadBlock() == bad) {
        state.kind = HeapState::kMainArena;
        state.at = bad - heap_start;
    }
    return state;
}

size_t StackRoomBelow(const void *address)
{
    const uintptr_t low = ThreadStackLow();
    const uintptr_t at = reinterpret_cast<uintptr_t>(address), kMargin = 64 << 10;
    return low != 0 && at > low + kMargin ? at - low - kMargin : 0;
}
