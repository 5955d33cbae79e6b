// SPDX-License-Identifier: MIT
// Delay from a button change on the simulated handheld to the daemon's write
// of the key record: median and 99th percentile over many presses and
// releases of a button with a KEYBOARD mapping.
//   vorlix-bench-press-latency [--presses N] [--settle-ms M] [--time-warp]
//                              [--settings "CMDS"] [--daemon PATH]
// The change's time is taken in this process right before the press or
// release request; the record's time is the board's CLOCK_MONOTONIC stamp
// at the daemon's write. The delay thus includes the request's trip over
// the control socket and the daemon's wake-up from select; the round trip
// of a request that changes nothing is printed for scale. Changes come M ms
// (5) after the previous key record, as a hand's would: by then the daemon
// has also run the pass that its expander's released interrupt line wakes.
// --settings applies simulator commands before the daemon runs, e.g. a
// power chip that fails for good: --settings "fail i2c 0x34 -1 EIO read".
// --daemon measures another build's daemon binary.
#include "bench_daemon.h"

#include <cstdio>
#include <csignal>
#include <thread>

int main(int argc, char **argv)
try {
    const long presses = bench::option_long(argc, argv, "--presses", 1000);
    const auto settle = std::chrono::milliseconds(bench::option_long(argc, argv, "--settle-ms", 5));
    vorlix_sim::DaemonOptions start = bench::daemon_options();
    // The daemon sleeps only at start-up and shut-down; off by default, so
    // the runs see the real one-second polls among the presses.
    start.time_warp = bench::option_flag(argc, argv, "--time-warp");
    start.settings = bench::option_text(argc, argv, "--settings", "");
    const std::string daemon_binary = bench::option_text(argc, argv, "--daemon", "");
    if (!daemon_binary.empty()) {
        start.daemon = daemon_binary;
    }
    auto daemon = vorlix_sim::start_daemon(start);
    bench::wait_watch_loop(daemon);
    vorlix_sim::Sim &sim = daemon.sim();

    std::vector<double> press_us, release_us;
    for (long i = 0; i < presses; ++i) {
        const auto down = bench::press_and_wait(sim, true);
        press_us.push_back(static_cast<double>(down.event_us - down.before_us));
        std::this_thread::sleep_for(settle);
        const auto up = bench::press_and_wait(sim, false);
        release_us.push_back(static_cast<double>(up.event_us - up.before_us));
        std::this_thread::sleep_for(settle);
    }
    // For scale: a request that changes nothing, there and back.
    std::vector<double> round_trip_us;
    for (long i = 0; i < presses; ++i) {
        const auto before = bench::monotonic_us();
        sim.buttons();
        round_trip_us.push_back(static_cast<double>(bench::monotonic_us() - before));
    }
    daemon.kill(SIGINT);
    if (!daemon.wait(bench::step_timeout * 2)) {
        bench::fail("the daemon did not stop");
    }

    std::printf("press-latency presses=%ld settle_ms=%lld time_warp=%s settings=\"%s\"\n", presses,
                static_cast<long long>(settle.count()), start.time_warp ? "on" : "off",
                start.settings.c_str());
    for (const auto &[name, values] : {std::pair{"press", &press_us}, {"release", &release_us}}) {
        std::printf("press-latency %s median_us=%.0f p99_us=%.0f max_us=%.0f\n", name,
                    bench::quantile(*values, 0.5), bench::quantile(*values, 0.99),
                    bench::quantile(*values, 1.0));
    }
    std::printf("press-latency control_round_trip median_us=%.0f p99_us=%.0f\n",
                bench::quantile(round_trip_us, 0.5), bench::quantile(round_trip_us, 0.99));
    return 0;
} catch (const std::exception &e) {
    return bench::failed(e);
}
