// SPDX-License-Identifier: MIT
// The counters of the daemon probe (daemon_probe_preload.cpp), preloaded
// into the daemon in front of the simulated board. They live in a file that
// the probe maps shared, so a benchmark reads them while the daemon runs,
// without a signal that would break the daemon's wait.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench
{

// The file to map: the benchmark creates it (sized to ProbeCounters) and
// names it in this variable.
inline constexpr const char *env_probe_file = "VORLIX_BENCH_PROBE_FILE";

struct ProbeCounters {
    using Counter = std::atomic<std::uint64_t>;
    // Heap calls made by the daemon's own code (its thread, not through the
    // simulated board's layer): malloc, calloc, realloc, reallocarray,
    // posix_memalign, aligned_alloc, memalign, valloc, pvalloc. operator new
    // of libstdc++ comes through malloc.
    Counter allocations;
    Counter allocated_bytes;
    Counter frees;
    // Left out of the counts above: calls whose stack passes through the
    // layer, and calls of the layer's own threads.
    Counter layer_allocations;
    Counter other_thread_allocations;
    // Platform calls of the daemon's thread as its code makes them, before
    // the layer answers them. select counted when it returns.
    Counter select_ready;
    Counter select_timeout;
    Counter select_failed;
    Counter lseek;
    Counter read;
    Counter write;
    Counter ioctl;
    Counter ioctl_failed;
    Counter ready; // 1 once the probe has mapped this and primed backtrace()
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

} // namespace bench
