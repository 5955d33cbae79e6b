// SPDX-License-Identifier: MIT
// Checks the platform as any program sees it: i2c-dev through libi2c,
// uinput requests and records, sysfs GPIO files. Runs against the simulator
// (preloaded) and against a real kernel (uinput, i2c-dev with i2c-stub at
// 0x20 and 0x34), which must behave alike.
//
//   vorlix_sim_probe [--bus PATH] [--uinput PATH] [--gpio N] [--free-gpio N] [SECTION...]
//   sections: kernel (i2c-dev, uinput), gpio (sysfs GPIO); default: both.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <i2c/smbus.h>
}

namespace
{

// The kernel's record layouts, as this build of the program sees them.
static_assert(sizeof(struct uinput_setup) == 92);
static_assert(sizeof(struct input_event) == 2 * sizeof(long) + 8 ||
              sizeof(struct input_event) == 24);
#ifdef VORLIX_PROBE_TIME_BITS
// A build of a chosen time size has that size of time and file offsets, so
// the C library's entry points it calls are that size's.
static_assert(sizeof(time_t) * 8 == VORLIX_PROBE_TIME_BITS &&
              sizeof(off_t) * 8 == VORLIX_PROBE_TIME_BITS);
#endif

std::string bus_path = "/dev/i2c-0";
std::string uinput_path = "/dev/uinput";
int gpio_line = 35;
int free_gpio = 36;
int failures = 0;
int number = 0;

struct Failure {
    std::string what;
};

void require(bool cond, const std::string &what)
{
    if (!cond)
        throw Failure{what};
}

std::string err_text(int e)
{
    return std::string(strerrorname_np(e) ? strerrorname_np(e) : "?");
}

// A call that must succeed; its error is named when it does not. The call
// is made among the arguments, so the error is read here, after them.
void require_call(bool ok, const std::string &what)
{
    const int e = errno;
    if (!ok)
        throw Failure{what + ": " + err_text(e)};
}

// A call that must fail with one of the given errors.
void require_errno(long r, std::initializer_list<int> allowed, const std::string &what)
{
    int e = errno;
    if (r >= 0)
        throw Failure{what + ": succeeded (" + std::to_string(r) + ")"};
    for (int a : allowed)
        if (a == e)
            return;
    throw Failure{what + ": failed with " + err_text(e)};
}

void check(const std::string &name, const std::function<void()> &body)
{
    ++number;
    try {
        body();
        std::printf("ok %d %s\n", number, name.c_str());
    } catch (const Failure &f) {
        ++failures;
        std::printf("not ok %d %s: %s\n", number, name.c_str(), f.what.c_str());
    } catch (const std::exception &e) {
        ++failures;
        std::printf("not ok %d %s: %s\n", number, name.c_str(), e.what());
    }
    std::fflush(stdout);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The flags go through a variable so that fortified builds call __open_2.
int open_path(const std::string &path, int flags)
{
    volatile int f = flags;
    return open(path.c_str(), f);
}

int open_bus(int addr)
{
    int fd = open_path(bus_path, O_RDWR);
    require_call(fd >= 0, "open " + bus_path);
    if (addr >= 0)
        require_call(ioctl(fd, I2C_SLAVE, addr) == 0, "I2C_SLAVE " + std::to_string(addr));
    return fd;
}

long smbus_raw(int fd, int rw, int command, unsigned size, i2c_smbus_data *data)
{
    i2c_smbus_ioctl_data req{};
    req.read_write = static_cast<__u8>(rw);
    req.command = static_cast<__u8>(command);
    req.size = size;
    req.data = data;
    return ioctl(fd, I2C_SMBUS, &req);
}

// The node at a path is a character device of this major (and minor, when
// one is given), as stat, lstat, fstatat, statx and fstat of an open
// descriptor all show it.
void require_char_device(const std::string &path, unsigned major_number, int minor_number)
{
    auto is_it = [&](mode_t mode, dev_t rdev) {
        return S_ISCHR(mode) && major(rdev) == major_number &&
               (minor_number < 0 || minor(rdev) == static_cast<unsigned>(minor_number));
    };
    struct stat st = {};
    require(stat(path.c_str(), &st) == 0 && is_it(st.st_mode, st.st_rdev), "stat " + path);
    require(lstat(path.c_str(), &st) == 0 && is_it(st.st_mode, st.st_rdev), "lstat " + path);
    require(fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0 && is_it(st.st_mode, st.st_rdev),
            "fstatat " + path);
    struct statx stx = {};
    require(statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE, &stx) == 0 &&
                is_it(stx.stx_mode, makedev(stx.stx_rdev_major, stx.stx_rdev_minor)),
            "statx " + path);
    Fd fd(open_path(path, O_RDWR));
    require(fd.fd >= 0 && fstat(fd.fd, &st) == 0 && is_it(st.st_mode, st.st_rdev),
            "fstat of an open " + path);
}

// ---- kernel: i2c-dev --------------------------------------------------------

void kernel_i2c()
{
    check("kernel/i2c: I2C_SLAVE binds 0x20 and 0x34, refuses 0x80", [] {
        Fd a(open_bus(0x20)), b(open_bus(0x34));
        require_errno(ioctl(a.fd, I2C_SLAVE, 0x80), {EINVAL}, "I2C_SLAVE 0x80");
    });
    check("kernel/i2c: a transfer to an address without a chip fails", [] {
        Fd a(open_bus(0x21));
        // A real adapter reports the missing acknowledge as ENXIO; i2c-stub
        // answers ENODEV for addresses it does not stand in for.
        require_errno(i2c_smbus_read_byte_data(a.fd, 0x00), {ENXIO, ENODEV}, "read from 0x21");
        require_errno(i2c_smbus_write_byte_data(a.fd, 0x00, 0), {ENXIO, ENODEV}, "write to 0x21");
    });
    check("kernel/i2c: byte data round trip", [] {
        Fd a(open_bus(0x20));
        require(i2c_smbus_write_byte_data(a.fd, 0x02, 0x5a) == 0, "write byte");
        require(i2c_smbus_read_byte_data(a.fd, 0x02) == 0x5a, "read back");
        require(i2c_smbus_write_byte_data(a.fd, 0x02, 0xff) == 0, "restore");
    });
    check("kernel/i2c: word data round trip, low byte from the addressed register", [] {
        Fd a(open_bus(0x20));
        require(i2c_smbus_write_word_data(a.fd, 0x02, 0x1234) == 0, "write word");
        int w = i2c_smbus_read_word_data(a.fd, 0x02);
        require(w == 0x1234, "read word gave " + std::to_string(w));
        require(i2c_smbus_read_byte_data(a.fd, 0x02) == 0x34, "low byte");
        require(i2c_smbus_write_word_data(a.fd, 0x02, 0xffff) == 0, "restore");
    });
    check("kernel/i2c: I2C_SMBUS argument checks", [] {
        Fd a(open_bus(0x20));
        i2c_smbus_data data{};
        require_errno(smbus_raw(a.fd, 2, 0, I2C_SMBUS_BYTE_DATA, &data), {EINVAL}, "read_write 2");
        require_errno(smbus_raw(a.fd, I2C_SMBUS_READ, 0, 99, &data), {EINVAL}, "size 99");
        require_errno(smbus_raw(a.fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, nullptr), {EINVAL},
                      "no data");
    });
    check("kernel/i2c: I2C_FUNCS offers byte and word data", [] {
        Fd a(open_bus(-1));
        unsigned long funcs = 0;
        require(ioctl(a.fd, I2C_FUNCS, &funcs) == 0, "I2C_FUNCS");
        require((funcs & I2C_FUNC_SMBUS_BYTE_DATA) == I2C_FUNC_SMBUS_BYTE_DATA, "byte data");
        require((funcs & I2C_FUNC_SMBUS_WORD_DATA) == I2C_FUNC_SMBUS_WORD_DATA, "word data");
    });
    check("kernel/i2c: the bus does not seek", [] {
        Fd a(open_bus(-1));
        require_errno(lseek(a.fd, 0, SEEK_SET), {ESPIPE}, "lseek");
    });
    check("kernel/i2c: the bus is a character device of i2c-dev",
          [] { require_char_device(bus_path, 89, -1); });
}

// ---- kernel: uinput ---------------------------------------------------------

int open_uinput()
{
    int fd = open_path(uinput_path, O_WRONLY | O_NONBLOCK);
    require_call(fd >= 0, "open " + uinput_path);
    return fd;
}

void setup_device(int fd, const char *name)
{
    uinput_setup s{};
    s.id = {BUS_USB, 1, 1, 1};
    std::snprintf(s.name, sizeof s.name, "%s", name);
    require_call(ioctl(fd, UI_DEV_SETUP, &s) == 0, "UI_DEV_SETUP");
}

input_event record(int type, int code, int value)
{
    input_event e{};
    e.type = static_cast<__u16>(type);
    e.code = static_cast<__u16>(code);
    e.value = value;
    return e;
}

void kernel_uinput()
{
    constexpr long size = sizeof(struct input_event);
    check("kernel/uinput: set-bit requests check their range", [] {
        Fd u(open_uinput());
        require(ioctl(u.fd, UI_SET_EVBIT, EV_KEY) == 0, "EV_KEY");
        require_errno(ioctl(u.fd, UI_SET_EVBIT, EV_MAX + 1), {EINVAL}, "EV_MAX+1");
        require(ioctl(u.fd, UI_SET_KEYBIT, KEY_Q) == 0, "KEY_Q");
        require(ioctl(u.fd, UI_SET_KEYBIT, 0) == 0, "key code 0");
        require_errno(ioctl(u.fd, UI_SET_KEYBIT, KEY_MAX + 1), {EINVAL}, "KEY_MAX+1");
        require(ioctl(u.fd, UI_SET_RELBIT, REL_Y) == 0, "REL_Y");
        require_errno(ioctl(u.fd, UI_SET_RELBIT, REL_MAX + 1), {EINVAL}, "REL_MAX+1");
    });
    check("kernel/uinput: create needs a set-up first", [] {
        Fd u(open_uinput());
        require(ioctl(u.fd, UI_SET_EVBIT, EV_KEY) == 0, "EV_KEY");
        require_errno(ioctl(u.fd, UI_DEV_CREATE), {EINVAL}, "UI_DEV_CREATE");
        uinput_setup s{};
        require_errno(ioctl(u.fd, UI_DEV_SETUP, &s), {EINVAL}, "UI_DEV_SETUP without a name");
    });
    check("kernel/uinput: records before create are refused", [] {
        Fd u(open_uinput());
        input_event e = record(EV_KEY, KEY_Q, 1);
        require_errno(write(u.fd, &e, size), {EINVAL}, "write before create");
    });
    check("kernel/uinput: version and system name", [] {
        Fd u(open_uinput());
        unsigned version = 0;
        require(ioctl(u.fd, UI_GET_VERSION, &version) == 0 && version >= 5, "UI_GET_VERSION");
        char name[64];
        require_errno(ioctl(u.fd, UI_GET_SYSNAME(sizeof name), name), {ENOENT},
                      "UI_GET_SYSNAME before create");
    });
    check("kernel/uinput: a created device takes whole records only", [] {
        Fd u(open_uinput());
        require(ioctl(u.fd, UI_SET_EVBIT, EV_KEY) == 0, "EV_KEY");
        require(ioctl(u.fd, UI_SET_KEYBIT, KEY_Q) == 0, "KEY_Q");
        setup_device(u.fd, "vorlix-probe");
        require_call(ioctl(u.fd, UI_DEV_CREATE) == 0, "UI_DEV_CREATE");
        char sysname[64] = {};
        require(ioctl(u.fd, UI_GET_SYSNAME(sizeof sysname), sysname) >= 0, "UI_GET_SYSNAME");
        require(std::strncmp(sysname, "input", 5) == 0, std::string("sysname ") + sysname);
        require_errno(ioctl(u.fd, UI_DEV_CREATE), {EINVAL}, "second UI_DEV_CREATE");
        require_errno(ioctl(u.fd, UI_SET_KEYBIT, KEY_W), {EINVAL}, "UI_SET_KEYBIT after create");
        uinput_setup s{};
        std::snprintf(s.name, sizeof s.name, "late");
        require_errno(ioctl(u.fd, UI_DEV_SETUP, &s), {EINVAL}, "UI_DEV_SETUP after create");
        input_event ev[3] = {record(EV_KEY, KEY_Q, 1), record(EV_SYN, SYN_REPORT, 0),
                             record(EV_KEY, KEY_Q, 0)};
        require_errno(write(u.fd, ev, size - 1), {EINVAL}, "write of less than a record");
        require(write(u.fd, ev, size) == size, "one record");
        require(write(u.fd, ev + 1, size + size / 2) == size,
                "a record and a half writes the whole one");
        require(write(u.fd, ev + 1, 2 * size) == 2 * size, "two records");
        require(write(u.fd, ev, 0) == 0, "empty write");
        require(ioctl(u.fd, UI_DEV_DESTROY) == 0, "UI_DEV_DESTROY");
        require_errno(write(u.fd, ev, size), {EINVAL}, "write after destroy");
    });
    check("kernel/uinput: the device does not seek", [] {
        Fd u(open_uinput());
        require_errno(lseek(u.fd, 0, SEEK_SET), {ESPIPE}, "lseek");
    });
    check("kernel/uinput: the node is the misc device 10:223",
          [] { require_char_device(uinput_path, 10, 223); });
}

// ---- gpio: sysfs -----------------------------------------------------------

std::string gpio_file(int line, const char *name)
{
    return "/sys/class/gpio/gpio" + std::to_string(line) + "/" + name;
}

long write_file(const std::string &path, const void *bytes, std::size_t n)
{
    Fd f(open_path(path, O_WRONLY));
    if (f.fd < 0)
        return -1;
    return write(f.fd, bytes, n);
}

long write_text(const std::string &path, const std::string &text)
{
    return write_file(path, text.data(), text.size());
}

std::string read_value(int fd)
{
    char buf[8] = {};
    require(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    volatile std::size_t want = sizeof buf; // not a constant: fortified builds call __read_chk
    long n = read(fd, buf, want);
    require_call(n >= 0, "read");
    return std::string(buf, static_cast<std::size_t>(n));
}

bool exceptional(int fd, int timeout_ms)
{
    fd_set ex;
    FD_ZERO(&ex);
    FD_SET(fd, &ex);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int r = select(fd + 1, nullptr, nullptr, &ex, &tv);
    require_call(r >= 0, "select");
    return r == 1 && FD_ISSET(fd, &ex);
}

void ensure_exported(int line)
{
    std::string n = std::to_string(line);
    long r = write_text("/sys/class/gpio/export", n);
    require_call(r == static_cast<long>(n.size()) || errno == EBUSY, "export");
}

void on_alarm(int) {}

std::string read_text(const std::string &path)
{
    Fd f(open_path(path, O_RDONLY));
    require_call(f.fd >= 0, "open " + path);
    char buf[16] = {};
    long n = read(f.fd, buf, sizeof buf);
    require_call(n >= 0, "read " + path);
    return std::string(buf, static_cast<std::size_t>(n));
}

// The free line exported for one check, an input without an edge again and
// unexported after it, whatever the check left.
struct SpareLine {
    int line;
    explicit SpareLine(int n) : line(n)
    {
        ensure_exported(line);
        write_text(gpio_file(line, "edge"), "none");
        write_text(gpio_file(line, "direction"), "in");
    }
    SpareLine(const SpareLine &) = delete;
    SpareLine &operator=(const SpareLine &) = delete;
    ~SpareLine()
    {
        write_text(gpio_file(line, "edge"), "none");
        write_text(gpio_file(line, "direction"), "in");
        write_text("/sys/class/gpio/unexport", std::to_string(line));
    }
    // A write of the whole text, as sysfs takes it.
    void set(const char *name, const std::string &text) const
    {
        const long r = write_text(gpio_file(line, name), text);
        const int e = errno;
        require(r == static_cast<long>(text.size()),
                std::string(name) + " \"" + text + "\": " + err_text(e));
    }
    void expect(const char *name, const std::string &shown, const std::string &when) const
    {
        const std::string got = read_text(gpio_file(line, name));
        require(got == shown + "\n", std::string(name) + " reads \"" + got + "\" " + when);
    }
};

void gpio_checks()
{
    const int line = gpio_line;
    check("gpio: export, then a second export is busy", [line] {
        write_text("/sys/class/gpio/unexport", std::to_string(line)); // from an earlier run
        std::string n = std::to_string(line);
        require_call(write_text("/sys/class/gpio/export", n) == static_cast<long>(n.size()),
                     "export");
        require_errno(write_text("/sys/class/gpio/export", n), {EBUSY}, "second export");
        Fd d(open_path(gpio_file(line, "direction"), O_RDONLY));
        char buf[8] = {};
        require(read(d.fd, buf, sizeof buf) == 3 && std::string(buf) == "in\n", "direction in");
    });
    check("gpio: export takes a number with NUL or newline, nothing else", [] {
        require_errno(write_text("/sys/class/gpio/export", "abc"), {EINVAL}, "export abc");
        require_errno(write_text("/sys/class/gpio/unexport", std::to_string(free_gpio)), {EINVAL},
                      "unexport of a line not exported");
    });
    check("gpio: files of a line not exported do not exist", [] {
        require_errno(open_path(gpio_file(free_gpio, "value"), O_RDONLY), {ENOENT}, "open value");
        require_errno(open_path(gpio_file(free_gpio, "edge"), O_WRONLY), {ENOENT}, "open edge");
        struct stat st = {};
        require_errno(stat(gpio_file(free_gpio, "value").c_str(), &st), {ENOENT}, "stat value");
        const std::string folder = "/sys/class/gpio/gpio" + std::to_string(free_gpio);
        require_errno(lstat(folder.c_str(), &st), {ENOENT}, "lstat of its folder");
    });
    check("gpio: a line's folder is a link to a folder of files", [line] {
        ensure_exported(line);
        const std::string folder = "/sys/class/gpio/gpio" + std::to_string(line);
        struct stat st = {};
        require(lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode), "lstat: a link");
        require(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode), "stat: a folder");
        for (const char *name : {"value", "edge", "direction", "active_low"}) {
            require(stat(gpio_file(line, name).c_str(), &st) == 0 && S_ISREG(st.st_mode),
                    std::string("stat ") + name);
        }
        require(stat("/sys/class/gpio/export", &st) == 0 && S_ISREG(st.st_mode) &&
                    (st.st_mode & 0777) == 0200,
                "export: a write-only file");
        Fd v(open_path(gpio_file(line, "value"), O_RDONLY));
        require(v.fd >= 0 && fstat(v.fd, &st) == 0 && S_ISREG(st.st_mode), "fstat of value");
    });
    check("gpio: edge texts", [line] {
        ensure_exported(line);
        std::string edge = gpio_file(line, "edge");
        struct Case {
            std::string bytes;
            bool ok;
        };
        const Case cases[] = {{std::string("both", 5), true},
                              {"falling\n", true},
                              {"rising", true},
                              {std::string("none", 5), true},
                              {"bogus", false},
                              {"both\n\n", false},
                              {"Both", false}};
        for (const Case &c : cases) {
            long r = write_file(edge, c.bytes.data(), c.bytes.size());
            if (c.ok) {
                require_call(r == static_cast<long>(c.bytes.size()), "edge \"" + c.bytes + "\"");
            } else {
                require_errno(r, {EINVAL}, "edge \"" + c.bytes + "\"");
            }
        }
        require(write_file(edge, "both", 5) == 5, "edge both");
        // An empty write reaches no attribute: 0, and the edge stays.
        require_call(write_file(edge, "", 0) == 0, "empty edge write");
        require_call(write_file("/sys/class/gpio/export", "", 0) == 0, "empty export write");
        Fd e(open_path(edge, O_RDONLY));
        char buf[16] = {};
        require(read(e.fd, buf, sizeof buf) == 5 && std::string(buf) == "both\n",
                "edge reads back");
    });
    check("gpio: value reads a digit and a newline; lseek to 0 reads again", [line] {
        ensure_exported(line);
        Fd v(open_path(gpio_file(line, "value"), O_RDONLY | O_NONBLOCK));
        require_call(v.fd >= 0, "open value");
        std::string first = read_value(v.fd);
        require(first == "0\n" || first == "1\n", "value \"" + first + "\"");
        char more[4];
        require(read(v.fd, more, sizeof more) == 0, "end of file after the value");
        require(read_value(v.fd) == first, "reread");
        require_errno(write(v.fd, "1", 2), {EBADF}, "write on a read-only descriptor");
        require_errno(write_text(gpio_file(line, "value"), "1"), {EPERM},
                      "value write on an input");
    });
    check("gpio: an open value file signals once, until it is read", [line] {
        ensure_exported(line);
        Fd v(open_path(gpio_file(line, "value"), O_RDONLY | O_NONBLOCK));
        pollfd p{v.fd, POLLPRI, 0};
        require(poll(&p, 1, 0) == 1 && (p.revents & POLLPRI) && (p.revents & POLLERR),
                "POLLPRI|POLLERR after open");
        read_value(v.fd);
        p.revents = 0;
        require(poll(&p, 1, 0) == 0, "quiet after a read");
        require(!exceptional(v.fd, 0), "select quiet after a read");
        Fd w(open_path(gpio_file(line, "value"), O_RDONLY | O_NONBLOCK));
        require(exceptional(w.fd, 0), "select on a second open");
    });
    check("gpio: a signal ends a waiting select with EINTR", [line] {
        ensure_exported(line);
        Fd v(open_path(gpio_file(line, "value"), O_RDONLY | O_NONBLOCK));
        read_value(v.fd);
        struct sigaction sa = {}, old = {};
        sa.sa_handler = on_alarm; // no SA_RESTART
        sigaction(SIGALRM, &sa, &old);
        itimerval t{{0, 0}, {0, 50000}};
        setitimer(ITIMER_REAL, &t, nullptr);
        fd_set ex;
        FD_ZERO(&ex);
        FD_SET(v.fd, &ex);
        timeval tv{3, 0};
        int r = select(v.fd + 1, nullptr, nullptr, &ex, &tv);
        int e = errno;
        sigaction(SIGALRM, &old, nullptr);
        require(r == -1 && e == EINTR, "select gave " + std::to_string(r) + " " + err_text(e));
    });
    check("gpio: stdio streams on the sysfs files", [line] {
        ensure_exported(line);
        FILE *v = std::fopen(gpio_file(line, "value").c_str(), "r");
        require_call(v != nullptr, "fopen value");
        char text[8] = {};
        bool got = std::fgets(text, sizeof text, v) != nullptr;
        std::fclose(v);
        require(got && (std::string(text) == "0\n" || std::string(text) == "1\n"),
                std::string("value ") + text);
        FILE *e = std::fopen("/sys/class/gpio/export", "w");
        require_call(e != nullptr, "fopen export");
        std::fputs(std::to_string(line).c_str(), e);
        // The buffered write reaches the kernel at the close, and fails there.
        require(std::fclose(e) == EOF && errno == EBUSY,
                "export of an exported line through stdio");
    });
    check("gpio: a line with an edge is driven by out and high, its edge kept", [] {
        SpareLine l(free_gpio);
        l.set("edge", "both");
        for (const char *driven : {"out", "high", "low"}) {
            l.set("direction", driven);
            l.expect("direction", "out", std::string("after ") + driven);
            l.expect("value", std::string(driven) == "high" ? "1" : "0",
                     std::string("after ") + driven);
            l.expect("edge", "both", std::string("after ") + driven);
        }
        l.set("value", "1");
        l.expect("value", "1", "after a write of 1");
        l.set("direction", "in");
        l.expect("edge", "both", "back as an input");
    });
    check("gpio: an output line keeps its edge file and takes no new edge", [] {
        SpareLine l(free_gpio);
        l.set("edge", "both");
        l.set("direction", "out");
        struct stat st = {};
        require(stat(gpio_file(l.line, "edge").c_str(), &st) == 0 && S_ISREG(st.st_mode),
                "stat edge of an output");
        l.set("edge", "both"); // the edge it has: nothing changes
        l.expect("edge", "both", "after the same edge again");
        // Another edge lets the old one go, then is refused.
        require_errno(write_text(gpio_file(l.line, "edge"), "rising"), {EIO}, "edge rising");
        l.expect("edge", "none", "after a refused edge");
        require_errno(write_text(gpio_file(l.line, "edge"), "both"), {EIO}, "edge both");
        l.set("edge", "none");
        l.set("value", "1");
        l.expect("value", "1", "after a write of 1 with no edge");
        l.set("direction", "in");
        l.set("edge", "falling");
        l.expect("edge", "falling", "on the input again");
    });
    check("gpio: unexport removes the files; open ones fail", [line] {
        ensure_exported(line);
        Fd v(open_path(gpio_file(line, "value"), O_RDONLY | O_NONBLOCK));
        std::string n = std::to_string(line);
        require(write_text("/sys/class/gpio/unexport", n) == static_cast<long>(n.size()),
                "unexport");
        require_errno(open_path(gpio_file(line, "value"), O_RDONLY), {ENOENT},
                      "open after unexport");
        char buf[4];
        lseek(v.fd, 0, SEEK_SET);
        require_errno(read(v.fd, buf, sizeof buf), {ENODEV}, "read after unexport");
    });
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> sections;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--bus") {
            bus_path = value();
        } else if (a == "--uinput") {
            uinput_path = value();
        } else if (a == "--gpio") {
            gpio_line = std::atoi(value().c_str());
        } else if (a == "--free-gpio") {
            free_gpio = std::atoi(value().c_str());
        } else if (a == "kernel" || a == "gpio") {
            sections.push_back(a);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--bus PATH] [--uinput PATH] [--gpio N] [--free-gpio N] "
                         "[kernel] [gpio]\n",
                         argv[0]);
            return 2;
        }
    }
    if (sections.empty())
        sections = {"kernel", "gpio"};
    try {
        for (const auto &s : sections) {
            if (s == "kernel") {
                kernel_i2c();
                kernel_uinput();
            } else {
                gpio_checks();
            }
        }
    } catch (const Failure &f) {
        std::printf("not ok - %s\n", f.what.c_str());
        ++failures;
    }
    std::printf("1..%d\n# %d failed\n", number, failures);
    return failures == 0 ? 0 : 1;
}
