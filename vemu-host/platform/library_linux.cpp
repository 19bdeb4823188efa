#include "library.h"

#include <dirent.h>
#include <dlfcn.h>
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

std::vector<uint64_t> ThreadIds()
{
    std::vector<uint64_t> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *task = readdir(tasks))
            if (task->d_name[0] != '.') ids.push_back(strtoull(task->d_name, nullptr, 10));
        closedir(tasks);
    }
    return ids;
}

bool StillMapped(const void *address)
{
    Dl_info info;
    return dladdr(address, &info) != 0;
}
