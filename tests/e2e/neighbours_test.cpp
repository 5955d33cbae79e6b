// SPDX-License-Identifier: MIT
// The daemon beside the other processes of a system: the commands it starts
// inherit none of its descriptors, a second daemon refuses to run beside the
// first, a standard output whose reader has gone does not end it, and a
// mapping file that is no regular file does not hold up its start.
#include "daemon_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using e2e::Daemon;
using vorlix_sim::TraceEntry;
using vorlix_test::TempDir;
namespace fs = std::filesystem;

const char *stop_line = "Ctrl-C pressed, cleaning up and exiting..\n";
const std::string lock_path = "/run/vorlix_gpio_management.lock";

// Standard error without the line of a stop request that came during the
// watch loop's wait.
std::string without_interrupted_wait(std::string err)
{
    const std::string line = "select: Interrupted system call\n";
    if (err.ends_with(line))
        err.erase(err.size() - line.size());
    return err;
}

bool destroyed_its_keyboard(const std::vector<TraceEntry> &trace)
{
    return std::any_of(trace.begin(), trace.end(), [](const TraceEntry &e) {
        return e.kind == "uinput" && e.op == "UI_DEV_DESTROY";
    });
}

// A command started by a mapping, and whatever it leaves running in the
// background, holds none of the daemon's descriptors (the virtual keyboard,
// the value files, the bus, the lock), and it starts with SIGPIPE at its
// default, although the daemon ignores it.
TEST(Neighbours, ACommandHoldsOnlyTheStandardStreams)
{
    // The redirection by exec keeps no copy of the shell's output (a
    // redirected command would: the shell's own descriptor 10).
    Daemon d({.conf = "0\n"
                      "0,SHELL_COMMAND,exec > \"$HOME/seen\"; ls /proc/$$/fd; "
                      "grep SigIgn /proc/$$/status; echo end,c,C\n"});
    ASSERT_TRUE(d.wait_ready());
    d.sim().press(0);
    ASSERT_TRUE(d.sim().wait_until(
        [&](vorlix_sim::Sim &) {
            return vorlix_test::read_text(d.home() + "/seen").ends_with("end\n");
        },
        e2e::event_timeout));
    std::istringstream seen(vorlix_test::read_text(d.home() + "/seen"));
    std::vector<std::string> fds;
    unsigned long ignored = ~0ul;
    for (std::string line; std::getline(seen, line);) {
        if (line.rfind("SigIgn:", 0) == 0)
            ignored = std::strtoul(line.c_str() + 7, nullptr, 16);
        else if (line != "end")
            fds.push_back(line);
    }
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << "the command's descriptors";
    // Under qemu-user a signal the emulated daemon ignores stays ignored for
    // the programs it starts, whatever its spawn asks for (the emulator keeps
    // the host's dispositions itself): there the command's says nothing of
    // the daemon's.
    const char *emulator = std::getenv(vorlix_sim::env_emulator);
    if (emulator == nullptr || std::string_view(emulator).find("qemu") == std::string_view::npos) {
        EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored in the command";
    }
    const auto status = d.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
}

// One daemon at a time: a second one says which process runs, ends with
// status 1 and touches neither keyboard, line nor chip; the first goes on,
// every key once. The lock goes with its holder, however it ends.
TEST(Neighbours, ASecondDaemonSaysSoAndEnds)
{
    Daemon first({.conf = "0\n0,KEYBOARD,KEY_A,a,A\n"});
    ASSERT_TRUE(first.wait_ready());

    Daemon second({.conf = "0\n0,KEYBOARD,KEY_A,a,A\n", .root = first.root()});
    const auto refused = second.wait_exit();
    ASSERT_TRUE(refused.has_value()) << "the second daemon runs beside the first";
    EXPECT_TRUE(refused->exited);
    EXPECT_EQ(refused->code, 1);
    EXPECT_EQ(second.stderr_text(), "vorlix_gpio_management: already running as process " +
                                        std::to_string(first.process().pid()) + " (" + lock_path +
                                        "); not starting a second one\n");
    for (const TraceEntry &e : second.process().final_board().trace())
        EXPECT_EQ(e.path, lock_path) << "the second daemon went on to: " << e.text;

    first.sim().press(0);
    ASSERT_TRUE(first.wait_key_events(1));
    first.sim().release(0);
    ASSERT_TRUE(first.wait_key_events(2));
    EXPECT_EQ(e2e::key_events(first.sim()), (std::vector<std::string>{"KEY_A down", "KEY_A up"}));

    // Ended by a signal, without its orderly stop, the first leaves no lock
    // behind: the kernel drops it with the process. (SIGTERM rather than
    // SIGKILL, which would leave memcheck's record of the run unfinished.)
    first.process().kill(SIGTERM);
    ASSERT_TRUE(first.wait_exit().has_value());
    Daemon third({.conf = "0\n0,KEYBOARD,KEY_A,a,A\n", .root = first.root()});
    ASSERT_TRUE(third.wait_ready());
    const auto status = third.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(without_interrupted_wait(third.stderr_text()), "");
}

// Its output piped into a reader that has gone: the stop line fails quietly
// and the stop is still the orderly one, status 0.
TEST(Neighbours, AStandardOutputWithoutReaderDoesNotEndTheDaemon)
{
    const TempDir folder("vorlix_e2e_neighbours");
    const std::string pipe = folder.path().string() + "/stdout";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The reader is there while the daemon opens its end, then goes.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    vorlix_sim::LaunchOptions launch;
    launch.argv = {e2e::daemon_path()};
    launch.files = {{"home/.vorlix_gpio_mapping.conf", "0\n0,KEYBOARD,KEY_A,a,A\n"}};
    launch.time_warp = true;
    launch.stdout_path = pipe;
    vorlix_sim::Process daemon = vorlix_sim::Process::start(launch);
    ASSERT_TRUE(vorlix_sim::wait_daemon_set_up(daemon.sim()));
    close(reader);

    daemon.sim().press(0);
    EXPECT_TRUE(daemon.sim().wait_events(2)) << "the keys still work";
    daemon.sim().release(0);
    EXPECT_TRUE(daemon.sim().wait_events(4)) << "the keys still work";
    ASSERT_TRUE(daemon.kill(SIGINT));
    const auto status = daemon.wait(e2e::exit_timeout);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(destroyed_its_keyboard(daemon.final_board().trace()))
        << "the stop was not the orderly one";
}

// A FIFO in place of the mapping file would block the start until some
// writer came, /dev/zero behind a symlink would never end: both are passed
// over with their reason, in HOME as in the board's /etc (which the daemon
// looks at before it opens anything there), the daemon starts without
// mappings and stops in order.
TEST(Neighbours, OnlyARegularFileIsTheMappingFile)
{
    const struct {
        const char *what;
        std::function<void(const std::string &)> make;
        const char *reason;
    } kinds[] = {
        {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "a FIFO (named pipe), not a regular file"},
        {"/dev/zero", [](const std::string &p) { fs::create_symlink("/dev/zero", p); },
         "a device, not a regular file"},
    };
    const std::string etc_conf = "/etc/vorlix_gpio_mapping.conf";
    for (const auto &kind : kinds) {
        for (const bool in_etc : {false, true}) {
            SCOPED_TRACE(std::string(kind.what) + (in_etc ? " in /etc" : " in HOME"));
            const TempDir root("vorlix_e2e_neighbours");
            const std::string home_conf = root.path().string() + "/home/.vorlix_gpio_mapping.conf";
            fs::create_directory(root.path().string() + "/home");
            fs::create_directory(root.path().string() + "/etc");
            kind.make(in_etc ? root.path().string() + etc_conf : home_conf);

            Daemon d({.has_conf = false, .root = root.path().string()});
            ASSERT_TRUE(d.wait_ready()) << "the start is held up";
            for (const vorlix_sim::TraceEntry &t : d.sim().trace())
                EXPECT_FALSE(in_etc && t.kind == "open" && t.path == etc_conf) << t.text;
            const auto status = d.stop();
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(status->code, 0);
            EXPECT_EQ(d.stdout_text(), stop_line);
            const std::string missing = ": No such file or directory\n";
            const std::string passed_over = std::string(": ") + kind.reason + "\n";
            EXPECT_EQ(without_interrupted_wait(d.stderr_text()),
                      home_conf + (in_etc ? missing : passed_over) + etc_conf +
                          (in_etc ? passed_over : missing) + "./vorlix_gpio_mapping.conf" +
                          missing);
        }
    }
}

// Anything but a regular file at the lock's path is never followed, blocked
// on, truncated or written: it is reported, and the daemon runs on without
// the lock, its keys working.
TEST(Neighbours, OnlyARegularFileIsTheLock)
{
    const struct {
        const char *what;
        std::function<void(const std::string &lock, const std::string &target)> make;
        std::string report;
    } cases[] = {
        {"a symlink to a file",
         [](const std::string &lock, const std::string &target) {
             std::ofstream(target) << "precious\n";
             fs::create_symlink(target, lock);
         },
         ": a symbolic link, not a regular file; running without the lock\n"},
        {"a dangling symlink",
         [](const std::string &lock, const std::string &target) {
             fs::create_symlink(target, lock);
         },
         ": a symbolic link, not a regular file; running without the lock\n"},
        {"a FIFO",
         [](const std::string &lock, const std::string &) {
             ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
         },
         ": not a regular file; running without the lock\n"},
        {"a folder",
         [](const std::string &lock, const std::string &) { fs::create_directory(lock); },
         ": Is a directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir folder("vorlix_e2e_neighbours");
        const std::string root = folder.path().string();
        fs::create_directory(root + "/run");
        const std::string lock = root + lock_path;
        const std::string target = root + "/target";
        c.make(lock, target);
        const bool had_target = fs::exists(target);

        Daemon d({.conf = "0\n0,KEYBOARD,KEY_A,a,A\n", .root = root});
        ASSERT_TRUE(d.wait_ready()) << "the start is held up";
        d.sim().press(0);
        EXPECT_TRUE(d.wait_key_events(1)) << "the keys work";
        d.sim().release(0);
        EXPECT_TRUE(d.wait_key_events(2)) << "the keys work";
        const auto status = d.stop();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code, 0);
        EXPECT_EQ(without_interrupted_wait(d.stderr_text()), lock_path + c.report);
        if (had_target) {
            EXPECT_EQ(vorlix_test::read_text(target), "precious\n")
                << "the symlink's target was written";
        } else {
            EXPECT_FALSE(fs::exists(target)) << "the symlink's target was made";
        }
    }
}

} // namespace
