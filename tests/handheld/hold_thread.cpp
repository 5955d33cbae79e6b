// SPDX-License-Identifier: MIT
// hold_thread PID, or hold_thread --under DIR: waits (up to 10 s) until the
// main thread of process PID, or of the first process found working in a
// folder below DIR, waits in clock_nanosleep, holds it there as a tracer
// does, prints "held", and lets it go on once standard input ends. The
// folder's form finds the process as soon as it starts, where a test's
// own search could come after a short pause. The process's other threads
// run on meanwhile. In the daemon's start-up that pause is the second after
// it made its keyboard, before it reads its mapping file; the simulated
// board, which answers in threads of the daemon's process, keeps answering:
// a start-up that takes as long as a test wants.
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace
{

bool in_pause(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_clock_nanosleep;
}

// The first process whose working folder lies below dir, or 0.
pid_t working_under(const std::string &dir)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code unreadable;
        const std::string cwd = std::filesystem::read_symlink(it->path() / "cwd", unreadable);
        if (!unreadable && cwd.rfind(dir + "/", 0) == 0)
            return static_cast<pid_t>(std::atol(name.c_str()));
    }
    return 0;
}

int failed(pid_t pid, const char *what)
{
    std::fprintf(stderr, "hold_thread: %d: %s: %s\n", pid, what, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const bool under = argc == 3 && std::strcmp(argv[1], "--under") == 0;
    if (argc != 2 && !under) {
        std::fprintf(stderr, "usage: hold_thread PID | hold_thread --under DIR\n");
        return 2;
    }
    pid_t pid = under ? 0 : static_cast<pid_t>(std::atol(argv[1]));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid == 0 || !in_pause(pid)) {
        if (under && pid != 0 && kill(pid, 0) != 0)
            pid = 0; // gone: it was not the daemon
        if (under && pid == 0)
            pid = working_under(argv[2]);
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "hold_thread: %d: no pause in 10 s\n", pid);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0)
        return failed(pid, "PTRACE_SEIZE");
    if (ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0)
        return failed(pid, "PTRACE_INTERRUPT");
    int status = 0;
    if (waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status))
        return failed(pid, "waitpid");
    std::printf("held\n");
    std::fflush(stdout);
    char buffer[64];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    // Signals sent meanwhile (the front end's SIGINT) stay pending and are
    // delivered once the thread runs again.
    if (ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0)
        return failed(pid, "PTRACE_DETACH");
    return 0;
}
