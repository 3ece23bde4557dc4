/* A preloaded fault for the tests: fsync and fdatasync of the outputs' temporary files
 * (.vordane-….tmp) fail or never return; every other file syncs as usual, so the
 * database engine is not disturbed.
 *
 *   VORDANE_FSYNC_FAULT=fail   the sync fails with EIO, as a dying disk reports it;
 *   VORDANE_FSYNC_FAULT=stall  the sync never returns: the file stays as the process
 *                              left it, for a test to look at or to kill it there. The
 *                              file named by VORDANE_FSYNC_STALLED is created first, to
 *                              say that the process has got there.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int is_output_temporary(int fd)
{
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    const size_t n = strlen(name);
    return strncmp(name, ".vordane-", 9) == 0 && n > 4 && strcmp(name + n - 4, ".tmp") == 0;
}

static int fault(int fd)
{
    const char* mode = getenv("VORDANE_FSYNC_FAULT");
    if (!mode || !is_output_temporary(fd))
        return 0;
    if (strcmp(mode, "stall") == 0) {
        const char* stalled = getenv("VORDANE_FSYNC_STALLED");
        if (stalled) {
            const int marker = open(stalled, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (marker >= 0)
                close(marker);
        }
        for (;;)
            pause();
    }
    return strcmp(mode, "fail") == 0;
}

int fsync(int fd)
{
    if (fault(fd)) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real ? real(fd) : 0;
}

int fdatasync(int fd)
{
    if (fault(fd)) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return real ? real(fd) : 0;
}
