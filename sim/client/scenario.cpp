// SPDX-License-Identifier: MIT
// Scenario files: their reader and their player.
#include "vorlix_sim/scenario.h"

#include "vorlix_sim/daemon_run.h"

#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace vorlix_sim
{

namespace
{

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the event times

// Generous bounds: under an emulator every step is slower. Nothing waits
// longer than this for one thing to happen.
constexpr milliseconds event_timeout{4000};
constexpr milliseconds exit_timeout{15000};

bool is_block_verb(const std::string &verb)
{
    return verb == "config" || verb == "file" || verb == "expect-file" || verb == "stdout" ||
           verb == "stderr" || verb == "commands";
}

// The player's own verbs: how the daemon is launched, what is checked, and
// the pauses and the stop. Every other line is the board's.
bool is_player_verb(const std::string &verb)
{
    static const char *const verbs[] = {
        "config",       "no-config",   "file",  "file-from-source", "settings", "real-time",
        "args",         "start",       "sleep", "wait-poll",        "sigint",   "expect",
        "expect-quiet", "expect-file", "exit",  "stdout",           "stderr",   "commands"};
    for (const char *v : verbs) {
        if (verb == v)
            return true;
    }
    return false;
}

// A block's end line ("end", or WORD after "<<WORD") and whether its text
// lacks its last newline ("noeol"); both words are taken off the line.
struct BlockEnd {
    std::string mark = "end";
    bool noeol = false;
};

BlockEnd take_block_options(std::vector<std::string> &words)
{
    BlockEnd end;
    while (!words.empty()) {
        if (words.back() == "noeol") {
            end.noeol = true;
        } else if (words.back().rfind("<<", 0) == 0 && words.back().size() > 2) {
            end.mark = words.back().substr(2);
        } else {
            break;
        }
        words.pop_back();
    }
    return end;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string replaced(std::string text, const std::string &name, const std::string &value)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
        text.replace(at, name.size(), value);
        at += value.size();
    }
    return text;
}

// A key event as the expectations write it, with when and where it came.
struct KeyEvent {
    std::string name; // "KEY_A down"
    double seconds = 0;
    std::uint64_t number = 0;
};

// An expected key event and the line that expects it.
struct Expected {
    std::string name;
    int line = 0;
};

std::string seconds_text(double seconds)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(3) << seconds << " s";
    return out.str();
}

// The differences of the key events seen from the ones expected, in the
// order of the events: each missing one with the line that expects it, each
// extra one with its time, and an event that is both (it came, elsewhere)
// as out of order. Empty when they agree.
std::vector<std::string> key_event_differences(const std::vector<Expected> &expected,
                                               const std::vector<KeyEvent> &seen)
{
    // The longest common subsequence; what is outside it differs.
    const std::size_t n = expected.size(), m = seen.size();
    std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[i][j] = expected[i].name == seen[j].name
                               ? common[i + 1][j + 1] + 1
                               : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    std::vector<const Expected *> missing;
    std::vector<const KeyEvent *> extra;
    for (std::size_t i = 0, j = 0; i < n || j < m;) {
        if (i < n && j < m && expected[i].name == seen[j].name) {
            ++i;
            ++j;
        } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
            extra.push_back(&seen[j++]);
        } else {
            missing.push_back(&expected[i++]);
        }
    }
    std::vector<std::string> differences;
    std::vector<bool> extra_placed(extra.size(), false);
    for (const Expected *want : missing) {
        std::string text = "line " + std::to_string(want->line) + ": " + want->name;
        std::size_t k = 0;
        while (k < extra.size() && (extra_placed[k] || extra[k]->name != want->name))
            ++k;
        if (k < extra.size()) {
            extra_placed[k] = true;
            text += " out of order: it came at " + seconds_text(extra[k]->seconds);
        } else {
            text += " missing: it never came";
        }
        differences.push_back(text);
    }
    for (std::size_t k = 0; k < extra.size(); ++k) {
        if (!extra_placed[k]) {
            differences.push_back("extra: " + extra[k]->name + " at " +
                                  seconds_text(extra[k]->seconds) + ", expected by no line");
        }
    }
    return differences;
}

class Player
{
  public:
    explicit Player(const ScenarioSetup &setup) : setup_(setup) {}

    ScenarioOutcome play(const std::vector<ScenarioLine> &lines);

  private:
    // False when the play cannot go on.
    bool act(const ScenarioLine &line);
    void fail(const ScenarioLine &line, const std::string &what);
    void take_events();
    void take_final_events();
    void see_key_changes(const std::vector<InputEvent> &events);
    bool wait_key_events(std::size_t n);
    void finish();

    const ScenarioSetup &setup_;
    DaemonOptions options_;
    std::optional<Process> daemon_;
    std::optional<ExitStatus> exit_;
    Clock::time_point started_at_;
    DaemonFollow follow_;
    std::vector<KeyEvent> seen_;
    std::vector<Expected> expected_;
    std::optional<std::string> stdout_, stderr_, commands_;
    ScenarioOutcome outcome_;
};

void Player::fail(const ScenarioLine &line, const std::string &what)
{
    outcome_.failures.push_back("line " + std::to_string(line.number) + " (" + line.text +
                                "): " + what);
}

void Player::take_events()
{
    if (exit_ || !daemon_ || !daemon_->running())
        return;
    try {
        see_key_changes(take_key_events(follow_, daemon_->sim().events()));
    } catch (const Error &) {
        // It has just ended: its board's record has the rest.
    }
}

// The key presses and releases among the events, as seen with their times.
void Player::see_key_changes(const std::vector<InputEvent> &events)
{
    for (const InputEvent &e : events) {
        if (!is_key_change(e))
            continue;
        const auto when = Clock::time_point(std::chrono::microseconds(e.time_us));
        seen_.push_back({setup_.key_name(e.code) + (e.value ? " down" : " up"),
                         std::chrono::duration<double>(when - started_at_).count(), e.number});
    }
}

// The key events up to the exit that were not seen yet, from the record the
// daemon's board left (the releases its keyboard's destruction sends).
void Player::take_final_events()
{
    try {
        see_key_changes(take_key_events(follow_, daemon_->final_board().events()));
    } catch (const Error &) {
        // Killed: no record; what was seen stands.
    }
}

bool Player::wait_key_events(std::size_t n)
{
    const auto end = Clock::now() + event_timeout;
    for (;;) {
        take_events();
        if (seen_.size() >= n)
            return true;
        if (Clock::now() > end || !daemon_->running())
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

bool Player::act(const ScenarioLine &line)
{
    const std::string &v = line.verb;
    auto word = [&line](std::size_t i) -> const std::string & {
        if (i >= line.words.size())
            throw ScenarioError("a word is missing");
        return line.words[i];
    };
    // Before the start: how the daemon is launched.
    if (v == "config") {
        options_.mapping = line.block;
    } else if (v == "no-config") {
        options_.mapping.reset();
    } else if (v == "file") {
        options_.files.emplace_back(word(0), line.block);
    } else if (v == "file-from-source") {
        options_.files.emplace_back(word(0), read_text(setup_.source_dir + "/" + word(1)));
    } else if (v == "settings") {
        options_.settings = line.rest;
    } else if (v == "real-time") {
        options_.time_warp = false;
    } else if (v == "args") {
        options_.args = line.words;
    } else if (v == "stdout") {
        stdout_ = line.block;
    } else if (v == "stderr") {
        stderr_ = line.block;
    } else if (v == "commands") {
        commands_ = line.block;
    } else if (v == "start") {
        started_at_ = Clock::now();
        daemon_.emplace(start_daemon(options_));
        if (const DaemonWait set_up = wait_daemon_set_up(daemon_->sim()); !set_up) {
            fail(line, set_up.message);
            return false;
        }
    } else if (!daemon_) {
        fail(line, is_player_verb(v) ? "an action before start" : "a board command before start");
        return false;
    } else if (!is_player_verb(v)) {
        // The board's own words, as they stand.
        Sim::Answer answer;
        try {
            answer = daemon_->sim().ask(line.text);
        } catch (const Error &e) {
            fail(line, std::string("the board no longer answers: ") + e.what());
            return false;
        }
        if (!answer.ok) {
            fail(line, "the board refuses it: " + answer.text);
            return false;
        }
    } else if (v == "sleep") {
        std::this_thread::sleep_for(milliseconds(std::stoi(word(0))));
    } else if (v == "wait-poll") {
        const int target = daemon_button_reads(daemon_->sim().trace()) + 1;
        if (!daemon_->sim().wait_until(
                [target](Sim &s) { return daemon_button_reads(s.trace()) >= target; },
                event_timeout)) {
            fail(line, "the daemon did not read the buttons");
            return false;
        }
    } else if (v == "sigint") {
        take_events();
        if (!daemon_->kill(SIGINT)) {
            fail(line, "the daemon is no longer running");
            return false;
        }
    } else if (v == "expect") {
        for (std::size_t i = 0; i + 1 < line.words.size(); i += 2)
            expected_.push_back({line.words[i] + " " + line.words[i + 1], line.number});
        if (!exit_)
            wait_key_events(expected_.size());
    } else if (v == "expect-quiet") {
        std::this_thread::sleep_for(milliseconds(std::stoi(word(0))));
        take_events();
        for (std::size_t i = expected_.size(); i < seen_.size(); ++i) {
            fail(line, "a key event in the quiet time: " + seen_[i].name + " at " +
                           seconds_text(seen_[i].seconds));
        }
    } else if (v == "expect-file") {
        const std::string path = daemon_->root() + "/" + word(0);
        const auto end = Clock::now() + event_timeout;
        while (read_text(path) != line.block && Clock::now() < end)
            std::this_thread::sleep_for(milliseconds(5));
        if (read_text(path) != line.block)
            fail(line, path + " holds\n" + read_text(path) + "instead of\n" + line.block);
    } else if (v == "exit") {
        take_events();
        exit_ = daemon_->wait(exit_timeout);
        if (!exit_) {
            fail(line, "the daemon did not exit");
            return false;
        }
        take_final_events();
        const int code = std::stoi(word(0));
        if (!exit_->exited)
            fail(line, "the daemon was ended by signal " + std::to_string(exit_->signal));
        else if (exit_->code != code)
            fail(line, "the daemon exited with " + std::to_string(exit_->code));
    }
    return true;
}

void Player::finish()
{
    if (!exit_) {
        take_events();
        // Stopped in order so nothing is left running; the exit itself is
        // checked only where the scenario asks.
        daemon_->kill(SIGINT);
        exit_ = daemon_->wait(exit_timeout);
        if (!exit_) {
            outcome_.failures.push_back("the daemon did not stop on SIGINT");
            return;
        }
        take_final_events();
    }
    // Every key event up to the exit, each as expected and in order; a key
    // still held then shows as the release the keyboard's destruction sends.
    for (std::string &difference : key_event_differences(expected_, seen_))
        outcome_.failures.push_back("key events: " + std::move(difference));
    auto substituted = [this](std::string text) {
        return replaced(replaced(std::move(text), "{ROOT}", daemon_->root()), "{HOME}",
                        daemon_->root() + "/home");
    };
    auto compare = [this](const char *what, const std::string &seen, const std::string &wanted) {
        if (seen != wanted)
            outcome_.failures.push_back(std::string(what) + " differs: it is\n" + seen +
                                        "\ninstead of\n" + wanted);
    };
    if (stdout_)
        compare("stdout", daemon_->stdout_text(), substituted(*stdout_));
    if (stderr_) {
        // A recording made under an emulator holds the loader's complaints too.
        compare("stderr", without_emulator_noise(daemon_->stderr_text()),
                without_emulator_noise(substituted(*stderr_)));
    }
    if (commands_) {
        std::string started;
        try {
            for (const CommandRun &run : daemon_->final_board().commands_run()) {
                if (run.started)
                    started += run.command + "\n";
            }
        } catch (const Error &e) {
            started = std::string("(no record: ") + e.what() + ")\n";
        }
        compare("the commands run", started, substituted(*commands_));
    }
}

ScenarioOutcome Player::play(const std::vector<ScenarioLine> &lines)
{
    options_.daemon = setup_.daemon;
    options_.mapping = std::string();
    options_.time_warp = true;
    for (const ScenarioLine &line : lines) {
        try {
            if (!act(line))
                break;
        } catch (const std::exception &e) {
            fail(line, e.what());
            break;
        }
    }
    if (!daemon_) {
        if (outcome_.failures.empty())
            outcome_.failures.push_back("the scenario never starts the daemon");
        return std::move(outcome_);
    }
    finish();
    return std::move(outcome_);
}

} // namespace

std::vector<ScenarioLine> read_scenario(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw ScenarioError(path + ": " + std::strerror(errno));
    if (std::error_code ignored; std::filesystem::is_directory(path, ignored))
        throw ScenarioError(path + ": " + std::strerror(EISDIR));
    std::vector<ScenarioLine> lines;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        number++;
        if (text.empty() || text[0] == '#')
            continue;
        ScenarioLine line{number, text, {}, {}, {}, {}};
        std::istringstream words(text);
        words >> line.verb;
        for (std::string w; words >> w;)
            line.words.push_back(w);
        const auto space = text.find(' ');
        line.rest = space == std::string::npos ? "" : text.substr(space + 1);
        if (is_block_verb(line.verb)) {
            const BlockEnd end = take_block_options(line.words);
            bool ended = false;
            while (std::getline(in, text)) {
                number++;
                if (text == end.mark) {
                    ended = true;
                    break;
                }
                line.block += text + "\n";
            }
            if (!ended) {
                throw ScenarioError(path + ":" + std::to_string(line.number) +
                                    ": the block has no " + end.mark);
            }
            if (end.noeol && !line.block.empty())
                line.block.pop_back();
        }
        lines.push_back(line);
    }
    if (in.bad())
        throw ScenarioError(path + ": " + std::strerror(errno));
    return lines;
}

ScenarioOutcome play_scenario(const std::vector<ScenarioLine> &lines, const ScenarioSetup &setup)
{
    return Player(setup).play(lines);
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
        if (!in.eof())
            kept += '\n';
    }
    return kept;
}

} // namespace vorlix_sim
