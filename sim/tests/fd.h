// SPDX-License-Identifier: MIT
// Descriptors that close themselves, for the simulator's tests.
#pragma once

#include <unistd.h>

namespace vorlix_sim_test
{

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int p[2];
        if (pipe(p) == 0) {
            r = p[0];
            w = p[1];
        }
    }
    ~Pipe()
    {
        close(r);
        close(w);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
};

} // namespace vorlix_sim_test
