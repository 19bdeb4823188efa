// The calling thread's stack as the C library knows it, read once per
// thread: for the main thread it reads the process's maps, which costs more
// than anything else about a call, so the fault guard and the stack's
// measure share one read.
#ifndef VEMU_PLATFORM_THREAD_STACK_LINUX_H
#define VEMU_PLATFORM_THREAD_STACK_LINUX_H

#include <pthread.h>
#include <stdint.h>

// The lowest address of the calling thread's stack, or 0 when it is not
// known.
inline uintptr_t ThreadStackLow()
{
    static thread_local bool read = false;
    static thread_local uintptr_t low = 0;
    if (read) return low;
    read = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return low;
    void *start = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &start, &size) == 0) low = reinterpret_cast<uintptr_t>(start);
    pthread_attr_destroy(&attributes);
    return low;
}

#endif
