// SPDX-License-Identifier: MIT
// Heap allocations of the daemon after its start-up, over many presses and
// releases of a mapped button: the watch loop must allocate nothing.
//   vorlix-bench-heap-after-startup [--presses N]
// The simulated board counts the heap calls of the daemon's own code
// (Sim::call_counts). To show that it sees them, the daemon is first
// started twice, with 1 and with 21 mappings: the mapping list is the
// start-up's allocation, so the counts before the first press differ by the
// 20 extra mappings' nodes and texts.
#include "bench_daemon.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace
{

struct Run {
    vorlix_sim::CallCounts startup;
    vorlix_sim::CallCounts presses;
};

std::string mapping_of(int mappings)
{
    std::string text = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n0,KEYBOARD,KEY_A,a,bench key\n";
    for (int i = 1; i < mappings; ++i) {
        const int a = i % 16, b = (i + 1) % 16;
        text += std::to_string(a) + "+" + std::to_string(b) + ",SHELL_COMMAND,echo chord " +
                std::to_string(i) + ",label " + std::to_string(i) + ",chord number " +
                std::to_string(i) + "\n";
    }
    return text;
}

Run run(int mappings, long presses)
{
    vorlix_sim::DaemonOptions start = bench::daemon_options();
    start.mapping = mapping_of(mappings);
    bench::count_calls(start);
    auto daemon = vorlix_sim::start_daemon(start);
    // From here on the daemon only passes through its watch loop: the
    // counts so far are its start-up's.
    bench::wait_watch_loop(daemon);
    vorlix_sim::Sim &sim = daemon.sim();
    Run r;
    r.startup = sim.call_counts();
    for (long i = 0; i < presses; ++i) {
        bench::press_and_wait(sim, true);
        bench::press_and_wait(sim, false);
        if (i % 500 == 499) {
            sim.clear_trace(); // the board's trace would grow without end
        }
    }
    r.presses = sim.call_counts() - r.startup;
    daemon.kill(SIGINT);
    daemon.wait(bench::step_timeout * 2);
    return r;
}

unsigned long long u(std::uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

} // namespace

int main(int argc, char **argv)
try {
    const long presses = bench::option_long(argc, argv, "--presses", 10000);
    const Run small = run(1, 0);
    const Run large = run(21, presses);
    std::printf("heap startup mappings=1 allocations=%llu bytes=%llu\n",
                u(small.startup.allocations), u(small.startup.allocated_bytes));
    std::printf("heap startup mappings=21 allocations=%llu bytes=%llu\n",
                u(large.startup.allocations), u(large.startup.allocated_bytes));
    std::printf("heap startup per_extra_mapping allocations=%.2f bytes=%.1f\n",
                static_cast<double>(large.startup.allocations - small.startup.allocations) / 20.0,
                static_cast<double>(large.startup.allocated_bytes - small.startup.allocated_bytes) /
                    20.0);
    const auto &p = large.presses;
    std::printf("heap after_startup presses=%ld releases=%ld allocations=%llu bytes=%llu "
                "frees=%llu\n",
                presses, presses, u(p.allocations), u(p.allocated_bytes), u(p.frees));
    std::printf(
        "heap after_startup left_out layer_allocations=%llu other_thread_allocations=%llu\n",
        u(p.layer_allocations), u(p.other_thread_allocations));
    std::printf("heap after_startup passes select_ready=%llu select_timeout=%llu\n",
                u(p.select_ready), u(p.select_timeout));
    return p.allocations == 0 ? 0 : 1;
} catch (const std::exception &e) {
    return bench::failed(e);
}
