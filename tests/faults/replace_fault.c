/* A preloaded fault for the tests of a database file's replacement: the copy written
 * beside the database (NAME.vordane-new-PID) meets a failing disk at one chosen moment;
 * every other file, and the engine's own work on the copy, goes on as usual.
 *
 *   VORDANE_REPLACE_FAULT=fsync   the program's own sync of the finished copy (through a
 *                                 read-only descriptor) fails with EIO;
 *   VORDANE_REPLACE_FAULT=rename  the rename of the copy over the database fails with EIO;
 *   VORDANE_REPLACE_FAULT=pause   at the first opening of the copy's log (after the copy
 *                                 is written, before it is proven) the file named by
 *                                 VORDANE_REPLACE_PAUSED is created, and the process waits
 *                                 until the file named by VORDANE_REPLACE_RESUME exists.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* mode(void)
{
    const char* value = getenv("VORDANE_REPLACE_FAULT");
    return value ? value : "";
}

/* The length of the copy's name in `path` up to its process id's last digit, or 0 when
 * the last component is not a copy's name (with `suffix` after it). */
static int is_copy(const char* path, const char* suffix)
{
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* mark = strstr(name, ".vordane-new-");
    if (!mark)
        return 0;
    const char* p = mark + strlen(".vordane-new-");
    if (*p < '0' || *p > '9')
        return 0;
    while (*p >= '0' && *p <= '9')
        ++p;
    return strcmp(p, suffix) == 0;
}

static int descriptor_is_copy(int fd)
{
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY && is_copy(path, "");
}

int fsync(int fd)
{
    if (strcmp(mode(), "fsync") == 0 && descriptor_is_copy(fd)) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real ? real(fd) : 0;
}

int fdatasync(int fd)
{
    if (strcmp(mode(), "fsync") == 0 && descriptor_is_copy(fd)) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return real ? real(fd) : 0;
}

int rename(const char* from, const char* to)
{
    if (strcmp(mode(), "rename") == 0 && is_copy(from, "")) {
        errno = EIO;
        return -1;
    }
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real ? real(from, to) : -1;
}

static void pause_at(const char* path)
{
    static int paused = 0;
    if (paused || strcmp(mode(), "pause") != 0 || !is_copy(path, "-wal"))
        return;
    paused = 1;
    const char* marker = getenv("VORDANE_REPLACE_PAUSED");
    const char* resume = getenv("VORDANE_REPLACE_RESUME");
    if (!marker || !resume)
        return;
    int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    const int fd = real_open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    struct stat st;
    while (stat(resume, &st) != 0)
        usleep(20000);
}

int open(const char* path, int flags, ...)
{
    mode_t permissions = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        permissions = (mode_t)va_arg(args, int);
        va_end(args);
    }
    pause_at(path);
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    return real(path, flags, permissions);
}

int open64(const char* path, int flags, ...)
{
    mode_t permissions = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        permissions = (mode_t)va_arg(args, int);
        va_end(args);
    }
    pause_at(path);
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
    return real(path, flags, permissions);
}
