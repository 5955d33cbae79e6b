// SPDX-License-Identifier: MIT
#include "daemon_harness.h"

#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/keydefs.h"
#include "key_name.h"
#include "vorlix_sim/scenario.h"

namespace e2e
{

std::string daemon_path()
{
    return VORLIX_DAEMON_PATH;
}

std::string key_event_name(const vorlix_sim::InputEvent &event)
{
    return key_name(event.code) + (event.value ? " down" : " up");
}

std::vector<std::string> key_events(vorlix_sim::Sim &sim)
{
    std::vector<std::string> names;
    for (const auto &e : sim.events()) {
        if (vorlix_sim::is_key_change(e)) {
            names.push_back(key_event_name(e));
        }
    }
    return names;
}

int key_code(const std::string &name)
{
    for (const auto &def : key_names) {
        if (def.code >= 0 && name == def.name) {
            return def.code;
        }
    }
    return -1;
}

static vorlix_sim::DaemonOptions daemon_options(const DaemonOptions &options)
{
    vorlix_sim::DaemonOptions daemon;
    daemon.daemon = daemon_path();
    daemon.args = options.args;
    if (options.has_conf) {
        daemon.mapping = options.conf;
    }
    daemon.root = options.root;
    daemon.files = options.files;
    daemon.settings = options.settings;
    daemon.time_warp = options.time_warp;
    daemon.line_buffered_stdout = options.line_buffered_stdout;
    daemon.terminal = options.terminal;
    return daemon;
}

Daemon::Daemon(const DaemonOptions &options)
    : process_(vorlix_sim::start_daemon(daemon_options(options)))
{
}

::testing::AssertionResult Daemon::wait_ready(milliseconds timeout)
{
    const vorlix_sim::DaemonWait set_up = vorlix_sim::wait_daemon_set_up(sim(), timeout);
    if (!set_up)
        return ::testing::AssertionFailure() << set_up.message;
    return ::testing::AssertionSuccess();
}

int Daemon::expander_reads()
{
    return vorlix_sim::daemon_button_reads(sim().trace());
}

bool Daemon::wait_expander_reads(int n, milliseconds timeout)
{
    const int target = expander_reads() + n;
    return sim().wait_until([&](vorlix_sim::Sim &) { return expander_reads() >= target; }, timeout);
}

bool Daemon::wait_key_events(size_t n, milliseconds timeout)
{
    return sim().wait_until([n](vorlix_sim::Sim &s) { return key_events(s).size() >= n; }, timeout);
}

std::optional<vorlix_sim::ExitStatus> Daemon::stop()
{
    process_.kill(SIGINT);
    return wait_exit();
}

std::optional<vorlix_sim::ExitStatus> Daemon::wait_exit(milliseconds timeout)
{
    return process_.wait(timeout);
}

std::string Daemon::stderr_text() const
{
    return vorlix_sim::without_emulator_noise(process_.stderr_text());
}

bool wait_file(const std::string &path, const std::string &text, milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (vorlix_test::read_text(path) != text) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

} // namespace e2e
