// Checks the platform as any program sees it: i2c-dev through libi2c,
// uinput requests and records, sysfs GPIO files, and (on the simulated
// board only) the chip models. Runs against the simulator (preloaded) and
// against a real kernel (uinput, i2c-dev with i2c-stub at 0x20 and 0x34).
//
//   vorlix_sim_probe [--bus PATH] [--uinput PATH] [--gpio N] [--free-gpio N] [SECTION...]
//   sections: kernel (i2c-dev, uinput), gpio (sysfs GPIO), chips (simulated
//   chips, needs the simulator); default: all three.
//   vorlix_sim_probe env      prints HOME, cwd and the sandboxed mapping file
//   vorlix_sim_probe watch N  waits on GPIO 35 as the daemon does, prints the first N
//                             edges (level, CLOCK_MONOTONIC ns), stops on SIGINT
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <i2c/smbus.h>
}

#include "vorlix_sim/client.h"

namespace
{

// The kernel's record layouts, as this build of the program sees them.
static_assert(sizeof(struct uinput_setup) == 92);
static_assert(sizeof(struct input_event) == 2 * sizeof(long) + 8 ||
              sizeof(struct input_event) == 24);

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
    require(fd >= 0, "open " + bus_path + ": " + err_text(errno));
    if (addr >= 0)
        require(ioctl(fd, I2C_SLAVE, addr) == 0,
                "I2C_SLAVE " + std::to_string(addr) + ": " + err_text(errno));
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
}

// ---- kernel: uinput ---------------------------------------------------------

int open_uinput()
{
    int fd = open_path(uinput_path, O_WRONLY | O_NONBLOCK);
    require(fd >= 0, "open " + uinput_path + ": " + err_text(errno));
    return fd;
}

void setup_device(int fd, const char *name)
{
    uinput_setup s{};
    s.id = {BUS_USB, 1, 1, 1};
    std::snprintf(s.name, sizeof s.name, "%s", name);
    require(ioctl(fd, UI_DEV_SETUP, &s) == 0, std::string("UI_DEV_SETUP: ") + err_text(errno));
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
    check("kernel/uinput: records before create are refused", [size] {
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
    check("kernel/uinput: a created device takes whole records only", [size] {
        Fd u(open_uinput());
        require(ioctl(u.fd, UI_SET_EVBIT, EV_KEY) == 0, "EV_KEY");
        require(ioctl(u.fd, UI_SET_KEYBIT, KEY_Q) == 0, "KEY_Q");
        setup_device(u.fd, "vorlix-probe");
        require(ioctl(u.fd, UI_DEV_CREATE) == 0, std::string("UI_DEV_CREATE: ") + err_text(errno));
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
    require(n >= 0, std::string("read: ") + err_text(errno));
    return std::string(buf, static_cast<std::size_t>(n));
}

bool exceptional(int fd, int timeout_ms)
{
    fd_set ex;
    FD_ZERO(&ex);
    FD_SET(fd, &ex);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int r = select(fd + 1, nullptr, nullptr, &ex, &tv);
    require(r >= 0, std::string("select: ") + err_text(errno));
    return r == 1 && FD_ISSET(fd, &ex);
}

void ensure_exported(int line)
{
    std::string n = std::to_string(line);
    long r = write_text("/sys/class/gpio/export", n);
    require(r == static_cast<long>(n.size()) || errno == EBUSY, "export: " + err_text(errno));
}

void on_alarm(int) {}

void gpio_checks()
{
    const int line = gpio_line;
    check("gpio: export, then a second export is busy", [line] {
        write_text("/sys/class/gpio/unexport", std::to_string(line)); // from an earlier run
        std::string n = std::to_string(line);
        require(write_text("/sys/class/gpio/export", n) == static_cast<long>(n.size()),
                "export: " + err_text(errno));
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
                require(r == static_cast<long>(c.bytes.size()),
                        "edge \"" + c.bytes + "\": " + err_text(errno));
            } else {
                require_errno(r, {EINVAL}, "edge \"" + c.bytes + "\"");
            }
        }
        require(write_file(edge, "both", 5) == 5, "edge both");
        // An empty write reaches no attribute: 0, and the edge stays.
        require(write_file(edge, "", 0) == 0, "empty edge write: " + err_text(errno));
        require(write_file("/sys/class/gpio/export", "", 0) == 0,
                "empty export write: " + err_text(errno));
        Fd e(open_path(edge, O_RDONLY));
        char buf[16] = {};
        require(read(e.fd, buf, sizeof buf) == 5 && std::string(buf) == "both\n",
                "edge reads back");
    });
    check("gpio: value reads a digit and a newline; lseek to 0 reads again", [line] {
        ensure_exported(line);
        Fd v(open_path(gpio_file(line, "value"), O_RDONLY | O_NONBLOCK));
        require(v.fd >= 0, "open value: " + err_text(errno));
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
        struct sigaction sa {
        }, old{};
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
        require(v != nullptr, "fopen value: " + err_text(errno));
        char text[8] = {};
        bool got = std::fgets(text, sizeof text, v) != nullptr;
        std::fclose(v);
        require(got && (std::string(text) == "0\n" || std::string(text) == "1\n"),
                std::string("value ") + text);
        FILE *e = std::fopen("/sys/class/gpio/export", "w");
        require(e != nullptr, "fopen export: " + err_text(errno));
        std::fputs(std::to_string(line).c_str(), e);
        // The buffered write reaches the kernel at the close, and fails there.
        require(std::fclose(e) == EOF && errno == EBUSY,
                "export of an exported line through stdio");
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

// ---- chips: the simulated board --------------------------------------------

std::optional<vorlix_sim::Sim> board;

// The expander as the daemon prepares it: inputs, pull-ups, pins 5, 8, 9 masked.
int prepared_expander()
{
    int fd = open_bus(0x20);
    require(i2c_smbus_write_word_data(fd, 0x06, 0xffff) == 0, "configuration");
    require(i2c_smbus_write_word_data(fd, 0x44, 0x0000) == 0, "latch");
    require(i2c_smbus_write_word_data(fd, 0x46, 0xffff) == 0, "pull enable");
    require(i2c_smbus_write_word_data(fd, 0x48, 0xffff) == 0, "pull select");
    require(i2c_smbus_write_word_data(fd, 0x4a, 0x0320) == 0, "mask");
    return fd;
}

void chips()
{
    if (!board) {
        try {
            board.emplace(vorlix_sim::Sim::in_process(true));
        } catch (const std::exception &e) {
            std::printf("# chips: skipped, no simulated board (%s)\n", e.what());
            return;
        }
    }
    vorlix_sim::Sim &sim = *board;
    check("chips/i2c: an address without a chip fails with ENXIO", [&] {
        sim.reset();
        Fd a(open_bus(0x21));
        require_errno(i2c_smbus_read_byte_data(a.fd, 0), {ENXIO}, "read from 0x21");
    });
    check("chips/pcal6416a: power-on registers", [&] {
        sim.reset();
        Fd a(open_bus(0x20));
        struct Reg {
            int reg, word;
        };
        const Reg regs[] = {{0x00, 0xffff}, {0x02, 0xffff}, {0x04, 0x0000}, {0x06, 0xffff},
                            {0x40, 0xffff}, {0x42, 0xffff}, {0x44, 0x0000}, {0x46, 0x0000},
                            {0x48, 0xffff}, {0x4a, 0xffff}, {0x4c, 0x0000}};
        for (const Reg &r : regs) {
            int w = i2c_smbus_read_word_data(a.fd, r.reg);
            require(w == r.word,
                    "register " + std::to_string(r.reg) + " reads " + std::to_string(w));
        }
        require(i2c_smbus_read_byte_data(a.fd, 0x4f) == 0, "output port configuration");
    });
    check("chips/pcal6416a: a word moves a register pair, low byte first", [&] {
        sim.reset();
        Fd a(open_bus(0x20));
        require(i2c_smbus_write_byte_data(a.fd, 0x00, 0x00) == 0 &&
                    sim.expander_register(0x00) == 0xff,
                "input port is read-only");
        require(i2c_smbus_write_word_data(a.fd, 0x4a, 0x0320) == 0, "write 0x4a");
        require(sim.expander_register(0x4a) == 0x20 && sim.expander_register(0x4b) == 0x03,
                "0x4a=0x20, 0x4b=0x03");
        require(i2c_smbus_write_word_data(a.fd, 0x05, 0xa55a) == 0, "write 0x05");
        require(sim.expander_register(0x05) == 0x5a && sim.expander_register(0x04) == 0xa5,
                "pair wraps to 0x04");
        require(i2c_smbus_read_word_data(a.fd, 0x05) == 0xa55a, "read 0x05");
    });
    check("chips/pcal6416a: a pressed button reads low, raises INT on GPIO 35", [&] {
        sim.reset();
        Fd a(prepared_expander());
        ensure_exported(35);
        require(write_file(gpio_file(35, "edge"), "both", 5) == 5, "edge");
        Fd v(open_path(gpio_file(35, "value"), O_RDONLY | O_NONBLOCK));
        read_value(v.fd);
        require(i2c_smbus_read_word_data(a.fd, 0x00) == 0xffff, "released buttons read high");
        sim.press({0, 15});
        require(exceptional(v.fd, 1000), "edge on GPIO 35");
        require(read_value(v.fd) == "0\n", "INT low");
        require(i2c_smbus_read_word_data(a.fd, 0x4c) == 0x8001, "status pins 0 and 15");
        require(i2c_smbus_read_word_data(a.fd, 0x00) == 0x7ffe, "input pins 0 and 15 low");
        require(read_value(v.fd) == "1\n", "reading the input port releases INT");
        require(i2c_smbus_read_word_data(a.fd, 0x4c) == 0, "status cleared");
        sim.release({0, 15});
        require(exceptional(v.fd, 1000) && read_value(v.fd) == "0\n", "the release interrupts too");
        require(i2c_smbus_read_word_data(a.fd, 0x00) == 0xffff, "released");
    });
    check("chips/pcal6416a: masked pins show in the input port without an interrupt", [&] {
        sim.reset();
        Fd a(prepared_expander());
        sim.press({5, 8, 9});
        require(!sim.expander_irq_asserted(), "no INT");
        require(i2c_smbus_read_word_data(a.fd, 0x4c) == 0, "no status");
        require(i2c_smbus_read_word_data(a.fd, 0x00) == 0xfcdf, "pins 5, 8, 9 low");
    });
    check("chips/pcal6416a: without the latch, a change undone before the read ends the interrupt",
          [&] {
              sim.reset();
              Fd a(prepared_expander());
              sim.press(2);
              require(sim.expander_irq_asserted(), "INT while pressed");
              sim.release(2);
              require(!sim.expander_irq_asserted(), "INT gone after the release");
              require(i2c_smbus_read_word_data(a.fd, 0x4c) == 0, "no status");
          });
    check("chips/pcal6416a: the input latch holds a change until the port is read", [&] {
        sim.reset();
        Fd a(prepared_expander());
        require(i2c_smbus_write_word_data(a.fd, 0x44, 0x0004) == 0, "latch pin 2");
        sim.press(2);
        sim.release(2);
        require(sim.expander_irq_asserted(), "INT held");
        require(i2c_smbus_read_word_data(a.fd, 0x4c) == 0x0004, "status pin 2");
        require(i2c_smbus_read_word_data(a.fd, 0x00) == 0xfffb, "latched low");
        require(!sim.expander_irq_asserted() && i2c_smbus_read_word_data(a.fd, 0x00) == 0xffff,
                "read releases");
    });
    check("chips/pcal6416a: polarity inversion and pull-downs", [&] {
        sim.reset();
        Fd a(prepared_expander());
        require(i2c_smbus_write_word_data(a.fd, 0x4a, 0xffff) == 0, "mask all");
        require(i2c_smbus_write_word_data(a.fd, 0x04, 0x0001) == 0, "invert pin 0");
        require(i2c_smbus_write_word_data(a.fd, 0x48, 0xfffd) == 0, "pull-down on pin 1");
        require(i2c_smbus_read_word_data(a.fd, 0x00) == 0xfffc,
                "pin 0 inverted, pin 1 pulled down");
    });
    check("chips/axp209: power key sets IRQ status 3 when enabled; write 1 clears", [&] {
        sim.reset();
        Fd a(open_bus(0x34));
        for (int r = 0x40; r <= 0x44; ++r)
            require(i2c_smbus_write_byte_data(a.fd, r, r == 0x42 ? 0x03 : 0x00) == 0, "enable");
        ensure_exported(37);
        require(write_file(gpio_file(37, "edge"), "falling", 8) == 8, "edge");
        Fd v(open_path(gpio_file(37, "value"), O_RDONLY | O_NONBLOCK));
        read_value(v.fd);
        sim.power_key_short();
        require(exceptional(v.fd, 1000) && read_value(v.fd) == "0\n", "IRQ low on GPIO 37");
        require(i2c_smbus_read_byte_data(a.fd, 0x4a) == 0x02, "short press bit 1");
        sim.power_key_long();
        require(i2c_smbus_read_byte_data(a.fd, 0x4a) == 0x03, "long press bit 0");
        require(i2c_smbus_write_byte_data(a.fd, 0x4a, 0x01) == 0 &&
                    i2c_smbus_read_byte_data(a.fd, 0x4a) == 0x02,
                "write 1 clears only that bit");
        require(i2c_smbus_write_byte_data(a.fd, 0x4a, 0xff) == 0 &&
                    i2c_smbus_read_byte_data(a.fd, 0x4a) == 0,
                "0xff clears all");
        require(read_value(v.fd) == "1\n", "IRQ released");
        require(!exceptional(v.fd, 0), "a rising edge does not signal \"falling\"");
    });
    check("chips/axp209: a disabled source sets no status", [&] {
        sim.reset();
        Fd a(open_bus(0x34));
        require(i2c_smbus_write_byte_data(a.fd, 0x42, 0x00) == 0, "disable bank 3");
        sim.power_key_short();
        require(i2c_smbus_read_byte_data(a.fd, 0x4a) == 0 && !sim.axp209_irq_asserted(), "nothing");
    });
    check("chips/uinput: readers see what the input core lets through", [&] {
        sim.reset();
        Fd u(open_uinput());
        require(ioctl(u.fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(u.fd, UI_SET_EVBIT, EV_REL) == 0,
                "types");
        for (int code : {0, KEY_Q, KEY_ENTER})
            require(ioctl(u.fd, UI_SET_KEYBIT, code) == 0, "keys");
        require(ioctl(u.fd, UI_SET_RELBIT, REL_X) == 0, "rel");
        setup_device(u.fd, "uinput-sample");
        require(ioctl(u.fd, UI_DEV_CREATE) == 0, "create");
        auto dev = sim.uinput_device();
        require(dev.name == "uinput-sample" && dev.bustype == BUS_USB && dev.vendor == 1 &&
                    dev.version == 1,
                "identity");
        require(!dev.has_key(0) && dev.has_key(KEY_Q) && dev.has_ev(EV_SYN),
                "KEY_RESERVED never, EV_SYN always");
        const input_event in[] = {
            record(EV_SYN, SYN_REPORT, 0),                                // empty report: dropped
            record(EV_KEY, BTN_A, 1),      record(EV_SYN, SYN_REPORT, 0), // undeclared: dropped
            record(EV_KEY, KEY_Q, 1),      record(EV_SYN, SYN_REPORT, 0), // passes
            record(EV_KEY, KEY_Q, 1),      record(EV_SYN, SYN_REPORT, 0), // no change: dropped
            record(EV_REL, REL_X, 0),      record(EV_SYN, SYN_REPORT, 0), // no motion: dropped
            record(EV_REL, REL_Y, 5),      record(EV_SYN, SYN_REPORT, 0), // undeclared axis
            record(EV_ABS, ABS_X, 5),      record(EV_SYN, SYN_REPORT, 0), // undeclared type
            record(EV_KEY, KEY_ENTER, 1),  record(EV_SYN, SYN_REPORT, 0), // held at destroy
        };
        require(write(u.fd, in, sizeof in) == static_cast<long>(sizeof in), "write");
        require(ioctl(u.fd, UI_DEV_DESTROY) == 0, "destroy");
        const vorlix_sim::InputEvent want[] = {
            {EV_KEY, KEY_Q, 1, 0},      {EV_SYN, SYN_REPORT, 0, 0}, {EV_KEY, KEY_ENTER, 1, 0},
            {EV_SYN, SYN_REPORT, 0, 0}, {EV_KEY, KEY_Q, 0, 0},      {EV_KEY, KEY_ENTER, 0, 0},
            {EV_SYN, SYN_REPORT, 1, 0}};
        auto got = sim.events();
        require(got.size() == std::size(want), "got " + std::to_string(got.size()) + " events");
        for (std::size_t i = 0; i < got.size(); ++i)
            require(got[i] == want[i], "event " + std::to_string(i));
        require(!sim.uinput_device().created && sim.uinput_device().name == "uinput-sample",
                "destroyed, still known");
    });
    check("chips/uinput: key repeat, when switched on, for the last key held", [&] {
        sim.reset();
        Fd u(open_uinput());
        require(ioctl(u.fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(u.fd, UI_SET_EVBIT, EV_REP) == 0,
                "types");
        require(ioctl(u.fd, UI_SET_KEYBIT, KEY_Q) == 0, "key");
        setup_device(u.fd, "uinput-sample");
        require(ioctl(u.fd, UI_DEV_CREATE) == 0, "create");
        sim.set_autorepeat(true);
        const input_event press[] = {record(EV_KEY, KEY_Q, 1), record(EV_SYN, SYN_REPORT, 0)};
        const input_event release[] = {record(EV_KEY, KEY_Q, 0), record(EV_SYN, SYN_REPORT, 0)};
        require(write(u.fd, press, sizeof press) == static_cast<long>(sizeof press), "press");
        require(sim.wait_events(4, std::chrono::milliseconds(2000)), "a repeat within 2 s");
        require(write(u.fd, release, sizeof release) == static_cast<long>(sizeof release),
                "release");
        auto got = sim.events();
        require(got.size() >= 6, "events");
        require(got[2] == vorlix_sim::InputEvent{EV_KEY, KEY_Q, 2, 0} &&
                    got[3] == vorlix_sim::InputEvent{EV_SYN, SYN_REPORT, 1, 0},
                "repeat and its report");
        require(got[2].time_us - got[0].time_us >= 250000, "first repeat after the 250 ms delay");
        require(got[got.size() - 2] == vorlix_sim::InputEvent{EV_KEY, KEY_Q, 0, 0}, "release last");
        std::size_t count = got.size();
        usleep(100000);
        require(sim.events().size() == count, "no repeat after the release");
        sim.set_autorepeat(false);
    });
    check("chips/faults: failing transfers, busy address, missing node", [&] {
        sim.reset();
        Fd a(open_bus(0x20));
        sim.fail_i2c(0x20, 2, EIO, vorlix_sim::I2cDirection::read);
        require(i2c_smbus_write_byte_data(a.fd, 0x02, 0) == 0, "writes still pass");
        require_errno(i2c_smbus_read_byte_data(a.fd, 0x02), {EIO}, "first read");
        require_errno(i2c_smbus_read_byte_data(a.fd, 0x02), {EIO}, "second read");
        require(i2c_smbus_read_byte_data(a.fd, 0x02) == 0, "third read");
        sim.set_i2c_busy(0x34);
        require_errno(ioctl(a.fd, I2C_SLAVE, 0x34), {EBUSY}, "busy");
        require(ioctl(a.fd, I2C_SLAVE_FORCE, 0x34) == 0, "forced");
        sim.remove_path("/dev/uinput");
        require_errno(open_path(uinput_path, O_WRONLY), {ENOENT}, "no /dev/uinput");
        sim.clear_faults();
        Fd u(open_uinput());
        sim.fail_uinput_request(2, EPERM);
        require(ioctl(u.fd, UI_SET_EVBIT, EV_KEY) == 0, "first request");
        require_errno(ioctl(u.fd, UI_SET_EVBIT, EV_REL), {EPERM}, "second request");
        sim.fail_uinput_request_code(UI_DEV_CREATE, ENOMEM, 1);
        setup_device(u.fd, "x");
        require_errno(ioctl(u.fd, UI_DEV_CREATE), {ENOMEM}, "create refused once");
        require(ioctl(u.fd, UI_DEV_CREATE) == 0, "then created");
        sim.fail_uinput_writes(1, EIO);
        input_event e = record(EV_KEY, KEY_Q, 1);
        require_errno(write(u.fd, &e, sizeof e), {EIO}, "write fails");
        require(write(u.fd, &e, sizeof e) == static_cast<long>(sizeof e), "then passes");
        sim.remove_gpio_line(40);
        require_errno(write_text("/sys/class/gpio/export", "40"), {EINVAL},
                      "export of a missing line");
    });
    check("chips/trace: platform calls in order with exact bytes", [&] {
        sim.reset();
        write_file("/sys/class/gpio/export", "35", 2);
        write_file(gpio_file(35, "edge"), "both", 5);
        Fd a(open_bus(0x20));
        i2c_smbus_write_word_data(a.fd, 0x4a, 0x0320);
        i2c_smbus_read_word_data(a.fd, 0x4c);
        std::vector<std::string> lines;
        for (const auto &t : sim.trace()) {
            if (t.kind == "write")
                lines.push_back(t.path + "=" + t.data);
            if (t.kind == "i2c")
                lines.push_back(t.op + " " + std::to_string(t.addr) + " " + std::to_string(t.reg) +
                                " " + std::to_string(t.value));
        }
        const std::vector<std::string> want = {
            "/sys/class/gpio/export=35", std::string("/sys/class/gpio/gpio35/edge=both\0", 33),
            "slave 32 -1 32", "write_word_data 32 74 800", "read_word_data 32 76 0"};
        require(lines == want,
                "trace differs; first: " + (lines.empty() ? std::string("none") : lines[0]));
    });
    check("chips/time: sleeps are instant with the time warp, real without", [&] {
        sim.set_time_warp(true);
        auto t0 = std::chrono::steady_clock::now();
        sleep(5);
        usleep(3000000);
        auto warped = std::chrono::steady_clock::now() - t0;
        sim.set_time_warp(false);
        t0 = std::chrono::steady_clock::now();
        usleep(20000);
        auto real = std::chrono::steady_clock::now() - t0;
        require(warped < std::chrono::seconds(2), "warped sleeps took long");
        require(real >= std::chrono::milliseconds(20), "a real pause was cut short");
    });
}

// ---- helper modes for the launcher's tests and the benchmark -----------------

int env_mode()
{
    const char *home = std::getenv("HOME");
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    std::printf("HOME=%s\ncwd=%s\n", home ? home : "", cwd);
    FILE *f = std::fopen("/etc/vorlix_gpio_mapping.conf", "r");
    if (!f) {
        std::printf("mapping: %s\n", std::strerror(errno));
    } else {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            std::printf("mapping: %s", line);
        std::fclose(f);
    }
    std::fprintf(stderr, "to stderr\n");
    return 0;
}

volatile sig_atomic_t stop = 0;
void on_sigint(int)
{
    stop = 1;
}

// Waits on GPIO 35 as the daemon does; prints each level it reads after an
// edge; stops when a signal ends the wait.
int watch_mode(int edges)
{
    signal(SIGINT, on_sigint);
    ensure_exported(35);
    write_file(gpio_file(35, "edge"), "both", 5);
    Fd v(open_path(gpio_file(35, "value"), O_RDONLY | O_NONBLOCK));
    Fd a(prepared_expander());
    read_value(v.fd);
    std::printf("ready\n");
    std::fflush(stdout);
    int seen = 0;
    while (!stop) {
        fd_set ex;
        FD_ZERO(&ex);
        FD_SET(v.fd, &ex);
        timeval tv{1, 0};
        int r = select(v.fd + 1, nullptr, nullptr, &ex, &tv);
        if (r < 0) {
            std::perror("select");
            break;
        }
        if (r == 0)
            continue;
        timespec woke{};
        clock_gettime(CLOCK_MONOTONIC, &woke);
        std::string level = read_value(v.fd);
        i2c_smbus_read_word_data(a.fd, 0x00);
        // The time the wait ended, for the benchmark of the edge's delay.
        if (seen < edges)
            std::printf("edge %c at %lld\n", level[0],
                        static_cast<long long>(woke.tv_sec) * 1000000000LL + woke.tv_nsec);
        ++seen;
        std::fflush(stdout);
    }
    std::printf("stopped after %d edges\n", seen);
    return 0;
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
        } else if (a == "env") {
            return env_mode();
        } else if (a == "watch") {
            return watch_mode(std::atoi(value().c_str()));
        } else if (a == "kernel" || a == "gpio" || a == "chips") {
            sections.push_back(a);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--bus PATH] [--uinput PATH] [--gpio N] [--free-gpio N] "
                         "[kernel] [gpio] [chips]\n"
                         "       %s env | watch N\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (sections.empty())
        sections = {"kernel", "gpio", "chips"};
    try {
        for (const auto &s : sections) {
            if (s == "kernel") {
                kernel_i2c();
                kernel_uinput();
            } else if (s == "gpio") {
                gpio_checks();
            } else {
                chips();
            }
        }
    } catch (const Failure &f) {
        std::printf("not ok - %s\n", f.what.c_str());
        ++failures;
    }
    std::printf("1..%d\n# %d failed\n", number, failures);
    return failures == 0 ? 0 : 1;
}
