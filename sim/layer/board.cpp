// SPDX-License-Identifier: MIT
#include "board.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "real_calls.h"

namespace vorlix_sim
{

// Everything below lives for the whole process and is never destroyed: the
// control thread may still run while static destructors do.
struct Board {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> waiters;
    std::string root;
};

static Board &board()
{
    static Board *b = new Board;
    return *b;
}

static std::atomic<bool> warp{false};
static std::atomic<bool> passive{false};

std::mutex &board_mutex()
{
    return board().mutex;
}
std::condition_variable &board_cv()
{
    return board().cv;
}

void board_changed()
{
    static constexpr std::uint64_t one = 1;
    for (int fd : board().waiters) {
        ssize_t n = real::write(fd, &one, sizeof one);
        (void)n; // a full counter already wakes the waiter
    }
    board().cv.notify_all();
}

int thread_wake_fd()
{
    // One per thread, created on first wait; a forked child makes its own
    // (the parent's counter is shared across fork).
    thread_local int fd = -1;
    thread_local pid_t owner = 0;
    if (fd < 0 || owner != getpid()) {
        fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        owner = getpid();
    }
    return fd;
}

void add_waiter(int fd)
{
    board().waiters.push_back(fd);
}

void remove_waiter(int fd)
{
    auto &w = board().waiters;
    auto it = std::find(w.begin(), w.end(), fd);
    if (it != w.end())
        w.erase(it);
}

void drain_wake_fd(int fd)
{
    std::uint64_t v;
    ssize_t n = real::read(fd, &v, sizeof v);
    (void)n;
}

std::int64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool time_warp()
{
    return warp.load(std::memory_order_relaxed);
}
void set_time_warp(bool on)
{
    warp.store(on);
}

std::string sandbox_root()
{
    return board().root;
}
void set_sandbox_root(std::string root)
{
    board().root = std::move(root);
}

bool layer_active()
{
    return !passive.load(std::memory_order_relaxed);
}

void set_passive(bool on)
{
    passive.store(on);
}

} // namespace vorlix_sim
