// SPDX-License-Identifier: MIT
// Test support shared by the hardware and virtual-keyboard tests: cases run
// in a child process (each module is set up once per run and keeps its
// descriptor in private state), with output captured through the real
// descriptors 1 and 2 (so text printed without a line end is seen exactly).
#pragma once

#include <gtest/gtest.h>

#include "vorlix_sim/client.h"
#include <vorlix_test/support.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlix_test
{

// Runs body in a forked child and expects it to end cleanly: a failed
// expectation inside makes the child exit 1, a hang is cut by SIGALRM.
inline void run_in_child(const std::function<void()> &body, unsigned timeout_seconds = 60)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        alarm(timeout_seconds);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status))
        ADD_FAILURE() << "child ended by signal " << WTERMSIG(status)
                      << (WTERMSIG(status) == SIGALRM ? " (timeout)" : "");
    else
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's expectations failed (see above)";
}

// The error of this request on no descriptor at all, as the platform gives
// it: EBADF from the kernel; ENOSYS under qemu-user, which refuses requests
// it does not know before it looks at the descriptor.
inline int error_of_request_without_descriptor(unsigned long request)
{
    errno = 0;
    ioctl(-1, request, nullptr);
    return errno;
}

// The trace entries of one kind (and, when given, one path), in order.
inline std::vector<vorlix_sim::TraceEntry>
entries_of(const std::vector<vorlix_sim::TraceEntry> &trace, std::string_view kind,
           std::string_view path = {})
{
    std::vector<vorlix_sim::TraceEntry> picked;
    for (const auto &e : trace) {
        if (e.kind == kind && (path.empty() || e.path == path))
            picked.push_back(e);
    }
    return picked;
}

// One bus transfer as the chip-driver tests compare them: operation,
// register, and the value written (-1 for reads).
struct Transfer {
    std::string op;
    int reg;
    long long value;
    friend bool operator==(const Transfer &, const Transfer &) = default;
};

inline std::ostream &operator<<(std::ostream &os, const Transfer &t)
{
    return os << "{" << t.op << " reg " << t.reg << " value " << t.value << "}";
}

// The transfers on /dev/i2c-0 in the trace.
inline std::vector<Transfer> transfers(const std::vector<vorlix_sim::TraceEntry> &trace)
{
    std::vector<Transfer> out;
    for (const auto &e : entries_of(trace, "i2c", "/dev/i2c-0"))
        out.push_back({e.op, e.reg, e.op == "slave" || e.op.starts_with("write") ? e.value : -1});
    return out;
}

// The whole trace as readable lines, for failure messages.
inline std::string trace_text(const std::vector<vorlix_sim::TraceEntry> &trace)
{
    std::string text;
    for (const auto &e : trace)
        text += e.text + "\n";
    return text;
}

} // namespace vorlix_test
