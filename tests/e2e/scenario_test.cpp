// SPDX-License-Identifier: MIT
// Every scenario file of tests/e2e/scenarios: the daemon on a simulated
// handheld, driven by timed actions, its key events, files, output and exit
// status checked. See scenarios/README for the format.
#include "daemon_harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <linux/input-event-codes.h>

namespace
{

using e2e::Daemon;
using e2e::DaemonOptions;

struct Line {
    int number;
    std::string text; // the whole line
    std::string verb;
    std::vector<std::string> words;
    std::string rest;  // the line after its verb
    std::string block; // the lines up to "end", for block verbs
};

bool is_block_verb(const std::string &verb)
{
    return verb == "config" || verb == "file" || verb == "expect-file" || verb == "stdout" ||
           verb == "stderr" || verb == "commands";
}

// The runner's own verbs: how the daemon is launched, what is checked, and
// the pauses and the stop. Every other line is the board's.
bool is_runner_verb(const std::string &verb)
{
    static const char *const verbs[] = {
        "config",       "no-config",   "file",  "file-from-source", "settings", "real-time",
        "args",         "start",       "sleep", "wait-poll",        "sigint",   "expect",
        "expect-quiet", "expect-file", "exit",  "stdout",           "stderr",   "commands"};
    return std::find(std::begin(verbs), std::end(verbs), verb) != std::end(verbs);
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

std::vector<Line> parse(const std::string &path)
{
    std::ifstream in(path);
    std::vector<Line> lines;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        number++;
        if (text.empty() || text[0] == '#') {
            continue;
        }
        Line line{number, text, {}, {}, {}, {}};
        std::istringstream words(text);
        words >> line.verb;
        for (std::string w; words >> w;) {
            line.words.push_back(w);
        }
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
                throw std::runtime_error(path + ": block of line " + std::to_string(line.number) +
                                         " has no " + end.mark);
            }
            if (end.noeol && !line.block.empty()) {
                line.block.pop_back();
            }
        }
        lines.push_back(line);
    }
    return lines;
}

std::string substitute(std::string text, const Daemon &daemon)
{
    const std::map<std::string, std::string> names = {{"{ROOT}", daemon.root()},
                                                      {"{HOME}", daemon.home()}};
    for (const auto &[name, value] : names) {
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, name.size(), value);
            at += value.size();
        }
    }
    return text;
}

class Scenario : public ::testing::TestWithParam<std::string>
{
  protected:
    void run(const std::vector<Line> &lines);

  private:
    void act(const Line &line);
    void expect_events(const Line &line);
    void finish();

    DaemonOptions options_;
    std::optional<Daemon> daemon_;
    std::optional<vorlix_sim::ExitStatus> exit_;
    // Refreshes the key events while the daemon runs; its board goes away
    // with it, so afterwards the last ones seen stand.
    const std::vector<std::string> &events();

    size_t events_seen_ = 0;
    std::vector<std::string> events_;
    std::optional<std::string> stdout_, stderr_, commands_;
    std::vector<std::pair<std::string, std::string>> files_;
};

void Scenario::run(const std::vector<Line> &lines)
{
    for (const auto &line : lines) {
        SCOPED_TRACE(GetParam() + ":" + std::to_string(line.number) + ": " + line.verb + " " +
                     line.rest);
        act(line);
        if (HasFatalFailure()) {
            return;
        }
    }
    finish();
}

void Scenario::act(const Line &line)
{
    const std::string &v = line.verb;
    // Before the start: how the daemon is launched.
    if (v == "config") {
        options_.conf = line.block;
    } else if (v == "no-config") {
        options_.has_conf = false;
    } else if (v == "file") {
        options_.files.emplace_back(line.words.at(0), line.block);
    } else if (v == "file-from-source") {
        // file-from-source <path under root> <path in the source tree>
        options_.files.emplace_back(
            line.words.at(0),
            vorlix_test::read_text(std::string(VORLIX_SOURCE_DIR) + "/" + line.words.at(1)));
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
        daemon_.emplace(options_);
        ASSERT_TRUE(daemon_->wait_ready());
    } else if (!daemon_) {
        FAIL() << (is_runner_verb(v) ? "an action before start" : "a board command before start");
    } else if (!is_runner_verb(v)) {
        // The board's own words, as they stand.
        const vorlix_sim::Sim::Answer answer = daemon_->sim().ask(line.text);
        ASSERT_TRUE(answer.ok) << "the board refuses it: " << answer.text;
    } else if (v == "sleep") {
        std::this_thread::sleep_for(e2e::milliseconds(std::stoi(line.words.at(0))));
    } else if (v == "wait-poll") {
        ASSERT_TRUE(daemon_->wait_expander_reads(1)) << "no expander read";
    } else if (v == "sigint") {
        events();
        ASSERT_TRUE(daemon_->process().kill(SIGINT)) << "the daemon is no longer running";
    } else if (v == "expect") {
        expect_events(line);
    } else if (v == "expect-quiet") {
        std::this_thread::sleep_for(e2e::milliseconds(std::stoi(line.words.at(0))));
        const auto &seen = events();
        EXPECT_EQ(seen.size(), events_seen_) << "unexpected key event " << seen.back();
        events_seen_ = seen.size();
    } else if (v == "expect-file") {
        const std::string path = daemon_->root() + "/" + line.words.at(0);
        EXPECT_TRUE(e2e::wait_file(path, line.block))
            << path << " holds\n"
            << vorlix_test::read_text(path) << "instead of\n"
            << line.block;
    } else if (v == "exit") {
        exit_ = daemon_->wait_exit();
        ASSERT_TRUE(exit_.has_value()) << "the daemon did not exit";
        EXPECT_TRUE(exit_->exited) << "ended by signal " << exit_->signal;
        EXPECT_EQ(exit_->code, std::stoi(line.words.at(0)));
    }
}

// The command lines the daemon started, one a line, from the record its
// board left.
std::string commands_started(Daemon &daemon)
{
    std::string lines;
    for (const vorlix_sim::CommandRun &run : daemon.process().final_board().commands_run()) {
        if (run.started)
            lines += run.command + "\n";
    }
    return lines;
}

// The key events up to the exit, from the record the daemon's board left.
std::vector<std::string> final_key_events(Daemon &daemon)
{
    std::vector<std::string> events;
    for (const auto &e : daemon.process().final_board().events()) {
        if (vorlix_sim::is_key_change(e)) {
            events.push_back(e2e::key_event_name(e));
        }
    }
    return events;
}

// "expect KEY_A down KEY_A up ...": the next key events, in this order. After
// "exit" they are the last ones the daemon sent (the releases its keyboard's
// destruction sends), from its board's record.
void Scenario::expect_events(const Line &line)
{
    std::vector<std::string> wanted;
    for (size_t i = 0; i + 1 < line.words.size(); i += 2) {
        wanted.push_back(line.words[i] + " " + line.words[i + 1]);
    }
    if (exit_) {
        events_ = final_key_events(*daemon_);
    } else {
        daemon_->wait_key_events(events_seen_ + wanted.size());
    }
    const auto &events = this->events();
    const auto from = events.begin() + static_cast<long>(std::min(events_seen_, events.size()));
    const auto to =
        events.begin() + static_cast<long>(std::min(events_seen_ + wanted.size(), events.size()));
    EXPECT_EQ(std::vector<std::string>(from, to), wanted);
    events_seen_ = std::min(events_seen_ + wanted.size(), events.size());
}

const std::vector<std::string> &Scenario::events()
{
    if (!exit_ && daemon_->process().running()) {
        try {
            events_ = e2e::key_events(daemon_->sim());
        } catch (const vorlix_sim::Error &) {
            // It has just ended.
        }
    }
    return events_;
}

void Scenario::finish()
{
    ASSERT_TRUE(daemon_) << "the scenario never starts the daemon";
    if (!exit_) {
        events();
        // Stopped in order so nothing is left running; the exit itself is
        // checked only where the scenario asks.
        daemon_->process().kill(SIGINT);
        exit_ = daemon_->wait_exit();
        ASSERT_TRUE(exit_.has_value()) << "the daemon did not stop on SIGINT";
    }
    // Every key event up to the exit; a key still held then would show its
    // release by the keyboard's destruction here.
    EXPECT_EQ(final_key_events(*daemon_).size(), events_seen_)
        << "key events beyond the expected ones";
    if (stdout_) {
        EXPECT_EQ(daemon_->stdout_text(), substitute(*stdout_, *daemon_));
    }
    if (stderr_) {
        // A recording made under an emulator holds the loader's complaints too.
        EXPECT_EQ(daemon_->stderr_text(),
                  e2e::without_emulator_noise(substitute(*stderr_, *daemon_)));
    }
    if (commands_) {
        EXPECT_EQ(commands_started(*daemon_), substitute(*commands_, *daemon_));
    }
}

TEST_P(Scenario, Runs)
{
    const std::string &name = GetParam();
    run(parse(name.front() == '/' ? name : std::string(VORLIX_E2E_SCENARIO_DIR) + "/" + name));
}

// VORLIX_SCENARIO names one file to run instead (a recorded try-out, say).
std::vector<std::string> scenario_files()
{
    if (const char *one = std::getenv("VORLIX_SCENARIO"); one != nullptr && *one != '\0') {
        return {std::filesystem::absolute(one).string()};
    }
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(VORLIX_E2E_SCENARIO_DIR)) {
        if (entry.path().extension() == ".scn") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = std::filesystem::path(info.param).stem().string();
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Scenario, ::testing::ValuesIn(scenario_files()), test_name);

} // namespace
