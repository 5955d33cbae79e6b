// SPDX-License-Identifier: MIT
// The C library's entry points that the layer takes over. Each only unpacks
// its arguments and forwards to the layer's call of the same name, which
// serves the board's paths and descriptors and passes everything else to the
// C library. On 32-bit C libraries built with 64-bit time, the 64-bit time
// variant stands beside its call.
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/select.h>
#include <unistd.h>

#include "commands.h"
#include "descriptors.h"
#include "real_calls.h"
#include "sleeps.h"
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

using namespace vsim;

VORLIX_SIM_ENTRY int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return layer_open(path, flags, mode, real::open);
}

VORLIX_SIM_ENTRY int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return layer_open(path, flags, mode, real::open64);
}

VORLIX_SIM_ENTRY int __open_2(const char *path, int flags)
{
    return layer_open(path, flags, 0, real::open);
}

VORLIX_SIM_ENTRY int __open64_2(const char *path, int flags)
{
    return layer_open(path, flags, 0, real::open64);
}

VORLIX_SIM_ENTRY int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return layer_openat(dirfd, path, flags, mode, real::openat);
}

VORLIX_SIM_ENTRY int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return layer_openat(dirfd, path, flags, mode, real::openat64);
}

VORLIX_SIM_ENTRY int __openat_2(int dirfd, const char *path, int flags)
{
    return layer_openat(dirfd, path, flags, 0, real::openat);
}

VORLIX_SIM_ENTRY int __openat64_2(int dirfd, const char *path, int flags)
{
    return layer_openat(dirfd, path, flags, 0, real::openat64);
}

VORLIX_SIM_ENTRY int close(int fd)
{
    return layer_close(fd);
}

VORLIX_SIM_ENTRY ssize_t read(int fd, void *buf, size_t count)
{
    return layer_read(fd, buf, count);
}

VORLIX_SIM_ENTRY ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    return layer_read_checked(fd, buf, count, buflen);
}

VORLIX_SIM_ENTRY ssize_t write(int fd, const void *buf, size_t count)
{
    return layer_write(fd, buf, count);
}

VORLIX_SIM_ENTRY off_t lseek(int fd, off_t offset, int whence)
{
    return layer_lseek(fd, offset, whence);
}

VORLIX_SIM_ENTRY off64_t lseek64(int fd, off64_t offset, int whence)
{
    return layer_lseek64(fd, offset, whence);
}

VORLIX_SIM_ENTRY int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    return layer_ioctl(fd, request, arg, real::ioctl);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    return layer_ioctl(fd, request, arg, real::ioctl_time64);
}
#endif

VORLIX_SIM_ENTRY int select(int nfds, fd_set *rs, fd_set *ws, fd_set *es, struct timeval *tv)
{
    return layer_select(nfds, rs, ws, es, tv);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __select64(int nfds, fd_set *rs, fd_set *ws, fd_set *es, timeval64 *tv)
{
    return layer_select64(nfds, rs, ws, es, tv);
}
#endif

VORLIX_SIM_ENTRY int pselect(int nfds, fd_set *rs, fd_set *ws, fd_set *es,
                             const struct timespec *ts, const sigset_t *sigmask)
{
    return layer_pselect(nfds, rs, ws, es, ts, sigmask);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __pselect64(int nfds, fd_set *rs, fd_set *ws, fd_set *es,
                                 const timespec64 *ts, const sigset_t *sigmask)
{
    return layer_pselect64(nfds, rs, ws, es, ts, sigmask);
}
#endif

VORLIX_SIM_ENTRY int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    return layer_poll(fds, nfds, timeout);
}

VORLIX_SIM_ENTRY int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen)
{
    return layer_poll_checked(fds, nfds, timeout, fdslen);
}

VORLIX_SIM_ENTRY int ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *ts,
                           const sigset_t *sigmask)
{
    return layer_ppoll(fds, nfds, ts, sigmask);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __ppoll64(struct pollfd *fds, nfds_t nfds, const timespec64 *ts,
                               const sigset_t *sigmask)
{
    return layer_ppoll64(fds, nfds, ts, sigmask);
}
#endif

VORLIX_SIM_ENTRY FILE *fopen(const char *path, const char *mode)
{
    return layer_fopen(path, mode, real::fopen);
}

VORLIX_SIM_ENTRY FILE *fopen64(const char *path, const char *mode)
{
    return layer_fopen(path, mode, real::fopen64);
}

VORLIX_SIM_ENTRY unsigned int sleep(unsigned int seconds)
{
    return layer_sleep(seconds);
}

VORLIX_SIM_ENTRY int usleep(useconds_t usec)
{
    return layer_usleep(usec);
}

VORLIX_SIM_ENTRY int nanosleep(const struct timespec *req, struct timespec *rem)
{
    return layer_nanosleep(req, rem);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __nanosleep64(const timespec64 *req, timespec64 *rem)
{
    return layer_nanosleep64(req, rem);
}
#endif

VORLIX_SIM_ENTRY int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req,
                                     struct timespec *rem)
{
    return layer_clock_nanosleep(clock, flags, req, rem);
}

#if !defined(__LP64__)
VORLIX_SIM_ENTRY int __clock_nanosleep_time64(clockid_t clock, int flags, const timespec64 *req,
                                              timespec64 *rem)
{
    return layer_clock_nanosleep64(clock, flags, req, rem);
}
#endif

// The in-process client's door to the control language (found with dlsym).
VORLIX_SIM_ENTRY char *vorlix_sim_control(const char *line, int *ok)
{
    return control_run_copy(line, ok);
}
