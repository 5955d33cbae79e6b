// SPDX-License-Identifier: MIT
// Waits on the expander's interrupt line (GPIO 35) as the daemon does: the
// line exported with edge "both", select on its value file, and after each
// edge a read of the level and of the expander's input port (which releases
// INT). Prints "ready" once waiting, then the first N edges with the level
// read and the CLOCK_MONOTONIC time the wait ended (ns); a signal ends the
// wait, and it prints how many edges it saw.
//
//   vorlix_sim_watch_gpio N
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <i2c/smbus.h>
}

namespace
{

const char *const value_path = "/sys/class/gpio/gpio35/value";

volatile sig_atomic_t stop = 0;

void on_signal(int)
{
    stop = 1;
}

// Bytes written, or -1. (An export of a line exported before is busy: the
// line is there all the same.)
long write_text(const char *path, const char *text, std::size_t n)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return -1;
    long r = write(fd, text, n);
    close(fd);
    return r;
}

// The level, from the start of the value file; '?' when the read fails.
char read_level(int fd)
{
    char buf[8] = {};
    lseek(fd, 0, SEEK_SET);
    return read(fd, buf, sizeof buf) > 0 ? buf[0] : '?';
}

// The expander as the daemon prepares it: inputs, pull-ups, pins 5, 8 and
// 9 masked; -1 when the bus or the chip is missing.
int prepared_expander()
{
    int fd = open("/dev/i2c-0", O_RDWR);
    if (fd < 0 || ioctl(fd, I2C_SLAVE, 0x20) != 0) {
        std::perror("/dev/i2c-0 at 0x20");
        return -1;
    }
    i2c_smbus_write_word_data(fd, 0x06, 0xffff);
    i2c_smbus_write_word_data(fd, 0x44, 0x0000);
    i2c_smbus_write_word_data(fd, 0x46, 0xffff);
    i2c_smbus_write_word_data(fd, 0x48, 0xffff);
    i2c_smbus_write_word_data(fd, 0x4a, 0x0320);
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EDGES\n", argv[0]);
        return 2;
    }
    const int edges = std::atoi(argv[1]);
    signal(SIGINT, on_signal);
    write_text("/sys/class/gpio/export", "35", 2);
    write_text("/sys/class/gpio/gpio35/edge", "both", 5);
    int value = open(value_path, O_RDONLY | O_NONBLOCK);
    if (value < 0) {
        std::perror(value_path);
        return 1;
    }
    int bus = prepared_expander();
    if (bus < 0)
        return 1;
    read_level(value);
    std::printf("ready\n");
    std::fflush(stdout);
    int seen = 0;
    while (!stop) {
        fd_set ex;
        FD_ZERO(&ex);
        FD_SET(value, &ex);
        timeval tv{1, 0};
        int r = select(value + 1, nullptr, nullptr, &ex, &tv);
        if (r < 0) {
            std::perror("select");
            break;
        }
        if (r == 0)
            continue;
        timespec woke{};
        clock_gettime(CLOCK_MONOTONIC, &woke);
        char level = read_level(value);
        i2c_smbus_read_word_data(bus, 0x00);
        // The time the wait ended, for the benchmark of the edge's delay.
        if (seen < edges)
            std::printf("edge %c at %lld\n", level,
                        static_cast<long long>(woke.tv_sec) * 1000000000LL + woke.tv_nsec);
        ++seen;
        std::fflush(stdout);
    }
    std::printf("stopped after %d edges\n", seen);
    close(bus);
    close(value);
    return 0;
}
