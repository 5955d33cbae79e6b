// SPDX-License-Identifier: MIT
#include "descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "board.h"
#include "analog_model.h"
#include "faults.h"
#include "gpio_model.h"
#include "i2c_model.h"
#include "real_calls.h"
#include "trace.h"
#include "uinput_model.h"
#include "wire/wire.h"
#include "wiring.h"

namespace vorlix_sim
{

namespace
{

enum class FileKind { gpio, i2c, uinput, analog };

struct OpenFile {
    FileKind kind = FileKind::gpio;
    std::string path;
    int accmode = 0; // O_RDONLY, O_WRONLY or O_RDWR
    GpioFile gpio;
    I2cFile i2c;
    int uinput = -1;
    AnalogFile analog;
};

// What each kind of file does with the calls on it. Results are >= 0 or
// -errno.
struct KindOps {
    // Sysfs files: their reads and writes are the interface, so the trace
    // records them with their bytes (the device nodes' models record the
    // transfers and records instead).
    bool traces_bytes;
    // Calls on it can change a chip's interrupt output.
    bool moves_lines;
    long (*read)(OpenFile &f, void *buf, std::size_t count);
    long (*write)(OpenFile &f, const void *buf, std::size_t count);
    long long (*seek)(OpenFile &f, long long offset, int whence);
    long (*ioctl)(OpenFile &f, unsigned long request, unsigned long arg);
    short (*poll_mask)(OpenFile &f);
    void (*close)(OpenFile &f);
};

constexpr short default_poll_mask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;

long long no_seek(OpenFile &, long long, int)
{
    return -ESPIPE; // i2c-dev and uinput do not seek
}

constexpr KindOps gpio_ops{
    true,
    true,
    [](OpenFile &f, void *buf, std::size_t count) { return gpio_read(f.gpio, buf, count); },
    [](OpenFile &f, const void *buf, std::size_t count) {
        return gpio_write(f.gpio, std::string_view(static_cast<const char *>(buf), count));
    },
    [](OpenFile &f, long long offset, int whence) { return gpio_seek(f.gpio, offset, whence); },
    [](OpenFile &, unsigned long, unsigned long) -> long { return -ENOTTY; },
    [](OpenFile &f) { return gpio_poll_mask(f.gpio); },
    [](OpenFile &) {},
};

constexpr KindOps i2c_ops{
    false,
    true,
    [](OpenFile &f, void *buf, std::size_t count) { return i2c_read(f.i2c, f.path, buf, count); },
    [](OpenFile &f, const void *buf, std::size_t count) {
        return i2c_write(f.i2c, f.path, buf, count);
    },
    no_seek,
    [](OpenFile &f, unsigned long request, unsigned long arg) {
        return i2c_ioctl(f.i2c, f.path, request, arg);
    },
    [](OpenFile &) { return default_poll_mask; },
    [](OpenFile &) {},
};

constexpr KindOps uinput_ops{
    false,
    false,
    [](OpenFile &f, void *buf, std::size_t count) { return uinput_read(f.uinput, buf, count); },
    [](OpenFile &f, const void *buf, std::size_t count) {
        return uinput_write(f.uinput, buf, count);
    },
    no_seek,
    [](OpenFile &f, unsigned long request, unsigned long arg) {
        return uinput_ioctl(f.uinput, request, arg);
    },
    [](OpenFile &f) { return uinput_poll_mask(f.uinput); },
    [](OpenFile &f) { uinput_close(f.uinput); },
};

constexpr KindOps analog_ops{
    true,
    false,
    [](OpenFile &f, void *buf, std::size_t count) { return analog_read(f.analog, buf, count); },
    [](OpenFile &, const void *, std::size_t) -> long { return -EIO; }, // opened read-only
    [](OpenFile &f, long long offset, int whence) { return analog_seek(f.analog, offset, whence); },
    [](OpenFile &, unsigned long, unsigned long) -> long { return -ENOTTY; },
    [](OpenFile &) { return default_poll_mask; },
    [](OpenFile &) {},
};

const KindOps &ops(const OpenFile &f)
{
    switch (f.kind) {
    case FileKind::gpio:
        return gpio_ops;
    case FileKind::i2c:
        return i2c_ops;
    case FileKind::analog:
        return analog_ops;
    case FileKind::uinput:
        break;
    }
    return uinput_ops;
}

// A read as the file's kind makes it, or as a read fault replaces it.
long read_file(OpenFile &f, void *buf, std::size_t count)
{
    auto fault = fault_read_take(f.path);
    if (!fault)
        return ops(f).read(f, buf, count);
    if (f.kind == FileKind::gpio)
        gpio_take_notification(f.gpio);
    if (fault->err)
        return -fault->err;
    std::size_t n = std::min(count, fault->bytes.size());
    std::memcpy(buf, fault->bytes.data(), n);
    return static_cast<long>(n);
}

// The table: a flag per number for the quick test without the lock, the
// file behind it for everything else.
std::atomic<bool> sim_fd_flags[max_sim_fd];
OpenFile *open_files[max_sim_fd];

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

std::string error_suffix(int err)
{
    return err ? std::string(" ") + std::strerror(err) : std::string();
}

void trace_open(std::string_view path, int flags, int result, int err)
{
    TraceEntry t;
    t.kind = "open";
    t.path = path;
    t.value = flags;
    t.result = result;
    t.error = err;
    char hex_flags[16];
    std::snprintf(hex_flags, sizeof hex_flags, "%x", static_cast<unsigned>(flags));
    t.text = "open " + t.path + " flags=0x" + hex_flags + " -> " + std::to_string(result) +
             error_suffix(err);
    trace_add(std::move(t));
}

void trace_bytes(const char *kind, const OpenFile &f, std::string_view data, long long result,
                 int err)
{
    TraceEntry t;
    t.kind = kind;
    t.path = f.path;
    t.data = data;
    t.result = result;
    t.error = err;
    t.text = std::string(kind) + " " + f.path + " \"" + vorlix_sim::wire::escape(data) + "\" -> " +
             std::to_string(result) + error_suffix(err);
    trace_add(std::move(t));
}

void trace_seek(const OpenFile &f, long long offset, int whence, long long result, int err)
{
    TraceEntry t;
    t.kind = "lseek";
    t.path = f.path;
    t.value = offset;
    t.reg = whence;
    t.result = result;
    t.error = err;
    t.text = "lseek " + f.path + " " + std::to_string(offset) +
             " whence=" + std::to_string(whence) + " -> " + std::to_string(result);
    trace_add(std::move(t));
}

int fail(int err)
{
    errno = err;
    return -1;
}

// A model's result as the C library gives it: -1 with errno.
long returned(long r)
{
    return r < 0 ? fail(static_cast<int>(-r)) : r;
}

// After a call that may have moved a chip's interrupt output.
void settle(const KindOps &kind)
{
    if (kind.moves_lines)
        board_update_irq_lines();
}

// A call on a descriptor: `board` with the file and the lock held when the
// descriptor is the board's, otherwise `pass` (the C library's call). A
// number closed after the quick test is a plain one again.
template <typename Board, typename Pass> auto on_file(int fd, Board board, Pass pass)
{
    real::resolve();
    if (is_sim_fd(fd)) {
        Lock lock(board_mutex());
        if (OpenFile *f = open_files[fd])
            return board(*f);
    }
    return pass();
}

off64_t seek(OpenFile &f, off64_t offset, int whence)
{
    long long r = ops(f).seek(f, offset, whence);
    trace_seek(f, offset, whence, r < 0 ? -1 : r, r < 0 ? static_cast<int>(-r) : 0);
    return r < 0 ? fail(static_cast<int>(-r)) : r;
}

} // namespace

PathClass classify(std::string_view path)
{
    if (path == "/sys/class/gpio" || starts_with(path, "/sys/class/gpio/"))
        return PathClass::gpio;
    if (starts_with(path, "/dev/i2c-"))
        return path == "/dev/i2c-0" ? PathClass::i2c : PathClass::absent; // the board has one bus
    if (path == "/dev/uinput" || path == "/dev/input/uinput")
        return PathClass::uinput;
    if (starts_with(path, "/sys/devices/ocp.2/"))
        return PathClass::analog;
    if (path == "/etc/vorlix_gpio_mapping.conf" || path == "/run/vorlix_gpio_management.lock")
        return PathClass::sandbox;
    return PathClass::none;
}

std::string sandbox_path(std::string_view path)
{
    std::string root;
    {
        Lock lock(board_mutex());
        root = sandbox_root();
    }
    if (root.empty())
        return {};
    return root + std::string(path);
}

std::string board_fd_path(int fd)
{
    const auto path_of = [](OpenFile &f) { return f.path; };
    const auto no_path = [] { return std::string(); };
    return on_file(fd, path_of, no_path);
}

bool is_sim_fd(int fd)
{
    return fd >= 0 && fd < max_sim_fd && sim_fd_flags[fd].load(std::memory_order_acquire);
}

int open_board_file(std::string_view path, int flags)
{
    PathClass kind = classify(path);
    Lock lock(board_mutex());
    auto f = std::make_unique<OpenFile>();
    f->path = path;
    f->accmode = flags & O_ACCMODE;
    int err = 0;
    if (kind == PathClass::absent || fault_path_missing(path)) {
        err = ENOENT;
    } else if (kind == PathClass::gpio) {
        f->kind = FileKind::gpio;
        err = gpio_lookup(path, f->gpio);
        if (!err)
            err = gpio_open_check(f->gpio, f->accmode);
    } else if (kind == PathClass::analog) {
        f->kind = FileKind::analog;
        err = analog_open(path, f->accmode, f->analog);
    } else if (kind == PathClass::i2c) {
        f->kind = FileKind::i2c;
    } else {
        f->kind = FileKind::uinput;
    }
    if (err) {
        trace_open(path, flags, -1, err);
        return fail(err);
    }
    // A real descriptor reserves the number, so it is unique in the process.
    int fd = real::open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) {
        err = errno;
        trace_open(path, flags, -1, err);
        return fail(err);
    }
    if (fd >= max_sim_fd) {
        real::close(fd);
        trace_open(path, flags, -1, EMFILE);
        return fail(EMFILE);
    }
    if (f->kind == FileKind::uinput)
        f->uinput = uinput_open();
    open_files[fd] = f.release();
    sim_fd_flags[fd].store(true, std::memory_order_release);
    trace_open(path, flags, fd, 0);
    return fd;
}

int layer_open(const char *path, int flags, mode_t mode, const OpenNext &next)
{
    real::resolve();
    if (!path || path[0] != '/' || !layer_active())
        return next(path, flags, mode);
    switch (classify(path)) {
    case PathClass::none:
        return next(path, flags, mode);
    case PathClass::sandbox: {
        // Without a sandbox the file does not exist: the machine's own /etc stays out.
        std::string redirected = sandbox_path(path);
        const int fd = redirected.empty() ? -1 : real::open(redirected.c_str(), flags, 0666);
        const int err = redirected.empty() ? ENOENT : fd < 0 ? errno : 0;
        {
            // Only the open is traced: the file is a real one of the sandbox.
            Lock lock(board_mutex());
            trace_open(path, flags, fd, err);
        }
        return fd < 0 ? fail(err) : fd;
    }
    default:
        return open_board_file(path, flags);
    }
}

int layer_openat(int dirfd, const char *path, int flags, mode_t mode, const OpenatNext &next)
{
    real::resolve();
    // Only absolute paths are taken over; the folder descriptor plays no part in them.
    if (!path || path[0] != '/' || !layer_active() || classify(path) == PathClass::none)
        return next(dirfd, path, flags, mode);
    return layer_open(path, flags, mode, real::open);
}

int layer_close(int fd)
{
    return on_file(
        fd,
        [fd](OpenFile &f) {
            sim_fd_flags[fd].store(false, std::memory_order_release);
            open_files[fd] = nullptr;
            ops(f).close(f);
            int r = real::close(fd);
            TraceEntry t;
            t.kind = "close";
            t.path = f.path;
            t.result = r;
            t.text = "close " + f.path + " -> " + std::to_string(r);
            trace_add(std::move(t));
            delete &f;
            return 0;
        },
        [fd] { return real::close(fd); });
}

ssize_t layer_read(int fd, void *buf, size_t count)
{
    return on_file(
        fd,
        [buf, count](OpenFile &f) -> ssize_t {
            const KindOps &kind = ops(f);
            long r = f.accmode == O_WRONLY ? -EBADF : read_file(f, buf, count);
            if (kind.traces_bytes)
                trace_bytes(
                    "read", f,
                    r > 0 ? std::string_view(static_cast<char *>(buf), static_cast<size_t>(r)) : "",
                    r < 0 ? -1 : r, r < 0 ? static_cast<int>(-r) : 0);
            settle(kind);
            return returned(r);
        },
        [fd, buf, count] { return real::read(fd, buf, count); });
}

ssize_t layer_read_checked(int fd, void *buf, size_t count, size_t buflen)
{
    if (count > buflen) {
        // As the C library's check does: a buffer overflow ends the process.
        std::fputs("*** buffer overflow detected ***: terminated\n", stderr);
        std::abort();
    }
    return layer_read(fd, buf, count);
}

ssize_t layer_write(int fd, const void *buf, size_t count)
{
    return on_file(
        fd,
        [buf, count](OpenFile &f) -> ssize_t {
            const KindOps &kind = ops(f);
            long r = f.accmode == O_RDONLY ? -EBADF : kind.write(f, buf, count);
            if (kind.traces_bytes)
                trace_bytes("write", f, std::string_view(static_cast<const char *>(buf), count),
                            r < 0 ? -1 : r, r < 0 ? static_cast<int>(-r) : 0);
            settle(kind);
            return returned(r);
        },
        [fd, buf, count] { return real::write(fd, buf, count); });
}

off_t layer_lseek(int fd, off_t offset, int whence)
{
    return on_file(
        fd, [offset, whence](OpenFile &f) { return static_cast<off_t>(seek(f, offset, whence)); },
        [fd, offset, whence] { return real::lseek(fd, offset, whence); });
}

off64_t layer_lseek64(int fd, off64_t offset, int whence)
{
    return on_file(
        fd, [offset, whence](OpenFile &f) { return seek(f, offset, whence); },
        [fd, offset, whence] { return real::lseek64(fd, offset, whence); });
}

int layer_ioctl(int fd, unsigned long request, unsigned long arg, const IoctlNext &next)
{
    return on_file(
        fd,
        [request, arg](OpenFile &f) {
            const KindOps &kind = ops(f);
            long r = kind.ioctl(f, request, arg);
            settle(kind);
            return static_cast<int>(returned(r));
        },
        [fd, request, arg, &next] { return next(fd, request, arg); });
}

short poll_mask(int fd)
{
    OpenFile *f = is_sim_fd(fd) ? open_files[fd] : nullptr;
    return f ? ops(*f).poll_mask(*f) : POLLNVAL;
}

} // namespace vorlix_sim
