// SPDX-License-Identifier: MIT
// select, pselect, poll and ppoll on a mix of the board's descriptors and
// real ones: one wait that sees both, and ends as the kernel's would (a
// descriptor ready, the timeout, a signal).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>

#include "time64.h"

namespace vorlix_sim
{

// Each passes a wait without a board descriptor to the C library, and
// records one with one in the trace when it returns.
int layer_select(int nfds, fd_set *rs, fd_set *ws, fd_set *es, timeval *tv);
int layer_pselect(int nfds, fd_set *rs, fd_set *ws, fd_set *es, const timespec *ts,
                  const sigset_t *sigmask);
int layer_poll(pollfd *fds, nfds_t nfds, int timeout_ms);
// The fortified poll: the C library's check of the array's size first.
int layer_poll_checked(pollfd *fds, nfds_t nfds, int timeout_ms, size_t fdslen);
int layer_ppoll(pollfd *fds, nfds_t nfds, const timespec *ts, const sigset_t *sigmask);

#if !defined(__LP64__)
int layer_select64(int nfds, fd_set *rs, fd_set *ws, fd_set *es, timeval64 *tv);
int layer_pselect64(int nfds, fd_set *rs, fd_set *ws, fd_set *es, const timespec64 *ts,
                    const sigset_t *sigmask);
int layer_ppoll64(pollfd *fds, nfds_t nfds, const timespec64 *ts, const sigset_t *sigmask);
#endif

} // namespace vorlix_sim
