// A file of /proc/self kept open and read again from its start: a check
// reads some of them around every call, and an open and a close each time
// cost more than the read. Opened again in another process (a fork's
// copy), where the descriptor would still show the first one.
#ifndef VEMU_PLATFORM_OWN_PROC_FILE_LINUX_H
#define VEMU_PLATFORM_OWN_PROC_FILE_LINUX_H

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

struct OwnProcFile {
    const char *path;
    int fd;
    pid_t owner;
};

// Reads up to size - 1 bytes of the file and ends them with a zero; the
// count, or -1 when it does not read.
inline ssize_t ReadOwnProcFile(OwnProcFile *file, char *buffer, size_t size)
{
    const pid_t self = getpid();
    if (file->fd >= 0 && file->owner != self) {
        close(file->fd);
        file->fd = -1;
    }
    if (file->fd < 0) {
        file->fd = open(file->path, O_RDONLY | O_CLOEXEC);
        file->owner = self;
    }
    if (file->fd < 0 || size == 0) return -1;
    const ssize_t got = pread(file->fd, buffer, size - 1, 0);
    if (got < 0) return -1;
    buffer[got] = 0;
    return got;
}

#endif
