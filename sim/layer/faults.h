// SPDX-License-Identifier: MIT
// The faults the board is told to show: failing transfers, busy addresses,
// missing files, refused uinput requests, failing or short writes and reads.
// A fault can spare the first calls it would hit ("after N") and hit a
// number of them (COUNT; < 0: until cleared).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorlix_sim/board_types.h"

namespace vorlix_sim
{

using vorlix_sim::I2cDirection;

// All below expect the board lock to be held. A *_take function is asked by
// a model at each call the fault may hit; it counts the call and answers
// what the call is to do instead.

void fault_i2c(int addr, int count, int err, I2cDirection dir, int after);
int fault_i2c_take(int addr, bool is_read); // errno, or 0
void fault_i2c_busy(int addr, bool busy);
bool fault_i2c_is_busy(int addr);

void fault_remove_path(std::string path);
bool fault_path_missing(std::string_view path);

void fault_uinput_nth(int nth, int err);
void fault_uinput_code(unsigned long request, int err, int count);
int fault_uinput_request_take(unsigned long request); // errno, or 0

// A write to /dev/uinput that fails with err, or (err 0) that is short: it
// delivers nothing and returns `taken` bytes (< 0: half of those offered).
struct WriteFault {
    int err = 0;
    long taken = -1;
};
void fault_uinput_writes(int count, WriteFault fault, int after);
std::optional<WriteFault> fault_uinput_write_take();

// A read of the file at a path that fails with err, or (err 0) delivers
// `bytes` instead of the file's own.
struct ReadFault {
    int err = 0;
    std::string bytes;
};
void fault_reads(std::string path, int count, ReadFault fault, int after);
std::optional<ReadFault> fault_read_take(std::string_view path);

void faults_clear();

} // namespace vorlix_sim
