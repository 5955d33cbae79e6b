// The C library entry points taken over by the layer. Calls on simulated
// paths and descriptors go to the board; every other call goes straight to
// the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "board.h"
#include "files.h"
#include "real_calls.h"
#include "uinput_model.h"

namespace vsim
{

namespace
{

std::atomic<bool> sim_fd_flags[max_sim_fd];
OpenFile *open_files[max_sim_fd];
std::atomic<bool> passive{false};

constexpr short default_poll_mask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;

enum class PathKind { none, gpio, i2c, uinput, absent, sandbox };

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

PathKind classify(std::string_view path, int &bus)
{
    if (path == "/sys/class/gpio" || starts_with(path, "/sys/class/gpio/"))
        return PathKind::gpio;
    if (starts_with(path, "/dev/i2c-")) {
        std::string_view n = path.substr(9);
        if (n == "0") {
            bus = 0;
            return PathKind::i2c;
        }
        return PathKind::absent; // the board has one bus
    }
    if (path == "/dev/uinput" || path == "/dev/input/uinput")
        return PathKind::uinput;
    // The board's analog inputs are not part of the simulation.
    if (starts_with(path, "/sys/devices/ocp.2/"))
        return PathKind::absent;
    if (path == "/etc/vorlix_gpio_mapping.conf")
        return PathKind::sandbox;
    return PathKind::none;
}

void trace_open(std::string_view path, int flags, int result, int err)
{
    TraceEntry t;
    t.kind = "open";
    t.path = path;
    t.value = flags;
    t.result = result;
    t.error = err;
    t.text = "open " + t.path + " flags=0x" +
             [&] {
                 char b[16];
                 std::snprintf(b, sizeof b, "%x", static_cast<unsigned>(flags));
                 return std::string(b);
             }() +
             " -> " + std::to_string(result) + (err ? std::string(" ") + std::strerror(err) : "");
    trace_add(std::move(t));
}

void trace_io(const char *kind, const OpenFile &f, std::string_view data, long long result, int err)
{
    TraceEntry t;
    t.kind = kind;
    t.path = f.path;
    t.data = data;
    t.result = result;
    t.error = err;
    t.text = std::string(kind) + " " + f.path + " \"" + escape_bytes(data) + "\" -> " +
             std::to_string(result) + (err ? std::string(" ") + std::strerror(err) : "");
    trace_add(std::move(t));
}

int fail(int err)
{
    errno = err;
    return -1;
}

} // namespace

bool layer_active()
{
    return !passive.load(std::memory_order_relaxed);
}

bool is_sim_fd(int fd)
{
    return fd >= 0 && fd < max_sim_fd && sim_fd_flags[fd].load(std::memory_order_acquire);
}

OpenFile *sim_file(int fd)
{
    return is_sim_fd(fd) ? open_files[fd] : nullptr;
}

std::string sandbox_path(std::string_view path)
{
    std::string root = sandbox_root();
    if (root.empty())
        return {};
    return root + std::string(path);
}

int sim_open(const char *path, int flags)
{
    int bus = 0;
    PathKind kind = classify(path, bus);
    if (kind == PathKind::none)
        return -2;
    if (kind == PathKind::sandbox) {
        std::string redirected;
        {
            Lock lock(board_mutex());
            redirected = sandbox_path(path);
        }
        // Without a sandbox the file does not exist: the machine's own /etc stays out.
        if (redirected.empty())
            return fail(ENOENT);
        return real::open(redirected.c_str(), flags, 0666);
    }
    Lock lock(board_mutex());
    auto f = std::make_unique<OpenFile>();
    f->path = path;
    f->accmode = flags & O_ACCMODE;
    f->flags = flags;
    int err = 0;
    if (kind == PathKind::absent || fault_path_missing(path)) {
        err = ENOENT;
    } else if (kind == PathKind::gpio) {
        f->kind = FileKind::gpio;
        err = gpio_lookup(path, f->gpio);
        if (!err)
            err = gpio_open_check(f->gpio, f->accmode);
    } else if (kind == PathKind::i2c) {
        f->kind = FileKind::i2c;
        f->i2c.bus = bus;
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

short sim_poll_mask(OpenFile &f)
{
    switch (f.kind) {
    case FileKind::gpio:
        if (!gpio_file_alive(f.gpio))
            return default_poll_mask | POLLERR | POLLPRI;
        return default_poll_mask | (f.seen_event != gpio_event(f.gpio) ? POLLERR | POLLPRI : 0);
    case FileKind::i2c:
        return default_poll_mask;
    case FileKind::uinput:
        return uinput_poll_mask(f.uinput);
    }
    return default_poll_mask;
}

static int sim_close(int fd)
{
    Lock lock(board_mutex());
    OpenFile *f = open_files[fd];
    if (!f) {
        lock.unlock();
        return real::close(fd);
    }
    sim_fd_flags[fd].store(false, std::memory_order_release);
    open_files[fd] = nullptr;
    if (f->kind == FileKind::uinput)
        uinput_close(f->uinput);
    int r = real::close(fd);
    TraceEntry t;
    t.kind = "close";
    t.path = f->path;
    t.result = r;
    t.text = "close " + f->path + " -> " + std::to_string(r);
    trace_add(std::move(t));
    delete f;
    return 0;
}

static ssize_t gpio_read(OpenFile &f, void *buf, size_t count)
{
    if (f.accmode == O_WRONLY)
        return fail(EBADF);
    if (!gpio_file_alive(f.gpio))
        return fail(ENODEV);
    if (f.pos == 0 || !f.have_shown) {
        std::string text;
        if (int err = gpio_show(f.gpio, text))
            return fail(err);
        f.shown = std::move(text);
        f.have_shown = true;
        f.seen_event = gpio_event(f.gpio); // reading consumes the notification
    }
    std::size_t from = f.pos < static_cast<long long>(f.shown.size())
                           ? static_cast<std::size_t>(f.pos)
                           : f.shown.size();
    std::size_t n = std::min(count, f.shown.size() - from);
    if (n > 0)
        std::memcpy(buf, f.shown.data() + from, n);
    f.pos += static_cast<long long>(n);
    return static_cast<ssize_t>(n);
}

static ssize_t sim_read(int fd, void *buf, size_t count)
{
    Lock lock(board_mutex());
    OpenFile *f = open_files[fd];
    if (!f) {
        lock.unlock();
        return real::read(fd, buf, count);
    }
    ssize_t r;
    switch (f->kind) {
    case FileKind::gpio:
        r = gpio_read(*f, buf, count);
        trace_io("read", *f,
                 r > 0 ? std::string_view(static_cast<char *>(buf), static_cast<size_t>(r)) : "", r,
                 r < 0 ? errno : 0);
        break;
    case FileKind::i2c: {
        long v = f->accmode == O_WRONLY ? -EBADF : i2c_read(f->i2c, f->path, buf, count);
        r = v < 0 ? fail(static_cast<int>(-v)) : v;
        break;
    }
    default: {
        long v = f->accmode == O_WRONLY ? -EBADF : uinput_read(f->uinput, buf, count);
        r = v < 0 ? fail(static_cast<int>(-v)) : v;
        break;
    }
    }
    return r;
}

static ssize_t sim_write(int fd, const void *buf, size_t count)
{
    Lock lock(board_mutex());
    OpenFile *f = open_files[fd];
    if (!f) {
        lock.unlock();
        return real::write(fd, buf, count);
    }
    long v;
    if (f->accmode == O_RDONLY) {
        v = -EBADF;
        if (f->kind == FileKind::gpio)
            trace_io("write", *f, std::string_view(static_cast<const char *>(buf), count), -1,
                     EBADF);
    } else if (f->kind == FileKind::gpio) {
        v = gpio_store(f->gpio, std::string_view(static_cast<const char *>(buf), count));
        if (v > 0)
            f->pos += v;
        trace_io("write", *f, std::string_view(static_cast<const char *>(buf), count),
                 v < 0 ? -1 : v, v < 0 ? static_cast<int>(-v) : 0);
        board_update_irq_lines();
    } else if (f->kind == FileKind::i2c) {
        v = i2c_write(f->i2c, f->path, buf, count);
    } else {
        v = uinput_write(f->uinput, buf, count);
    }
    if (v < 0)
        return fail(static_cast<int>(-v));
    return v;
}

static long long sim_lseek(int fd, long long offset, int whence, bool &handled)
{
    Lock lock(board_mutex());
    OpenFile *f = open_files[fd];
    handled = f != nullptr;
    if (!f)
        return 0;
    long long r;
    int err = 0;
    if (f->kind != FileKind::gpio) {
        err = ESPIPE; // i2c-dev and uinput do not seek
    } else if (whence == SEEK_SET || whence == SEEK_CUR) {
        long long target = whence == SEEK_SET ? offset : f->pos + offset;
        if (target < 0) {
            err = EINVAL;
        } else {
            if (target != f->pos || target == 0)
                f->have_shown = false;
            f->pos = target;
        }
    } else {
        err = EINVAL;
    }
    r = err ? -1 : f->pos;
    TraceEntry t;
    t.kind = "lseek";
    t.path = f->path;
    t.value = offset;
    t.reg = whence;
    t.result = r;
    t.error = err;
    t.text = "lseek " + f->path + " " + std::to_string(offset) +
             " whence=" + std::to_string(whence) + " -> " + std::to_string(r);
    trace_add(std::move(t));
    if (err)
        return fail(err);
    return r;
}

static int sim_ioctl(int fd, unsigned long request, unsigned long arg, bool &handled)
{
    Lock lock(board_mutex());
    OpenFile *f = open_files[fd];
    handled = f != nullptr;
    if (!f)
        return 0;
    long r;
    switch (f->kind) {
    case FileKind::i2c:
        r = i2c_ioctl(f->i2c, f->path, request, arg);
        break;
    case FileKind::uinput:
        r = uinput_ioctl(f->uinput, request, arg);
        break;
    default:
        r = -ENOTTY;
        break;
    }
    if (r < 0)
        return fail(static_cast<int>(-r));
    return static_cast<int>(r);
}

// The wait shared by select, pselect, poll and ppoll: a real ppoll on the
// real descriptors and this thread's wake-up descriptor; the simulated ones
// are looked at whenever the board changes. Signals interrupt the real
// ppoll, so they end the wait with EINTR as the kernel's would.
static int wait_mixed(pollfd *fds, nfds_t nfds, const timespec *timeout, const sigset_t *sigmask)
{
    const int wake = thread_wake_fd();
    std::vector<pollfd> real_fds(nfds + 1);
    std::vector<bool> sim(nfds, false);
    for (nfds_t i = 0; i < nfds; ++i) {
        sim[i] = is_sim_fd(fds[i].fd);
        real_fds[i] = {sim[i] ? -1 : fds[i].fd, fds[i].events, 0};
    }
    real_fds[nfds] = {wake, POLLIN, 0};
    timespec deadline{};
    if (timeout) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout->tv_sec;
        deadline.tv_nsec += timeout->tv_nsec;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    auto sim_ready = [&](bool fill) {
        int n = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (!sim[i])
                continue;
            OpenFile *f = open_files[fds[i].fd];
            short mask = f ? sim_poll_mask(*f) : POLLNVAL;
            short rev = static_cast<short>(mask & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
            if (fill)
                fds[i].revents = rev;
            if (rev)
                ++n;
        }
        return n;
    };
    for (;;) {
        int ready;
        {
            Lock lock(board_mutex());
            add_waiter(wake);
            ready = sim_ready(false);
        }
        timespec remaining{0, 0};
        const timespec *wait_for = &remaining;
        if (ready == 0) {
            if (!timeout) {
                wait_for = nullptr;
            } else {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL +
                               (deadline.tv_nsec - now.tv_nsec);
                if (ns < 0)
                    ns = 0;
                remaining = {static_cast<time_t>(ns / 1000000000LL),
                             static_cast<long>(ns % 1000000000LL)};
            }
        }
        for (auto &p : real_fds)
            p.revents = 0;
        int r = real::ppoll(real_fds.data(), nfds + 1, wait_for, sigmask);
        int saved = errno;
        Lock lock(board_mutex());
        remove_waiter(wake);
        if (r < 0) {
            errno = saved;
            return -1;
        }
        if (real_fds[nfds].revents)
            drain_wake_fd(wake);
        int total = sim_ready(true);
        for (nfds_t i = 0; i < nfds; ++i) {
            if (sim[i])
                continue;
            fds[i].revents = real_fds[i].revents;
            if (fds[i].revents)
                ++total;
        }
        if (total > 0)
            return total;
        if (timeout) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec ||
                (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                return 0;
        }
    }
}

static bool any_sim_in_sets(int nfds, fd_set *r, fd_set *w, fd_set *e)
{
    int top = nfds < max_sim_fd ? nfds : max_sim_fd;
    for (int fd = 0; fd < top; ++fd) {
        if (!is_sim_fd(fd))
            continue;
        if ((r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e)))
            return true;
    }
    return false;
}

static int select_mixed(int nfds, fd_set *rs, fd_set *ws, fd_set *es, const timespec *timeout,
                        const sigset_t *sigmask)
{
    std::vector<pollfd> p;
    for (int fd = 0; fd < nfds; ++fd) {
        short ev = 0;
        if (rs && FD_ISSET(fd, rs))
            ev |= POLLIN;
        if (ws && FD_ISSET(fd, ws))
            ev |= POLLOUT;
        if (es && FD_ISSET(fd, es))
            ev |= POLLPRI;
        if (ev)
            p.push_back({fd, ev, 0});
    }
    int r = wait_mixed(p.data(), p.size(), timeout, sigmask);
    if (r < 0)
        return -1;
    for (auto &q : p)
        if (q.revents & POLLNVAL)
            return fail(EBADF);
    if (rs)
        FD_ZERO(rs);
    if (ws)
        FD_ZERO(ws);
    if (es)
        FD_ZERO(es);
    int count = 0;
    for (auto &q : p) {
        // The kernel's select sets: readable, writable, exceptional.
        if ((q.events & POLLIN) &&
            (q.revents & (POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR))) {
            FD_SET(q.fd, rs);
            ++count;
        }
        if ((q.events & POLLOUT) && (q.revents & (POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR))) {
            FD_SET(q.fd, ws);
            ++count;
        }
        if ((q.events & POLLPRI) && (q.revents & POLLPRI)) {
            FD_SET(q.fd, es);
            ++count;
        }
    }
    return count;
}

static bool any_sim_in_pollfds(const pollfd *fds, nfds_t nfds)
{
    for (nfds_t i = 0; i < nfds; ++i)
        if (is_sim_fd(fds[i].fd))
            return true;
    return false;
}

static int open_common(const char *path, int flags, mode_t mode,
                       int (*next)(const char *, int, ...))
{
    real::resolve();
    if (path && layer_active() && path[0] == '/') {
        int r = sim_open(path, flags);
        if (r != -2)
            return r;
    }
    return next(path, flags, mode);
}

static mode_t mode_arg(int flags, va_list ap)
{
    if (flags & (O_CREAT | __O_TMPFILE))
        return static_cast<mode_t>(va_arg(ap, int));
    return 0;
}

// fopen on simulated files: a stream whose reads and writes come back here.
static cookie_io_functions_t cookie_functions()
{
    cookie_io_functions_t io{};
    io.read = [](void *c, char *buf, size_t n) -> ssize_t {
        return ::read(static_cast<int>(reinterpret_cast<intptr_t>(c)), buf, n);
    };
    io.write = [](void *c, const char *buf, size_t n) -> ssize_t {
        return ::write(static_cast<int>(reinterpret_cast<intptr_t>(c)), buf, n);
    };
    io.seek = [](void *c, off64_t *pos, int whence) -> int {
        off_t r = ::lseek(static_cast<int>(reinterpret_cast<intptr_t>(c)), static_cast<off_t>(*pos),
                          whence);
        if (r < 0)
            return -1;
        *pos = r;
        return 0;
    };
    io.close = [](void *c) -> int {
        return ::close(static_cast<int>(reinterpret_cast<intptr_t>(c)));
    };
    return io;
}

static int fopen_flags(const char *mode)
{
    int flags = 0;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    if (std::strchr(mode, 'e'))
        flags |= O_CLOEXEC;
    return flags;
}

static FILE *fopen_common(const char *path, const char *mode,
                          FILE *(*next)(const char *, const char *))
{
    real::resolve();
    if (!path || !mode || !layer_active() || path[0] != '/')
        return next(path, mode);
    int bus = 0;
    PathKind kind = classify(path, bus);
    if (kind == PathKind::none)
        return next(path, mode);
    if (kind == PathKind::sandbox) {
        std::string redirected;
        {
            Lock lock(board_mutex());
            redirected = sandbox_path(path);
        }
        if (redirected.empty()) {
            errno = ENOENT;
            return nullptr;
        }
        return next(redirected.c_str(), mode);
    }
    int flags = fopen_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = sim_open(path, flags);
    if (fd < 0)
        return nullptr;
    FILE *f =
        fopencookie(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), mode, cookie_functions());
    if (!f)
        ::close(fd);
    return f;
}

static bool warp_sleep()
{
    return layer_active() && time_warp();
}

} // namespace vsim

using namespace vsim;

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(path, flags, mode, real::open ? real::open : (real::resolve(), real::open));
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    real::resolve();
    return open_common(path, flags, mode, real::open64);
}

__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    real::resolve();
    return open_common(path, flags, 0, real::open);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags)
{
    real::resolve();
    return open_common(path, flags, 0, real::open64);
}

static int openat_common(int dirfd, const char *path, int flags, mode_t mode,
                         int (*next)(int, const char *, int, ...))
{
    real::resolve();
    if (path && path[0] == '/' && layer_active()) {
        int r = sim_open(path, flags);
        if (r != -2)
            return r;
    }
    return next(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    real::resolve();
    return openat_common(dirfd, path, flags, mode, real::openat);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    real::resolve();
    return openat_common(dirfd, path, flags, mode, real::openat64);
}

__attribute__((visibility("default"))) int __openat_2(int dirfd, const char *path, int flags)
{
    real::resolve();
    return openat_common(dirfd, path, flags, 0, real::openat);
}

__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char *path, int flags)
{
    real::resolve();
    return openat_common(dirfd, path, flags, 0, real::openat64);
}

__attribute__((visibility("default"))) int close(int fd)
{
    real::resolve();
    if (is_sim_fd(fd))
        return sim_close(fd);
    return real::close(fd);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t count)
{
    real::resolve();
    if (is_sim_fd(fd))
        return sim_read(fd, buf, count);
    return real::read(fd, buf, count);
}

__attribute__((visibility("default"))) ssize_t __read_chk(int fd, void *buf, size_t count,
                                                          size_t buflen)
{
    if (count > buflen) {
        // As the C library's check does: a buffer overflow ends the process.
        fputs("*** buffer overflow detected ***: terminated\n", stderr);
        abort();
    }
    return read(fd, buf, count);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buf, size_t count)
{
    real::resolve();
    if (is_sim_fd(fd))
        return sim_write(fd, buf, count);
    return real::write(fd, buf, count);
}

__attribute__((visibility("default"))) off_t lseek(int fd, off_t offset, int whence)
{
    real::resolve();
    if (is_sim_fd(fd)) {
        bool handled = false;
        long long r = sim_lseek(fd, offset, whence, handled);
        if (handled)
            return static_cast<off_t>(r);
    }
    return real::lseek(fd, offset, whence);
}

__attribute__((visibility("default"))) off64_t lseek64(int fd, off64_t offset, int whence)
{
    real::resolve();
    if (is_sim_fd(fd)) {
        bool handled = false;
        long long r = sim_lseek(fd, offset, whence, handled);
        if (handled)
            return r;
    }
    return real::lseek64(fd, offset, whence);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    real::resolve();
    if (is_sim_fd(fd)) {
        bool handled = false;
        int r = sim_ioctl(fd, request, arg, handled);
        if (handled)
            return r;
    }
    return real::ioctl(fd, request, arg);
}

__attribute__((visibility("default"))) int select(int nfds, fd_set *rs, fd_set *ws, fd_set *es,
                                                  struct timeval *tv)
{
    real::resolve();
    if (!any_sim_in_sets(nfds, rs, ws, es))
        return real::select(nfds, rs, ws, es, tv);
    if (tv && (tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)) {
        errno = EINVAL;
        return -1;
    }
    timespec ts{};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (tv)
        ts = {tv->tv_sec, tv->tv_usec * 1000};
    int r = select_mixed(nfds, rs, ws, es, tv ? &ts : nullptr, nullptr);
    if (tv) {
        // Linux writes back the time that was left.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left =
            (tv->tv_sec * 1000000LL + tv->tv_usec) -
            ((now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_nsec - start.tv_nsec) / 1000);
        if (left < 0)
            left = 0;
        tv->tv_sec = static_cast<time_t>(left / 1000000);
        tv->tv_usec = static_cast<suseconds_t>(left % 1000000);
    }
    return r;
}

__attribute__((visibility("default"))) int pselect(int nfds, fd_set *rs, fd_set *ws, fd_set *es,
                                                   const struct timespec *ts,
                                                   const sigset_t *sigmask)
{
    real::resolve();
    if (!any_sim_in_sets(nfds, rs, ws, es))
        return real::pselect(nfds, rs, ws, es, ts, sigmask);
    return select_mixed(nfds, rs, ws, es, ts, sigmask);
}

__attribute__((visibility("default"))) int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    real::resolve();
    if (!any_sim_in_pollfds(fds, nfds))
        return real::poll(fds, nfds, timeout);
    timespec ts{timeout / 1000, (timeout % 1000) * 1000000L};
    return wait_mixed(fds, nfds, timeout < 0 ? nullptr : &ts, nullptr);
}

__attribute__((visibility("default"))) int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout,
                                                      size_t fdslen)
{
    if (fdslen / sizeof(*fds) < nfds) {
        fputs("*** buffer overflow detected ***: terminated\n", stderr);
        abort();
    }
    return poll(fds, nfds, timeout);
}

__attribute__((visibility("default"))) int ppoll(struct pollfd *fds, nfds_t nfds,
                                                 const struct timespec *ts, const sigset_t *sigmask)
{
    real::resolve();
    if (!any_sim_in_pollfds(fds, nfds))
        return real::ppoll(fds, nfds, ts, sigmask);
    return wait_mixed(fds, nfds, ts, sigmask);
}

__attribute__((visibility("default"))) FILE *fopen(const char *path, const char *mode)
{
    real::resolve();
    return fopen_common(path, mode, real::fopen);
}

__attribute__((visibility("default"))) FILE *fopen64(const char *path, const char *mode)
{
    real::resolve();
    return fopen_common(path, mode, real::fopen64);
}

__attribute__((visibility("default"))) unsigned int sleep(unsigned int seconds)
{
    real::resolve();
    if (warp_sleep())
        return 0;
    return real::sleep(seconds);
}

__attribute__((visibility("default"))) int usleep(useconds_t usec)
{
    real::resolve();
    if (warp_sleep())
        return 0;
    return real::usleep(usec);
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec *req,
                                                     struct timespec *rem)
{
    real::resolve();
    if (warp_sleep()) {
        if (rem)
            *rem = {0, 0};
        return 0;
    }
    return real::nanosleep(req, rem);
}

__attribute__((visibility("default"))) int
clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem)
{
    real::resolve();
    if (warp_sleep())
        return 0;
    return real::clock_nanosleep(clock, flags, req, rem);
}

} // extern "C"

namespace vsim
{
void set_passive(bool on)
{
    passive.store(on);
}
} // namespace vsim
