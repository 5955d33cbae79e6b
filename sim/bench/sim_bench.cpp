// SPDX-License-Identifier: MIT
// Cost of the simulation layer: one call passed through to the C library,
// one call answered by the board, and the delay from a button change to the
// return of a select that waits for it (another thread; another process).
//
//   build/<dir>/sim/bench/vorlix_sim_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <vector>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

extern "C" {
#include <i2c/smbus.h>
}
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>

#include "vorlix_sim/client.h"
#include <vorlix_test/support.h>

namespace
{

using vorlix_test::Fd;

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The kernel alone: no C library wrapper, no layer.
void BM_ReadDevZero_RawSyscall(benchmark::State &state)
{
    Fd z(open("/dev/zero", O_RDONLY));
    char buf[2];
    for (auto _ : state)
        benchmark::DoNotOptimize(syscall(SYS_read, z.fd, buf, 2));
}
BENCHMARK(BM_ReadDevZero_RawSyscall);

// read() through the layer on a descriptor it does not own.
void BM_ReadDevZero_PassedThrough(benchmark::State &state)
{
    Fd z(open("/dev/zero", O_RDONLY));
    char buf[2];
    for (auto _ : state)
        benchmark::DoNotOptimize(read(z.fd, buf, 2));
}
BENCHMARK(BM_ReadDevZero_PassedThrough);

void export_line(int line)
{
    Fd f(open("/sys/class/gpio/export", O_WRONLY));
    std::string n = std::to_string(line);
    if (write(f.fd, n.data(), n.size()) < 0) {
        // already exported
    }
}

// The daemon's read of a value file: lseek to the start, read 2 bytes.
void BM_ReadSimValueFile(benchmark::State &state)
{
    auto sim = vorlix_sim::Sim::in_process();
    export_line(35);
    Fd v(open("/sys/class/gpio/gpio35/value", O_RDONLY | O_NONBLOCK));
    char buf[2];
    for (auto _ : state) {
        lseek(v.fd, 0, SEEK_SET);
        benchmark::DoNotOptimize(read(v.fd, buf, 2));
    }
    sim.clear_trace();
}
BENCHMARK(BM_ReadSimValueFile);

void BM_SmbusReadWord_Sim(benchmark::State &state)
{
    auto sim = vorlix_sim::Sim::in_process();
    Fd bus(open("/dev/i2c-0", O_RDWR));
    ioctl(bus.fd, I2C_SLAVE, 0x20);
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i2c_smbus_read_word_data(bus.fd, 0x00));
        // The trace grows with every call; keep it from dominating memory.
        if (++n % 100000 == 0)
            sim.clear_trace();
    }
    sim.clear_trace();
}
BENCHMARK(BM_SmbusReadWord_Sim);

void BM_SelectTimeoutZero_Sim(benchmark::State &state)
{
    auto sim = vorlix_sim::Sim::in_process();
    export_line(35);
    Fd v(open("/sys/class/gpio/gpio35/value", O_RDONLY | O_NONBLOCK));
    char buf[2];
    lseek(v.fd, 0, SEEK_SET);
    if (read(v.fd, buf, 2) != 2)
        state.SkipWithError("read");
    for (auto _ : state) {
        fd_set ex;
        FD_ZERO(&ex);
        FD_SET(v.fd, &ex);
        timeval tv{0, 0};
        benchmark::DoNotOptimize(select(v.fd + 1, nullptr, nullptr, &ex, &tv));
    }
}
BENCHMARK(BM_SelectTimeoutZero_Sim);

// A button press in one thread, a select waiting on GPIO 35 in another.
void BM_EdgeToSelect_OtherThread(benchmark::State &state)
{
    auto sim = vorlix_sim::Sim::in_process();
    export_line(35);
    {
        Fd e(open("/sys/class/gpio/gpio35/edge", O_WRONLY));
        if (write(e.fd, "both", 5) != 5)
            state.SkipWithError("edge");
    }
    Fd bus(open("/dev/i2c-0", O_RDWR));
    ioctl(bus.fd, I2C_SLAVE, 0x20);
    i2c_smbus_write_word_data(bus.fd, 0x46, 0xffff);
    i2c_smbus_write_word_data(bus.fd, 0x4a, 0x0000);
    Fd v(open("/sys/class/gpio/gpio35/value", O_RDONLY | O_NONBLOCK));
    std::atomic<long long> woke{0};
    std::atomic<bool> armed{false}, done{false};
    char buf[2];
    lseek(v.fd, 0, SEEK_SET);
    if (read(v.fd, buf, 2) != 2)
        state.SkipWithError("read");
    std::thread waiter([&] {
        while (!done) {
            armed = true;
            fd_set ex;
            FD_ZERO(&ex);
            FD_SET(v.fd, &ex);
            timeval tv{0, 100000};
            if (select(v.fd + 1, nullptr, nullptr, &ex, &tv) == 1) {
                woke = now_ns();
                char b[2];
                lseek(v.fd, 0, SEEK_SET);
                if (read(v.fd, b, 2) != 2)
                    break;
                i2c_smbus_read_word_data(bus.fd, 0x00); // releases INT: a second edge
                lseek(v.fd, 0, SEEK_SET);
                if (read(v.fd, b, 2) != 2)
                    break;
            }
        }
    });
    bool pressed = false;
    for (auto _ : state) {
        woke = 0;
        while (!armed)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // let it block
        long long t0 = now_ns();
        if (pressed) {
            sim.release(1);
        } else {
            sim.press(1);
        }
        pressed = !pressed;
        while (woke == 0)
            std::this_thread::yield();
        state.SetIterationTime(static_cast<double>(woke - t0) / 1e9);
    }
    done = true;
    waiter.join();
    sim.clear_trace();
}
BENCHMARK(BM_EdgeToSelect_OtherThread)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// The same across processes: the board of a program started under the
// simulator, pressed through its control socket; the program stamps the
// moment its select returned.
std::vector<long long> edge_stamps(const std::string &out)
{
    std::vector<long long> stamps;
    for (std::size_t at = out.find("edge "); at != std::string::npos;
         at = out.find("edge ", at + 1)) {
        std::size_t nl = out.find('\n', at);
        if (nl == std::string::npos)
            break; // a line still being written
        stamps.push_back(std::stoll(out.substr(out.find(" at ", at) + 4, nl)));
    }
    return stamps;
}

void BM_EdgeToSelect_OtherProcess(benchmark::State &state)
{
    vorlix_sim::LaunchOptions o;
    o.argv = {VORLIX_SIM_WATCH_GPIO, "100000"};
    auto p = vorlix_sim::Process::start(o);
    auto &sim = p.sim();
    while (p.stdout_text().find("ready") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool pressed = false;
    std::size_t seen = 0;
    for (auto _ : state) {
        long long t0 = now_ns();
        if (pressed) {
            sim.release(1);
        } else {
            sim.press(1);
        }
        pressed = !pressed;
        // The change asserts INT (first edge); the program's read of the
        // input port releases it (second edge). The first one is timed.
        std::vector<long long> stamps;
        while ((stamps = edge_stamps(p.stdout_text())).size() < seen + 2)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        state.SetIterationTime(static_cast<double>(stamps[seen] - t0) / 1e9);
        seen += 2;
    }
    p.kill(SIGINT);
    p.wait();
}
BENCHMARK(BM_EdgeToSelect_OtherProcess)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
