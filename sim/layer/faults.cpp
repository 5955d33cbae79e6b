// SPDX-License-Identifier: MIT
#include "faults.h"

#include <algorithm>
#include <vector>

namespace vorlix_sim
{

namespace
{

// Which of the calls a fault may hit it does hit: none of the first
// `after`, then `count` of them (< 0: every one).
struct Countdown {
    int count = 0;
    int after = 0;
    bool take()
    {
        if (count == 0)
            return false;
        if (after > 0) {
            --after;
            return false;
        }
        if (count > 0)
            --count;
        return true;
    }
};

struct I2cFault {
    int addr, err;
    I2cDirection dir;
    Countdown calls;
};
struct CodeFault {
    unsigned long request;
    int err;
    Countdown calls;
};
struct PathReadFault {
    std::string path;
    ReadFault fault;
    Countdown calls;
};

struct Faults {
    std::vector<I2cFault> i2c;
    std::vector<int> busy_addrs;
    std::vector<std::string> missing_paths;
    Countdown uinput_nth; // hits the one call after nth - 1
    int uinput_nth_err = 0;
    std::vector<CodeFault> uinput_codes;
    Countdown uinput_writes;
    WriteFault uinput_write_fault;
    std::vector<PathReadFault> reads;
};

// Never destroyed: the control thread may still run while static
// destructors do.
Faults &faults()
{
    static auto *f = new Faults;
    return *f;
}

} // namespace

void fault_i2c(int addr, int count, int err, I2cDirection dir, int after)
{
    faults().i2c.push_back({addr, err, dir, {count, after}});
}

int fault_i2c_take(int addr, bool is_read)
{
    for (I2cFault &f : faults().i2c) {
        if (f.addr != addr || f.calls.count == 0)
            continue;
        if ((f.dir == I2cDirection::read && !is_read) || (f.dir == I2cDirection::write && is_read))
            continue;
        if (f.calls.take())
            return f.err;
        return 0; // spared: the call goes through
    }
    return 0;
}

void fault_i2c_busy(int addr, bool busy)
{
    auto &addrs = faults().busy_addrs;
    addrs.erase(std::remove(addrs.begin(), addrs.end(), addr), addrs.end());
    if (busy)
        addrs.push_back(addr);
}

bool fault_i2c_is_busy(int addr)
{
    auto &addrs = faults().busy_addrs;
    return std::find(addrs.begin(), addrs.end(), addr) != addrs.end();
}

void fault_remove_path(std::string path)
{
    faults().missing_paths.push_back(std::move(path));
}

bool fault_path_missing(std::string_view path)
{
    const auto &paths = faults().missing_paths;
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

void fault_uinput_nth(int nth, int err)
{
    faults().uinput_nth = {nth > 0 ? 1 : 0, nth - 1};
    faults().uinput_nth_err = err;
}

void fault_uinput_code(unsigned long request, int err, int count)
{
    faults().uinput_codes.push_back({request, err, {count, 0}});
}

int fault_uinput_request_take(unsigned long request)
{
    Faults &all = faults();
    if (all.uinput_nth.take())
        return all.uinput_nth_err;
    for (CodeFault &f : all.uinput_codes)
        if (f.request == request && f.calls.take())
            return f.err;
    return 0;
}

void fault_uinput_writes(int count, WriteFault fault, int after)
{
    faults().uinput_writes = {count, after};
    faults().uinput_write_fault = fault;
}

std::optional<WriteFault> fault_uinput_write_take()
{
    Faults &all = faults();
    if (!all.uinput_writes.take())
        return std::nullopt;
    return all.uinput_write_fault;
}

void fault_reads(std::string path, int count, ReadFault fault, int after)
{
    faults().reads.push_back({std::move(path), std::move(fault), {count, after}});
}

std::optional<ReadFault> fault_read_take(std::string_view path)
{
    for (PathReadFault &f : faults().reads)
        if (f.path == path && f.calls.count != 0)
            return f.calls.take() ? std::optional<ReadFault>(f.fault) : std::nullopt;
    return std::nullopt;
}

void faults_clear()
{
    faults() = Faults{};
}

} // namespace vorlix_sim
