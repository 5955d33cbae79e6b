// SPDX-License-Identifier: MIT
// The probe run on the simulated board through the launcher: the platform
// checks, and the launcher's own promises (sandbox, separate output streams,
// control socket, start-up settings, signals reaching the program), shown by
// the probe and the small programs of sim/programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "vorlix_sim/client.h"

using namespace std::chrono_literals;
using vorlix_sim::LaunchOptions;
using vorlix_sim::Process;

namespace
{

Process start(std::vector<std::string> argv, LaunchOptions o = {})
{
    o.argv = std::move(argv);
    return Process::start(o);
}

bool wait_for_output(Process &p, const std::string &text, std::chrono::milliseconds timeout = 5s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (p.stdout_text().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The levels of the edges the watching program reported, in order.
std::string edge_levels(const std::string &out)
{
    std::string levels;
    for (std::size_t at = out.find("edge "); at != std::string::npos;
         at = out.find("edge ", at + 1))
        levels += out[at + 5];
    return levels;
}

bool wait_for_edges(Process &p, const std::string &levels)
{
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (edge_levels(p.stdout_text()) == levels)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class ProbeSection : public ::testing::TestWithParam<std::tuple<std::string, std::string>>
{
};

TEST_P(ProbeSection, PassesOnTheSimulatedBoard)
{
    const auto &[binary, section] = GetParam();
    Process p = start({binary, section});
    auto status = p.wait(60s);
    ASSERT_TRUE(status.has_value()) << "probe did not finish";
    std::string out = p.stdout_text();
    EXPECT_TRUE(status->exited && status->code == 0) << out << p.stderr_text();
    EXPECT_EQ(out.find("not ok"), std::string::npos) << out;
    EXPECT_NE(out.find("\nok "), std::string::npos) << out;
}

// Every build of the probe (fortified, plain, and 32-bit and 64-bit time on
// 32-bit systems).
std::vector<std::string> probes()
{
    std::vector<std::string> out;
    std::string list = VORLIX_SIM_PROBES;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::tuple<std::string, std::string>> probe_runs()
{
    std::vector<std::tuple<std::string, std::string>> runs;
    for (const auto &p : probes())
        for (const char *section : {"kernel", "gpio"})
            runs.emplace_back(p, section);
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Sections, ProbeSection, ::testing::ValuesIn(probe_runs()),
                         [](const auto &info) {
                             std::string binary = std::get<0>(info.param);
                             std::string name = binary.substr(binary.find_last_of('/') + 1);
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name + "_" + std::get<1>(info.param);
                         });

TEST(Launcher, SandboxHomeCwdAndSeparateStreams)
{
    LaunchOptions o;
    o.files = {{"etc/vorlix_gpio_mapping.conf", "0,1\n"}};
    Process p = start({VORLIX_SIM_SHOW_ENV}, o);
    auto status = p.wait(10s);
    ASSERT_TRUE(status && status->exited && status->code == 0)
        << (status ? status->code : -2) << " " << (status ? status->signal : -2) << p.stdout_text()
        << p.stderr_text();
    std::string out = p.stdout_text();
    EXPECT_NE(out.find("HOME=" + p.root() + "/home\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cwd=" + p.root() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("mapping: 0,1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("to stderr"), std::string::npos);
    EXPECT_EQ(p.stderr_text(), "to stderr\n");
}

TEST(Launcher, RelativeProgramPath)
{
    // The program is found from the caller's folder, not the sandbox's.
    std::string rel =
        (std::filesystem::path(".") / std::filesystem::relative(VORLIX_SIM_SHOW_ENV)).string();
    Process direct = start({rel});
    auto status = direct.wait(10s);
    ASSERT_TRUE(status && status->exited && status->code == 0) << direct.stderr_text();
}

// timeout forks the probe: the board belongs to the probe, not to timeout.
// Not in a cross build: a wrapper of the build machine cannot run inside the
// emulator.
#if !defined(VORLIX_CROSS_BUILD)
TEST(Launcher, AForkingWrapper)
{
    LaunchOptions o;
    o.owner_program = "vorlix_sim_probe";
    Process wrapped = start({"timeout", "30", VORLIX_SIM_PROBE, "kernel"}, o);
    auto status = wrapped.wait(30s);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0) << wrapped.stdout_text();
}
#endif

TEST(Launcher, MappingFileAbsentFromTheSandboxIsAbsent)
{
    Process p = start({VORLIX_SIM_SHOW_ENV});
    ASSERT_TRUE(p.wait(10s));
    EXPECT_NE(p.stdout_text().find("mapping: No such file or directory"), std::string::npos)
        << p.stdout_text();
}

TEST(Launcher, StartUpSettingsApplyBeforeTheProgramRuns)
{
    LaunchOptions o;
    o.settings = "fail i2c 0x20 -1 EIO write";
    Process p = start({VORLIX_SIM_PROBE, "kernel"}, o);
    auto status = p.wait(30s);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(p.stdout_text().find("not ok 3 kernel/i2c: byte data round trip"), std::string::npos)
        << p.stdout_text();
}

TEST(Launcher, ButtonEdgesReachAWaitingProgramAndSigintEndsItsSelect)
{
    Process p = start({VORLIX_SIM_WATCH_GPIO, "4"});
    ASSERT_TRUE(wait_for_output(p, "ready\n")) << p.stdout_text() << p.stderr_text();
    auto &sim = p.sim();
    // A press asserts the expander's INT (the line falls); the program's
    // read of the input port releases it (the line rises): two edges.
    sim.press(4);
    ASSERT_TRUE(wait_for_edges(p, "01")) << p.stdout_text();
    sim.release(4);
    ASSERT_TRUE(wait_for_edges(p, "0101")) << p.stdout_text();

    auto trace = sim.trace();
    bool exported = false, edge = false;
    for (const auto &t : trace) {
        exported |= t.kind == "write" && t.path == "/sys/class/gpio/export" && t.data == "35";
        edge |= t.kind == "write" && t.path == "/sys/class/gpio/gpio35/edge" &&
                t.data == std::string("both", 5);
    }
    EXPECT_TRUE(exported && edge);

    ASSERT_TRUE(p.kill(SIGINT));
    auto status = p.wait(5s);
    ASSERT_TRUE(status && status->exited) << "SIGINT did not end the wait";
    EXPECT_EQ(status->code, 0);
    EXPECT_NE(p.stderr_text().find("select: Interrupted system call"), std::string::npos)
        << p.stderr_text();
    EXPECT_NE(p.stdout_text().find("stopped after 4 edges"), std::string::npos) << p.stdout_text();

    // After the exit the record is still there.
    auto left = p.final_board().trace();
    EXPECT_GE(left.size(), trace.size());
    EXPECT_EQ(left.back().kind, "close");
    EXPECT_THROW(p.final_board().press(1), vorlix_sim::Error);
}

TEST(Launcher, WaitTimesOutOnARunningProgramAndTheDestructorEndsIt)
{
    pid_t pid;
    {
        Process p = start({VORLIX_SIM_WATCH_GPIO, "0"});
        pid = p.pid();
        EXPECT_FALSE(p.wait(50ms).has_value());
        EXPECT_TRUE(p.running());
    }
    EXPECT_NE(kill(pid, 0), 0) << "still running after the Process ended";
}

} // namespace
