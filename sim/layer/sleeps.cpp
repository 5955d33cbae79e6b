// SPDX-License-Identifier: MIT
#include "sleeps.h"

#include "board.h"
#include "real_calls.h"

namespace vorlix_sim
{

namespace
{

bool warped()
{
    real::resolve();
    return layer_active() && time_warp();
}

} // namespace

unsigned int layer_sleep(unsigned int seconds)
{
    return warped() ? 0 : real::sleep(seconds);
}

int layer_usleep(useconds_t usec)
{
    return warped() ? 0 : real::usleep(usec);
}

int layer_nanosleep(const timespec *req, timespec *rem)
{
    if (!warped())
        return real::nanosleep(req, rem);
    if (rem)
        *rem = {0, 0};
    return 0;
}

int layer_clock_nanosleep(clockid_t clock, int flags, const timespec *req, timespec *rem)
{
    return warped() ? 0 : real::clock_nanosleep(clock, flags, req, rem);
}

#if !defined(__LP64__)

int layer_nanosleep64(const timespec64 *req, timespec64 *rem)
{
    if (!warped())
        return real::nanosleep64(req, rem);
    if (rem)
        *rem = {0, 0, 0};
    return 0;
}

int layer_clock_nanosleep64(clockid_t clock, int flags, const timespec64 *req, timespec64 *rem)
{
    return warped() ? 0 : real::clock_nanosleep64(clock, flags, req, rem);
}

#endif

} // namespace vorlix_sim
