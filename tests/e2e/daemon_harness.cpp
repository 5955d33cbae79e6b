#include "daemon_harness.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <linux/input-event-codes.h>

#include "config/keydefs.h"

namespace e2e
{

std::string daemon_path()
{
    return VORLIX_DAEMON_PATH;
}

std::string key_event_name(const vorlix_sim::InputEvent &event)
{
    std::string name = "code " + std::to_string(event.code);
    for (const auto &def : key_names) {
        if (def.code == event.code) {
            name = def.name;
            break;
        }
    }
    return name + (event.value ? " down" : " up");
}

std::vector<std::string> key_events(vorlix_sim::Sim &sim)
{
    std::vector<std::string> names;
    for (const auto &e : sim.events()) {
        if (e.type == EV_KEY && (e.value == 0 || e.value == 1)) {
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

static vorlix_sim::LaunchOptions launch_options(const DaemonOptions &options)
{
    vorlix_sim::LaunchOptions launch;
    launch.argv.push_back(daemon_path());
    launch.argv.insert(launch.argv.end(), options.args.begin(), options.args.end());
    if (options.has_conf) {
        launch.files.emplace_back(home_conf, options.conf);
    }
    launch.files.insert(launch.files.end(), options.files.begin(), options.files.end());
    launch.settings = options.settings;
    launch.time_warp = options.time_warp;
    launch.line_buffered_stdout = options.line_buffered_stdout;
    launch.root = options.root;
    return launch;
}

Daemon::Daemon(const DaemonOptions &options)
    : process_(vorlix_sim::Process::start(launch_options(options)))
{
}

static bool is_power_chip_line_open(const vorlix_sim::TraceEntry &e)
{
    return e.kind == "open" && e.path == "/sys/class/gpio/gpio37/value";
}

static bool is_last_power_chip_setup_step(const vorlix_sim::TraceEntry &e)
{
    return (e.kind == "i2c" && e.op == "write_byte_data" && e.addr == vorlix_sim::axp209_address &&
            e.reg == 0x44) ||
           (e.kind == "i2c" && e.op == "slave" && e.value == vorlix_sim::axp209_address &&
            e.result < 0) ||
           (e.kind == "open" && e.path == "/dev/i2c-0" && e.result < 0);
}

bool Daemon::wait_ready(milliseconds timeout)
{
    return sim().wait_until(
        [](vorlix_sim::Sim &s) {
            bool line_seen = false;
            for (const auto &e : s.trace()) {
                if (is_power_chip_line_open(e)) {
                    line_seen = true;
                } else if (line_seen && is_last_power_chip_setup_step(e)) {
                    return true;
                }
            }
            return false;
        },
        timeout);
}

int Daemon::expander_reads()
{
    int n = 0;
    for (const auto &e : sim().trace()) {
        if (e.kind == "i2c" && e.op == "read_word_data" && e.addr == vorlix_sim::expander_address &&
            e.reg == 0x00 && e.result >= 0) {
            n++;
        }
    }
    return n;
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

std::string without_emulator_noise(const std::string &text)
{
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ERROR: ld.so: object ", 0) == 0 &&
            line.find("from LD_PRELOAD cannot be preloaded") != std::string::npos) {
            continue;
        }
        kept += line;
        if (!in.eof()) {
            kept += '\n';
        }
    }
    return kept;
}

std::string Daemon::stderr_text() const
{
    return without_emulator_noise(process_.stderr_text());
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool wait_file(const std::string &path, const std::string &text, milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (read_text(path) != text) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

} // namespace e2e
