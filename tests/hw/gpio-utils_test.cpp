// SPDX-License-Identifier: MIT
// Sysfs GPIO access on the simulated board: the exact bytes each control file
// receives, the open flags, and the one perror line of every failure.
#include "hw/gpio-utils.h"

#include "hw_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using vorlix_sim::Sim;
using vorlix_sim::TraceEntry;
using vorlix_test::entries_of;
using vorlix_test::OutputCapture;
using vorlix_test::trace_text;

namespace
{

std::string bytes(const char *text, size_t count)
{
    return std::string(text, count);
}

// The single write that reached path, or a failure when there was not
// exactly one.
std::string only_write_to(Sim &sim, const std::string &path)
{
    auto trace = sim.trace();
    auto writes = entries_of(trace, "write", path);
    EXPECT_EQ(writes.size(), 1u) << trace_text(trace);
    return writes.empty() ? std::string() : writes.front().data;
}

// Open flags of the single open of path.
long long open_flags_of(Sim &sim, const std::string &path)
{
    auto trace = sim.trace();
    auto opens = entries_of(trace, "open", path);
    EXPECT_EQ(opens.size(), 1u) << trace_text(trace);
    return opens.empty() ? -1 : opens.front().value;
}

// Every descriptor opened on a sysfs file during the trace was closed again.
void expect_all_closed(Sim &sim)
{
    auto trace = sim.trace();
    size_t opened = 0;
    for (const auto &e : entries_of(trace, "open"))
        opened += e.result >= 0;
    EXPECT_EQ(entries_of(trace, "close").size(), opened) << trace_text(trace);
}

void export_line(Sim &sim, int gpio)
{
    ASSERT_EQ(gpio_export(gpio), 0);
    ASSERT_TRUE(sim.gpio_exported(gpio));
    sim.clear_trace();
}

} // namespace

TEST(GpioExport, WritesTheNumberInDecimalWithoutNul)
{
    struct Case {
        int gpio;
        std::string text;
    };
    for (const Case &c : std::vector<Case>{{35, "35"}, {37, "37"}, {0, "0"}, {200, "200"}}) {
        SCOPED_TRACE(c.gpio);
        Sim sim = Sim::in_process();
        OutputCapture err(2);
        EXPECT_EQ(gpio_export(c.gpio), 0);
        EXPECT_EQ(err.finish(), "");
        EXPECT_EQ(only_write_to(sim, "/sys/class/gpio/export"), c.text);
        EXPECT_EQ(open_flags_of(sim, "/sys/class/gpio/export") & O_ACCMODE, O_WRONLY);
        EXPECT_TRUE(sim.gpio_exported(c.gpio));
        expect_all_closed(sim);
    }
}

TEST(GpioExport, RefusedWritesAreSilentAndStillSucceed)
{
    Sim sim = Sim::in_process();
    ASSERT_EQ(gpio_export(35), 0);
    sim.remove_gpio_line(99);

    OutputCapture err(2);
    EXPECT_EQ(gpio_export(35), 0); // already exported: the kernel says EBUSY
    EXPECT_EQ(gpio_export(99), 0); // no such line: EINVAL
    EXPECT_EQ(err.finish(), "");
    EXPECT_FALSE(sim.gpio_exported(99));

    // The steps that follow an export go ahead on the already exported line.
    EXPECT_EQ(gpio_set_edge(35, "both"), 0);
    int fd = gpio_fd_open(35, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(gpio_fd_close(fd), 0);
}

TEST(GpioUnexport, WritesTheNumberAndReleasesTheLine)
{
    Sim sim = Sim::in_process();
    export_line(sim, 37);
    EXPECT_EQ(gpio_unexport(37), 0);
    EXPECT_EQ(only_write_to(sim, "/sys/class/gpio/unexport"), "37");
    EXPECT_EQ(open_flags_of(sim, "/sys/class/gpio/unexport") & O_ACCMODE, O_WRONLY);
    EXPECT_FALSE(sim.gpio_exported(37));
    expect_all_closed(sim);
}

TEST(GpioControlFiles, MissingControlFileReportsUnderItsLabel)
{
    struct Case {
        const char *path;
        std::function<int()> call;
        const char *stderr_text;
    };
    const std::vector<Case> cases = {
        {"/sys/class/gpio/export", [] { return gpio_export(35); },
         "gpio/export: No such file or directory\n"},
        {"/sys/class/gpio/unexport", [] { return gpio_unexport(35); },
         "gpio/unexport: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Sim sim = Sim::in_process();
        sim.remove_path(c.path);
        OutputCapture err(2);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(err.finish(), c.stderr_text);
        EXPECT_TRUE(entries_of(sim.trace(), "write").empty());
    }
}

TEST(GpioSetEdge, WritesTheTextWithItsNul)
{
    struct Case {
        const char *edge;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"both", bytes("both", 5)},
        {"falling", bytes("falling", 8)},
        {"rising", bytes("rising", 7)},
        {"none", bytes("none", 5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edge);
        Sim sim = Sim::in_process();
        export_line(sim, 35);
        OutputCapture err(2);
        EXPECT_EQ(gpio_set_edge(35, c.edge), 0);
        EXPECT_EQ(err.finish(), "");
        EXPECT_EQ(only_write_to(sim, "/sys/class/gpio/gpio35/edge"), c.sent);
        EXPECT_EQ(open_flags_of(sim, "/sys/class/gpio/gpio35/edge") & O_ACCMODE, O_WRONLY);
        EXPECT_EQ(sim.gpio_edge(35), c.edge);
        expect_all_closed(sim);
    }
}

TEST(GpioSetDir, AlwaysSendsFiveBytesAndNeverReadsPastAShortText)
{
    struct Case {
        const char *dir;
        std::string sent;
        const char *shown;
    };
    const std::vector<Case> cases = {
        {"in", bytes("in\0\0\0", 5), "in"},
        {"out", bytes("out\0\0", 5), "out"},
        {"low", bytes("low\0\0", 5), "out"},
        {"high", bytes("high\0", 5), "out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        Sim sim = Sim::in_process();
        export_line(sim, 40);
        // A heap copy of exactly the text and its NUL: reading beyond it
        // is caught by the sanitizer build.
        size_t size = std::strlen(c.dir) + 1;
        auto text = std::make_unique<char[]>(size);
        std::memcpy(text.get(), c.dir, size);

        EXPECT_EQ(gpio_set_dir(40, text.get()), 0);
        EXPECT_EQ(only_write_to(sim, "/sys/class/gpio/gpio40/direction"), c.sent);
        EXPECT_EQ(open_flags_of(sim, "/sys/class/gpio/gpio40/direction") & O_ACCMODE, O_WRONLY);
        EXPECT_EQ(sim.gpio_direction(40), c.shown);
        expect_all_closed(sim);
    }
}

TEST(GpioSetDir, SendsOnlyTheFirstFiveBytesOfALongerText)
{
    Sim sim = Sim::in_process();
    export_line(sim, 40);
    EXPECT_EQ(gpio_set_dir(40, "outward"), 0);
    EXPECT_EQ(only_write_to(sim, "/sys/class/gpio/gpio40/direction"), "outwa");
}

TEST(GpioValue, SetWritesDigitAndNulAndGetReadsItBack)
{
    Sim sim = Sim::in_process();
    export_line(sim, 40);
    ASSERT_EQ(gpio_set_dir(40, "out\0\0"), 0);

    struct Case {
        int value;
        std::string sent;
        int level;
    };
    for (const Case &c : std::vector<Case>{{7, bytes("1", 2), 1},
                                           {0, bytes("0", 2), 0},
                                           {-1, bytes("1", 2), 1},
                                           {1, bytes("1", 2), 1}}) {
        SCOPED_TRACE(c.value);
        sim.clear_trace();
        EXPECT_EQ(gpio_set_value(40, c.value), 0);
        EXPECT_EQ(only_write_to(sim, "/sys/class/gpio/gpio40/value"), c.sent);
        EXPECT_EQ(open_flags_of(sim, "/sys/class/gpio/gpio40/value") & O_ACCMODE, O_WRONLY);
        EXPECT_EQ(sim.gpio_value(40), c.level);

        sim.clear_trace();
        int got = 42;
        EXPECT_EQ(gpio_get_value(40, &got), 0);
        EXPECT_EQ(got, c.level);
        auto trace = sim.trace();
        auto reads = entries_of(trace, "read", "/sys/class/gpio/gpio40/value");
        ASSERT_EQ(reads.size(), 1u) << trace_text(trace);
        EXPECT_EQ(reads.front().data, c.level ? "1" : "0"); // one byte only
        EXPECT_EQ(open_flags_of(sim, "/sys/class/gpio/gpio40/value") & O_ACCMODE, O_RDONLY);
        expect_all_closed(sim);
    }
}

TEST(GpioValue, GetCountsEveryByteButTheDigitZeroAsHigh)
{
    Sim sim = Sim::in_process();
    export_line(sim, 40);
    struct Case {
        std::string shown;
        int stored; // 42: the caller's value left alone
    };
    for (const Case &c : std::vector<Case>{{"1\n", 1}, {"0\n", 0}, {" ", 1}, {"x", 1}, {"", 42}}) {
        SCOPED_TRACE(c.shown);
        int value = 42;
        sim.replace_next_read("/sys/class/gpio/gpio40/value", c.shown);
        EXPECT_EQ(gpio_get_value(40, &value), 0);
        EXPECT_EQ(value, c.stored);
    }
}

TEST(GpioValue, GetFollowsAnInputLineDrivenByTheBoard)
{
    Sim sim = Sim::in_process();
    export_line(sim, vorlix_sim::expander_irq_gpio);
    int level = -1;
    EXPECT_EQ(gpio_get_value(vorlix_sim::expander_irq_gpio, &level), 0);
    // The expander's interrupt output idles high.
    EXPECT_EQ(level, sim.gpio_value(vorlix_sim::expander_irq_gpio));
    EXPECT_EQ(level, 1);
}

TEST(GpioFdOpen, OpensTheValueFileNonBlockingAndKeepsItOpen)
{
    struct Case {
        int flags;
        int accmode;
    };
    for (const Case &c : std::vector<Case>{{0, O_RDONLY}, {O_RDWR, O_RDWR}}) {
        SCOPED_TRACE(c.flags);
        Sim sim = Sim::in_process();
        export_line(sim, 35);
        OutputCapture err(2);
        int fd = gpio_fd_open(35, c.flags);
        EXPECT_EQ(err.finish(), "");
        ASSERT_GE(fd, 0);
        long long flags = open_flags_of(sim, "/sys/class/gpio/gpio35/value");
        EXPECT_EQ(flags & O_ACCMODE, c.accmode);
        EXPECT_TRUE(flags & O_NONBLOCK);
        EXPECT_TRUE(flags & O_CLOEXEC) << "a command would inherit the value file";
        EXPECT_TRUE(entries_of(sim.trace(), "close").empty()) << "the descriptor must stay open";

        char level[2] = {};
        EXPECT_EQ(read(fd, level, 2), 2); // still usable: "1\n"
        EXPECT_EQ(level[0], '1');

        EXPECT_EQ(gpio_fd_close(fd), 0);
        EXPECT_EQ(entries_of(sim.trace(), "close").size(), 1u);
        EXPECT_EQ(gpio_fd_close(fd), -1); // gone now: close's own result
    }
}

// A line that went away under the caller is set up again as at the start
// (export, edge, value file opened), quietly: the caller reports the line's
// state once, not each try.
TEST(GpioFdReopen, SetsTheLineUpAgainAndReportsNothing)
{
    Sim sim = Sim::in_process();
    OutputCapture err(2);
    int fd = gpio_fd_reopen(37, "falling", 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(sim.gpio_exported(37));
    EXPECT_EQ(sim.gpio_edge(37), "falling");
    EXPECT_EQ(only_write_to(sim, "/sys/class/gpio/gpio37/edge"), bytes("falling", 8));
    EXPECT_TRUE(open_flags_of(sim, "/sys/class/gpio/gpio37/value") & O_NONBLOCK);
    EXPECT_EQ(gpio_fd_close(fd), 0);

    sim.remove_gpio_line(38);
    EXPECT_EQ(gpio_fd_reopen(38, "both", 0), -1) << "a line the board does not have";
    EXPECT_EQ(err.finish(), "");
    // Every control file it opened it closed again; only the value file stays.
    sim.clear_trace();
    fd = gpio_fd_reopen(37, "falling", 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(entries_of(sim.trace(), "close").size(), entries_of(sim.trace(), "open").size() - 1);
    gpio_fd_close(fd);
}

TEST(GpioLineFiles, LineNotExportedReportsUnderTheOperationsLabel)
{
    struct Case {
        const char *label;
        std::function<int()> call;
    };
    int untouched = 42;
    const std::vector<Case> cases = {
        {"gpio/set-edge", [] { return gpio_set_edge(35, "both"); }},
        {"gpio/direction", [] { return gpio_set_dir(35, "in\0\0\0"); }},
        {"gpio/set-value", [] { return gpio_set_value(35, 1); }},
        {"gpio/get-value", [&] { return gpio_get_value(35, &untouched); }},
        {"gpio/fd_open", [] { return gpio_fd_open(35, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Sim sim = Sim::in_process();
        OutputCapture err(2);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(err.finish(), std::string(c.label) + ": No such file or directory\n");
        auto trace = sim.trace();
        EXPECT_TRUE(entries_of(trace, "write").empty()) << trace_text(trace);
        EXPECT_TRUE(entries_of(trace, "read").empty()) << trace_text(trace);
    }
    EXPECT_EQ(untouched, 42);
}

TEST(AinGetValue, StoresTheLeadingNumberAndGivesTheByteCount)
{
    struct Case {
        std::string text;
        int stored;
        int result;
    };
    const std::vector<Case> cases = {
        {"1234\n", 1234, 5},
        {"  -17 mV", -17, 8},
        {"abc", 0, 3},
        {"", 0, 0},
        {"99999999999\n", INT_MAX, 12},          // beyond int: saturates
        {std::string(2000, '7'), INT_MAX, 1024}, // at most 1024 bytes are read
    };
    Sim sim = Sim::in_process();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        sim.set_analog_input(7, c.text);
        int value = 42;
        EXPECT_EQ(ain_get_value(7, &value), c.result);
        EXPECT_EQ(value, c.stored);
    }
}

TEST(AinGetValue, FailedReadLeavesTheTargetAlone)
{
    Sim sim = Sim::in_process();
    sim.set_analog_input(1, "1234\n");
    sim.fail_reads("/sys/devices/ocp.2/helper.11/AIN1", 1, EISDIR);
    int value = 42;
    OutputCapture err(2);
    EXPECT_EQ(ain_get_value(1, &value), -1);
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(value, 42);
}

TEST(AinGetValue, MissingInputReportsUnderItsPathAndLeavesTheTargetAlone)
{
    Sim sim = Sim::in_process();
    int value = 42;
    OutputCapture err(2);
    EXPECT_EQ(ain_get_value(3, &value), -1);
    EXPECT_EQ(err.finish(), "/sys/devices/ocp.2/helper.11/AIN3: No such file or directory\n");
    EXPECT_EQ(value, 42);
}
