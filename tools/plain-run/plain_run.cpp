// vorlix-plain-run: the daemon on a simulated handheld, in a plain terminal.
// Shows the key events it sends (by name) and its standard output and error,
// line by line, until Ctrl-C, which goes on to the daemon as SIGINT; then the
// orderly stop and the exit status. Buttons are driven by commands on stdin.
//
//   vorlix-plain-run DAEMON MAPPING_FILE
#include <vorlix_sim/client.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <linux/input-event-codes.h>

#include "command_watch.h"
#include "config/keydefs.h"

namespace
{

volatile sig_atomic_t stop_requested = 0;

void on_sigint(int)
{
    stop_requested = 1;
}

const char *help_text = "commands:\n"
                        "  press P [P...]    hold expander pins (0-15), all in one instant\n"
                        "  release P [P...]  let them go\n"
                        "  chord P+P[+P...]  press the pins together, then release them\n"
                        "  tap P             press and release one pin\n"
                        "  power short|long  the power key\n"
                        "  help              this text\n"
                        "  Ctrl-C            stop the daemon (SIGINT)\n";

std::string key_name(int code)
{
    for (const auto &def : key_names) {
        if (def.code == code) {
            return def.name;
        }
    }
    return "code " + std::to_string(code);
}

// The commands the daemon runs, as the command watch preloaded beside the
// simulator logs them.
class CommandPrinter
{
  public:
    explicit CommandPrinter(std::string path) : path_(std::move(path)) {}
    void update()
    {
        std::ifstream in(path_);
        in.seekg(static_cast<std::streamoff>(read_));
        std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        read_ += fresh.size();
        partial_ += fresh;
        for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
            command_watch_record record;
            if (command_watch_parse(std::string_view(partial_).substr(0, nl), &record)) {
                if (record.started) {
                    std::cout << "run    | " << record.command << "\n";
                } else {
                    std::cout << "run    | (ended: " << command_watch_status_text(record.status)
                              << ")\n";
                }
            }
            partial_.erase(0, nl + 1);
        }
    }

  private:
    std::string path_;
    size_t read_ = 0;
    std::string partial_;
};

// Prints the text's complete lines not printed yet, each with a tag.
class LinePrinter
{
  public:
    explicit LinePrinter(std::string tag) : tag_(std::move(tag)) {}
    void update(const std::string &text, bool final)
    {
        while (printed_ < text.size()) {
            const auto nl = text.find('\n', printed_);
            if (nl == std::string::npos && !final) {
                return;
            }
            const auto end = nl == std::string::npos ? text.size() : nl;
            std::cout << tag_ << text.substr(printed_, end - printed_) << '\n';
            printed_ = end + 1;
        }
    }

  private:
    std::string tag_;
    size_t printed_ = 0;
};

std::vector<int> parse_pins(std::istringstream &in, char separator)
{
    std::vector<int> pins;
    std::string word;
    while (in >> word) {
        std::istringstream parts(word);
        for (std::string p; std::getline(parts, p, separator);) {
            const int pin = std::stoi(p);
            if (pin < 0 || pin >= vorlix_sim::expander_pins) {
                throw std::out_of_range("no expander pin " + p);
            }
            pins.push_back(pin);
        }
    }
    return pins;
}

uint16_t mask_of(const std::vector<int> &pins)
{
    uint16_t mask = 0;
    for (int pin : pins) {
        mask = static_cast<uint16_t>(mask | (1u << pin));
    }
    return mask;
}

void run_command(vorlix_sim::Sim &sim, const std::string &line)
{
    std::istringstream in(line);
    std::string verb;
    if (!(in >> verb)) {
        return;
    }
    if (verb == "press") {
        sim.set_buttons(static_cast<uint16_t>(sim.buttons() | mask_of(parse_pins(in, ' '))));
    } else if (verb == "release") {
        sim.set_buttons(static_cast<uint16_t>(sim.buttons() & ~mask_of(parse_pins(in, ' '))));
    } else if (verb == "chord" || verb == "tap") {
        const uint16_t mask = mask_of(parse_pins(in, '+'));
        sim.set_buttons(static_cast<uint16_t>(sim.buttons() | mask));
        // Held over more than one poll, so that masked pins are seen too.
        usleep(1200 * 1000);
        sim.set_buttons(static_cast<uint16_t>(sim.buttons() & ~mask));
    } else if (verb == "power") {
        std::string kind;
        in >> kind;
        if (kind == "short") {
            sim.power_key_short();
        } else if (kind == "long") {
            sim.power_key_long();
        } else {
            std::cout << "power short|long\n";
        }
    } else if (verb == "help") {
        std::cout << help_text;
    } else {
        std::cout << "unknown command; type help\n";
    }
}

} // namespace

static int plain_run(int argc, char *argv[])
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " DAEMON MAPPING_FILE\n";
        return 2;
    }
    std::ifstream conf_file(argv[2]);
    if (!conf_file) {
        std::cerr << argv[0] << ": cannot read " << argv[2] << "\n";
        return 2;
    }
    std::stringstream conf;
    conf << conf_file.rdbuf();

    struct sigaction sa = {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    // The daemon starts in the sandbox folder: its path must not be relative.
    char daemon_path[PATH_MAX];
    if (realpath(argv[1], daemon_path) == nullptr) {
        std::cerr << argv[0] << ": no daemon " << argv[1] << "\n";
        return 2;
    }
    char command_log[] = "/tmp/vorlix-plain-run-commands.XXXXXX";
    const int log_fd = mkstemp(command_log);
    if (log_fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    close(log_fd);
    struct LogRemover {
        const char *path;
        ~LogRemover() { unlink(path); }
    } log_remover{command_log};

    vorlix_sim::LaunchOptions options;
    options.argv = {daemon_path};
    options.files = {{"home/.vorlix_gpio_mapping.conf", conf.str()}};
    options.library = vorlix_sim::library_path() + ":" + VORLIX_COMMAND_WATCH_LIBRARY;
    options.env = {{command_watch_env, command_log}};
    auto daemon = vorlix_sim::Process::start(options);
    CommandPrinter commands(command_log);
    vorlix_sim::Sim &sim = daemon.sim();

    std::cout << "daemon " << argv[1] << " (pid " << daemon.pid()
              << ") on the simulated handheld,\n"
              << "mapping file " << argv[2] << "; Ctrl-C stops it.\n"
              << help_text << std::flush;

    LinePrinter out("stdout | ");
    LinePrinter err("stderr | ");
    size_t events_shown = 0;
    bool stdin_open = true;
    bool sigint_sent = false;
    std::string pending;
    std::optional<vorlix_sim::ExitStatus> status;

    while (!status) {
        if (stop_requested && !sigint_sent) {
            std::cout << "-- SIGINT to the daemon\n";
            daemon.kill(SIGINT);
            sigint_sent = true;
        }
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&pfd, stdin_open ? 1 : 0, 50);
        if (ready > 0) {
            char buf[256];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                stdin_open = false;
            } else {
                pending.append(buf, static_cast<size_t>(n));
                for (auto nl = pending.find('\n'); nl != std::string::npos;
                     nl = pending.find('\n')) {
                    const std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    try {
                        run_command(sim, line);
                    } catch (const std::exception &e) {
                        std::cout << "-- " << e.what() << "\n";
                    }
                }
            }
        }
        status = daemon.wait(vorlix_sim::milliseconds(0));
        if (!status) {
            try {
                const auto events = sim.events();
                for (; events_shown < events.size(); events_shown++) {
                    const auto &e = events[events_shown];
                    if (e.type == EV_KEY) {
                        std::cout << "key    | " << key_name(e.code)
                                  << (e.value == 1   ? " down"
                                      : e.value == 0 ? " up"
                                                     : " repeat")
                                  << "\n";
                    }
                }
            } catch (const vorlix_sim::Error &) {
                // The board goes away with the daemon; the exit shows next.
            }
        }
        commands.update();
        out.update(daemon.stdout_text(), status.has_value());
        err.update(daemon.stderr_text(), status.has_value());
        std::cout << std::flush;
    }
    if (status->exited) {
        std::cout << "-- daemon exited with status " << status->code << "\n";
        return status->code;
    }
    std::cout << "-- daemon ended by signal " << status->signal << "\n";
    return 1;
}

int main(int argc, char *argv[])
{
    try {
        return plain_run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
}
