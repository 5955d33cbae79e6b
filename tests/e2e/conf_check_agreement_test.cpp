// SPDX-License-Identifier: MIT
// vorlix-conf-check and the daemon agree on a mapping file: a line the
// checker lists as a mapping fires on the simulated handheld, a line it lists
// as dropped stays silent when its buttons are pressed. One table of lines
// states each line's verdict once; the file, the checks of the checker's
// report and output, and the button presses on the running daemon all come
// from it.
#include "daemon_harness.h"

#include "config/conf_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using e2e::Daemon;
using e2e::DaemonOptions;
using vorlix_test::TempDir;

// Every expander pin but 5, 8 and 9, in falling order so that no pin's index
// is its number. 8 and 9 serve as the pins a chord names outside the table.
constexpr std::array<int, 13> pin_table = {15, 14, 13, 12, 11, 10, 7, 6, 4, 3, 2, 1, 0};

struct Case {
    std::string text;       // the mapping line, as written in the file
    std::vector<int> press; // the buttons the line names, or seems to name
    conf_verdict verdict;
    std::string key;    // an accepted KEYBOARD line: the key it presses
    std::string output; // a SHELL_COMMAND line: what its command appends to the log
};

// A command that appends mark to the log in the daemon's HOME.
std::string log_command(const std::string &mark)
{
    return "echo " + mark + " >> \"$HOME/commands.log\"";
}

// A chord of `pieces` pin numbers, the given pins repeated in turn: a long
// chord over few buttons, which no other line's chord contains.
std::string chord_of(const std::vector<int> &pins, int pieces)
{
    std::string chord;
    for (int i = 0; i < pieces; i++) {
        // Piece by piece: GCC 12 at -O3 reports a false -Wrestrict on
        // "+" + std::string (GCC bug 105329).
        if (i)
            chord += '+';
        chord += std::to_string(pins[static_cast<size_t>(i) % pins.size()]);
    }
    return chord;
}

using enum conf_verdict;

// No line's buttons include every table pin of another line's, so pressing
// one chord can complete no other (checked by the test before it runs).
// clang-format off
const std::vector<Case> cases = {
    {"0,KEYBOARD,KEY_A,a,one button", {0}, accepted, "KEY_A", ""},
    {"1+2,KEYBOARD,KEY_B", {1, 2}, accepted, "KEY_B", ""},
    {"12+13,KEYBOARD,KEY_ENTRE,typo", {12, 13}, unknown_key_name, "", ""},
    {"   3+4+6,KEYBOARD,   KEY_C,c,three buttons", {3, 4, 6}, accepted, "KEY_C", ""},
    {"12+14,keyboard,KEY_E", {12, 14}, unknown_type, "", ""},
    {"13+14,KEYBOARD,KEY_F ,blank after the key name", {13, 14}, unknown_key_name, "", ""},
    {chord_of({10, 11}, 12) + ",KEYBOARD,KEY_D,d,twelve pins", {10, 11}, accepted, "KEY_D", ""},
    {"12+15,KEYBOARD,KEY_RESERVED", {12, 15}, unknown_key_name, "", ""},
    {"13+15+9,KEYBOARD,KEY_G,g,pin 9 not in the table", {13, 15, 9}, chord_pin_unknown, "", ""},
    {chord_of({14, 15}, 13) + ",KEYBOARD,KEY_H,h,thirteen pins", {14, 15}, chord_too_long, "", ""},
    {"7,SHELL_COMMAND," + log_command("ran-7") + ",cmd", {7}, accepted, "", "ran-7\n"},
    {"1+3", {1, 3}, missing_type, "", ""},
    {"1+4,KEYBOARD", {1, 4}, missing_action, "", ""},
    {" #2+3,KEYBOARD,KEY_I", {2, 3}, chord_not_a_number, "", ""},
    {"2+4+x,KEYBOARD,KEY_J", {2, 4}, chord_not_a_number, "", ""},
    {"2+6,KEYBOARD,\tKEY_K", {2, 6}, unknown_key_name, "", ""},
    {"1+6,KEYBOARD,KEY_L\r", {1, 6}, unknown_key_name, "", ""},
    {"10+12+8,SHELL_COMMAND," + log_command("pin8"), {10, 12, 8}, chord_pin_unknown, "", "pin8\n"},
    {"11+00+12,KEYBOARD,KEY_N", {11, 12}, chord_not_a_number, "", ""},
    {"11+13,Shell_Command," + log_command("type"), {11, 13}, unknown_type, "", "type\n"},
    {"4+10,,KEYBOARD,,KEY_M,,m", {4, 10}, accepted, "KEY_M", ""},
};
// clang-format on

// A comment, an empty line and the pin line come before the cases.
constexpr int first_case_line = 4;

int line_of(size_t i)
{
    return first_case_line + static_cast<int>(i);
}

std::string mapping_file()
{
    std::string text = "# Lines the checker and the daemon must judge alike\n\n";
    for (size_t i = 0; i < pin_table.size(); i++) {
        if (i) // piece by piece, as in chord_of
            text += ',';
        text += std::to_string(pin_table[i]);
    }
    text += "\n";
    for (const Case &c : cases) {
        text += c.text + "\n";
    }
    return text;
}

bool in_pin_table(int pin)
{
    return std::find(pin_table.begin(), pin_table.end(), pin) != pin_table.end();
}

// Tabs and carriage returns made visible, for messages.
std::string shown(const std::string &text)
{
    std::string out;
    for (const char ch : text) {
        out += ch == '\t' ? "\\t" : ch == '\r' ? "\\r" : std::string(1, ch);
    }
    return "\"" + out + "\"";
}

std::string verdict_name(conf_verdict v)
{
    switch (v) {
    case accepted:
        return "accepted";
    case skipped:
        return "skipped";
    case chord_not_a_number:
        return "chord_not_a_number";
    case chord_pin_unknown:
        return "chord_pin_unknown";
    case chord_too_long:
        return "chord_too_long";
    case missing_type:
        return "missing_type";
    case unknown_type:
        return "unknown_type";
    case missing_action:
        return "missing_action";
    case unknown_key_name:
        return "unknown_key_name";
    case out_of_memory:
        return "out_of_memory";
    }
    return "?";
}

// The words of the checker's reason for a dropped line.
std::string reason_words(conf_verdict v)
{
    switch (v) {
    case chord_not_a_number:
        return "is not a pin number";
    case chord_pin_unknown:
        return "is not in the pin table";
    case chord_too_long:
        return "chord too long";
    case missing_type:
        return "missing type";
    case unknown_type:
        return "unknown type word";
    case missing_action:
        return "missing key name or command";
    case unknown_key_name:
        return "unknown key name";
    default:
        return "?";
    }
}

// What the checker's output says of each line.
struct CheckerVerdicts {
    std::map<int, std::string> mapped;  // line -> "KEYBOARD KEY_A" or "SHELL_COMMAND"
    std::map<int, std::string> dropped; // line -> the reason given
};

// Takes word from the front of text, if text starts with it.
bool take(std::string_view &text, std::string_view word)
{
    if (text.substr(0, word.size()) != word) {
        return false;
    }
    text.remove_prefix(word.size());
    return true;
}

// Takes a line number from the front of text; -1 when none is there.
int take_number(std::string_view &text)
{
    int n = -1;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        n = (n < 0 ? 0 : n * 10) + (text.front() - '0');
        text.remove_prefix(1);
    }
    return n;
}

void skip(std::string_view &text, std::string_view chars)
{
    const size_t n = text.find_first_not_of(chars);
    text.remove_prefix(n == std::string_view::npos ? text.size() : n);
}

CheckerVerdicts parse_checker_output(const std::string &out)
{
    CheckerVerdicts verdicts;
    std::istringstream in(out);
    bool in_dropped = false;
    for (std::string text; std::getline(in, text);) {
        std::string_view line = text;
        if (take(line, "Dropped lines")) {
            in_dropped = true;
        } else if (!in_dropped) {
            // "   1. line 10   chord 10+11+...: KEYBOARD KEY_D (code 32), ..."
            skip(line, " ");
            if (take_number(line) < 0 || !take(line, ". line ")) {
                continue;
            }
            const int n = take_number(line);
            skip(line, " ");
            if (n < 0 || !take(line, "chord ")) {
                continue;
            }
            skip(line, "0123456789+");
            if (take(line, ": SHELL_COMMAND ")) {
                verdicts.mapped[n] = "SHELL_COMMAND";
            } else if (take(line, ": KEYBOARD ")) {
                verdicts.mapped[n] = "KEYBOARD " + std::string(line.substr(0, line.find(' ')));
            }
        } else if (take(line, "  line ")) {
            // "  line 6: "13+14,KEYBOARD,KEY_F ,..."", then the reason on the next line.
            const int n = take_number(line);
            if (n >= 0 && (take(line, ": \"") || take(line, " (piece"))) {
                std::string reason;
                std::getline(in, reason);
                verdicts.dropped[n] = reason;
            }
        }
    }
    return verdicts;
}

std::uint16_t pin_mask(const std::vector<int> &pins)
{
    unsigned mask = 0;
    for (const int pin : pins) {
        mask |= 1u << pin;
    }
    return static_cast<std::uint16_t>(mask);
}

// Until the daemon has read the expander's input port with every one of the
// pins low (pressed) or high (released). The trace is cleared before each
// change, so an older read cannot count.
bool wait_input_seen(Daemon &d, const std::vector<int> &pins, bool pressed)
{
    const unsigned mask = pin_mask(pins);
    return d.sim().wait_until(
        [&](vorlix_sim::Sim &s) {
            for (const auto &e : s.trace()) {
                if (e.kind == "i2c" && e.op == "read_word_data" &&
                    e.addr == vorlix_sim::expander_address && e.reg == 0x00 && e.result >= 0 &&
                    (static_cast<unsigned>(e.value) & mask) == (pressed ? 0u : mask)) {
                    return true;
                }
            }
            return false;
        },
        e2e::event_timeout);
}

void set_buttons(Daemon &d, const std::vector<int> &pins, bool pressed)
{
    d.sim().clear_trace();
    const std::uint16_t held = pressed ? pin_mask(pins) : 0;
    d.sim().set_buttons(held);
}

const std::vector<std::string> fence_events = {"KEY_Q down", "KEY_Q up"};

TEST(ConfCheckAgreement, CheckerVerdictsMatchWhatTheDaemonFires)
{
    // The fixture's own promise: pressing one line's buttons can complete no
    // other line's chord, and no case uses the key of the fence.
    for (size_t i = 0; i < cases.size(); i++) {
        for (const int pin : cases[i].press) {
            ASSERT_TRUE(pin >= 0 && pin < vorlix_sim::expander_pins) << cases[i].text;
        }
        ASSERT_NE(cases[i].key, "KEY_Q");
        for (size_t j = 0; j < cases.size(); j++) {
            const auto &pressed = cases[j].press;
            const bool contained =
                std::all_of(cases[i].press.begin(), cases[i].press.end(), [&](int pin) {
                    return !in_pin_table(pin) ||
                           std::find(pressed.begin(), pressed.end(), pin) != pressed.end();
                });
            ASSERT_TRUE(i == j || !contained)
                << shown(cases[j].text) << " completes the chord of " << shown(cases[i].text);
        }
    }

    const TempDir root("vorlix_agreement");
    const std::string home = root.path().string() + "/home";
    const std::string conf_path = home + "/.vorlix_gpio_mapping.conf";
    std::filesystem::create_directories(home);
    {
        std::ofstream(conf_path, std::ios::binary) << mapping_file();
    }

    // 1. The reader with a report, as the checker calls it.
    {
        conf_report report;
        mapping_node *list = nullptr;
        int count = 0;
        int *pins = nullptr;
        read_mapping_conf(conf_path.c_str(), &report, &list, &count, &pins);
        ASSERT_TRUE(report.found);
        EXPECT_EQ(std::vector<int>(pins, pins + count),
                  std::vector<int>(pin_table.begin(), pin_table.end()));
        size_t nodes = 0;
        for (const mapping_node *m = list; m != nullptr; m = m->next) {
            nodes++;
        }
        free_mapping_list(list);
        for (size_t i = 0; i < cases.size(); i++) {
            SCOPED_TRACE("line " + std::to_string(line_of(i)) + ": " + shown(cases[i].text));
            const auto line = std::find_if(
                report.lines.begin(), report.lines.end(),
                [&](const conf_line_report &l) { return l.line_number == line_of(i); });
            if (line == report.lines.end()) {
                ADD_FAILURE() << "no report of the line";
                continue;
            }
            EXPECT_EQ(line->kind, conf_line_kind::mapping);
            EXPECT_EQ(verdict_name(line->verdict), verdict_name(cases[i].verdict));
        }
        EXPECT_EQ(nodes,
                  static_cast<size_t>(std::count_if(cases.begin(), cases.end(), [](const Case &c) {
                      return c.verdict == accepted;
                  })));
    }

    // 2. The checker as a user runs it: no argument, in the daemon's
    // environment, so it searches as the daemon does.
    {
        vorlix_sim::LaunchOptions launch;
        launch.argv = {VORLIX_CONF_CHECK_PATH};
        launch.root = root.path().string();
        vorlix_sim::Process checker = vorlix_sim::Process::start(launch);
        const auto status = checker.wait(e2e::exit_timeout);
        ASSERT_TRUE(status.has_value()) << "vorlix-conf-check did not end in time";
        const std::string out = checker.stdout_text();
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 1) << "lines are dropped, so the status is 1\n" << out;
        EXPECT_NE(out.find("Mapping file: " + conf_path + "\n"), std::string::npos) << out;

        const CheckerVerdicts verdicts = parse_checker_output(out);
        for (size_t i = 0; i < cases.size(); i++) {
            const Case &c = cases[i];
            const int n = line_of(i);
            SCOPED_TRACE("line " + std::to_string(n) + ": " + shown(c.text));
            const auto mapped = verdicts.mapped.find(n);
            const auto dropped = verdicts.dropped.find(n);
            if (c.verdict == accepted) {
                EXPECT_TRUE(dropped == verdicts.dropped.end()) << "listed as dropped";
                if (mapped == verdicts.mapped.end()) {
                    ADD_FAILURE() << "not listed as a mapping";
                    continue;
                }
                EXPECT_EQ(mapped->second, c.key.empty() ? "SHELL_COMMAND" : "KEYBOARD " + c.key);
            } else {
                EXPECT_TRUE(mapped == verdicts.mapped.end()) << "listed as a mapping";
                if (dropped == verdicts.dropped.end()) {
                    ADD_FAILURE() << "not listed as dropped";
                    continue;
                }
                EXPECT_NE(dropped->second.find(reason_words(c.verdict)), std::string::npos)
                    << "reason given: " << dropped->second;
            }
        }
        EXPECT_EQ(verdicts.mapped.size() + verdicts.dropped.size(), cases.size())
            << "the checker reports lines that are no case";
        if (HasFailure()) {
            std::cerr << "vorlix-conf-check said:\n" << out;
        }
    }

    // 3. The daemon on the same file: each line's buttons pressed in one
    // instant, then released. The power key's KEY_Q stroke after each line is
    // a fence: its pass comes after the passes that read the press and the
    // release, so whatever the line caused lies before it.
    Daemon d(DaemonOptions{.has_conf = false, .root = root.path().string()});
    ASSERT_TRUE(d.wait_ready());
    const std::string log = home + "/commands.log";
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE("line " + std::to_string(line_of(i)) + ": " + shown(c.text));
        const size_t before = e2e::key_events(d.sim()).size();
        const std::string log_before = vorlix_test::read_text(log);

        set_buttons(d, c.press, true);
        ASSERT_TRUE(wait_input_seen(d, c.press, true)) << "the daemon never read the press";
        set_buttons(d, c.press, false);
        ASSERT_TRUE(wait_input_seen(d, c.press, false)) << "the daemon never read the release";
        d.sim().power_key_short();
        std::vector<std::string> events;
        ASSERT_TRUE(d.sim().wait_until(
            [&](vorlix_sim::Sim &s) {
                const auto all = e2e::key_events(s);
                events.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
                return events.size() >= 2 &&
                       std::equal(fence_events.begin(), fence_events.end(), events.end() - 2);
            },
            e2e::event_timeout))
            << "no power-key stroke after the line's buttons";
        events.resize(events.size() - 2);

        const bool fires = c.verdict == accepted;
        const std::vector<std::string> expected =
            fires && !c.key.empty() ? std::vector<std::string>{c.key + " down", c.key + " up"}
                                    : std::vector<std::string>{};
        EXPECT_EQ(events, expected);
        const std::string log_now = vorlix_test::read_text(log);
        ASSERT_EQ(log_now.compare(0, log_before.size(), log_before), 0);
        EXPECT_EQ(log_now.substr(log_before.size()), fires ? c.output : "");
    }

    const auto status = d.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
}

} // namespace
