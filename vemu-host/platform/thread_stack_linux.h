// The calling thread's stack as the C library knows it, read once per
// thread: for the main thread it reads the process's maps, which costs more
// than anything else about a call, so the fault guard and the stack's
// measure share one read.
#ifndef VEMU_PLATFORM_THREAD_STACK_LINUX_H
#define VEMU_PLATFORM_THREAD_STACK_LINUX_H

#include <pthread.h>
#include <stdint.h>

struct ThreadStack {
    uintptr_t low = 0, high = 0;  // 0 when not known
};

inline const ThreadStack &CallingThreadStack()
{
    static thread_local bool read = false;
    static thread_local ThreadStack stack;
    if (read) return stack;
    read = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return stack;
    void *start = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &start, &size) == 0) {
        stack.low = reinterpret_cast<uintptr_t>(start);
        stack.high = stack.low + size;
    }
    pthread_attr_destroy(&attributes);
    return stack;
}

// The lowest address of the calling thread's stack, or 0 when it is not
// known.
inline uintptr_t ThreadStackLow()
{
    return CallingThreadStack().low;
}

// Its end, the address just past its highest word, or 0.
inline uintptr_t ThreadStackHigh()
{
    return CallingThreadStack().high;
}

#endif
