// SPDX-License-Identifier: MIT
// The C library's entry points that the layer takes over. Each only unpacks
// its arguments and forwards to the layer's call of the same name, which
// serves the board's paths and descriptors and passes everything else to the
// C library. On 32-bit C libraries built with 64-bit time, the 64-bit time
// variant stands beside its call. Each marks the call as one into the layer
// (call_counts.h), and those the benchmarks count are counted there. The
// heap calls, which are the program's own, are in heap.cpp.
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/select.h>
#include <unistd.h>

#include "call_counts.h"
#include "commands.h"
#include "descriptors.h"
#include "file_stats.h"
#include "real_calls.h"
#include "sleeps.h"
#include "spawns.h"
#include "streams.h"
#include "time64.h"
#include "wait.h"

#define VORLIX_SIM_ENTRY extern "C" __attribute__((visibility("default")))

namespace
{

// The mode argument of an open, which is there only when the flags ask for it.
mode_t mode_arg(int flags, va_list ap)
{
    if (flags & (O_CREAT | __O_TMPFILE))
        return static_cast<mode_t>(va_arg(ap, int));
    return 0;
}

} // namespace

using namespace vorlix_sim;

VORLIX_SIM_ENTRY int open(const char *path, int flags, ...)
{
    const LayerCall call;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return layer_open(path, flags, mode, real::open);
}

VORLIX_SIM_ENTRY int open64(const char *path, int flags, ...)
{
    const LayerCall call;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return layer_open(path, flags, mode, real::open64);
}

VORLIX_SIM_ENTRY int __open_2(const char *path, int flags)
{
    const LayerCall call;
    return layer_open(path, flags, 0, real::open);
}

VORLIX_SIM_ENTRY int __open64_2(const char *path, int flags)
{
    const LayerCall call;
    return layer_open(path, flags, 0, real::open64);
}

VORLIX_SIM_ENTRY int openat(int dirfd, const char *path, int flags, ...)
{
    const LayerCall call;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return layer_openat(dirfd, path, flags, mode, real::openat);
}

VORLIX_SIM_ENTRY int openat64(int dirfd, const char *path, int flags, ...)
{
    const LayerCall call;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return layer_openat(dirfd, path, flags, mode, real::openat64);
}

VORLIX_SIM_ENTRY int __openat_2(int dirfd, const char *path, int flags)
{
    const LayerCall call;
    return layer_openat(dirfd, path, flags, 0, real::openat);
}

VORLIX_SIM_ENTRY int __openat64_2(int dirfd, const char *path, int flags)
{
    const LayerCall call;
    return layer_openat(dirfd, path, flags, 0, real::openat64);
}

VORLIX_SIM_ENTRY int close(int fd)
{
    const LayerCall call;
    return layer_close(fd);
}

VORLIX_SIM_ENTRY ssize_t read(int fd, void *buf, size_t count)
{
    const LayerCall call(Call::read);
    return layer_read(fd, buf, count);
}

VORLIX_SIM_ENTRY ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    const LayerCall call(Call::read);
    return layer_read_checked(fd, buf, count, buflen);
}

VORLIX_SIM_ENTRY ssize_t write(int fd, const void *buf, size_t count)
{
    const LayerCall call(Call::write);
    return layer_write(fd, buf, count);
}

VORLIX_SIM_ENTRY off_t lseek(int fd, off_t offset, int whence)
{
    const LayerCall call(Call::lseek);
    return layer_lseek(fd, offset, whence);
}

VORLIX_SIM_ENTRY off64_t lseek64(int fd, off64_t offset, int whence)
{
    const LayerCall call(Call::lseek);
    return layer_lseek64(fd, offset, whence);
}

VORLIX_SIM_ENTRY int ioctl(int fd, unsigned long request, ...)
{
    const LayerCall call(Call::ioctl);
    va_list ap;
    va_start(ap, request);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    const int result = layer_ioctl(fd, request, arg, real::ioctl);
    call.count_ioctl_result(result);
    return result;
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __ioctl_time64(int fd, unsigned long request, ...)
{
    const LayerCall call(Call::ioctl);
    va_list ap;
    va_start(ap, request);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    const int result = layer_ioctl(fd, request, arg, real::ioctl_time64);
    call.count_ioctl_result(result);
    return result;
}
#endif

VORLIX_SIM_ENTRY int select(int nfds, fd_set *rs, fd_set *ws, fd_set *es, struct timeval *tv)
{
    const LayerCall call;
    const int result = layer_select(nfds, rs, ws, es, tv);
    call.count_select(result);
    return result;
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __select64(int nfds, fd_set *rs, fd_set *ws, fd_set *es, timeval64 *tv)
{
    const LayerCall call;
    const int result = layer_select64(nfds, rs, ws, es, tv);
    call.count_select(result);
    return result;
}
#endif

VORLIX_SIM_ENTRY int pselect(int nfds, fd_set *rs, fd_set *ws, fd_set *es,
                             const struct timespec *ts, const sigset_t *sigmask)
{
    const LayerCall call;
    return layer_pselect(nfds, rs, ws, es, ts, sigmask);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __pselect64(int nfds, fd_set *rs, fd_set *ws, fd_set *es, const timespec64 *ts,
                                 const sigset_t *sigmask)
{
    const LayerCall call;
    return layer_pselect64(nfds, rs, ws, es, ts, sigmask);
}
#endif

VORLIX_SIM_ENTRY int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    const LayerCall call;
    return layer_poll(fds, nfds, timeout);
}

VORLIX_SIM_ENTRY int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen)
{
    const LayerCall call;
    return layer_poll_checked(fds, nfds, timeout, fdslen);
}

VORLIX_SIM_ENTRY int ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *ts,
                           const sigset_t *sigmask)
{
    const LayerCall call;
    return layer_ppoll(fds, nfds, ts, sigmask);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __ppoll64(struct pollfd *fds, nfds_t nfds, const timespec64 *ts,
                               const sigset_t *sigmask)
{
    const LayerCall call;
    return layer_ppoll64(fds, nfds, ts, sigmask);
}
#endif

VORLIX_SIM_ENTRY FILE *fopen(const char *path, const char *mode)
{
    const LayerCall call;
    return layer_fopen(path, mode, real::fopen);
}

VORLIX_SIM_ENTRY FILE *fopen64(const char *path, const char *mode)
{
    const LayerCall call;
    return layer_fopen(path, mode, real::fopen64);
}

VORLIX_SIM_ENTRY unsigned int sleep(unsigned int seconds)
{
    const LayerCall call;
    return layer_sleep(seconds);
}

VORLIX_SIM_ENTRY int usleep(useconds_t usec)
{
    const LayerCall call;
    return layer_usleep(usec);
}

VORLIX_SIM_ENTRY int nanosleep(const struct timespec *req, struct timespec *rem)
{
    const LayerCall call;
    return layer_nanosleep(req, rem);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __nanosleep64(const timespec64 *req, timespec64 *rem)
{
    const LayerCall call;
    return layer_nanosleep64(req, rem);
}
#endif

VORLIX_SIM_ENTRY int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req,
                                     struct timespec *rem)
{
    const LayerCall call;
    return layer_clock_nanosleep(clock, flags, req, rem);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __clock_nanosleep_time64(clockid_t clock, int flags, const timespec64 *req,
                                              timespec64 *rem)
{
    const LayerCall call;
    return layer_clock_nanosleep64(clock, flags, req, rem);
}
#endif

VORLIX_SIM_ENTRY int posix_spawn(pid_t *pid, const char *path,
                                 const posix_spawn_file_actions_t *actions,
                                 const posix_spawnattr_t *attr, char *const argv[],
                                 char *const envp[])
{
    const LayerCall call;
    return layer_posix_spawn(pid, path, actions, attr, argv, envp);
}

VORLIX_SIM_ENTRY int posix_spawnp(pid_t *pid, const char *file,
                                  const posix_spawn_file_actions_t *actions,
                                  const posix_spawnattr_t *attr, char *const argv[],
                                  char *const envp[])
{
    const LayerCall call;
    return layer_posix_spawnp(pid, file, actions, attr, argv, envp);
}

VORLIX_SIM_ENTRY pid_t waitpid(pid_t pid, int *status, int options)
{
    const LayerCall call;
    return layer_waitpid(pid, status, options);
}

VORLIX_SIM_ENTRY int system(const char *command)
{
    const LayerCall call;
    return layer_system(command);
}

VORLIX_SIM_ENTRY int stat(const char *path, struct stat *buf)
{
    const LayerCall call;
    return layer_stat(path, buf, true, real::stat);
}

VORLIX_SIM_ENTRY int lstat(const char *path, struct stat *buf)
{
    const LayerCall call;
    return layer_stat(path, buf, false, real::lstat);
}

VORLIX_SIM_ENTRY int fstat(int fd, struct stat *buf)
{
    const LayerCall call;
    return layer_fstat(fd, buf, real::fstat);
}

VORLIX_SIM_ENTRY int fstatat(int dirfd, const char *path, struct stat *buf, int flags)
{
    const LayerCall call;
    return layer_fstatat(dirfd, path, buf, flags, real::fstatat);
}

VORLIX_SIM_ENTRY int stat64(const char *path, struct stat64 *buf)
{
    const LayerCall call;
    return layer_stat(path, buf, true, real::stat64);
}

VORLIX_SIM_ENTRY int lstat64(const char *path, struct stat64 *buf)
{
    const LayerCall call;
    return layer_stat(path, buf, false, real::lstat64);
}

VORLIX_SIM_ENTRY int fstat64(int fd, struct stat64 *buf)
{
    const LayerCall call;
    return layer_fstat(fd, buf, real::fstat64);
}

VORLIX_SIM_ENTRY int fstatat64(int dirfd, const char *path, struct stat64 *buf, int flags)
{
    const LayerCall call;
    return layer_fstatat(dirfd, path, buf, flags, real::fstatat64);
}

VORLIX_SIM_ENTRY int statx(int dirfd, const char *path, int flags, unsigned int mask,
                           struct statx *buf)
{
    const LayerCall call;
    return layer_statx(dirfd, path, flags, mask, buf, real::statx);
}

// The in-process client's door to the control language (found with dlsym).
VORLIX_SIM_ENTRY char *vorlix_sim_control(const char *line, int *ok)
{
    const LayerCall call;
    return control_run_copy(line, ok);
}
