// SPDX-License-Identifier: MIT
#include "real_calls.h"

#include <dlfcn.h>

#include <mutex>

namespace vorlix_sim::real
{

int (*open)(const char *, int, ...);
int (*open64)(const char *, int, ...);
int (*openat)(int, const char *, int, ...);
int (*openat64)(int, const char *, int, ...);
int (*close)(int);
ssize_t (*read)(int, void *, size_t);
ssize_t (*write)(int, const void *, size_t);
off_t (*lseek)(int, off_t, int);
off64_t (*lseek64)(int, off64_t, int);
int (*ioctl)(int, unsigned long, ...);
int (*select)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
int (*pselect)(int, fd_set *, fd_set *, fd_set *, const struct timespec *, const sigset_t *);
int (*poll)(struct pollfd *, nfds_t, int);
int (*ppoll)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
FILE *(*fopen)(const char *, const char *);
FILE *(*fopen64)(const char *, const char *);
unsigned int (*sleep)(unsigned int);
int (*usleep)(useconds_t);
int (*nanosleep)(const struct timespec *, struct timespec *);
int (*clock_nanosleep)(clockid_t, int, const struct timespec *, struct timespec *);
int (*posix_spawn)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                   const posix_spawnattr_t *, char *const[], char *const[]);
int (*posix_spawnp)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                    const posix_spawnattr_t *, char *const[], char *const[]);
pid_t (*waitpid)(pid_t, int *, int);
int (*system)(const char *);
int (*stat)(const char *, struct stat *);
int (*lstat)(const char *, struct stat *);
int (*fstat)(int, struct stat *);
int (*fstatat)(int, const char *, struct stat *, int);
int (*stat64)(const char *, struct stat64 *);
int (*lstat64)(const char *, struct stat64 *);
int (*fstat64)(int, struct stat64 *);
int (*fstatat64)(int, const char *, struct stat64 *, int);
int (*statx)(int, const char *, int, unsigned int, struct statx *);
#if !defined(__LP64__)
int (*select64)(int, fd_set *, fd_set *, fd_set *, timeval64 *);
int (*pselect64)(int, fd_set *, fd_set *, fd_set *, const timespec64 *, const sigset_t *);
int (*ppoll64)(struct pollfd *, nfds_t, const timespec64 *, const sigset_t *);
int (*ioctl_time64)(int, unsigned long, ...);
int (*nanosleep64)(const timespec64 *, timespec64 *);
int (*clock_nanosleep64)(clockid_t, int, const timespec64 *, timespec64 *);
#endif

template <typename F> static void next_definition(F &slot, const char *name)
{
    // RTLD_NEXT: the definition after this library, i.e. the C library's
    // (or a sanitizer's interceptor that then calls the C library).
    slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

static void resolve_all()
{
    next_definition(open, "open");
    next_definition(open64, "open64");
    next_definition(openat, "openat");
    next_definition(openat64, "openat64");
    next_definition(close, "close");
    next_definition(read, "read");
    next_definition(write, "write");
    next_definition(lseek, "lseek");
    next_definition(lseek64, "lseek64");
    next_definition(ioctl, "ioctl");
    next_definition(select, "select");
    next_definition(pselect, "pselect");
    next_definition(poll, "poll");
    next_definition(ppoll, "ppoll");
    next_definition(fopen, "fopen");
    next_definition(fopen64, "fopen64");
    next_definition(sleep, "sleep");
    next_definition(usleep, "usleep");
    next_definition(nanosleep, "nanosleep");
    next_definition(clock_nanosleep, "clock_nanosleep");
    next_definition(posix_spawn, "posix_spawn");
    next_definition(posix_spawnp, "posix_spawnp");
    next_definition(waitpid, "waitpid");
    next_definition(system, "system");
    next_definition(stat, "stat");
    next_definition(lstat, "lstat");
    next_definition(fstat, "fstat");
    next_definition(fstatat, "fstatat");
    next_definition(stat64, "stat64");
    next_definition(lstat64, "lstat64");
    next_definition(fstat64, "fstat64");
    next_definition(fstatat64, "fstatat64");
    next_definition(statx, "statx");
#if !defined(__LP64__)
    next_definition(select64, "__select64");
    next_definition(pselect64, "__pselect64");
    next_definition(ppoll64, "__ppoll64");
    next_definition(ioctl_time64, "__ioctl_time64");
    next_definition(nanosleep64, "__nanosleep64");
    next_definition(clock_nanosleep64, "__clock_nanosleep_time64");
#endif
    if (!open64)
        open64 = open;
    if (!openat64)
        openat64 = openat;
    if (!fopen64)
        fopen64 = fopen;
}

void resolve()
{
    static std::once_flag once;
    std::call_once(once, resolve_all);
}

} // namespace vorlix_sim::real
