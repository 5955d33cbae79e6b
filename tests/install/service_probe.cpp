// SPDX-License-Identifier: MIT
// Stands in for the daemon when the init script is tried out: it stops only on
// SIGINT, after the daemon's own 2-second shut-down, and logs what it saw.
// Like the daemon it writes to its standard output and error: a line on each
// at start, one on standard output at its stop.
//   VORLIX_PROBE_LOG             file to append the log lines to
//   VORLIX_PROBE_IGNORE_SIGINT=1 never stop in order (the script must kill it)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace
{

volatile sig_atomic_t interrupted = 0;

void on_sigint(int /*sig*/)
{
    interrupted = 1;
}

void log_line(const char *text)
{
    const char *path = std::getenv("VORLIX_PROBE_LOG");
    if (path == nullptr)
        return;
    if (FILE *log = std::fopen(path, "a")) {
        std::fprintf(log, "%s\n", text);
        std::fclose(log);
    }
}

} // namespace

int main()
{
    const char *ignore = std::getenv("VORLIX_PROBE_IGNORE_SIGINT");
    std::signal(SIGINT, ignore != nullptr && std::string_view(ignore) == "1" ? SIG_IGN : on_sigint);

    char line[512];
    char cwd[256];
    const char *home = std::getenv("HOME");
    std::snprintf(line, sizeof line, "started HOME=%s cwd=%s", home != nullptr ? home : "(unset)",
                  getcwd(cwd, sizeof cwd) != nullptr ? cwd : "(unknown)");
    log_line(line);
    std::printf("probe: started\n");
    std::fflush(stdout);
    std::fprintf(stderr, "probe: standard error\n");

    // Bounded, so that a test that fails to stop it leaves nothing behind for long.
    for (int tenths = 0; tenths < 600 && !interrupted; ++tenths)
        usleep(100 * 1000);
    if (!interrupted) {
        log_line("gave up waiting");
        return 1;
    }
    log_line("SIGINT");
    sleep(2);
    log_line("stopped");
    std::printf("probe: stopped\n");
    return 0;
}
