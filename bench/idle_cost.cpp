// SPDX-License-Identifier: MIT
// CPU time and wake-ups of the idle daemon: no button moves for a while.
//   vorlix-bench-idle-cost [--seconds S]   (60 by default)
// The daemon runs on the simulated handheld (no time warp: its one-second
// waits are real). Counted over the idle time, after start-up:
//  - CPU time: utime + stime of the process (/proc/PID/stat, clock ticks)
//    and the daemon thread's run time in nanoseconds (its schedstat);
//  - wake-ups: the daemon thread's voluntary context switches, and the
//    one-second polls in the board's trace (each reads the expander's two
//    words). The simulator's control thread stays asleep meanwhile: this
//    program sends it nothing until the time is up;
//  - the bus transfers of those polls, and all their calls on the board's
//    files (the waits included), per poll.
#include "bench_daemon.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace
{

long long thread_voluntary_switches(pid_t pid)
{
    return bench::proc_field("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                                 "/status",
                             "voluntary_ctxt_switches");
}

struct Sample {
    long long ticks, run_ns, switches;
};

Sample sample(pid_t pid)
{
    return {bench::cpu_ticks(pid), bench::main_thread_run_ns(pid), thread_voluntary_switches(pid)};
}

} // namespace

int main(int argc, char **argv)
try {
    const long seconds = bench::option_long(argc, argv, "--seconds", 60);
    auto daemon = vorlix_sim::start_daemon(bench::daemon_options());
    bench::wait_watch_loop(daemon);
    vorlix_sim::Sim &sim = daemon.sim();
    sim.clear_trace();
    const pid_t pid = daemon.pid();

    const Sample before = sample(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Sample after = sample(pid);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int polls = 0;
    int transfers = 0;
    const auto trace = sim.trace();
    for (const auto &e : trace) {
        if (e.kind == "i2c" && e.op == "read_word_data" && e.addr == vorlix_sim::expander_address &&
            e.reg == 0x4c) {
            polls++;
        }
        if (e.kind == "i2c" && e.op != "slave")
            transfers++;
    }
    daemon.kill(SIGINT);
    daemon.wait(bench::step_timeout * 2);

    const double per_minute = 60.0 / elapsed;
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("idle seconds=%.1f\n", elapsed);
    std::printf("idle cpu process_utime_stime_ms=%.0f per_minute_ms=%.1f\n",
                static_cast<double>(after.ticks - before.ticks) * tick_ms,
                static_cast<double>(after.ticks - before.ticks) * tick_ms * per_minute);
    std::printf("idle cpu daemon_thread_run_ms=%.3f per_minute_ms=%.3f\n",
                static_cast<double>(after.run_ns - before.run_ns) / 1e6,
                static_cast<double>(after.run_ns - before.run_ns) / 1e6 * per_minute);
    std::printf("idle wakeups daemon_thread_voluntary_switches=%lld per_minute=%.1f\n",
                after.switches - before.switches,
                static_cast<double>(after.switches - before.switches) * per_minute);
    std::printf("idle wakeups expander_polls=%d per_minute=%.1f\n", polls,
                static_cast<double>(polls) * per_minute);
    std::printf("idle bus transfers=%d per_minute=%.1f\n", transfers,
                static_cast<double>(transfers) * per_minute);
    std::printf("idle calls per_poll=%.1f\n",
                polls > 0 ? static_cast<double>(trace.size()) / polls : 0.0);
    return 0;
} catch (const std::exception &e) {
    return bench::failed(e);
}
