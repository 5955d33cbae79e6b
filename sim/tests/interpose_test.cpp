// SPDX-License-Identifier: MIT
// The taken-over C library calls inside a program: waits on simulated and
// real descriptors together, signals, stdio, pauses, the trace of the calls,
// and programs the simulated one starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <i2c/smbus.h>
}

#include "board_files.h"
#include <vorlix_test/support.h>
#include "vorlix_sim/client.h"

using namespace std::chrono_literals;

using vorlix_test::Fd;
using vorlix_test::Pipe;
using vorlix_test::TempDir;

namespace
{

void on_alarm(int) {}

class Interpose : public ::testing::Test
{
  protected:
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();

    // GPIO 37's value file, read once so it is quiet, watching falling edges.
    int quiet_value_file()
    {
        Fd e(open("/sys/class/gpio/export", O_WRONLY));
        EXPECT_EQ(write(e.fd, "37", 2), 2);
        Fd edge(open("/sys/class/gpio/gpio37/edge", O_WRONLY));
        EXPECT_EQ(write(edge.fd, "falling", 8), 8);
        int fd = open("/sys/class/gpio/gpio37/value", O_RDONLY | O_NONBLOCK);
        char buf[2];
        EXPECT_EQ(read(fd, buf, 2), 2);
        return fd;
    }
};

TEST_F(Interpose, SelectOnSimulatedAndRealDescriptorsReportsWhicheverIsReady)
{
    Fd value(quiet_value_file());
    Pipe pipe;
    int top = std::max(value.fd, pipe.r) + 1;
    auto wait = [&](fd_set &rd, fd_set &ex, int timeout_ms) {
        FD_ZERO(&rd);
        FD_ZERO(&ex);
        FD_SET(pipe.r, &rd);
        FD_SET(value.fd, &ex);
        timeval tv{0, timeout_ms * 1000};
        return select(top, &rd, nullptr, &ex, &tv);
    };
    fd_set rd, ex;
    EXPECT_EQ(wait(rd, ex, 10), 0) << "nothing ready: the timeout";

    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(write(pipe.w, "x", 1), 1);
    });
    EXPECT_EQ(wait(rd, ex, 900), 1);
    writer.join();
    EXPECT_TRUE(FD_ISSET(pipe.r, &rd));
    EXPECT_FALSE(FD_ISSET(value.fd, &ex));
    char c;
    ASSERT_EQ(read(pipe.r, &c, 1), 1);

    std::thread presser([&] {
        std::this_thread::sleep_for(20ms);
        sim.power_key_short(); // IRQ enable 3 has the power key at power-on
    });
    EXPECT_EQ(wait(rd, ex, 900), 1);
    presser.join();
    EXPECT_FALSE(FD_ISSET(pipe.r, &rd));
    EXPECT_TRUE(FD_ISSET(value.fd, &ex));
}

TEST_F(Interpose, PollAndPpollOnAMix)
{
    Fd value(quiet_value_file());
    Pipe pipe;
    pollfd fds[2] = {{value.fd, POLLPRI, 0}, {pipe.r, POLLIN, 0}};
    EXPECT_EQ(poll(fds, 2, 0), 0);
    ASSERT_EQ(write(pipe.w, "x", 1), 1);
    sim.power_key_long();
    timespec ts{1, 0};
    ASSERT_EQ(ppoll(fds, 2, &ts, nullptr), 2);
    EXPECT_EQ(fds[0].revents, POLLPRI | POLLERR);
    EXPECT_EQ(fds[1].revents, POLLIN);
}

TEST_F(Interpose, ASignalEndsAMixedWaitWithEintr)
{
    Fd value(quiet_value_file());
    Pipe pipe;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, &old);
    struct Case {
        const char *call;
        std::function<int()> wait;
    };
    const Case cases[] = {
        {"select",
         [&] {
             fd_set rd, ex;
             FD_ZERO(&rd);
             FD_ZERO(&ex);
             FD_SET(pipe.r, &rd);
             FD_SET(value.fd, &ex);
             timeval tv{3, 0};
             return select(std::max(value.fd, pipe.r) + 1, &rd, nullptr, &ex, &tv);
         }},
        {"poll",
         [&] {
             pollfd fds[2] = {{value.fd, POLLPRI, 0}, {pipe.r, POLLIN, 0}};
             return poll(fds, 2, 3000);
         }},
    };
    for (const Case &c : cases) {
        itimerval t{{0, 0}, {0, 30000}};
        setitimer(ITIMER_REAL, &t, nullptr);
        auto start = std::chrono::steady_clock::now();
        int r = c.wait();
        int e = errno;
        EXPECT_EQ(r, -1) << c.call;
        EXPECT_EQ(e, EINTR) << c.call;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s)
            << c.call << " waited out its timeout";
    }
    sigaction(SIGALRM, &old, nullptr);
}

// Each wait on a simulated descriptor leaves one entry, stamped when it
// returned, with the timeout it was given; waits on real descriptors alone
// leave none.
TEST_F(Interpose, WaitsOnSimulatedDescriptorsAreTracedWithTheirTimeouts)
{
    Fd value(quiet_value_file());
    Pipe pipe;
    sim.clear_trace();
    const std::int64_t before_us = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }();
    fd_set ex;
    FD_ZERO(&ex);
    FD_SET(value.fd, &ex);
    timeval tv{0, 20000};
    EXPECT_EQ(select(value.fd + 1, nullptr, nullptr, &ex, &tv), 0);
    pollfd fds[1] = {{value.fd, POLLPRI, 0}};
    EXPECT_EQ(poll(fds, 1, 0), 0);
    sim.power_key_short();
    timespec ts{2, 500};
    EXPECT_EQ(ppoll(fds, 1, &ts, nullptr), 1);
    pollfd real_only[1] = {{pipe.r, POLLIN, 0}};
    EXPECT_EQ(poll(real_only, 1, 0), 0);

    std::vector<std::string> waits;
    std::int64_t first_us = 0;
    for (const auto &t : sim.trace()) {
        if (t.kind != "wait")
            continue;
        waits.push_back(t.op + " " + std::to_string(t.value) + " " + std::to_string(t.result));
        first_us = first_us ? first_us : t.time_us;
    }
    EXPECT_EQ(waits, (std::vector<std::string>{"select 20000 0", "poll 0 0", "ppoll 2000000 1"}));
    EXPECT_GE(first_us, before_us + 20000) << "stamped when the wait returned";
}

// The trace holds the platform calls in order, with the exact bytes written
// (the edge text's NUL included) and each transfer's register and value.
TEST_F(Interpose, PlatformCallsAreTracedInOrderWithTheirExactBytes)
{
    vorlix_sim_test::write_file("/sys/class/gpio/export", "35");
    vorlix_sim_test::write_file("/sys/class/gpio/gpio35/edge", std::string_view("both", 5));
    Fd bus(vorlix_sim_test::open_bus(vorlix_sim::expander_address));
    i2c_smbus_write_word_data(bus.fd, 0x4a, 0x0320);
    i2c_smbus_read_word_data(bus.fd, 0x4c);
    std::vector<std::string> lines;
    for (const auto &t : sim.trace()) {
        if (t.kind == "write")
            lines.push_back(t.path + "=" + t.data);
        if (t.kind == "i2c")
            lines.push_back(t.op + " " + std::to_string(t.addr) + " " + std::to_string(t.reg) +
                            " " + std::to_string(t.value));
    }
    const std::vector<std::string> want = {
        "/sys/class/gpio/export=35", std::string("/sys/class/gpio/gpio35/edge=both\0", 33),
        "slave 32 -1 32", "write_word_data 32 74 800", "read_word_data 32 76 0"};
    EXPECT_EQ(lines, want);
}

// Each of the C library's pauses returns at once with the time warp and
// takes its time without it.
TEST_F(Interpose, PausesAreInstantWithTheTimeWarpAndRealWithout)
{
    struct Case {
        const char *call;
        std::function<void(long us)> pause;
    };
    const Case cases[] = {
        {"sleep", [](long us) { sleep(static_cast<unsigned>(us / 1000000)); }},
        {"usleep", [](long us) { usleep(static_cast<useconds_t>(us)); }},
        {"nanosleep",
         [](long us) {
             timespec t{us / 1000000, us % 1000000 * 1000};
             nanosleep(&t, nullptr);
         }},
        {"clock_nanosleep",
         [](long us) {
             timespec t{us / 1000000, us % 1000000 * 1000};
             clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
         }},
    };
    for (const Case &c : cases) {
        sim.set_time_warp(true);
        auto t0 = std::chrono::steady_clock::now();
        c.pause(5000000);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << c.call << " with the warp";
        sim.set_time_warp(false);
        // sleep counts whole seconds: one for it, 20 ms for the others.
        const long real_us = std::string_view(c.call) == "sleep" ? 1000000 : 20000;
        t0 = std::chrono::steady_clock::now();
        c.pause(real_us);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(real_us))
            << c.call << " without the warp was cut short";
    }
}

// With tracing off the calls still work and nothing is recorded.
TEST_F(Interpose, TracingOffRecordsNothing)
{
    sim.set_tracing(false);
    {
        Fd value(quiet_value_file());
        Fd bus(open("/dev/i2c-0", O_RDWR));
        pollfd fds[1] = {{value.fd, POLLPRI, 0}};
        EXPECT_EQ(poll(fds, 1, 0), 0);
    }
    EXPECT_TRUE(sim.trace().empty());
    sim.set_tracing(true);
    Fd bus(open("/dev/i2c-0", O_RDWR));
    EXPECT_EQ(sim.trace().size(), 1u);
}

TEST_F(Interpose, SelectOnAClosedDescriptorIsEbadf)
{
    Fd value(quiet_value_file());
    Pipe pipe;
    // Far above the numbers in use, so nothing takes it again meanwhile.
    int closed = fcntl(pipe.r, F_DUPFD, 900);
    close(closed);
    fd_set ex;
    FD_ZERO(&ex);
    FD_SET(value.fd, &ex);
    FD_SET(closed, &ex);
    timeval tv{0, 0};
    EXPECT_EQ(select(std::max(value.fd, closed) + 1, nullptr, nullptr, &ex, &tv), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Interpose, DescriptorsAreUniqueAndReusedAfterClose)
{
    int a = open("/dev/i2c-0", O_RDWR);
    int b = open("/dev/i2c-0", O_RDWR);
    Pipe pipe;
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, pipe.r);
    EXPECT_NE(b, pipe.w);
    ASSERT_EQ(close(a), 0);
    int c = open("/dev/null", O_RDONLY); // a real file gets the freed number
    EXPECT_EQ(c, a);
    EXPECT_EQ(lseek(c, 0, SEEK_SET), 0) << "the reused number is a plain file again";
    close(c);
    close(b);
}

TEST_F(Interpose, TheMappingFileComesFromTheSandboxOrNowhere)
{
    const TempDir dir("vorlix-sim-test");
    const std::string folder = dir.path().string();
    std::string etc = std::string(folder) + "/etc";
    ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
    FILE *w = std::fopen((etc + "/vorlix_gpio_mapping.conf").c_str(), "w");
    ASSERT_NE(w, nullptr);
    std::fputs("3,4\n", w);
    std::fclose(w);

    sim.set_root("");
    errno = 0;
    EXPECT_EQ(std::fopen("/etc/vorlix_gpio_mapping.conf", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_LT(open("/etc/vorlix_gpio_mapping.conf", O_RDONLY), 0);

    sim.set_root(folder);
    FILE *r = std::fopen("/etc/vorlix_gpio_mapping.conf", "r");
    ASSERT_NE(r, nullptr);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, r), nullptr);
    EXPECT_STREQ(line, "3,4\n");
    std::fclose(r);
    sim.set_root("");
}

// What the stat family shows: one record, or the errno of a failed call.
struct Shown {
    int err = 0;
    unsigned mode = 0; // type and permissions
    unsigned major = 0, minor = 0;
    long long size = -1;
    friend bool operator==(const Shown &, const Shown &) = default;
};

std::ostream &operator<<(std::ostream &os, const Shown &s)
{
    if (s.err)
        return os << "errno " << s.err;
    return os << "mode 0" << std::oct << s.mode << std::dec << " device " << s.major << ":"
              << s.minor << " size " << s.size;
}

template <typename Stat> Shown shown(int r, const Stat &st)
{
    if (r != 0)
        return {errno};
    return {0, static_cast<unsigned>(st.st_mode), major(st.st_rdev), minor(st.st_rdev),
            static_cast<long long>(st.st_size)};
}

// Every entry point of the family a program may call on a path: each shows
// the same.
std::vector<std::pair<const char *, std::function<Shown(const char *)>>> stat_calls(bool follow)
{
    using Call = std::function<Shown(const char *)>;
    const int nofollow = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    return {
        {"stat/lstat", Call([follow](const char *p) {
             struct stat st = {};
             return shown(follow ? stat(p, &st) : lstat(p, &st), st);
         })},
        {"stat64/lstat64", Call([follow](const char *p) {
             struct stat64 st = {};
             return shown(follow ? stat64(p, &st) : lstat64(p, &st), st);
         })},
        {"fstatat", Call([nofollow](const char *p) {
             struct stat st = {};
             return shown(fstatat(AT_FDCWD, p, &st, nofollow), st);
         })},
        {"fstatat64", Call([nofollow](const char *p) {
             struct stat64 st = {};
             return shown(fstatat64(AT_FDCWD, p, &st, nofollow), st);
         })},
        {"statx", Call([nofollow](const char *p) {
             struct statx st = {};
             if (statx(AT_FDCWD, p, nofollow, STATX_BASIC_STATS, &st) != 0)
                 return Shown{errno};
             return Shown{0, st.stx_mode, st.stx_rdev_major, st.stx_rdev_minor,
                          static_cast<long long>(st.stx_size)};
         })},
    };
}

// The board's paths show the nodes the board has there, the mapping file
// the sandbox's (without a root, none: never the machine's own), whatever
// call of the family asks and whatever the machine has at these paths.
TEST_F(Interpose, StatShowsTheBoardsNodesAndTheSandboxsFiles)
{
    const TempDir dir("vorlix-sim-test");
    const std::string folder = dir.path().string();
    const std::string etc = std::string(folder) + "/etc";
    ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
    FILE *w = std::fopen((etc + "/vorlix_gpio_mapping.conf").c_str(), "w");
    ASSERT_NE(w, nullptr);
    std::fputs("3,4\n", w);
    std::fclose(w);
    ASSERT_EQ(vorlix_sim_test::write_file("/sys/class/gpio/export", "35"), 2);

    const Shown missing{ENOENT};
    const Shown attribute{0, S_IFREG | 0644, 0, 0, 4096};
    const struct {
        const char *path;
        Shown followed, itself; // as stat and as lstat show it
    } cases[] = {
        {"/sys/class/gpio", {0, S_IFDIR | 0755, 0, 0, 0}, {0, S_IFDIR | 0755, 0, 0, 0}},
        {"/sys/class/gpio/export",
         {0, S_IFREG | 0200, 0, 0, 4096},
         {0, S_IFREG | 0200, 0, 0, 4096}},
        {"/sys/class/gpio/gpio35", {0, S_IFDIR | 0755, 0, 0, 0}, {0, S_IFLNK | 0777, 0, 0, 0}},
        {"/sys/class/gpio/gpio35/value", attribute, attribute},
        {"/sys/class/gpio/gpio35/edge", attribute, attribute},
        {"/sys/class/gpio/gpio35/bogus", missing, missing},
        {"/sys/class/gpio/gpio36", missing, missing},
        {"/sys/class/gpio/gpio36/value", missing, missing},
        {"/dev/i2c-0", {0, S_IFCHR | 0600, 89, 0, 0}, {0, S_IFCHR | 0600, 89, 0, 0}},
        {"/dev/i2c-1", missing, missing},
        {"/dev/uinput", {0, S_IFCHR | 0600, 10, 223, 0}, {0, S_IFCHR | 0600, 10, 223, 0}},
        {"/sys/devices/ocp.2/helper.11/AIN0", missing, missing},
        {"/etc/vorlix_gpio_mapping.conf",
         {0, S_IFREG | 0644, 0, 0, 4},
         {0, S_IFREG | 0644, 0, 0, 4}},
        {"/run/vorlix_gpio_management.lock", missing, missing},
    };
    ASSERT_EQ(chmod((etc + "/vorlix_gpio_mapping.conf").c_str(), 0644), 0);
    sim.set_root(folder);
    for (bool follow : {true, false}) {
        for (const auto &[name, call] : stat_calls(follow)) {
            for (const auto &c : cases)
                EXPECT_EQ(call(c.path), follow ? c.followed : c.itself) << name << " " << c.path;
        }
    }

    // Without a root the mapping file is nowhere; a removed path is gone;
    // an analog input given a text is a read-only attribute.
    sim.set_root("");
    sim.remove_path("/dev/uinput");
    sim.set_analog_input(0, "1.8");
    for (const auto &[name, call] : stat_calls(true)) {
        EXPECT_EQ(call("/etc/vorlix_gpio_mapping.conf"), missing) << name;
        EXPECT_EQ(call("/dev/uinput"), missing) << name;
        EXPECT_EQ(call("/sys/devices/ocp.2/helper.11/AIN0"), (Shown{0, S_IFREG | 0444, 0, 0, 4096}))
            << name;
        EXPECT_EQ(call(folder.c_str()).mode, static_cast<unsigned>(S_IFDIR | 0700))
            << name << ": the machine's own";
    }
}

// A board descriptor shows its node, not the placeholder behind its number;
// other descriptors are the machine's.
TEST_F(Interpose, FstatOfABoardDescriptorShowsItsNode)
{
    Fd bus(open("/dev/i2c-0", O_RDWR));
    ASSERT_GE(bus.fd, 0);
    Pipe machine;
    struct stat st = {};
    ASSERT_EQ(fstat(bus.fd, &st), 0);
    EXPECT_EQ(shown(0, st), (Shown{0, S_IFCHR | 0600, 89, 0, 0}));
    struct stat64 st64 = {};
    ASSERT_EQ(fstat64(bus.fd, &st64), 0);
    EXPECT_EQ(shown(0, st64), (Shown{0, S_IFCHR | 0600, 89, 0, 0}));
    ASSERT_EQ(fstatat(bus.fd, "", &st, AT_EMPTY_PATH), 0);
    EXPECT_EQ(shown(0, st), (Shown{0, S_IFCHR | 0600, 89, 0, 0}));
    struct statx stx = {};
    ASSERT_EQ(statx(bus.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx), 0);
    EXPECT_EQ(stx.stx_mode, S_IFCHR | 0600);
    EXPECT_EQ(stx.stx_rdev_major, 89u);

    ASSERT_EQ(fstat(machine.r, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a pipe of the machine";
}

TEST_F(Interpose, ProgramsStartedFromTheBoardsOwnerLeaveTheBoardAlone)
{
    // A shell run with the layer preloaded (as the daemon's commands are)
    // must find the machine's own files, not a board of its own.
    if (access("/dev/uinput", F_OK) == 0)
        GTEST_SKIP() << "this machine has a real /dev/uinput";
    std::string line =
        "LD_PRELOAD=" + vorlix_sim::library_path() + " sh -c 'exec 3</dev/uinput' 2>/dev/null";
    int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0) << "the shell opened a simulated /dev/uinput";
}

TEST_F(Interpose, AForkedChildWorksOnItsOwnCopyOfTheBoard)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child presses and exports on its copy, then reports what it saw.
        int fd = open("/sys/class/gpio/export", O_WRONLY);
        bool ok = fd >= 0 && write(fd, "36", 2) == 2;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(sim.gpio_exported(36)) << "the parent's board stays as it was";
}

} // namespace
