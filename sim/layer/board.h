// Shared state of the simulated board: the one lock around every model,
// the wake-up of waiting callers, settings, the trace and the faults.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vorlix_sim/client.h"

namespace vsim
{

using vorlix_sim::InputEvent;
using vorlix_sim::TraceEntry;
using vorlix_sim::UinputDevice;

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

// Power-on state of every model (lock held).
void board_reset();
// Recomputes the chips' interrupt outputs and drives GPIO 35 and 37 (lock held).
void board_update_irq_lines();

std::int64_t now_us();

// Settings.
bool time_warp();
void set_time_warp(bool on);
std::string sandbox_root();
void set_sandbox_root(std::string root);

// Trace (lock held).
void trace_add(TraceEntry entry);
std::vector<TraceEntry> trace_snapshot();
std::size_t trace_size();
void trace_clear();
std::string escape_bytes(std::string_view bytes);

// Faults (lock held).
enum class I2cDir { any, read, write };
void fault_i2c(int addr, int count, int err, I2cDir dir);
int fault_i2c_take(int addr, bool is_read); // errno to fail with, or 0
void fault_i2c_busy(int addr, bool busy);
bool fault_i2c_is_busy(int addr);
void fault_remove_path(std::string path);
bool fault_path_missing(std::string_view path);
void fault_uinput_nth(int nth, int err);
void fault_uinput_code(unsigned long request, int err, int count);
int fault_uinput_request_take(unsigned long request); // errno or 0
void fault_uinput_writes(int count, int err);
int fault_uinput_write_take(); // errno or 0
void faults_clear();

} // namespace vsim
