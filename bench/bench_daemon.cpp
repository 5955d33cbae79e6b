// SPDX-License-Identifier: MIT
#include "bench_daemon.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <linux/input-event-codes.h>

namespace bench
{

std::string daemon_path()
{
    return VORLIX_BENCH_DAEMON;
}
std::string build_dir()
{
    return VORLIX_BENCH_BUILD_DIR;
}

void fail(const std::string &what)
{
    throw Failure(what);
}

int failed(const std::exception &e)
{
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
}

vorlix_sim::DaemonOptions daemon_options()
{
    vorlix_sim::DaemonOptions options;
    options.daemon = daemon_path();
    options.mapping = bench_mapping;
    return options;
}

void count_calls(vorlix_sim::DaemonOptions &options)
{
    options.settings += ";counting 1";
}

void wait_watch_loop(vorlix_sim::Process &daemon)
{
    // Start-up sleeps a second after creating the keyboard.
    vorlix_sim::Sim &sim = daemon.sim();
    if (const vorlix_sim::DaemonWait set_up = vorlix_sim::wait_daemon_set_up(sim); !set_up) {
        fail(set_up.message + "\nstderr: " + daemon.stderr_text());
    }
    if (const vorlix_sim::DaemonWait watching = vorlix_sim::wait_daemon_watching(sim); !watching) {
        fail(watching.message);
    }
    sim.clear_trace();
}

static std::optional<std::size_t> find_key(const std::vector<vorlix_sim::InputEvent> &events,
                                           int value)
{
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].type == EV_KEY && events[i].code == bench_key && events[i].value == value) {
            return i;
        }
    }
    return std::nullopt;
}

KeyEdge press_and_wait(vorlix_sim::Sim &sim, bool press)
{
    sim.clear_events();
    KeyEdge edge{};
    edge.before_us = monotonic_us();
    if (press) {
        sim.press(bench_pin);
    } else {
        sim.release(bench_pin);
    }
    const int value = press ? 1 : 0;
    for (std::size_t n = 1;; ++n) {
        if (!sim.wait_events(n, step_timeout)) {
            fail(std::string("no key ") + (press ? "press" : "release") + " event");
        }
        const auto events = sim.events();
        if (auto i = find_key(events, value)) {
            edge.event_us = events[*i].time_us;
            // The record's report follows it: wait for it, so that the next
            // change meets the daemon in its wait again.
            if (!sim.wait_events(*i + 2, step_timeout)) {
                fail("no report after the key event");
            }
            return edge;
        }
        n = events.size();
    }
}

std::int64_t monotonic_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

double quantile(std::vector<double> values, double q)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(q * static_cast<double>(values.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, values.size());
    return values[rank - 1];
}

long option_long(int argc, char **argv, const std::string &name, long fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (name == argv[i]) {
            char *end = nullptr;
            const long v = std::strtol(argv[i + 1], &end, 10);
            if (!end || *end != '\0' || v < 0) {
                fail(name + " needs a number, 0 or more");
            }
            return v;
        }
    }
    return fallback;
}

std::string option_text(int argc, char **argv, const std::string &name, const std::string &fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (name == argv[i]) {
            return argv[i + 1];
        }
    }
    return fallback;
}

bool option_flag(int argc, char **argv, const std::string &name)
{
    for (int i = 1; i < argc; ++i) {
        if (name == argv[i]) {
            return true;
        }
    }
    return false;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

long long cpu_ticks(pid_t pid)
{
    // The command name (field 2) may hold blanks: count fields after its ')'.
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        fail("no /proc/" + std::to_string(pid) + "/stat");
    }
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields 3.. : state is field 3, utime field 14, stime field 15.
    for (int n = 3; n <= 15 && rest >> field; ++n) {
        if (n == 14) {
            utime = std::stoll(field);
        } else if (n == 15) {
            stime = std::stoll(field);
        }
    }
    return utime + stime;
}

long long main_thread_run_ns(pid_t pid)
{
    std::istringstream in(
        read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat"));
    long long ns = -1;
    in >> ns;
    return ns;
}

long long proc_field(const std::string &path, const std::string &name)
{
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::stoll(line.substr(name.size() + 1));
        }
    }
    return -1;
}

} // namespace bench
