// SPDX-License-Identifier: MIT
// The board's files as a program in the test uses them: sysfs GPIO writes,
// value reads and waits, the bus bound to a chip.
#pragma once

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace vorlix_sim_test
{

// Bytes written, or -errno.
inline long write_file(const std::string &path, std::string_view bytes)
{
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return -errno;
    long n = write(fd, bytes.data(), bytes.size());
    int err = errno;
    close(fd);
    return n < 0 ? -err : n;
}

inline std::string gpio_file(int line, const char *name)
{
    return "/sys/class/gpio/gpio" + std::to_string(line) + "/" + name;
}

// The value file from its start: "0\n", "1\n", or "errno N".
inline std::string read_value(int fd)
{
    char buf[8];
    lseek(fd, 0, SEEK_SET);
    long n = read(fd, buf, sizeof buf);
    return n < 0 ? "errno " + std::to_string(errno) : std::string(buf, static_cast<std::size_t>(n));
}

// The value file signals an edge (select's exceptional set) within the timeout.
inline bool exceptional(int fd, int timeout_ms)
{
    fd_set ex;
    FD_ZERO(&ex);
    FD_SET(fd, &ex);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(fd + 1, nullptr, nullptr, &ex, &tv) == 1 && FD_ISSET(fd, &ex);
}

// The line exported with this edge setting, its value file open and read
// once, so that only later edges signal. -1 when a step failed.
inline int watch_line(int line, std::string_view edge)
{
    const std::string n = std::to_string(line);
    if (write_file("/sys/class/gpio/export", n) != static_cast<long>(n.size()) ||
        write_file(gpio_file(line, "edge"), edge) != static_cast<long>(edge.size()))
        return -1;
    int fd = open(gpio_file(line, "value").c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0)
        read_value(fd);
    return fd;
}

// /dev/i2c-0 bound to the chip at addr; -1 when the open or the bind failed.
inline int open_bus(int addr)
{
    int fd = open("/dev/i2c-0", O_RDWR);
    if (fd >= 0 && ioctl(fd, I2C_SLAVE, addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace vorlix_sim_test
