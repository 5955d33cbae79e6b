// SPDX-License-Identifier: MIT
// The board's language: the commands the documents list are the ones the
// board knows; the buttons' words do what they say, and words a command
// cannot take are refused with what was wrong and the forms it accepts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vorlix_test/support.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vorlix_sim/client.h"
#include "wire/names.h"
#include "wire/wire.h"

namespace
{

using vorlix_sim::Sim;

struct Listed {
    std::string command; // name and arguments
    std::string help;
    friend bool operator==(const Listed &, const Listed &) = default;
};

std::ostream &operator<<(std::ostream &os, const Listed &l)
{
    return os << l.command << " -- " << l.help;
}

// The table under "#### Control commands" in docs/simulator.md, in order.
std::vector<Listed> documented()
{
    std::ifstream in(VORLIX_SIMULATOR_DOC);
    std::vector<Listed> rows;
    std::string line;
    bool in_section = false;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            in_section = line == "#### Control commands";
            continue;
        }
        if (!in_section || line.rfind("| `", 0) != 0)
            continue;
        auto close = line.find("` | ");
        std::string command = line.substr(3, close - 3);
        // A pipe inside a table cell is written \|.
        for (auto at = command.find("\\|"); at != std::string::npos; at = command.find("\\|"))
            command.erase(at, 1);
        std::string help = line.substr(close + 4);
        help = help.substr(0, help.rfind(" |"));
        rows.push_back({command, help});
    }
    return rows;
}

// "name args -- what it does" lines.
std::vector<Listed> listed(const std::string &text)
{
    std::vector<Listed> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto dash = line.find(" -- ");
        rows.push_back({line.substr(0, dash), line.substr(dash + 4)});
    }
    return rows;
}

// The list at the end of the scenarios' README: its lines indented by two
// after the line that introduces it.
std::vector<Listed> in_scenario_readme()
{
    std::ifstream in(VORLIX_SCENARIO_README);
    std::string line, text;
    bool in_list = false;
    while (std::getline(in, line)) {
        if (line.rfind("The board's commands", 0) == 0) {
            in_list = true;
        } else if (in_list && line.rfind("  ", 0) == 0) {
            text += line.substr(2) + "\n";
        }
    }
    return listed(text);
}

class Commands : public ::testing::Test
{
  protected:
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();

    // The error text of a refused command.
    std::string refusal(const std::string &line)
    {
        try {
            sim.command(line);
        } catch (const vorlix_sim::Error &e) {
            return e.what();
        }
        return "accepted";
    }
};

TEST_F(Commands, TheDocumentsListEveryCommandAsTheBoardDoes)
{
    const std::vector<Listed> known = listed(sim.command("help"));
    auto docs = documented();
    ASSERT_FALSE(docs.empty()) << "no command table in " << VORLIX_SIMULATOR_DOC;
    EXPECT_EQ(docs, known);
    EXPECT_EQ(in_scenario_readme(), known) << VORLIX_SCENARIO_README;
}

TEST_F(Commands, HelpListsOnePartOfTheList)
{
    std::vector<std::string> names;
    for (const Listed &l : listed(sim.command("help buttons")))
        names.push_back(l.command.substr(0, l.command.find(' ')));
    EXPECT_EQ(names, (std::vector<std::string>{"press", "release", "hold", "chord", "tap", "power",
                                               "held"}));
}

// The groups that help's own line names are the parts of the list: each
// command in one of them, in the list's order.
TEST_F(Commands, HelpNamesTheGroupsThatMakeUpTheList)
{
    const std::string all = sim.command("help");
    std::string groups;
    for (const Listed &l : listed(all)) {
        if (l.command.rfind("help ", 0) == 0)
            groups = l.help.substr(l.help.find(": ") + 2);
    }
    ASSERT_FALSE(groups.empty()) << all;
    std::string parts;
    std::istringstream in(groups);
    for (std::string group; std::getline(in >> std::ws, group, ',');)
        parts += sim.command("help " + group);
    EXPECT_EQ(parts, all) << "the groups " << groups;
    EXPECT_EQ(refusal("help nothing"), "help nothing: help: \"nothing\" is no group: groups are " +
                                           groups + "; accepted: help [GROUP]");
}

TEST_F(Commands, ARefusedCommandSaysWhy)
{
    struct Case {
        std::string line;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "empty command"},
        {"hold twelve", "hold: \"twelve\" is no pin"},
        {"register 0x21 0", "register: no chip at 0x21 (0x20 and 0x34 have one)"},
        {"register 0x20", "register: a word is missing"},
        {"gpio x", "gpio: \"x\" is no number"},
        {"fail i2c 0x20 1 EIO sideways",
         "fail i2c: \"sideways\" is no direction (any, read, write)"},
        {"fail i2c 0x20 1 ENOTANERROR", "\"ENOTANERROR\" is no number and no known name"},
        {"fail uinput-code UI_NOT_A_REQUEST", "is no number and no known name"},
        {"remove \"/dev/i2c-0", "unterminated quote"},
        {"unexport gpio 40", "unexport gpio: GPIO line 40 is not exported"},
        {"remove dev/i2c-0", "remove: \"dev/i2c-0\" is no absolute path"},
        {"help nothing", "help: \"nothing\" is no group: groups are buttons, chips, faults, "
                         "settings, records, control; accepted: help [GROUP]"},
    };
    for (const Case &c : cases)
        EXPECT_NE(refusal(c.line).find(c.error), std::string::npos)
            << "\"" << c.line << "\": " << refusal(c.line);
    // A refusal of the words names the forms the command accepts.
    EXPECT_NE(refusal("fail i2c 0x20")
                  .find("; accepted: fail i2c ADDR COUNT [ERRNO] [any|read|write] [AFTER]"),
              std::string::npos)
        << refusal("fail i2c 0x20");
}

// A number outside what its word may hold is refused with the range, and the
// line changes nothing; the ends of each range are taken.
TEST_F(Commands, ANumberOutOfItsRangeIsRefusedWithTheRange)
{
    const struct {
        const char *line;
        const char *error; // before "; accepted: "
    } refused[] = {
        {"register 0x20 0x100", "register: \"0x100\" is no register: registers are 0x00 to 0xFF"},
        {"register 0x20 -1", "register: \"-1\" is no register: registers are 0x00 to 0xFF"},
        {"register 0x20 0x4A 0x1FF",
         "register: \"0x1FF\" is no register value: values are 0x00 to 0xFF"},
        {"register 0x34 0x42 256",
         "register: \"256\" is no register value: values are 0x00 to 0xFF"},
        {"register 0x20 0x50", "register: the expander has no register 0x50"},
        {"register 0x20 0x08 0x01", "register: the expander has no register 0x08"},
        {"register 0x20 0x4C 0x01",
         "register: the expander's register 0x4C is read only (the buttons set it)"},
        {"irq 0x80", "irq: \"0x80\" is no I2C address: addresses are 0x00 to 0x7F"},
        {"gpio 256", "gpio: \"256\" is no GPIO line: lines are 0 to 255"},
        {"gpio -1", "gpio: \"-1\" is no GPIO line: lines are 0 to 255"},
        {"remove gpio 300", "remove gpio: \"300\" is no GPIO line: lines are 0 to 255"},
        {"unexport gpio 256", "unexport gpio: \"256\" is no GPIO line: lines are 0 to 255"},
        {"analog 8", "analog: \"8\" is no analog input: inputs are 0 to 7"},
        {"fail i2c 0x99 1", "fail i2c: \"0x99\" is no I2C address: addresses are 0x00 to 0x7F"},
        {"fail i2c 0x20 1 0", "fail i2c: \"0\" is no errno: errnos are 1 to 4095"},
        {"fail i2c 0x20 1 EIO read -1",
         "fail i2c: \"-1\" is no number of calls spared: they are 0 to 2147483647"},
        {"fail i2c 0x20 4294967296",
         "fail i2c: \"4294967296\" is no count: counts are -2147483648 to 2147483647"},
        {"busy i2c 0x20 2", "busy i2c: \"2\" is no setting: settings are 0 to 1"},
        {"fail uinput-request 0",
         "fail uinput-request: \"0\" is no request number: they are 1 to 2147483647"},
        {"fail uinput-code -1", "fail uinput-code: \"-1\" is no uinput request: requests are "
                                "0x00000000 to 0xFFFFFFFF"},
        {"fail uinput-writes 1 short 0 -2",
         "fail uinput-writes: \"-2\" is no byte count: byte counts (-1: half) are -1 to "
         "2147483647"},
        {"fail reads /dev/uinput 1 4096", "fail reads: \"4096\" is no errno: errnos are 1 to 4095"},
        {"wait events 1 -5", "wait events: \"-5\" is no time: times are 0 to 600000 ms"},
        {"wait trace 1 600001", "wait trace: \"600001\" is no time: times are 0 to 600000 ms"},
        {"time-warp 2", "time-warp: \"2\" is no setting: settings are 0 to 1"},
    };
    sim.reset();
    const int mask = sim.expander_register(0x4A), enable3 = sim.axp209_register(0x42);
    for (const auto &c : refused) {
        const Sim::Answer answer = sim.ask(c.line);
        EXPECT_FALSE(answer.ok) << c.line;
        EXPECT_EQ(answer.text.substr(0, answer.text.find("; accepted: ")), c.error) << c.line;
        EXPECT_EQ(sim.expander_register(0x4A), mask) << c.line << ": a refused line writes nothing";
        EXPECT_EQ(sim.axp209_register(0x42), enable3) << c.line;
    }
    EXPECT_FALSE(sim.gpio_exported(35));

    for (const char *line :
         {"register 0x20 0x4A 0x00", "register 0x34 0xFF 0xFF", "gpio 0", "gpio 255",
          "analog 7 1.8", "fail i2c 0x7F -1 4095 any 0", "fail uinput-request 1",
          "fail uinput-code 0xFFFFFFFF", "wait events 0 600000", "wait trace 0 0", "time-warp 0"}) {
        const Sim::Answer answer = sim.ask(line);
        EXPECT_TRUE(answer.ok) << line << ": " << answer.text;
    }
    EXPECT_EQ(sim.expander_register(0x4A), 0x00);
    EXPECT_EQ(sim.axp209_register(0xFF), 0xFF);
}

// Words beyond those a command takes are refused before it acts, the same way
// for every command.
TEST_F(Commands, AWordTooManyIsRefusedBeforeTheCommandActs)
{
    const struct {
        const char *line;
        const char *error; // before "; accepted: "
    } cases[] = {
        {"held 1", "held: \"1\" is a word too many"},
        {"gpio 35 extra", "gpio: \"extra\" is a word too many"},
        {"tap 3 4", "tap: \"4\" is a word too many"},
        {"chord 3+4 5", "chord: \"5\" is a word too many"},
        {"power short long", "power: \"long\" is a word too many"},
        {"register 0x20 0x4A 0x00 0x01", "register: \"0x01\" is a word too many"},
        {"reset now", "reset: \"now\" is a word too many"},
        {"clear faults please", "clear faults: \"please\" is a word too many"},
        {"fail i2c 0x20 1 EIO read 0 1", "fail i2c: \"1\" is a word too many"},
        {"time-warp 0 0", "time-warp: \"0\" is a word too many"},
        {"help buttons chips", "help: \"chips\" is a word too many"},
    };
    for (const auto &c : cases) {
        sim.reset();
        sim.press(3);
        const Sim::Answer answer = sim.ask(c.line);
        EXPECT_FALSE(answer.ok) << c.line;
        EXPECT_EQ(answer.text.substr(0, answer.text.find("; accepted: ")), c.error) << c.line;
        EXPECT_NE(answer.text.find("; accepted: "), std::string::npos) << answer.text;
        EXPECT_EQ(sim.buttons(), 0x0008) << c.line << ": the command did not act";
        EXPECT_EQ(sim.expander_register(0x4A), 0xFF) << c.line;
        EXPECT_TRUE(sim.events().empty()) << c.line;
        int u = open("/dev/i2c-0", O_RDWR);
        ASSERT_GE(u, 0);
        EXPECT_EQ(ioctl(u, I2C_SLAVE, 0x20), 0) << c.line << ": no fault was set";
        unsigned char reg = 0;
        EXPECT_EQ(write(u, &reg, 1), 1) << c.line << ": no fault was set";
        close(u);
    }
}

// Every command answers when it is accepted: an act with the acknowledgement,
// a look with what it sees (a record with its entries, none for an empty
// one). Every command of the table is tried.
TEST_F(Commands, EveryCommandAnswers)
{
    const std::string ok(vorlix_sim::acknowledgement);
    const std::string record = "a record, not the acknowledgement";
    const std::map<std::string, std::pair<std::string, std::string>> lines = {
        {"press", {"press 3", ok}},
        {"release", {"release 3", ok}},
        {"hold", {"hold 4", ok}},
        {"chord", {"chord 3+4", ok}},
        {"tap", {"tap 8", ok}},
        {"power", {"power short", ok}},
        {"held", {"held", "0"}}, // hold 4, then the chord releases 4
        {"register", {"register 0x20 0x4A", "255"}},
        {"irq", {"irq 0x34", "1"}}, // the short press
        {"gpio", {"gpio 34", "0 0 none in"}},
        {"analog", {"analog 1 1.8", ok}},
        {"fail i2c", {"fail i2c 0x20 1", ok}},
        {"busy i2c", {"busy i2c 0x20 0", ok}},
        {"remove", {"remove /dev/i2c-1", ok}},
        {"remove gpio", {"remove gpio 200", ok}},
        {"unexport gpio", {"unexport gpio 201", ok}},
        {"fail uinput-request", {"fail uinput-request 5", ok}},
        {"fail uinput-code", {"fail uinput-code UI_DEV_CREATE EPERM 1", ok}},
        {"fail uinput-writes", {"fail uinput-writes 1 short", ok}},
        {"fail reads", {"fail reads /sys/class/gpio/gpio35/value 1", ok}},
        {"replace read", {"replace read /sys/class/gpio/gpio35/value 1", ok}},
        {"lose-power", {"lose-power 0x20", ok}},
        {"miss edges", {"miss edges 37", ok}},
        {"suspend", {"suspend 0", ok}},
        {"clear faults", {"clear faults", ok}},
        {"time-warp", {"time-warp 1", ok}},
        {"autorepeat", {"autorepeat 0", ok}},
        {"tracing", {"tracing", ok}},
        {"counting", {"counting 0", ok}},
        {"root", {"root", ok}},
        {"line-buffered-stdout", {"line-buffered-stdout", ok}},
        {"uinput-device", {"uinput-device", record}},
        {"events", {"events", record}},
        {"clear events", {"clear events", ok}},
        {"wait events", {"wait events 0", "1"}},
        {"trace", {"trace", record}},
        {"clear trace", {"clear trace", ok}},
        {"wait trace", {"wait trace 1 0", "0"}},
        {"commands-run", {"commands-run", record}},
        {"calls", {"calls", record}},
        {"ping", {"ping", "pong"}},
        {"help", {"help control", record}},
        {"reset", {"reset", ok}},
    };
    int exported = open("/sys/class/gpio/export", O_WRONLY);
    ASSERT_GE(exported, 0);
    ASSERT_EQ(write(exported, "201", 3), 3) << "a line for unexport gpio";
    close(exported);
    for (const Listed &l : listed(sim.command("help"))) {
        std::string name = l.command;
        for (std::size_t at = name.size(); at > 0 && !lines.count(name);
             at = name.rfind(' ', at - 1))
            name.resize(at);
        ASSERT_EQ(lines.count(name), 1u) << "no line here tries " << l.command;
        const auto &[line, expected] = lines.at(name);
        if (line == "wait trace 1 0")
            sim.clear_trace();
        const Sim::Answer answer = sim.ask(line);
        EXPECT_TRUE(answer.ok) << line << ": " << answer.text;
        if (expected == record) {
            EXPECT_NE(answer.text, ok) << line;
        } else {
            EXPECT_EQ(answer.text, expected) << line;
        }
    }
}

// The words of the buttons and the power key as people type them, and what
// the board holds after each.
TEST_F(Commands, ButtonWordsDoWhatTheySay)
{
    const struct {
        const char *line;
        std::uint16_t before, after;
    } cases[] = {
        {"press 0", 0, 0x0001},
        {"press 3 4", 0, 0x0018},
        {"  press   15  ", 0x0001, 0x8001},
        {"press 3", 0x0008, 0x0008},
        {"release 3 4", 0x0019, 0x0001},
        {"release all", 0xF0F0, 0},
        {"hold 4 10", 0x0019, 0x0410},
    };
    for (const auto &c : cases) {
        sim.set_buttons(c.before);
        EXPECT_EQ(sim.ask(c.line).text, "ok") << c.line;
        EXPECT_EQ(sim.buttons(), c.after) << c.line;
    }
    for (const char *press : {"power short", "power long"}) {
        sim.reset();
        sim.command("register 0x34 0x42 0x3"); // both presses enabled in IRQ enable 3
        EXPECT_FALSE(sim.axp209_irq_asserted());
        sim.command(press);
        EXPECT_TRUE(sim.axp209_irq_asserted()) << press;
    }
}

// A chord's pins go down in one instant, stay down past the daemon's
// one-second poll, and come up in one instant; the call ends after that.
TEST_F(Commands, AChordAndATapHoldTheirPinsPastThePoll)
{
    using Clock = std::chrono::steady_clock;
    for (const auto &[line, pins] :
         {std::pair<const char *, std::uint16_t>{"chord 3+4+10", 0x0418}, {"tap 8", 0x0100}}) {
        SCOPED_TRACE(line);
        sim.set_buttons(0x0001); // held before, and after
        std::atomic<bool> ended{false};
        std::thread presser([&ended, l = std::string(line)] {
            Sim::in_process(true).command(l);
            ended = true;
        });
        // Every state the buttons pass through, with the time it was first seen.
        std::vector<std::pair<std::uint16_t, Clock::time_point>> seen;
        for (bool last = false; !last;) {
            last = ended;
            const std::uint16_t now = sim.buttons();
            if (seen.empty() || seen.back().first != now)
                seen.emplace_back(now, Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        presser.join();
        if (!seen.empty() && seen.front().first == 0x0001)
            seen.erase(seen.begin());
        std::vector<std::uint16_t> states;
        for (const auto &state : seen)
            states.push_back(state.first);
        ASSERT_EQ(states,
                  (std::vector<std::uint16_t>{static_cast<std::uint16_t>(pins | 1), 0x0001}))
            << "the pins go down together and come up together, the other one stays held";
        EXPECT_GE(seen[1].second - seen[0].second, std::chrono::milliseconds(1150));
    }
}

// What the plain run's users type wrong, answered with what was wrong and the
// forms the command accepts.
TEST_F(Commands, WrongButtonWordsSayWhatIsWrongAndWhatIsAccepted)
{
    const struct {
        const char *line;
        const char *error;
    } cases[] = {
        {"press x", "press: \"x\" is no pin: pins are 0 to 15; accepted: press P [P...], pins 0 "
                    "to 15: press 0, press 3 4"},
        {"press 16", "press: \"16\" is no pin: pins are 0 to 15; accepted: press P [P...], pins "
                     "0 to 15: press 0, press 3 4"},
        {"press -1", "press: \"-1\" is no pin: pins are 0 to 15; accepted: press P [P...], pins "
                     "0 to 15: press 0, press 3 4"},
        {"press", "press needs a pin; accepted: press P [P...], pins 0 to 15: press 0, press 3 4"},
        {"press 3 3", "press: pin 3 stands twice; accepted: press P [P...], pins 0 to 15: press "
                      "0, press 3 4"},
        {"release x", "release: \"x\" is no pin: pins are 0 to 15; accepted: release P [P...] or "
                      "release all: release 3 4"},
        {"release all 3", "release: \"all\" is no pin: pins are 0 to 15; accepted: release P "
                          "[P...] or release all: release 3 4"},
        {"chord 3+",
         "chord 3+: a pin is missing; accepted: chord P+P[+P...], two or more pins joined by "
         "\"+\": chord 3+4"},
        {"chord +3",
         "chord +3: a pin is missing; accepted: chord P+P[+P...], two or more pins joined by "
         "\"+\": chord 3+4"},
        {"chord 3++4", "chord 3++4: a pin is missing; accepted: chord P+P[+P...], two or more "
                       "pins joined by \"+\": chord 3+4"},
        {"chord 3", "chord 3: one pin is no chord (tap 3 presses one); accepted: chord "
                    "P+P[+P...], two or more pins joined by \"+\": chord 3+4"},
        {"chord 3+3", "chord 3+3: pin 3 stands twice; accepted: chord P+P[+P...], two or more "
                      "pins joined by \"+\": chord 3+4"},
        {"chord 3 4", "chord: \"4\" is a word too many; accepted: chord P+P[+P...], two or more "
                      "pins joined by \"+\": chord 3+4"},
        {"tap 3 4", "tap: \"4\" is a word too many; accepted: tap P, one pin (chord presses "
                    "more): tap 8"},
        {"tap", "tap needs a pin; accepted: tap P, one pin (chord presses more): tap 8"},
        {"power", "power: which press?; accepted: power short or power long"},
        {"power medium", "power: which press?; accepted: power short or power long"},
        {"jump 3", "unknown command \"jump 3\"; type help for the list"},
        {"quit now", "unknown command \"quit now\"; type help for the list"},
    };
    for (const auto &c : cases) {
        sim.set_buttons(0);
        const Sim::Answer answer = sim.ask(c.line);
        EXPECT_FALSE(answer.ok) << c.line;
        EXPECT_EQ(answer.text, c.error) << c.line;
        EXPECT_EQ(sim.buttons(), 0) << c.line << ": a refused line changes nothing";
    }
}

TEST_F(Commands, NumbersMayBeHexAndErrorsNamed)
{
    sim.command("register 0x34 0x42 0x3");
    EXPECT_EQ(sim.axp209_register(0x42), 3);
    EXPECT_EQ(sim.command("register 52 66"), "3");

    sim.command("fail i2c 0x20 1 EREMOTEIO read");
    int bus = open("/dev/i2c-0", O_RDWR);
    ASSERT_GE(bus, 0);
    ASSERT_EQ(ioctl(bus, I2C_SLAVE, 0x20), 0);
    unsigned char reg = 0;
    EXPECT_EQ(write(bus, &reg, 1), 1) << "a write is not a read";
    EXPECT_EQ(read(bus, &reg, 1), -1);
    EXPECT_EQ(errno, EREMOTEIO);
    close(bus);
}

// Every request the trace names can be named in a fault, too.
TEST_F(Commands, EveryUinputRequestTheTraceNamesIsAcceptedByName)
{
    for (const auto &request : vorlix_sim::wire::uinput_request_names()) {
        SCOPED_TRACE(request.name);
        sim.clear_faults();
        sim.command("fail uinput-code " + std::string(request.name) + " EPERM 1");
        int u = open("/dev/uinput", O_WRONLY);
        ASSERT_GE(u, 0);
        unsigned version = 0;
        uinput_setup setup{};
        // Each request with an argument it accepts, so only the fault can refuse it.
        char phys[] = "phys";
        unsigned long arg = 1;
        if (request.value == UI_GET_VERSION)
            arg = reinterpret_cast<unsigned long>(&version);
        if (request.value == UI_DEV_SETUP)
            arg = reinterpret_cast<unsigned long>(&setup);
        if (request.value == UI_SET_PHYS)
            arg = reinterpret_cast<unsigned long>(phys);
        EXPECT_EQ(ioctl(u, request.value, arg), -1);
        EXPECT_EQ(errno, EPERM);
        close(u);
        auto trace = sim.trace();
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace[trace.size() - 2].op, request.name) << "the refused request, by name";
    }
}

TEST_F(Commands, AQuotedWordHoldsBlanks)
{
    namespace fs = std::filesystem;
    const vorlix_test::TempDir made("vorlix sim commands");
    const fs::path &root = made.path();
    fs::create_directories(root / "etc");
    std::ofstream(root / "etc/vorlix_gpio_mapping.conf") << "0\n";
    sim.command("root " + vorlix_sim::wire::quote(root.string()));
    int fd = open("/etc/vorlix_gpio_mapping.conf", O_RDONLY);
    EXPECT_GE(fd, 0) << "the sandbox in a folder with blanks in its name";
    close(fd);
    sim.command("root");
}

} // namespace
