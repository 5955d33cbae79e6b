// SPDX-License-Identifier: MIT
// Sysfs GPIO lines: each operation opens one control file, moves a few bytes
// and closes it again, except gpio_fd_open, whose descriptor the caller keeps
// for select. No state. Every descriptor is close-on-exec: a program the
// daemon starts must not inherit a value file.
#include "hw/gpio-utils.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr size_t path_size = 64;
constexpr size_t direction_bytes = 5;
constexpr size_t ain_text_max = 1024;

// The kernel's refusal of a write (an export of a line already exported, an
// edge the line lacks) is deliberately silent: the operation still succeeds
// once the file opened.
void write_unchecked(int fd, const void *bytes, size_t count)
{
    ssize_t written = write(fd, bytes, count);
    static_cast<void>(written);
}

// Every control-file operation starts the same way: an open that, when it
// fails, is reported under the operation's own label (none: not reported).
int open_reported(const char *path, int flags, const char *label)
{
    int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0 && label != nullptr)
        perror(label);
    return fd;
}

int write_gpio_number(const char *path, int gpio, const char *label)
{
    int fd = open_reported(path, O_WRONLY, label);
    if (fd < 0)
        return -1;
    char text[16];
    int len = snprintf(text, sizeof text, "%d", gpio);
    write_unchecked(fd, text, static_cast<size_t>(len));
    close(fd);
    return 0;
}

void line_path(char (&path)[path_size], int gpio, const char *attribute)
{
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/%s", gpio, attribute);
}

int set_edge(int gpio, const char *edge, const char *label)
{
    char path[path_size];
    line_path(path, gpio, "edge");
    int fd = open_reported(path, O_WRONLY, label);
    if (fd < 0)
        return -1;
    write_unchecked(fd, edge, strlen(edge) + 1); // the NUL goes too
    close(fd);
    return 0;
}

int fd_open(int gpio, int flags, const char *label)
{
    char path[path_size];
    line_path(path, gpio, "value");
    return open_reported(path, flags | O_NONBLOCK, label);
}

} // namespace

int gpio_export(int gpio)
{
    return write_gpio_number("/sys/class/gpio/export", gpio, "gpio/export");
}

int gpio_unexport(int gpio)
{
    return write_gpio_number("/sys/class/gpio/unexport", gpio, "gpio/unexport");
}

int gpio_set_dir(int gpio, const char *dir)
{
    char path[path_size];
    line_path(path, gpio, "direction");
    int fd = open_reported(path, O_WRONLY, "gpio/direction");
    if (fd < 0)
        return -1;
    // The file always receives 5 bytes; a shorter word ("in", "out", "low")
    // is padded with NUL in a local copy instead of reading past its end.
    char padded[direction_bytes] = {};
    std::memcpy(padded, dir, strnlen(dir, direction_bytes));
    write_unchecked(fd, padded, sizeof padded);
    close(fd);
    return 0;
}

int gpio_set_value(int gpio, int value)
{
    char path[path_size];
    line_path(path, gpio, "value");
    int fd = open_reported(path, O_WRONLY, "gpio/set-value");
    if (fd < 0)
        return -1;
    write_unchecked(fd, value ? "1" : "0", 2); // the digit and its NUL
    close(fd);
    return 0;
}

int gpio_get_value(int gpio, int *value)
{
    char path[path_size];
    line_path(path, gpio, "value");
    int fd = open_reported(path, O_RDONLY, "gpio/get-value");
    if (fd < 0)
        return -1;
    char ch;
    // An empty or failed read carries no level: the caller's value stays as
    // it was rather than taking an invented one.
    if (read(fd, &ch, 1) == 1)
        *value = ch == '0' ? 0 : 1;
    close(fd);
    return 0;
}

int gpio_set_edge(int gpio, const char *edge)
{
    return set_edge(gpio, edge, "gpio/set-edge");
}

int gpio_fd_open(int gpio, int flags)
{
    return fd_open(gpio, flags, "gpio/fd_open");
}

int gpio_fd_reopen(int gpio, const char *edge, int flags)
{
    write_gpio_number("/sys/class/gpio/export", gpio, nullptr);
    set_edge(gpio, edge, nullptr);
    return fd_open(gpio, flags, nullptr);
}

int gpio_fd_close(int fd)
{
    return close(fd);
}

int ain_get_value(int ain, int *value)
{
    char path[path_size];
    snprintf(path, sizeof path, "/sys/devices/ocp.2/helper.11/AIN%d", ain);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return -1;
    }
    char text[ain_text_max + 1];
    ssize_t len = read(fd, text, ain_text_max);
    if (len >= 0) {
        text[len] = '\0';
        // atoi's reading (leading blanks, a sign, digits, else 0), but a
        // number beyond int saturates instead of being undefined.
        long number = strtol(text, nullptr, 10);
        if (number > INT_MAX)
            number = INT_MAX;
        if (number < INT_MIN)
            number = INT_MIN;
        *value = static_cast<int>(number);
    }
    usleep(1000);
    close(fd);
    return static_cast<int>(len);
}
