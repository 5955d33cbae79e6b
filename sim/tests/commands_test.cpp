// SPDX-License-Identifier: MIT
// The control language: the commands the documentation lists are the ones
// the board knows, and a command the board cannot carry out says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vorlix_sim/client.h"
#include "wire/names.h"
#include "wire/wire.h"

namespace
{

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

// The board's own list ("help": "name args -- what it does").
std::vector<Listed> known(vorlix_sim::Sim &sim)
{
    std::vector<Listed> rows;
    std::istringstream in(sim.command("help"));
    std::string line;
    while (std::getline(in, line)) {
        auto dash = line.find(" -- ");
        rows.push_back({line.substr(0, dash), line.substr(dash + 4)});
    }
    return rows;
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

TEST_F(Commands, TheDocumentationListsEveryCommandAsTheBoardDoes)
{
    auto listed = documented();
    ASSERT_FALSE(listed.empty()) << "no command table in " << VORLIX_SIMULATOR_DOC;
    EXPECT_EQ(listed, known(sim));
}

TEST_F(Commands, ARefusedCommandSaysWhy)
{
    struct Case {
        std::string line;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "empty command"},
        {"jump 3", "unknown command: jump"},
        {"press 16", "no such pin: 16"},
        {"press -1", "no such pin: -1"},
        {"buttons", "missing argument"},
        {"buttons twelve", "not a number: twelve"},
        {"reg 0x21 0", "no chip at that address"},
        {"power_key medium", "power_key short|long"},
        {"fail_i2c 0x20 1 EIO sideways", "direction any|read|write"},
        {"fail_i2c 0x20 1 ENOTANERROR", "not a number or a known name: ENOTANERROR"},
        {"fail_uinput_code UI_NOT_A_REQUEST", "not a number or a known name"},
        {"remove_path \"/dev/i2c-0", "unterminated quote"},
    };
    for (const Case &c : cases)
        EXPECT_NE(refusal(c.line).find(c.error), std::string::npos)
            << "\"" << c.line << "\": " << refusal(c.line);
}

TEST_F(Commands, NumbersMayBeHexAndErrorsNamed)
{
    sim.command("set_reg 0x34 0x42 0x3");
    EXPECT_EQ(sim.axp209_register(0x42), 3);
    EXPECT_EQ(sim.command("reg 52 66"), "3");
    sim.command("buttons 0x8001");
    EXPECT_EQ(sim.buttons(), 0x8001);

    sim.command("fail_i2c 0x20 1 EREMOTEIO read");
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
        sim.command("fail_uinput_code " + std::string(request.name) + " EPERM 1");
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
    char made[] = "/tmp/vorlix sim commands XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const fs::path root = made;
    fs::create_directories(root / "etc");
    std::ofstream(root / "etc/vorlix_gpio_mapping.conf") << "0\n";
    sim.command("root " + vorlix_sim::wire::quote(root.string()));
    int fd = open("/etc/vorlix_gpio_mapping.conf", O_RDONLY);
    EXPECT_GE(fd, 0) << "the sandbox in a folder with blanks in its name";
    close(fd);
    sim.command("root");
    fs::remove_all(root);
}

} // namespace
