// SPDX-License-Identifier: MIT
// The floor the models stand on: the one lock around every model, the
// wake-up of waiting callers, the clock and the settings.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace vorlix_sim
{

// Every model function expects this lock to be held.
std::mutex &board_mutex();
using Lock = std::unique_lock<std::mutex>;

// After a change of the board (lock held): wakes select/poll callers and
// control-socket waiters so they look again.
void board_changed();
std::condition_variable &board_cv();

// A waiting select/poll registers its thread's wake descriptor.
int thread_wake_fd();
void add_waiter(int fd);
void remove_waiter(int fd);
void drain_wake_fd(int fd);

std::int64_t now_us();

// Settings.
bool time_warp();
void set_time_warp(bool on);
std::string sandbox_root();
void set_sandbox_root(std::string root);

// The board belongs to this process; false in the programs it starts
// (they inherit the preload and leave everything to the C library).
bool layer_active();
void set_passive(bool on);

} // namespace vorlix_sim
