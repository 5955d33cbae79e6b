// SPDX-License-Identifier: MIT
// The records of the 64-bit time entry points of 32-bit C libraries built
// with _TIME_BITS=64 (64-bit systems have only one of each call).
#pragma once

#if !defined(__LP64__)

#include <cstdint>

namespace vorlix_sim
{

struct timespec64 {
    std::int64_t tv_sec;
    std::int32_t tv_nsec;
    std::int32_t padding;
};

struct timeval64 {
    std::int64_t tv_sec;
    std::int64_t tv_usec;
};

} // namespace vorlix_sim

#endif
