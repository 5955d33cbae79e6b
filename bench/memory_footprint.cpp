// SPDX-License-Identifier: MIT
// The running daemon's private memory and its binary's stripped size.
//   vorlix-bench-memory-footprint
// Private_Dirty (smaps_rollup) of four processes, each once it runs its
// main loop:
//  - the daemon on the simulated handheld;
//  - the idle program (bench/idle_program.c: C, waits in select and nothing
//    else, linked to the daemon's libraries) under the same simulator layer:
//    the layer's share (its board, trace and control thread, the libraries
//    it pulls in);
//  - the daemon without the layer: on this machine it finds no devices,
//    reports them and runs all the same (retrying the failing chips once a
//    second);
//  - the idle program without the layer: what any process of libc and
//    libi2c costs (their data, the stack), to set the daemon's own part
//    apart.
// Everything is measured after sync(): a file written a moment ago (the
// daemon and the layer, just built) stays dirty in the page cache until it
// is written back, and smaps counts such pages of a private mapping as the
// process's Private_Dirty although they are no memory of its own.
// The stripped size is that of a copy of the daemon binary passed through
// strip(1).
#include "bench_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{

namespace fs = std::filesystem;

struct Memory {
    long long private_dirty_kb, rss_kb, pss_kb;
};

Memory memory_of(pid_t pid)
{
    const std::string rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    return {bench::proc_field(rollup, "Private_Dirty"), bench::proc_field(rollup, "Rss"),
            bench::proc_field(rollup, "Pss")};
}

void print(const char *what, const Memory &m)
{
    std::printf("memory %s private_dirty_kb=%lld rss_kb=%lld pss_kb=%lld\n", what,
                m.private_dirty_kb, m.rss_kb, m.pss_kb);
}

Memory daemon_on_board()
{
    auto daemon = vorlix_sim::start_daemon(bench::daemon_options());
    bench::wait_watch_loop(daemon);
    const Memory m = memory_of(daemon.pid());
    daemon.kill(SIGINT);
    daemon.wait(bench::step_timeout * 2);
    return m;
}

Memory idle_program_on_board()
{
    vorlix_sim::DaemonOptions start = bench::daemon_options();
    start.daemon = bench::build_dir() + "/vorlix-bench-idle-program";
    auto idle = vorlix_sim::start_daemon(start);
    idle.sim().command("trace"); // the layer serves its board: it is loaded and running
    const Memory m = memory_of(idle.pid());
    idle.kill(SIGINT);
    idle.wait(bench::step_timeout);
    return m;
}

Memory without_layer(const std::string &program)
{
    const fs::path home =
        fs::temp_directory_path() / ("vorlix-bench-home-" + std::to_string(getpid()));
    fs::create_directories(home);
    std::ofstream(home / ".vorlix_gpio_mapping.conf") << bench::bench_mapping;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("HOME", home.c_str(), 1);
        unsetenv("LD_PRELOAD");
        if (chdir(home.c_str()) == 0)
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Without devices nothing sleeps at start-up; the loop runs at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Memory m = memory_of(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(home, ec);
    return m;
}

} // namespace

int main()
try {
    sync();
    const Memory on_board = daemon_on_board();
    const Memory layer = idle_program_on_board();
    const Memory plain = without_layer(bench::daemon_path());
    const Memory plain_idle = without_layer(bench::build_dir() + "/vorlix-bench-idle-program");
    print("daemon_on_simulator", on_board);
    print("idle_program_on_simulator", layer);
    print("daemon_without_simulator", plain);
    print("idle_program_without_simulator", plain_idle);
    std::printf("memory daemon_minus_idle_program on_simulator_kb=%lld without_simulator_kb=%lld\n",
                on_board.private_dirty_kb - layer.private_dirty_kb,
                plain.private_dirty_kb - plain_idle.private_dirty_kb);

    const std::string copy = bench::build_dir() + "/vorlix_gpio_management.stripped";
    const std::string command = "strip -o '" + copy + "' '" + bench::daemon_path() + "'";
    if (std::system(command.c_str()) != 0) {
        bench::fail("strip failed: " + command);
    }
    std::printf("size binary_bytes=%ju stripped_bytes=%ju\n",
                static_cast<std::uintmax_t>(fs::file_size(bench::daemon_path())),
                static_cast<std::uintmax_t>(fs::file_size(copy)));
    return 0;
} catch (const std::exception &e) {
    return bench::failed(e);
}
