// SPDX-License-Identifier: MIT
// What the benchmarks share: the options of the daemon they start on the
// simulated handheld (one KEYBOARD mapping), waiting for it to reach its
// watch loop, pressing the mapped button, and the small statistics and
// argument helpers.
#pragma once

#include <vorlix_sim/client.h>
#include <vorlix_sim/daemon_run.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench
{

using std::chrono::milliseconds;

// The button every benchmark presses: expander pin 0, mapped to KEY_A.
inline constexpr int bench_pin = 0;
inline constexpr int bench_key = 30; // KEY_A
inline constexpr const char *bench_mapping = "0\n0,KEYBOARD,KEY_A,a,bench key\n";

// Generous: nothing in a benchmark waits longer than this for one step.
inline constexpr milliseconds step_timeout{5000};

std::string daemon_path();
std::string build_dir(); // the bench folder of the build: helper programs

// The daemon of this build with the bench mapping, its pauses real.
vorlix_sim::DaemonOptions daemon_options();
// The board counts the daemon's own calls from its start (Sim::call_counts:
// its heap calls, and the platform calls of its thread as its code makes
// them, before the simulator answers them).
void count_calls(vorlix_sim::DaemonOptions &options);

// Until the daemon watches its buttons (its first poll has read them), with
// the board's trace cleared then; fails the benchmark on timeout.
void wait_watch_loop(vorlix_sim::Process &daemon);

// One press or release of the bench button, and the time of its key event
// (CLOCK_MONOTONIC, microseconds, as the simulator stamped the record).
struct KeyEdge {
    std::int64_t before_us; // right before the button changed
    std::int64_t event_us;  // when the daemon wrote the key record
};
KeyEdge press_and_wait(vorlix_sim::Sim &sim, bool press);

std::int64_t monotonic_us();

// Sorted copy's value at quantile q (0..1), nearest rank.
double quantile(std::vector<double> values, double q);

// "--name N" (N >= 0) from argv, or the fallback.
long option_long(int argc, char **argv, const std::string &name, long fallback);
bool option_flag(int argc, char **argv, const std::string &name);
// "--name TEXT" from argv, or the fallback.
std::string option_text(int argc, char **argv, const std::string &name,
                        const std::string &fallback);

// /proc/PID/... helpers.
std::string read_text(const std::string &path);
// utime + stime of the process, in clock ticks.
long long cpu_ticks(pid_t pid);
// Run time of the process's first thread (the daemon's), in nanoseconds
// (its schedstat).
long long main_thread_run_ns(pid_t pid);
// A "Name:   value" line of /proc/PID/status or smaps_rollup; -1 when absent.
long long proc_field(const std::string &path, const std::string &name);

// A failed step: thrown, so that the daemon's Process is destroyed on the
// way out (its process group killed, its folders removed); a plain exit
// would leave the daemon running on its own.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string &what);

// What each benchmark's main ends with, as "int main(...) try { ... } catch
// (const std::exception &e) { return bench::failed(e); }": the failure on
// standard error, and exit status 1.
int failed(const std::exception &e);

} // namespace bench
