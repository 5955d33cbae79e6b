// SPDX-License-Identifier: MIT
// The counts of the program's own calls that the benchmarks read: platform
// calls of its thread, its heap calls apart from the layer's and other
// threads', nothing while counting is off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <vorlix_test/support.h>
#include "vorlix_sim/client.h"

namespace
{

using vorlix_sim::CallCounts;
using vorlix_test::Fd;
using vorlix_test::Pipe;

class CallCounting : public ::testing::Test
{
  protected:
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();
    void SetUp() override { sim.set_counting(true); }
    void TearDown() override { sim.set_counting(false); }
};

int select_on(int fd)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval none{0, 0};
    return select(fd + 1, &set, nullptr, nullptr, &none);
}

TEST_F(CallCounting, PlatformCallsOfTheProgramsThread)
{
    Pipe pipe;
    Fd null(open("/dev/null", O_RDWR));
    ASSERT_GE(null.fd, 0);
    const CallCounts before = sim.call_counts();
    char byte = 0;
    EXPECT_EQ(read(null.fd, &byte, 1), 0);
    EXPECT_EQ(write(null.fd, "x", 1), 1);
    EXPECT_EQ(lseek(null.fd, 0, SEEK_SET), 0);
    int waiting = 0;
    EXPECT_EQ(ioctl(pipe.r, FIONREAD, &waiting), 0);
    EXPECT_EQ(ioctl(null.fd, 0x7fff, 0), -1);
    EXPECT_EQ(select_on(pipe.r), 0);
    EXPECT_EQ(write(pipe.w, "x", 1), 1);
    EXPECT_EQ(select_on(pipe.r), 1);
    const int closed = dup(null.fd);
    close(closed);
    EXPECT_EQ(select_on(closed), -1);
    // Another thread's calls are not the program's.
    std::thread([&] { EXPECT_EQ(read(pipe.r, &byte, 1), 1); }).join();
    const CallCounts d = sim.call_counts() - before;
    EXPECT_EQ(d.read, 1u);
    EXPECT_EQ(d.write, 2u);
    EXPECT_EQ(d.lseek, 1u);
    EXPECT_EQ(d.ioctl, 2u);
    EXPECT_EQ(d.ioctl_failed, 1u);
    EXPECT_EQ(d.select_timeout, 1u);
    EXPECT_EQ(d.select_ready, 1u);
    EXPECT_EQ(d.select_failed, 1u);

    sim.set_counting(false);
    const CallCounts off = sim.call_counts();
    EXPECT_EQ(read(null.fd, &byte, 1), 0);
    EXPECT_EQ(sim.call_counts(), off) << "nothing counts while counting is off";
}

// The program's heap calls count, the layer's and another thread's apart.
// What the client itself allocates around a look at the counts is the same
// for every look, so the difference of two differences is the program's.
// Not in a sanitizer's build: its allocator comes before the layer in this
// program, so the layer sees none of the program's heap calls.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(CallCounting, HeapCallsOfTheProgramApartFromTheLayers)
{
    sim.call_counts();
    const CallCounts a = sim.call_counts();
    const CallCounts b = sim.call_counts();
    // Volatile, so that the compiler keeps calls whose blocks go unused.
    void *volatile blocks[] = {std::malloc(16), std::malloc(100), std::malloc(1000),
                               std::calloc(3, 10)};
    for (void *p : blocks)
        std::free(p);
    // A realloc hands out a block whether it moves the old one or not; a
    // move frees the old one.
    void *small = std::malloc(64);
    const auto small_at = reinterpret_cast<std::uintptr_t>(small);
    void *volatile grown = std::realloc(small, 100000);
    const bool moved = reinterpret_cast<std::uintptr_t>(grown) != small_at;
    std::free(grown);
    // A stream of a file that is not the board's is the program's, as it
    // would be without the simulator.
    std::fclose(std::fopen("/dev/null", "r"));
    // A call the layer serves allocates too (its trace): the layer's.
    {
        Fd exporter(open("/sys/class/gpio/export", O_WRONLY));
        ASSERT_GE(exporter.fd, 0);
        EXPECT_EQ(write(exporter.fd, "35", 2), 2);
    }
    const CallCounts c = sim.call_counts();
    std::thread([] {
        void *volatile block = std::malloc(64);
        std::free(block);
    }).join();
    const CallCounts d = sim.call_counts();
    const CallCounts look = b - a, program = c - b, thread = d - c;
    EXPECT_EQ(program.allocations - look.allocations, 7u);
    EXPECT_EQ(program.frees - look.frees, moved ? 7u : 6u);
    EXPECT_GE(program.allocated_bytes, look.allocated_bytes + 1146 + 64 + 100000);
    EXPECT_GT(program.layer_allocations, look.layer_allocations);
    EXPECT_EQ(program.other_thread_allocations, look.other_thread_allocations);
    EXPECT_GE(thread.other_thread_allocations, 1u);
}
#endif

} // namespace
