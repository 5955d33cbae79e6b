// SPDX-License-Identifier: MIT
#include "wait.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "descriptors.h"
#include "real_calls.h"
#include "trace.h"

namespace vorlix_sim
{

namespace
{

int fail(int err)
{
    errno = err;
    return -1;
}

// A wait of the program, recorded once it has returned: the call, the
// timeout it was given and its outcome. errno is kept.
int traced_wait(const char *call, const timespec *timeout, int result)
{
    const int err = errno;
    TraceEntry t;
    t.kind = "wait";
    t.op = call;
    t.value =
        timeout ? static_cast<long long>(timeout->tv_sec) * 1000000 + timeout->tv_nsec / 1000 : -1;
    t.result = result;
    t.error = result < 0 ? err : 0;
    t.text = std::string("wait ") + call +
             " timeout=" + (timeout ? std::to_string(t.value) + "us" : std::string("none")) +
             " -> " + std::to_string(result) +
             (result < 0 ? std::string(" ") + std::strerror(err) : "");
    {
        Lock lock(board_mutex());
        trace_add(std::move(t));
    }
    errno = err;
    return result;
}

// The wait shared by select, pselect, poll and ppoll: a real ppoll on the
// real descriptors and this thread's wake-up descriptor; the simulated ones
// are looked at whenever the board changes. Signals interrupt the real
// ppoll, so they end the wait with EINTR as the kernel's would. The one
// block it allocates is the array the real ppoll is given.
int wait_mixed(pollfd *fds, nfds_t nfds, const timespec *timeout, const sigset_t *sigmask)
{
    const int wake = thread_wake_fd();
    std::vector<pollfd> real_fds(nfds + 1);
    for (nfds_t i = 0; i < nfds; ++i)
        real_fds[i] = {is_sim_fd(fds[i].fd) ? -1 : fds[i].fd, fds[i].events, 0};
    real_fds[nfds] = {wake, POLLIN, 0};
    // A board descriptor is one the real ppoll is not given: a program's
    // own negative descriptor is given as it is.
    auto on_board = [&](nfds_t i) { return fds[i].fd >= 0 && real_fds[i].fd < 0; };
    timespec deadline{};
    if (timeout) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout->tv_sec;
        deadline.tv_nsec += timeout->tv_nsec;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    auto sim_ready = [&](bool fill) {
        int n = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (!on_board(i))
                continue;
            short mask = poll_mask(fds[i].fd);
            short rev = static_cast<short>(mask & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
            if (fill)
                fds[i].revents = rev;
            if (rev)
                ++n;
        }
        return n;
    };
    for (;;) {
        int ready;
        {
            Lock lock(board_mutex());
            add_waiter(wake);
            ready = sim_ready(false);
        }
        timespec remaining{0, 0};
        const timespec *wait_for = &remaining;
        if (ready == 0) {
            if (!timeout) {
                wait_for = nullptr;
            } else {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL +
                               (deadline.tv_nsec - now.tv_nsec);
                if (ns < 0)
                    ns = 0;
                remaining = {static_cast<time_t>(ns / 1000000000LL),
                             static_cast<long>(ns % 1000000000LL)};
            }
        }
        for (auto &p : real_fds)
            p.revents = 0;
        int r = real::ppoll(real_fds.data(), nfds + 1, wait_for, sigmask);
        int saved = errno;
        Lock lock(board_mutex());
        remove_waiter(wake);
        if (r < 0) {
            errno = saved;
            return -1;
        }
        if (real_fds[nfds].revents)
            drain_wake_fd(wake);
        int total = sim_ready(true);
        for (nfds_t i = 0; i < nfds; ++i) {
            if (on_board(i))
                continue;
            fds[i].revents = real_fds[i].revents;
            if (fds[i].revents)
                ++total;
        }
        if (total > 0)
            return total;
        if (timeout) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec ||
                (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                return 0;
        }
    }
}

bool any_sim_in_sets(int nfds, fd_set *r, fd_set *w, fd_set *e)
{
    int top = nfds < max_sim_fd ? nfds : max_sim_fd;
    for (int fd = 0; fd < top; ++fd) {
        if (!is_sim_fd(fd))
            continue;
        if ((r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e)))
            return true;
    }
    return false;
}

int select_mixed(int nfds, fd_set *rs, fd_set *ws, fd_set *es, const timespec *timeout,
                 const sigset_t *sigmask)
{
    std::vector<pollfd> p;
    for (int fd = 0; fd < nfds; ++fd) {
        short ev = 0;
        if (rs && FD_ISSET(fd, rs))
            ev |= POLLIN;
        if (ws && FD_ISSET(fd, ws))
            ev |= POLLOUT;
        if (es && FD_ISSET(fd, es))
            ev |= POLLPRI;
        if (ev)
            p.push_back({fd, ev, 0});
    }
    int r = wait_mixed(p.data(), p.size(), timeout, sigmask);
    if (r < 0)
        return -1;
    for (auto &q : p)
        if (q.revents & POLLNVAL)
            return fail(EBADF);
    if (rs)
        FD_ZERO(rs);
    if (ws)
        FD_ZERO(ws);
    if (es)
        FD_ZERO(es);
    int count = 0;
    for (auto &q : p) {
        // The kernel's select sets: readable, writable, exceptional.
        if ((q.events & POLLIN) &&
            (q.revents & (POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR))) {
            FD_SET(q.fd, rs);
            ++count;
        }
        if ((q.events & POLLOUT) && (q.revents & (POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR))) {
            FD_SET(q.fd, ws);
            ++count;
        }
        if ((q.events & POLLPRI) && (q.revents & POLLPRI)) {
            FD_SET(q.fd, es);
            ++count;
        }
    }
    return count;
}

bool any_sim_in_pollfds(const pollfd *fds, nfds_t nfds)
{
    for (nfds_t i = 0; i < nfds; ++i)
        if (is_sim_fd(fds[i].fd))
            return true;
    return false;
}

} // namespace

int layer_select(int nfds, fd_set *rs, fd_set *ws, fd_set *es, timeval *tv)
{
    real::resolve();
    if (!any_sim_in_sets(nfds, rs, ws, es)) {
        // Recorded all the same: a program whose lines are all gone (or were
        // never there) still waits, and its waits tell how it fares.
        if (!layer_active())
            return real::select(nfds, rs, ws, es, tv);
        timespec ts{};
        if (tv)
            ts = {tv->tv_sec, static_cast<long>(tv->tv_usec) * 1000};
        return traced_wait("select", tv ? &ts : nullptr, real::select(nfds, rs, ws, es, tv));
    }
    if (tv && (tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)) {
        errno = EINVAL;
        return -1;
    }
    timespec ts{};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (tv)
        ts = {tv->tv_sec, static_cast<long>(tv->tv_usec) * 1000};
    int r = traced_wait("select", tv ? &ts : nullptr,
                        select_mixed(nfds, rs, ws, es, tv ? &ts : nullptr, nullptr));
    const int err = errno;
    if (tv) {
        // Linux writes back the time that was left.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left =
            (tv->tv_sec * 1000000LL + tv->tv_usec) -
            ((now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_nsec - start.tv_nsec) / 1000);
        if (left < 0)
            left = 0;
        tv->tv_sec = static_cast<time_t>(left / 1000000);
        tv->tv_usec = static_cast<suseconds_t>(left % 1000000);
    }
    errno = err;
    return r;
}

int layer_pselect(int nfds, fd_set *rs, fd_set *ws, fd_set *es, const timespec *ts,
                  const sigset_t *sigmask)
{
    real::resolve();
    if (!any_sim_in_sets(nfds, rs, ws, es))
        return real::pselect(nfds, rs, ws, es, ts, sigmask);
    return traced_wait("pselect", ts, select_mixed(nfds, rs, ws, es, ts, sigmask));
}

int layer_poll(pollfd *fds, nfds_t nfds, int timeout)
{
    real::resolve();
    if (!any_sim_in_pollfds(fds, nfds))
        return real::poll(fds, nfds, timeout);
    timespec ts{timeout / 1000, (timeout % 1000) * 1000000L};
    const timespec *limit = timeout < 0 ? nullptr : &ts;
    return traced_wait("poll", limit, wait_mixed(fds, nfds, limit, nullptr));
}

int layer_poll_checked(pollfd *fds, nfds_t nfds, int timeout_ms, size_t fdslen)
{
    if (fdslen / sizeof(*fds) < nfds) {
        // As the C library's check does: a buffer overflow ends the process.
        std::fputs("*** buffer overflow detected ***: terminated\n", stderr);
        std::abort();
    }
    return layer_poll(fds, nfds, timeout_ms);
}

int layer_ppoll(pollfd *fds, nfds_t nfds, const timespec *ts, const sigset_t *sigmask)
{
    real::resolve();
    if (!any_sim_in_pollfds(fds, nfds))
        return real::ppoll(fds, nfds, ts, sigmask);
    return traced_wait("ppoll", ts, wait_mixed(fds, nfds, ts, sigmask));
}

#if !defined(__LP64__)

namespace
{

// Timeouts of a wait fit the 32-bit fields long before 2038.
timespec narrow(const timespec64 &t)
{
    return {static_cast<time_t>(t.tv_sec), t.tv_nsec};
}

} // namespace

int layer_select64(int nfds, fd_set *rs, fd_set *ws, fd_set *es, timeval64 *tv)
{
    real::resolve();
    if (!any_sim_in_sets(nfds, rs, ws, es)) {
        if (!layer_active())
            return real::select64(nfds, rs, ws, es, tv);
        timespec ts{};
        if (tv)
            ts = {static_cast<time_t>(tv->tv_sec), static_cast<long>(tv->tv_usec) * 1000};
        return traced_wait("select", tv ? &ts : nullptr, real::select64(nfds, rs, ws, es, tv));
    }
    timeval t{};
    if (tv)
        t = {static_cast<time_t>(tv->tv_sec), static_cast<suseconds_t>(tv->tv_usec)};
    int result = layer_select(nfds, rs, ws, es, tv ? &t : nullptr);
    if (tv)
        *tv = {t.tv_sec, t.tv_usec};
    return result;
}

int layer_pselect64(int nfds, fd_set *rs, fd_set *ws, fd_set *es, const timespec64 *ts,
                    const sigset_t *sigmask)
{
    real::resolve();
    if (!any_sim_in_sets(nfds, rs, ws, es))
        return real::pselect64(nfds, rs, ws, es, ts, sigmask);
    timespec t{};
    if (ts)
        t = narrow(*ts);
    return layer_pselect(nfds, rs, ws, es, ts ? &t : nullptr, sigmask);
}

int layer_ppoll64(pollfd *fds, nfds_t nfds, const timespec64 *ts, const sigset_t *sigmask)
{
    real::resolve();
    if (!any_sim_in_pollfds(fds, nfds))
        return real::ppoll64(fds, nfds, ts, sigmask);
    timespec t{};
    if (ts)
        t = narrow(*ts);
    return layer_ppoll(fds, nfds, ts ? &t : nullptr, sigmask);
}

#endif

} // namespace vorlix_sim
