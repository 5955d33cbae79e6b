#include "board.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>

#include "axp209_model.h"
#include "gpio_model.h"
#include "pcal6416a_model.h"
#include "real_calls.h"
#include "uinput_model.h"

namespace vsim
{

// Everything below lives for the whole process and is never destroyed: the
// control thread may still run while static destructors do.
struct Board {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> waiters;
    std::string root;
    std::vector<TraceEntry> trace;
    struct I2cFault {
        int addr, count, err;
        I2cDir dir;
    };
    std::vector<I2cFault> i2c_faults;
    std::vector<int> busy_addrs;
    std::vector<std::string> missing_paths;
    int uinput_nth = 0, uinput_nth_err = 0;
    struct CodeFault {
        unsigned long request;
        int err, count;
    };
    std::vector<CodeFault> uinput_code_faults;
    int uinput_write_count = 0, uinput_write_err = 0;
};

static Board &board()
{
    static Board *b = new Board;
    return *b;
}

static std::atomic<bool> warp{false};

std::mutex &board_mutex()
{
    return board().mutex;
}
std::condition_variable &board_cv()
{
    return board().cv;
}

void board_changed()
{
    static constexpr std::uint64_t one = 1;
    for (int fd : board().waiters) {
        ssize_t n = real::write(fd, &one, sizeof one);
        (void)n; // a full counter already wakes the waiter
    }
    board().cv.notify_all();
}

int thread_wake_fd()
{
    // One per thread, created on first wait; a forked child makes its own
    // (the parent's counter is shared across fork).
    thread_local int fd = -1;
    thread_local pid_t owner = 0;
    if (fd < 0 || owner != getpid()) {
        fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        owner = getpid();
    }
    return fd;
}

void add_waiter(int fd)
{
    board().waiters.push_back(fd);
}

void remove_waiter(int fd)
{
    auto &w = board().waiters;
    auto it = std::find(w.begin(), w.end(), fd);
    if (it != w.end())
        w.erase(it);
}

void drain_wake_fd(int fd)
{
    std::uint64_t v;
    ssize_t n = real::read(fd, &v, sizeof v);
    (void)n;
}

void board_reset()
{
    gpio_reset();
    pcal6416a_reset();
    axp209_reset();
    uinput_reset();
    board().trace.clear();
    faults_clear();
    board_update_irq_lines();
    board_changed();
}

void board_update_irq_lines()
{
    // Both interrupt outputs are active low, open drain with a pull-up.
    gpio_drive_input(vorlix_sim::expander_irq_gpio, pcal6416a_irq_asserted() ? 0 : 1);
    gpio_drive_input(vorlix_sim::axp209_irq_gpio, axp209_irq_asserted() ? 0 : 1);
}

std::int64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool time_warp()
{
    return warp.load(std::memory_order_relaxed);
}
void set_time_warp(bool on)
{
    warp.store(on);
}

std::string sandbox_root()
{
    return board().root;
}
void set_sandbox_root(std::string root)
{
    board().root = std::move(root);
}

void trace_add(TraceEntry entry)
{
    board().trace.push_back(std::move(entry));
    board().cv.notify_all();
}

std::vector<TraceEntry> trace_snapshot()
{
    return board().trace;
}
std::size_t trace_size()
{
    return board().trace.size();
}
void trace_clear()
{
    board().trace.clear();
}

std::string escape_bytes(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void fault_i2c(int addr, int count, int err, I2cDir dir)
{
    board().i2c_faults.push_back({addr, count, err, dir});
}

int fault_i2c_take(int addr, bool is_read)
{
    for (auto &f : board().i2c_faults) {
        if (f.addr != addr || f.count == 0)
            continue;
        if (f.dir == I2cDir::read && !is_read)
            continue;
        if (f.dir == I2cDir::write && is_read)
            continue;
        if (f.count > 0)
            --f.count;
        return f.err;
    }
    return 0;
}

void fault_i2c_busy(int addr, bool busy)
{
    auto &b = board().busy_addrs;
    b.erase(std::remove(b.begin(), b.end(), addr), b.end());
    if (busy)
        b.push_back(addr);
}

bool fault_i2c_is_busy(int addr)
{
    auto &b = board().busy_addrs;
    return std::find(b.begin(), b.end(), addr) != b.end();
}

void fault_remove_path(std::string path)
{
    board().missing_paths.push_back(std::move(path));
}

bool fault_path_missing(std::string_view path)
{
    for (const auto &p : board().missing_paths)
        if (p == path)
            return true;
    return false;
}

void fault_uinput_nth(int nth, int err)
{
    board().uinput_nth = nth;
    board().uinput_nth_err = err;
}

void fault_uinput_code(unsigned long request, int err, int count)
{
    board().uinput_code_faults.push_back({request, err, count});
}

int fault_uinput_request_take(unsigned long request)
{
    auto &b = board();
    if (b.uinput_nth > 0 && --b.uinput_nth == 0)
        return b.uinput_nth_err;
    for (auto &f : b.uinput_code_faults) {
        if (f.request != request || f.count == 0)
            continue;
        if (f.count > 0)
            --f.count;
        return f.err;
    }
    return 0;
}

void fault_uinput_writes(int count, int err)
{
    board().uinput_write_count = count;
    board().uinput_write_err = err;
}

int fault_uinput_write_take()
{
    auto &b = board();
    if (b.uinput_write_count == 0)
        return 0;
    if (b.uinput_write_count > 0)
        --b.uinput_write_count;
    return b.uinput_write_err;
}

void faults_clear()
{
    auto &b = board();
    b.i2c_faults.clear();
    b.busy_addrs.clear();
    b.missing_paths.clear();
    b.uinput_nth = 0;
    b.uinput_code_faults.clear();
    b.uinput_write_count = 0;
}

} // namespace vsim
