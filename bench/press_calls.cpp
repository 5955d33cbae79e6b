// SPDX-License-Identifier: MIT
// Platform calls per button press and per release, seen three ways:
//  - daemon: the calls the daemon's code makes (select, lseek, read, write,
//    ioctl), as the simulated board counts them before answering them;
//  - board: the simulator's trace of calls on the simulated files;
//  - kernel (--strace): what reaches the kernel from the daemon's thread,
//    from strace attached to that thread alone. The simulated files are
//    answered inside the process, so this shows the simulator's own wait.
//   vorlix-bench-press-calls [--presses N] [--strace] [--show] [--settle-ms M]
// A window runs from right before the change until M ms (5) after the key
// record's report, when the daemon waits again; a window in which a
// one-second poll also ran is left out (and counted). --show prints the
// trace of the first press and release.
#include "bench_daemon.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace
{

using Counts = std::map<std::string, double>;

struct Window {
    bool press;
    double start_realtime; // seconds, for the strace log
    vorlix_sim::CallCounts calls;
    Counts board;
};

double realtime_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string hex(long long v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02llx", v);
    return buf;
}

std::string board_call_name(const vorlix_sim::TraceEntry &e)
{
    if (e.kind == "i2c") {
        return "i2c " + e.op + " " + hex(e.addr) + " reg " + hex(e.reg);
    }
    if (e.kind == "wait") {
        return "wait " + e.op;
    }
    if (e.kind == "event") {
        // One entry per record; the write's result tells how many it held.
        return "uinput record, written in a write of " + std::to_string(e.result) + " bytes";
    }
    return e.kind + " " + e.path;
}

Counts board_counts(const std::vector<vorlix_sim::TraceEntry> &trace)
{
    Counts counts;
    for (const auto &e : trace) {
        counts[board_call_name(e)] += 1;
    }
    return counts;
}

Counts daemon_counts(const vorlix_sim::CallCounts &s)
{
    return {{"select", static_cast<double>(s.select_ready + s.select_timeout + s.select_failed)},
            {"lseek", static_cast<double>(s.lseek)},
            {"read", static_cast<double>(s.read)},
            {"ioctl", static_cast<double>(s.ioctl)},
            {"write", static_cast<double>(s.write)}};
}

void print_average(const char *view, const char *what, const std::vector<Counts> &windows,
                   std::size_t left_out)
{
    Counts sum;
    for (const auto &w : windows) {
        for (const auto &[name, n] : w) {
            sum[name] += n;
        }
    }
    std::printf("press-calls %s %s windows=%zu with_poll_left_out=%zu\n", what, view,
                windows.size(), left_out);
    double total = 0;
    for (const auto &[name, n] : sum) {
        const double each = windows.empty() ? 0 : n / static_cast<double>(windows.size());
        total += each;
        std::printf("press-calls %s %s   %-52s %.2f\n", what, view, name.c_str(), each);
    }
    std::printf("press-calls %s %s   %-52s %.2f\n", what, view, "total", total);
}

// strace of one thread: "<seconds> name(args) = result".
struct KernelCall {
    double time;
    std::string name;
};

std::vector<KernelCall> read_strace(const std::string &path)
{
    std::vector<KernelCall> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        double t = 0;
        std::string rest;
        if (!(words >> t) || !std::getline(words >> std::ws, rest)) {
            continue;
        }
        const auto paren = rest.find('(');
        if (paren == std::string::npos || rest.rfind("---", 0) == 0 || rest.rfind("+++", 0) == 0) {
            continue;
        }
        calls.push_back({t, rest.substr(0, paren)});
    }
    return calls;
}

pid_t start_strace(pid_t target, const std::string &log)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Without -f strace follows the one thread given: the daemon's,
        // not the simulator's control thread.
        const std::string p = std::to_string(target);
        execlp("strace", "strace", "-qq", "-ttt", "-o", log.c_str(), "-p", p.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string status = "/proc/" + std::to_string(target) + "/status";
    for (int i = 0; i < 5000; ++i) {
        if (bench::proc_field(status, "TracerPid") > 0) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bench::fail("strace did not attach (is it installed?)");
}

} // namespace

int main(int argc, char **argv)
try {
    const long presses = bench::option_long(argc, argv, "--presses", 200);
    const bool use_strace = bench::option_flag(argc, argv, "--strace");
    const bool show = bench::option_flag(argc, argv, "--show");
    const auto settle = std::chrono::milliseconds(bench::option_long(argc, argv, "--settle-ms", 5));
    vorlix_sim::DaemonOptions start = bench::daemon_options();
    bench::count_calls(start);
    auto daemon = vorlix_sim::start_daemon(start);
    bench::wait_watch_loop(daemon);
    vorlix_sim::Sim &sim = daemon.sim();

    const std::string strace_log = bench::build_dir() + "/press_calls.strace";
    pid_t strace_pid = -1;
    if (use_strace) {
        strace_pid = start_strace(daemon.pid(), strace_log);
    }

    std::vector<Window> windows;
    for (long i = 0; i < presses * 2; ++i) {
        Window w{i % 2 == 0, 0, {}, {}};
        sim.clear_trace();
        const auto before = sim.call_counts();
        w.start_realtime = realtime_seconds();
        bench::press_and_wait(sim, w.press);
        // The expander lets its interrupt line go once read, and that edge
        // wakes one more pass: give it time to run inside this window.
        std::this_thread::sleep_for(settle);
        w.calls = sim.call_counts() - before;
        const auto trace = sim.trace();
        w.board = board_counts(trace);
        if (show && i < 2) {
            std::printf("press-calls %s trace:\n", w.press ? "press" : "release");
            for (const auto &e : trace) {
                std::printf("press-calls   %s\n", e.text.c_str());
            }
        }
        windows.push_back(std::move(w));
    }
    const double end_realtime = realtime_seconds();
    if (strace_pid > 0) {
        kill(strace_pid, SIGINT);
        waitpid(strace_pid, nullptr, 0);
    }
    daemon.kill(SIGINT);
    daemon.wait(bench::step_timeout * 2);

    std::printf("press-calls presses=%ld\n", presses);
    for (const bool press : {true, false}) {
        const char *what = press ? "press" : "release";
        std::vector<Counts> calls, board;
        std::size_t left_out = 0;
        for (const auto &w : windows) {
            if (w.press != press) {
                continue;
            }
            if (w.calls.select_timeout > 0) {
                left_out++;
                continue;
            }
            calls.push_back(daemon_counts(w.calls));
            board.push_back(w.board);
        }
        print_average("daemon", what, calls, left_out);
        print_average("board", what, board, left_out);
    }
    if (!use_strace) {
        return 0;
    }
    const auto kernel = read_strace(strace_log);
    for (const bool press : {true, false}) {
        std::vector<Counts> per_window;
        std::size_t left_out = 0;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (windows[i].press != press) {
                continue;
            }
            const double from = windows[i].start_realtime;
            const double to = i + 1 < windows.size() ? windows[i + 1].start_realtime : end_realtime;
            Counts counts;
            for (const auto &c : kernel) {
                if (c.time >= from && c.time < to) {
                    counts[c.name] += 1;
                }
            }
            if (windows[i].calls.select_timeout > 0) {
                left_out++;
            } else {
                per_window.push_back(counts);
            }
        }
        print_average("kernel", press ? "press" : "release", per_window, left_out);
    }
    return 0;
} catch (const std::exception &e) {
    return bench::failed(e);
}
