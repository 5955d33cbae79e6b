// vorlix-handheld: the button daemon on the simulated handheld, in a terminal.
//   vorlix-handheld [--daemon PATH] [MAPPING_FILE]
// The daemon reads MAPPING_FILE (default: the repository's sample file) as
// $HOME/.vorlix_gpio_mapping.conf, HOME being a fresh temporary folder.
#include "daemon_link.h"
#include "event_log.h"
#include "keys.h"
#include "screen.h"

#include "config/read_conf_file.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#ifndef VORLIX_HANDHELD_DAEMON
#define VORLIX_HANDHELD_DAEMON "vorlix_gpio_management"
#endif
#ifndef VORLIX_HANDHELD_SAMPLE_MAPPING
#define VORLIX_HANDHELD_SAMPLE_MAPPING "vorlix_gpio_mapping.conf"
#endif

namespace fs = std::filesystem;

namespace
{

// The daemon pauses 2 s before it destroys its virtual keyboard; this leaves
// room for a command still running when SIGINT comes.
constexpr double stop_deadline_seconds = 15.0;
constexpr int frame_ms = 40;

// Set when the terminal goes away (SIGHUP) or the front end is told to end
// (SIGTERM, SIGINT from outside): the daemon is then stopped in order all
// the same.
volatile sig_atomic_t told_to_end = 0;

void on_end_signal(int /*sig*/)
{
    told_to_end = 1;
}

void catch_end_signals()
{
    struct sigaction action {
    };
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

struct options {
    std::string daemon = VORLIX_HANDHELD_DAEMON;
    std::string mapping = VORLIX_HANDHELD_SAMPLE_MAPPING;
};

// The daemon's HOME for one run, removed at the end.
struct temp_home {
    fs::path path;
    temp_home()
    {
        std::string name = (fs::temp_directory_path() / "vorlix-handheld.XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr)
            path = name;
    }
    ~temp_home()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    temp_home(const temp_home &) = delete;
    temp_home &operator=(const temp_home &) = delete;
};

struct run_state {
    screen_view view;
    uint16_t held = 0;
    std::vector<int> pin_table;
};

void usage()
{
    std::fprintf(stderr, "usage: vorlix-handheld [--daemon PATH] [MAPPING_FILE]\n");
}

bool parse_options(int argc, char **argv, options *opts)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--daemon") == 0 && i + 1 < argc)
            opts->daemon = argv[++i];
        else
            return false;
    }
    if (i < argc)
        opts->mapping = argv[i++];
    return i == argc;
}

bool install_mapping(const options &opts, const temp_home &home)
{
    if (home.path.empty()) {
        std::perror("vorlix-handheld: temporary HOME");
        return false;
    }
    std::error_code error;
    fs::copy_file(opts.mapping, home.path / ".vorlix_gpio_mapping.conf", error);
    if (error) {
        std::fprintf(stderr, "vorlix-handheld: %s: %s\n", opts.mapping.c_str(),
                     error.message().c_str());
        return false;
    }
    return true;
}

// Reads the mapping file with the daemon's own reader, for the pin indices
// and the mapping list on the screen. HOME is the daemon's from here on.
void read_mapping(const temp_home &home, run_state *state)
{
    setenv("HOME", home.path.c_str(), 1);
    mapping_node *list = nullptr;
    int count = 0;
    int *pins = nullptr;
    get_mapping_from_conf_file(&list, &count, &pins);
    state->pin_table.assign(pins, pins + count);
    state->view.pin_table = state->pin_table;
    state->view.mappings = list;
}

void set_buttons(run_state *state, uint16_t held)
{
    state->held = held;
    state->view.held = held;
    daemon_link_set_buttons(held);
}

void power_key(run_state *state, bool long_press)
{
    daemon_link_power_key(long_press);
    char text[64];
    std::snprintf(text, sizeof text, "%s press at %.2f s", long_press ? "long" : "short",
                  daemon_link_seconds());
    state->view.power_key = text;
}

// One key of the PC keyboard; false when it asks to quit.
bool handle_key(run_state *state, int key)
{
    keys_action action = keys_translate(key);
    switch (action.kind) {
    case keys_action_kind::toggle_pins:
        set_buttons(state, static_cast<uint16_t>(state->held ^ action.pins));
        break;
    case keys_action_kind::release_all:
        set_buttons(state, 0);
        break;
    case keys_action_kind::power_short:
        power_key(state, false);
        break;
    case keys_action_kind::power_long:
        power_key(state, true);
        break;
    case keys_action_kind::quit:
        return false;
    case keys_action_kind::none:
        break;
    }
    state->view.chord_open = keys_chord_entry_open();
    state->view.chord_marked = keys_chord_marked();
    state->view.prompt = state->view.chord_open
                             ? "chord: pin keys mark pins (+), Enter changes them all at once, "
                               "Esc forgets them"
                             : "";
    return true;
}

void refresh_screen(run_state *state)
{
    daemon_link_poll();
    if (state->view.daemon_status == "starting" && daemon_link_watching()) {
        state->view.daemon_status = "running";
        state->view.masked = daemon_link_masked_pins();
    }
    screen_draw(state->view);
}

// Runs until the user quits or the daemon ends by itself.
void interact(run_state *state)
{
    std::string how;
    while (!told_to_end) {
        refresh_screen(state);
        if (daemon_link_exited(&how))
            return;
        int key = screen_read_key(frame_ms);
        if (key >= 0 && !handle_key(state, key))
            return;
    }
}

// SIGINT, then the daemon's orderly stop as it happens, on the screen.
std::string stop_daemon(run_state *state)
{
    std::string how;
    if (daemon_link_exited(&how))
        return how;
    daemon_link_interrupt();
    event_log_note(daemon_link_seconds(), "SIGINT sent");
    state->view.daemon_status = "stopping (SIGINT sent)";
    state->view.prompt = "SIGINT sent; waiting for the daemon to stop ...";
    double deadline = daemon_link_seconds() + stop_deadline_seconds;
    while (!daemon_link_exited(&how)) {
        if (daemon_link_seconds() > deadline) {
            daemon_link_close();
            event_log_note(daemon_link_seconds(), "no stop in time: killed");
        }
        refresh_screen(state);
        std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms));
    }
    return how;
}

void show_exit(run_state *state, const std::string &how)
{
    daemon_link_poll();
    event_log_note(daemon_link_seconds(), "daemon ended: " + how);
    state->view.daemon_status = "ended, " + how;
    state->view.prompt = "daemon ended, " + how + ". Press any key to leave.";
    screen_draw(state->view);
    while (!told_to_end && screen_read_key(1000) < 0) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    options opts;
    if (!parse_options(argc, argv, &opts)) {
        usage();
        return 2;
    }
    temp_home home;
    if (!install_mapping(opts, home))
        return 2;
    run_state state;
    state.view.mapping_file = opts.mapping;
    read_mapping(home, &state);
    std::string error;
    if (!daemon_link_start(opts.daemon, home.path.string(), &error)) {
        std::fprintf(stderr, "vorlix-handheld: %s\n", error.c_str());
        return 1;
    }
    state.view.daemon_status = "starting";
    catch_end_signals();
    screen_open();
    interact(&state);
    std::string how = stop_daemon(&state);
    show_exit(&state, how);
    screen_close();
    daemon_link_close();
    std::printf("vorlix-handheld: daemon ended, %s\n", how.c_str());
    return how == "exit status 0" ? 0 : 1;
}
