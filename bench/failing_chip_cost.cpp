// SPDX-License-Identifier: MIT
// What a chip or an interrupt line that keeps failing costs the daemon: its
// CPU share, its failed I2C transfers per second and the bytes it writes to
// standard error while nothing happens, in these cases:
//   no-devices          no /dev/i2c-0, no /dev/uinput, no GPIO 35 and 37
//   power-chip-refused  a kernel driver holds 0x34: I2C_SLAVE is refused,
//                       every read of the power chip fails
//   expander-failing    every read of the expander fails
//   gpio35-gone         GPIO 35 goes while the daemon runs (its chip's
//                       driver unloaded): its value file fails with ENODEV
//                       and stays ready, and it cannot be exported again
//   gpio35-reads-fail   every read of GPIO 35's value file fails (EIO)
//   vorlix-bench-failing-chip [--seconds S] [--settle-ms M] [--case NAME]
//                             [--daemon PATH]
// S (60) seconds are counted from M (3000) ms after the start, once start-up
// and its one-second pause are over (for a fault made once the daemon runs,
// from M ms after that); without --case every case runs, one after the
// other. --daemon measures another build's daemon binary.
// Counted over the window: utime + stime of the process (/proc/PID/stat,
// clock ticks), the daemon thread's run time (its schedstat, nanoseconds),
// and, as the simulator counts the daemon's own calls, the daemon
// thread's waits (select calls) and its failed ioctl calls (after start-up
// every ioctl of the daemon is an SMBus transfer). The board's trace is off:
// a daemon that spins would fill the memory with it.
#include "bench_daemon.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace
{

struct Case {
    const char *name;
    const char *settings; // before the start
    const char *running;  // once the daemon runs
};

constexpr Case cases[] = {
    {"no-devices", "remove /dev/i2c-0;remove /dev/uinput;remove gpio 35;remove gpio 37", ""},
    {"power-chip-refused", "busy i2c 0x34", ""},
    {"expander-failing", "fail i2c 0x20 -1 EIO read", ""},
    {"gpio35-gone", "", "remove gpio 35"},
    {"gpio35-reads-fail", "fail reads /sys/class/gpio/gpio35/value -1 EIO", ""},
};

struct Sample {
    long long ticks, run_ns;
    vorlix_sim::CallCounts calls;
    std::chrono::steady_clock::time_point at;
};

Sample sample(vorlix_sim::Process &daemon)
{
    return {bench::cpu_ticks(daemon.pid()), bench::main_thread_run_ns(daemon.pid()),
            daemon.sim().call_counts(), std::chrono::steady_clock::now()};
}

void run(const Case &c, long seconds, long settle_ms, const std::string &daemon_binary)
{
    vorlix_sim::DaemonOptions start = bench::daemon_options();
    start.settings = std::string("tracing 0;") + c.settings;
    bench::count_calls(start);
    if (!daemon_binary.empty()) {
        start.daemon = daemon_binary;
    }
    auto daemon = vorlix_sim::start_daemon(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    // The trace is off, so start-up is told by time; the fault's first
    // seconds (the retries' delays growing to the poll period) settle too.
    if (*c.running != '\0') {
        daemon.sim().command(c.running);
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    }

    const Sample before = sample(daemon);
    const std::size_t said_before = daemon.stderr_text().size();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Sample after = sample(daemon);
    const std::size_t said = daemon.stderr_text().size() - said_before;
    daemon.kill(SIGINT);
    if (!daemon.wait(bench::step_timeout * 2)) {
        bench::fail("the daemon did not stop");
    }

    const double elapsed = std::chrono::duration<double>(after.at - before.at).count();
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double process_ms = static_cast<double>(after.ticks - before.ticks) * tick_ms;
    const double thread_ms = static_cast<double>(after.run_ns - before.run_ns) / 1e6;
    const auto calls = after.calls - before.calls;
    const double waits =
        static_cast<double>(calls.select_ready + calls.select_timeout + calls.select_failed);
    std::printf("failing-chip %s seconds=%.1f\n", c.name, elapsed);
    std::printf("failing-chip %s cpu process_percent=%.3f daemon_thread_percent=%.3f\n", c.name,
                process_ms / (elapsed * 10.0), thread_ms / (elapsed * 10.0));
    std::printf("failing-chip %s calls waits_per_s=%.2f failed_transfers_per_s=%.2f "
                "transfers_per_s=%.2f\n",
                c.name, waits / elapsed, static_cast<double>(calls.ioctl_failed) / elapsed,
                static_cast<double>(calls.ioctl) / elapsed);
    std::printf("failing-chip %s stderr bytes_per_min=%.1f\n", c.name,
                static_cast<double>(said) * 60.0 / elapsed);
}

} // namespace

int main(int argc, char **argv)
try {
    const long seconds = bench::option_long(argc, argv, "--seconds", 60);
    const long settle_ms = bench::option_long(argc, argv, "--settle-ms", 3000);
    const std::string only = bench::option_text(argc, argv, "--case", "");
    const std::string daemon_binary = bench::option_text(argc, argv, "--daemon", "");
    if (!daemon_binary.empty() && access(daemon_binary.c_str(), X_OK) != 0) {
        bench::fail("no program " + daemon_binary);
    }
    bool ran = false;
    for (const Case &c : cases) {
        if (only.empty() || only == c.name) {
            run(c, seconds, settle_ms, daemon_binary);
            ran = true;
        }
    }
    if (!ran) {
        bench::fail("no case named " + only);
    }
    return 0;
} catch (const std::exception &e) {
    return bench::failed(e);
}
