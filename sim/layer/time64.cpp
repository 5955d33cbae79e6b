// 32-bit C libraries built with 64-bit time (_TIME_BITS=64) route select,
// pselect, ppoll, ioctl and the sleeps through their own entry points; they
// are taken over here the same way. 64-bit systems have only one of each.
#if !defined(__LP64__)

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "board.h"
#include "files.h"
#include "real_calls.h"

namespace
{

struct timespec64 {
    std::int64_t tv_sec;
    std::int32_t tv_nsec;
    std::int32_t padding;
};

struct timeval64 {
    std::int64_t tv_sec;
    std::int64_t tv_usec;
};

template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool any_sim(int nfds, fd_set *r, fd_set *w, fd_set *e)
{
    int top = nfds < vsim::max_sim_fd ? nfds : vsim::max_sim_fd;
    for (int fd = 0; fd < top; ++fd)
        if (vsim::is_sim_fd(fd) &&
            ((r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e))))
            return true;
    return false;
}

bool any_sim(const pollfd *fds, nfds_t n)
{
    for (nfds_t i = 0; i < n; ++i)
        if (vsim::is_sim_fd(fds[i].fd))
            return true;
    return false;
}

// Timeouts of a wait fit the 32-bit fields long before 2038.
timespec narrow(const timespec64 &t)
{
    return {static_cast<time_t>(t.tv_sec), t.tv_nsec};
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int __select64(int nfds, fd_set *r, fd_set *w, fd_set *e,
                                                      timeval64 *tv)
{
    static auto real = next<int (*)(int, fd_set *, fd_set *, fd_set *, timeval64 *)>("__select64");
    if (!any_sim(nfds, r, w, e))
        return real(nfds, r, w, e, tv);
    timeval t{};
    if (tv)
        t = {static_cast<time_t>(tv->tv_sec), static_cast<suseconds_t>(tv->tv_usec)};
    int result = select(nfds, r, w, e, tv ? &t : nullptr);
    if (tv)
        *tv = {t.tv_sec, t.tv_usec};
    return result;
}

__attribute__((visibility("default"))) int __pselect64(int nfds, fd_set *r, fd_set *w, fd_set *e,
                                                       const timespec64 *ts, const sigset_t *mask)
{
    static auto real =
        next<int (*)(int, fd_set *, fd_set *, fd_set *, const timespec64 *, const sigset_t *)>(
            "__pselect64");
    if (!any_sim(nfds, r, w, e))
        return real(nfds, r, w, e, ts, mask);
    timespec t{};
    if (ts)
        t = narrow(*ts);
    return pselect(nfds, r, w, e, ts ? &t : nullptr, mask);
}

__attribute__((visibility("default"))) int __ppoll64(pollfd *fds, nfds_t n, const timespec64 *ts,
                                                     const sigset_t *mask)
{
    static auto real =
        next<int (*)(pollfd *, nfds_t, const timespec64 *, const sigset_t *)>("__ppoll64");
    if (!any_sim(fds, n))
        return real(fds, n, ts, mask);
    timespec t{};
    if (ts)
        t = narrow(*ts);
    return ppoll(fds, n, ts ? &t : nullptr, mask);
}

__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...)
{
    static auto real = next<int (*)(int, unsigned long, ...)>("__ioctl_time64");
    va_list ap;
    va_start(ap, request);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    if (vsim::is_sim_fd(fd))
        return ioctl(fd, request, arg);
    return real(fd, request, arg);
}

__attribute__((visibility("default"))) int __nanosleep64(const timespec64 *req, timespec64 *rem)
{
    static auto real = next<int (*)(const timespec64 *, timespec64 *)>("__nanosleep64");
    if (vsim::layer_active() && vsim::time_warp()) {
        if (rem)
            *rem = {0, 0, 0};
        return 0;
    }
    return real(req, rem);
}

__attribute__((visibility("default"))) int
__clock_nanosleep_time64(clockid_t clock, int flags, const timespec64 *req, timespec64 *rem)
{
    static auto real =
        next<int (*)(clockid_t, int, const timespec64 *, timespec64 *)>("__clock_nanosleep_time64");
    if (vsim::layer_active() && vsim::time_warp())
        return 0;
    return real(clock, flags, req, rem);
}

} // extern "C"

#endif
