// SPDX-License-Identifier: MIT
// The program's pauses: instant with the time warp, real without.
#pragma once

#include <time.h>
#include <unistd.h>

#include "time64.h"

namespace vorlix_sim
{

unsigned int layer_sleep(unsigned int seconds);
int layer_usleep(useconds_t usec);
int layer_nanosleep(const timespec *req, timespec *rem);
int layer_clock_nanosleep(clockid_t clock, int flags, const timespec *req, timespec *rem);
#if !defined(__LP64__)
int layer_nanosleep64(const timespec64 *req, timespec64 *rem);
int layer_clock_nanosleep64(clockid_t clock, int flags, const timespec64 *req, timespec64 *rem);
#endif

} // namespace vorlix_sim
