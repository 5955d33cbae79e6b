// SPDX-License-Identifier: MIT
// The descriptors handed out for the board's files: which path is the
// board's, which file each descriptor stands for, and the one place that
// sends a call on it to the model of its kind. Every other path and
// descriptor goes to the C library.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace vorlix_sim
{

// What the board makes of an absolute path.
enum class PathClass {
    none,    // not the board's: the machine's own file
    gpio,    // /sys/class/gpio/...
    i2c,     // /dev/i2c-0
    uinput,  // /dev/uinput, /dev/input/uinput
    analog,  // /sys/devices/ocp.2/... (the analog inputs)
    absent,  // a file the board does not have (other buses)
    sandbox, // /etc/vorlix_gpio_mapping.conf, under the sandbox root
};
PathClass classify(std::string_view path);
// Where a sandboxed path lands; empty without a sandbox root. Takes the lock.
std::string sandbox_path(std::string_view path);

// The path a board descriptor was opened with; empty for any other
// descriptor. Takes the lock.
std::string board_fd_path(int fd);

inline constexpr int max_sim_fd = 4096;
// Quick test without the lock: the descriptor is one of the board's.
bool is_sim_fd(int fd);

// The layer's calls. Each serves the board's paths and descriptors and
// passes the others to the C library (`next`, where the caller names which
// of its entry points: a reference to its slot in real_calls.h, read after
// the slots are filled).
using OpenNext = int (*)(const char *, int, ...);
using OpenatNext = int (*)(int, const char *, int, ...);
int layer_open(const char *path, int flags, mode_t mode, const OpenNext &next);
int layer_openat(int dirfd, const char *path, int flags, mode_t mode, const OpenatNext &next);
// A descriptor for a path of the board (not none or sandbox), or -1
// with errno.
int open_board_file(std::string_view path, int flags);
int layer_close(int fd);
ssize_t layer_read(int fd, void *buf, size_t count);
// The fortified read: the C library's check of the buffer's size first.
ssize_t layer_read_checked(int fd, void *buf, size_t count, size_t buflen);
ssize_t layer_write(int fd, const void *buf, size_t count);
off_t layer_lseek(int fd, off_t offset, int whence);
off64_t layer_lseek64(int fd, off64_t offset, int whence);
using IoctlNext = int (*)(int, unsigned long, ...);
int layer_ioctl(int fd, unsigned long request, unsigned long arg, const IoctlNext &next);

// With the lock held: the events a poll of a board descriptor reports now;
// POLLNVAL once it is closed.
short poll_mask(int fd);

} // namespace vorlix_sim
