// SPDX-License-Identifier: MIT
#include "session.h"

#include "command_status.h"
#include "tryout_mapping.h"

#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#ifndef VORLIX_HANDHELD_COMMAND
#define VORLIX_HANDHELD_COMMAND "vorlix-handheld"
#endif

namespace fs = std::filesystem;

namespace
{

// Commands still running after the daemon's end get this long after SIGTERM
// before SIGKILL.
constexpr std::chrono::milliseconds leftover_grace{1000};

// The daemon reads its mapping file after the second it sleeps once its
// keyboard is made, and then sets up its GPIO lines: a reading still going on
// a second later is told.
constexpr std::chrono::microseconds reading_noticed_after{2000000};
constexpr const char *gpio_export_path = "/sys/class/gpio/export";

// PCAL6416A registers: the interrupt mask of port 0 and port 1.
constexpr int expander_interrupt_mask_0 = 0x4A;
constexpr int expander_interrupt_mask_1 = 0x4B;

// The pins a chord or a tap line presses and releases again ("chord 8+9",
// "tap 0x8"), as a mask; 0 for any other line.
std::uint16_t pressed_and_released(const std::string &line)
{
    std::istringstream words(line);
    std::string verb, pins;
    words >> verb >> pins;
    if (verb != "chord" && verb != "tap")
        return 0;
    std::uint16_t mask = 0;
    std::istringstream each(pins);
    for (std::string pin; std::getline(each, pin, '+');) {
        try {
            const int n = std::stoi(pin, nullptr, 0);
            if (n >= 0 && n < 16)
                mask = static_cast<std::uint16_t>(mask | 1U << n);
        } catch (const std::exception &) {
            // The board took the line, so this does not happen.
        }
    }
    return mask;
}

std::string exit_text(const vorlix_sim::ExitStatus &status)
{
    if (status.exited)
        return "exit status " + std::to_string(status.code);
    return "killed by signal " + std::to_string(status.signal) + " (" + strsignal(status.signal) +
           ")";
}

} // namespace

Session::~Session()
{
    close();
}

double Session::seconds_at(Clock::time_point when) const
{
    return std::chrono::duration<double>(when - started_at_).count();
}

double Session::seconds() const
{
    return seconds_at(Clock::now());
}

void Session::add_news(DaemonNews item)
{
    news_.push_back(std::move(item));
}

void Session::note(std::string text)
{
    add_news({DaemonNewsKind::note, seconds(), 0, 0, false, std::move(text)});
}

// A board that no longer answers is noted once; the daemon's end then tells
// the rest.
template <typename F> void Session::with_board(F call)
{
    if (!daemon_ || ended_ || board_failed_)
        return;
    try {
        call(daemon_->sim());
    } catch (const vorlix_sim::Error &error) {
        board_failed_ = true;
        // A daemon that has just ended takes its board with it: no news.
        if (daemon_->running())
            note(std::string("simulator: ") + error.what());
    }
}

void Session::poll_output()
{
    auto add_output = [this](std::string bytes, bool error_stream) {
        if (!bytes.empty())
            add_news({DaemonNewsKind::output, seconds(), 0, 0, error_stream, std::move(bytes)});
    };
    add_output(vorlix_sim::take_stdout(follow_, *daemon_), false);
    add_output(vorlix_sim::take_stderr(follow_, *daemon_), true);
}

void Session::take_events(const std::vector<vorlix_sim::InputEvent> &events)
{
    for (const vorlix_sim::InputEvent &event : vorlix_sim::take_key_events(follow_, events)) {
        const auto when = Clock::time_point(std::chrono::microseconds(event.time_us));
        add_news({DaemonNewsKind::key, seconds_at(when), event.code, event.value, false, ""});
    }
}

void Session::take_commands(const std::vector<vorlix_sim::CommandRun> &runs)
{
    for (const vorlix_sim::CommandRun &run : vorlix_sim::take_commands(follow_, runs)) {
        const auto when = Clock::time_point(std::chrono::microseconds(run.time_us));
        add_news({run.started ? DaemonNewsKind::command_started : DaemonNewsKind::command_ended,
                  seconds_at(when), 0, 0, false,
                  run.started ? run.command : command_status_text(run.status)});
    }
}

// The next line handed over goes to the board once the one before has been
// answered.
void Session::send_next()
{
    if (in_hand_ || waiting_.empty() || !actions_)
        return;
    check_button_reads();
    if (unread_masked_) {
        note(waiting_.front().line + ", right after " + *unread_masked_ +
             ": given before the daemon read the masked pin's change (at its 1 s poll), so it "
             "sees both at once; a recording replays them so");
        unread_masked_.reset();
    }
    try {
        actions_->send(waiting_.front().line);
        in_hand_ = std::move(waiting_.front());
        waiting_.pop_front();
    } catch (const vorlix_sim::Error &) {
        // The board has gone with the daemon: the lines are dropped.
        waiting_.clear();
        actions_.reset();
    }
}

void Session::poll_answers()
{
    while (in_hand_ && actions_) {
        std::optional<vorlix_sim::Sim::Answer> answer;
        try {
            answer = actions_->answer();
        } catch (const vorlix_sim::Error &) {
            in_hand_.reset();
            waiting_.clear();
            actions_.reset();
            return;
        }
        if (!answer)
            return;
        if (answer->ok) {
            // The pins the line changed: a masked one raises no interrupt,
            // so the daemon sees it at its next read of the buttons.
            std::uint16_t now = held_;
            with_board([&now](vorlix_sim::Sim &sim) { now = sim.buttons(); });
            const auto changed =
                static_cast<std::uint16_t>((now ^ held_) | pressed_and_released(in_hand_->line));
            held_ = now;
            const bool masked = (changed & masked_pins_) != 0;
            if (recording_)
                recording_->action(in_hand_->seconds, in_hand_->line, masked);
            if (masked)
                unread_masked_ = in_hand_->line;
            else
                unread_masked_.reset();
            // A read of the buttons after this tells that the daemon has seen
            // what the line did. One that falls between the line and here is
            // missed, and the next one (the poll, at the latest) counts
            // instead; one before the line cannot count.
            buttons_seen_ = false;
            if (watching_)
                with_board([](vorlix_sim::Sim &sim) { sim.clear_trace(); });
        }
        // An acknowledgement tells nothing the line did not say.
        if (!answer->ok || answer->text != vorlix_sim::acknowledgement) {
            DaemonNews item{DaemonNewsKind::answer, seconds(), 0, 0, false, answer->text};
            item.refused = !answer->ok;
            add_news(std::move(item));
        }
        in_hand_.reset();
        send_next();
    }
}

// What the daemon did between the last poll and its end (the releases of keys
// still held when its device went, its last lines), from the record its
// board left.
void Session::collect_last_words()
{
    try {
        vorlix_sim::Sim left = daemon_->final_board();
        take_events(left.events());
        take_commands(left.commands_run());
    } catch (const vorlix_sim::Error &) {
        // The board left no record (killed): what was already shown stands.
    }
    poll_output();
}

// The daemon's commands stay in its session, each in a process group of its
// own; one that was started in the background (`cmd &`) outlives the
// daemon's orderly stop and is stopped here.
void Session::stop_leftover_commands()
{
    const pid_t leader = static_cast<pid_t>(daemon_->pid());
    if (vorlix_sim::signal_session(leader, SIGTERM) == 0)
        return;
    const auto deadline = Clock::now() + leftover_grace;
    while (vorlix_sim::signal_session(leader, 0) > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (vorlix_sim::signal_session(leader, 0) > 0) {
        vorlix_sim::signal_session(leader, SIGKILL);
        note("commands still running after the daemon's end: killed (SIGKILL)");
    } else {
        note("commands still running after the daemon's end: stopped (SIGTERM)");
    }
}

void Session::kill_daemon_and_commands()
{
    if (daemon_->running())
        vorlix_sim::signal_session(static_cast<pid_t>(daemon_->pid()), SIGKILL);
    daemon_->kill(SIGKILL);
}

void Session::remove_home()
{
    std::error_code ignored;
    if (!home_.empty())
        fs::remove_all(home_, ignored);
    home_.clear();
}

bool Session::make_home(const std::string &mapping_file, std::string *error)
{
    std::string name = (fs::temp_directory_path() / "vorlix-handheld.XXXXXX").string();
    // The daemon skips a HOME whose "$HOME/.vorlix_gpio_mapping.conf" does not
    // fit its 79-character name buffer, and would run without the copy.
    constexpr std::size_t longest_home = 79 - std::string_view("/.vorlix_gpio_mapping.conf").size();
    if (name.size() > longest_home) {
        *error = "the temporary HOME " + name + " would be longer than the " +
                 std::to_string(longest_home) +
                 " characters the daemon takes: set TMPDIR to a shorter folder";
        return false;
    }
    if (mkdtemp(name.data()) == nullptr) {
        *error = std::string("temporary HOME: ") + std::strerror(errno);
        return false;
    }
    home_ = name;
    std::error_code copy_error;
    fs::copy_file(mapping_file, home_ / vorlix_sim::home_mapping_name, copy_error);
    if (copy_error) {
        *error = mapping_file + ": " + copy_error.message();
        remove_home();
        return false;
    }
    return true;
}

bool Session::start(const SessionOptions &options, std::string *error)
{
    if (!make_home(options.mapping_file, error))
        return false;
    vorlix_sim::DaemonOptions daemon;
    daemon.daemon = options.daemon;
    daemon.home = home_.string();
    // The working folder is the board's root, as in a replay of the
    // recording, so a command that uses it does the same in both.
    daemon.autorepeat = options.key_repeat;
    started_at_ = Clock::now();
    try {
        daemon_ = vorlix_sim::start_daemon(daemon);
    } catch (const vorlix_sim::Error &e) {
        *error = e.what();
        remove_home();
        return false;
    }
    if (!options.recorded_by.empty())
        recording_.emplace(tryout_mapping_text(mapping_copy()), options.recorded_by,
                           VORLIX_HANDHELD_COMMAND);
    return true;
}

std::string Session::mapping_copy() const
{
    return (home_ / vorlix_sim::home_mapping_name).string();
}

std::string Session::home() const
{
    return home_.string();
}

std::string Session::root() const
{
    return daemon_ ? daemon_->root() : "";
}

long Session::pid() const
{
    return daemon_ ? daemon_->pid() : -1;
}

void Session::act(std::string line)
{
    if (!daemon_ || ended_)
        return;
    if (!actions_) {
        try {
            actions_.emplace(vorlix_sim::Sim::connect(daemon_->socket_path()));
        } catch (const vorlix_sim::Error &error) {
            note(std::string("simulator: ") + error.what());
            return;
        }
    }
    waiting_.push_back({std::move(line), seconds()});
    send_next();
}

bool Session::acting() const
{
    return in_hand_.has_value() || !waiting_.empty();
}

vorlix_sim::Sim::Answer Session::ask(const std::string &line)
{
    vorlix_sim::Sim::Answer answer{false, "the board does not answer"};
    with_board([&](vorlix_sim::Sim &sim) { answer = sim.ask(line); });
    return answer;
}

std::uint16_t Session::held()
{
    std::uint16_t mask = 0;
    with_board([&mask](vorlix_sim::Sim &sim) { mask = sim.buttons(); });
    return mask;
}

void Session::poll()
{
    if (!daemon_)
        return;
    poll_answers();
    check_button_reads();
    with_board([this](vorlix_sim::Sim &sim) {
        take_events(sim.events());
        take_commands(sim.commands_run());
    });
    poll_output();
}

std::vector<DaemonNews> Session::take_news()
{
    std::vector<DaemonNews> taken;
    taken.swap(news_);
    if (recording_) {
        for (const DaemonNews &item : taken)
            recording_->news(item);
    }
    return taken;
}

bool Session::watching()
{
    with_board([this](vorlix_sim::Sim &sim) {
        if (watching_ || !vorlix_sim::daemon_watching(sim.trace()))
            return;
        watching_ = true;
        buttons_seen_ = true;
        masked_pins_ =
            static_cast<std::uint16_t>(sim.expander_register(expander_interrupt_mask_0) |
                                       sim.expander_register(expander_interrupt_mask_1) << 8);
        // Only this was wanted of the trace so far; it would grow all run.
        sim.clear_trace();
        if (recording_)
            recording_->ready(seconds());
    });
    return watching_;
}

bool Session::reading_mapping()
{
    bool reading = false;
    if (watching_)
        return false;
    with_board([&reading](vorlix_sim::Sim &sim) {
        std::optional<std::int64_t> keyboard_made;
        for (const vorlix_sim::TraceEntry &e : sim.trace()) {
            if (e.kind == "uinput" && e.op == "UI_DEV_CREATE" && e.result == 0)
                keyboard_made = e.time_us;
            else if (keyboard_made && e.kind == "open" && e.path == gpio_export_path)
                return;
        }
        const auto now =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                .count();
        reading = keyboard_made && now - *keyboard_made > reading_noticed_after.count();
    });
    return reading;
}

std::uint16_t Session::masked_pins() const
{
    return masked_pins_;
}

void Session::check_button_reads()
{
    with_board([this](vorlix_sim::Sim &sim) {
        if (watching_ && !buttons_seen_ && vorlix_sim::daemon_button_reads(sim.trace()) > 0) {
            buttons_seen_ = true;
            unread_masked_.reset();
            sim.clear_trace();
            if (recording_)
                recording_->buttons_read();
        }
    });
}

bool Session::saw_buttons()
{
    check_button_reads();
    return watching_ && buttons_seen_;
}

void Session::interrupt()
{
    if (!daemon_ || ended_ || interrupted_at_)
        return;
    daemon_->kill(SIGINT);
    interrupted_at_ = seconds();
    if (recording_)
        recording_->stop(*interrupted_at_);
    note("SIGINT sent");
}

bool Session::interrupted() const
{
    return interrupted_at_.has_value();
}

bool Session::exited(std::string *how)
{
    if (!daemon_)
        return false;
    if (!ended_) {
        // The last events and lines come before the end is told.
        poll();
        ended_ = daemon_->wait(std::chrono::milliseconds(0));
        if (!ended_ && interrupted_at_ && seconds() > *interrupted_at_ + session_stop_deadline) {
            kill_daemon_and_commands();
            note("no stop within " + std::to_string(int(session_stop_deadline)) +
                 " s of SIGINT: killed (SIGKILL), with its commands");
            ended_ = daemon_->wait(std::chrono::milliseconds(2000));
        }
        if (ended_) {
            collect_last_words();
            stop_leftover_commands();
            // What was handed over and not carried out goes with the board.
            waiting_.clear();
            in_hand_.reset();
            actions_.reset();
        }
    }
    if (ended_)
        *how = exit_text(*ended_);
    return ended_.has_value();
}

int Session::exit_code() const
{
    return ended_ && ended_->exited ? ended_->code : -1;
}

bool Session::write_recording(const std::string &path, const std::string &how) const
{
    return recording_ && recording_->write(path, exit_code(), how, home(), root());
}

void Session::close()
{
    actions_.reset();
    if (daemon_) {
        if (!ended_) {
            kill_daemon_and_commands();
            ended_ = daemon_->wait(std::chrono::milliseconds(2000));
        }
        stop_leftover_commands();
        // The simulated board's sandbox and run folders go with it.
        daemon_.reset();
    }
    remove_home();
}
