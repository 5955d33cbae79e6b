// SPDX-License-Identifier: MIT
// The daemon against a real Linux kernel: run as a program of the virtual
// machine's initramfs (scripts/test-vm.sh, scripts/test-armhf-vm.sh), where
// uinput, evdev, i2c-dev and i2c-stub are the kernel's own drivers. It
// starts the daemon, plays the buttons through the i2c-stub register files
// (and, where the gpio-mockup lines 35 and 37 exist, through their debugfs
// pulls), reads the virtual keyboard back through evdev and prints one line
// per check:
//   VM-TEST ok <name>        VM-TEST FAIL <name>: <why>
// Its exit status is the number of failed checks (capped at 100).
//   real_kernel_test [DAEMON]                  the checks with both chips
//   real_kernel_test --without-chips [DAEMON]  once i2c-stub is unloaded
//
// It talks to the kernel with the raw ioctls, not with libi2c, so that the
// daemon's use of the library is judged by an independent path.
#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vorlix_test/support.h>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vorlix_test::read_text;
using vorlix_test::wait_for_exit;

// The daemon to run: the native build, or the one named as argument (the
// 32-bit build).
const char *daemon_path = "/usr/sbin/vorlix_gpio_management";
constexpr const char *daemon_out = "/tmp/daemon.out";
constexpr const char *daemon_err = "/tmp/daemon.err";
constexpr const char *device_name = "uinput-sample";
constexpr int expander_addr = 0x20;
constexpr int power_chip_addr = 0x34;
constexpr int expander_gpio = 35;
constexpr int power_chip_gpio = 37;

int failures = 0;

void report(std::string_view name, bool ok, const std::string &why = {})
{
    if (ok) {
        std::printf("VM-TEST ok %.*s\n", int(name.size()), name.data());
    } else {
        ++failures;
        std::printf("VM-TEST FAIL %.*s: %s\n", int(name.size()), name.data(), why.c_str());
    }
    std::fflush(stdout);
}

bool write_text(const std::string &path, std::string_view text)
{
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

std::string hex(int value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", unsigned(value) & 0xFFFFu);
    return buf;
}

// --- the i2c-stub register files, through i2c-dev ---------------------------

struct Chip {
    int fd = -1;
    int addr = 0;
};

Chip chip_open(int addr)
{
    Chip chip{open("/dev/i2c-0", O_RDWR), addr};
    if (chip.fd >= 0 && ioctl(chip.fd, I2C_SLAVE, addr) < 0) {
        close(chip.fd);
        chip.fd = -1;
    }
    return chip;
}

int smbus(const Chip &chip, char rw, int reg, int size, i2c_smbus_data *data)
{
    i2c_smbus_ioctl_data args{};
    args.read_write = rw;
    args.command = static_cast<__u8>(reg);
    args.size = static_cast<__u32>(size);
    args.data = data;
    return ioctl(chip.fd, I2C_SMBUS, &args) < 0 ? -errno : 0;
}

int read_word(const Chip &chip, int reg)
{
    i2c_smbus_data data{};
    int err = smbus(chip, I2C_SMBUS_READ, reg, I2C_SMBUS_WORD_DATA, &data);
    return err < 0 ? err : data.word;
}

int read_byte(const Chip &chip, int reg)
{
    i2c_smbus_data data{};
    int err = smbus(chip, I2C_SMBUS_READ, reg, I2C_SMBUS_BYTE_DATA, &data);
    return err < 0 ? err : data.byte;
}

bool write_word(const Chip &chip, int reg, int value)
{
    i2c_smbus_data data{};
    data.word = static_cast<__u16>(value);
    return smbus(chip, I2C_SMBUS_WRITE, reg, I2C_SMBUS_WORD_DATA, &data) == 0;
}

bool write_byte(const Chip &chip, int reg, int value)
{
    i2c_smbus_data data{};
    data.byte = static_cast<__u8>(value);
    return smbus(chip, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, &data) == 0;
}

// --- gpio-mockup lines (present only when the kernel has the module) -------

struct MockLine {
    std::string pull; // debugfs file that sets the line's level
};

std::optional<MockLine> mock_line(int gpio)
{
    // gpiolib's debugfs summary names each chip with its range, e.g.
    // "gpiochip0: GPIOs 35-37, parent: platform/gpio-mockup.0, gpio-mockup-A:";
    // gpio-mockup's own debugfs folder of that chip has one file per offset.
    std::istringstream summary(read_text("/sys/kernel/debug/gpio"));
    std::string line;
    while (std::getline(summary, line)) {
        int first = 0;
        int last = 0;
        char name[32] = {};
        if (line.find("gpio-mockup") == std::string::npos ||
            std::sscanf(line.c_str(), "%31[^:]: GPIOs %d-%d", name, &first, &last) != 3)
            continue;
        if (gpio >= first && gpio <= last)
            return MockLine{"/sys/kernel/debug/gpio-mockup/" + std::string(name) + "/" +
                            std::to_string(gpio - first)};
    }
    return std::nullopt;
}

bool mock_drive(const MockLine &line, int level)
{
    return write_text(line.pull, level ? "1" : "0");
}

// --- the virtual keyboard as the system lists it ---------------------------

struct InputDevice {
    std::string block; // its paragraph of /proc/bus/input/devices
    std::string event_node;
};

std::optional<InputDevice> find_device()
{
    std::string all = read_text("/proc/bus/input/devices");
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\n\n", start);
        if (end == std::string::npos)
            end = all.size();
        std::string block = all.substr(start, end - start);
        start = end + 2;
        if (block.find(std::string("N: Name=\"") + device_name + "\"") == std::string::npos)
            continue;
        InputDevice dev{block, {}};
        size_t h = block.find("H: Handlers=");
        if (h != std::string::npos) {
            std::istringstream handlers(block.substr(h + 12, block.find('\n', h) - h - 12));
            std::string word;
            while (handlers >> word)
                if (word.rfind("event", 0) == 0)
                    dev.event_node = "/dev/input/" + word;
        }
        return dev;
    }
    return std::nullopt;
}

// A "B: NAME=" line: hexadecimal words of the kernel's long size, most
// significant first, as the set of bit numbers it holds.
std::optional<std::set<int>> bitmap(const std::string &block, const std::string &name)
{
    std::string key = "B: " + name + "=";
    size_t at = block.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    std::istringstream line(block.substr(at + key.size(), block.find('\n', at) - at - key.size()));
    std::vector<unsigned long> words;
    std::string word;
    while (line >> word)
        words.push_back(std::stoul(word, nullptr, 16));
    std::set<int> bits;
    for (size_t i = 0; i < words.size(); ++i) {
        unsigned long w = words[words.size() - 1 - i];
        for (int b = 0; b < int(sizeof(long) * 8); ++b)
            if (w & (1UL << b))
                bits.insert(int(i * sizeof(long) * 8) + b);
    }
    return bits;
}

std::string describe(const std::set<int> &bits)
{
    std::string text;
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on
    // "..." + std::string (GCC bug 105329).
    for (int b : bits) {
        text += text.empty() ? "{" : ",";
        text += std::to_string(b);
    }
    return text.empty() ? "{}" : text + "}";
}

// --- events read back through evdev -----------------------------------------

struct Event {
    int type;
    int code;
    int value;
    long long usec = 0; // the kernel's time stamp (CLOCK_MONOTONIC, once set)
};

struct EventReader {
    int fd = -1;
    std::vector<Event> seen; // everything read so far, for messages

    // The next key event (EV_KEY) within the time left; SYN and other records
    // are kept in `seen` only. nullopt on timeout or when the device is gone.
    std::optional<Event> next_key(std::chrono::milliseconds within)
    {
        auto deadline = Clock::now() + within;
        while (true) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0)
                return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count()) + 1) <= 0)
                continue;
            input_event ev{};
            ssize_t n = read(fd, &ev, sizeof ev);
            if (n != ssize_t(sizeof ev))
                return std::nullopt;
            const long long usec =
                static_cast<long long>(ev.input_event_sec) * 1000000 + ev.input_event_usec;
            seen.push_back({ev.type, ev.code, ev.value, usec});
            if (ev.type == EV_KEY)
                return Event{ev.type, ev.code, ev.value, usec};
        }
    }

    // Key events over a stretch of time.
    std::vector<Event> keys_during(std::chrono::milliseconds span)
    {
        std::vector<Event> keys;
        auto deadline = Clock::now() + span;
        while (Clock::now() < deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (auto ev = next_key(left))
                keys.push_back(*ev);
        }
        return keys;
    }

    // Waits for one key record with the given code and value; other key
    // records before it make the check fail, but for the kernel's repeats
    // of a key that is waited for to be released.
    std::string expect(int code, int value, std::chrono::milliseconds within)
    {
        auto deadline = Clock::now() + within;
        std::optional<Event> ev;
        do {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ev = next_key(std::max(left, std::chrono::milliseconds(0)));
        } while (ev && value == 0 && ev->code == code && ev->value == 2);
        if (!ev)
            return "no key event within " + std::to_string(within.count()) + " ms (wanted code " +
                   std::to_string(code) + " value " + std::to_string(value) + ")";
        if (ev->code != code || ev->value != value)
            return "got key code " + std::to_string(ev->code) + " value " +
                   std::to_string(ev->value) + ", wanted code " + std::to_string(code) + " value " +
                   std::to_string(value);
        return {};
    }
};

// The record after the last key record must be its sync report.
bool last_key_synced(EventReader &reader, std::chrono::milliseconds within)
{
    auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        if (!reader.seen.empty() && reader.seen.back().type == EV_SYN)
            return reader.seen.back().code == SYN_REPORT;
        pollfd p{reader.fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            input_event ev{};
            if (read(reader.fd, &ev, sizeof ev) != ssize_t(sizeof ev))
                return false;
            reader.seen.push_back({ev.type, ev.code, ev.value});
        }
    }
    return false;
}

template <class Pred> bool wait_for(Pred pred, std::chrono::milliseconds within)
{
    auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// --- the daemon process ------------------------------------------------------

pid_t start_daemon(const char *out_path = daemon_out, const char *err_path = daemon_err)
{
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        setenv("HOME", "/root", 1);
        if (chdir("/root") != 0)
            _exit(126);
        execl(daemon_path, daemon_path, static_cast<char *>(nullptr));
        std::perror(daemon_path);
        _exit(127);
    }
    return pid;
}

// What a process used over a stretch of time: its share of one processor
// (user and system ticks in /proc/<pid>/stat) and how often it went to sleep
// and woke again (its context switches in /proc/<pid>/status).
struct Usage {
    double cpu_percent;
    double wakeups_per_second;
};

Usage usage_over(pid_t pid, std::chrono::milliseconds span)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    auto ticks = [&] {
        std::string stat = read_text(proc + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14)
                utime = std::stoll(field);
            if (n == 15)
                stime = std::stoll(field);
        }
        return utime + stime;
    };
    auto switches = [&] {
        std::istringstream status(read_text(proc + "/status"));
        std::string line;
        long long count = 0;
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                count += std::stoll(line.substr(line.find(':') + 1));
        return count;
    };
    long long ticks_before = ticks();
    long long switches_before = switches();
    std::this_thread::sleep_for(span);
    double seconds = double(span.count()) / 1000.0;
    return {100.0 * double(ticks() - ticks_before) / (double(sysconf(_SC_CLK_TCK)) * seconds),
            double(switches() - switches_before) / seconds};
}

std::string describe(const Usage &usage)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.1f%% of a processor, %.1f wake-ups a second",
                  usage.cpu_percent, usage.wakeups_per_second);
    return buf;
}

// A daemon that waits for something that does not come (a chip that keeps
// failing, a bus that is not there) must leave the processor idle: at most
// 1 % of it, and only a few attempts a second.
constexpr double idle_cpu_percent = 1.0;
constexpr double idle_wakeups_per_second = 15.0;
constexpr auto idle_window = 3000ms;

// Empty when the daemon idles over the window, else why not.
std::string idle_verdict(pid_t pid, const char *what)
{
    Usage usage = usage_over(pid, idle_window);
    std::printf("VM-INFO daemon %s: %s\n", what, describe(usage).c_str());
    if (usage.cpu_percent <= idle_cpu_percent &&
        usage.wakeups_per_second <= idle_wakeups_per_second)
        return {};
    return "over " + std::to_string(idle_window.count()) + " ms the daemon took " +
           describe(usage) + "; ";
}

void show_daemon_output()
{
    std::printf("--- daemon standard output:\n%s\n--- daemon standard error:\n%s\n---\n",
                read_text(daemon_out).c_str(), read_text(daemon_err).c_str());
    std::fflush(stdout);
}

// --- the checks --------------------------------------------------------------

struct Rig {
    Chip expander;
    Chip power;
    EventReader keys;
    std::optional<MockLine> line35;
    std::optional<MockLine> line37;
    int line35_level = 1; // the expander's interrupt output idles high
};

// Changes the buttons held: the input port pair (bit clear = pressed) and
// the interrupt status pair. The stub keeps what is written, so the status
// is cleared again by clear_interrupt() once the daemon has read it.
void set_buttons(Rig &rig, int held, int interrupt)
{
    write_word(rig.expander, 0x00, ~held & 0xFFFF);
    write_word(rig.expander, 0x4C, interrupt);
    if (rig.line35) {
        // The expander pulls its interrupt output low; the daemon watches
        // both edges, so one change of level is one wake-up.
        rig.line35_level ^= 1;
        mock_drive(*rig.line35, rig.line35_level);
    }
}

void clear_interrupt(Rig &rig)
{
    write_word(rig.expander, 0x4C, 0);
}

void check_set_up_registers(Rig &rig)
{
    // The daemon writes the interrupt mask last; once it is there the
    // expander's set-up is complete.
    bool done = wait_for([&] { return read_word(rig.expander, 0x4A) == 0x0320; }, 10s);
    struct Reg {
        int reg;
        int want;
    };
    constexpr std::array<Reg, 5> expander_regs{
        {{0x06, 0xFFFF}, {0x44, 0x0000}, {0x46, 0xFFFF}, {0x48, 0xFFFF}, {0x4A, 0x0320}}};
    std::string why = done ? "" : "interrupt mask never became 0x0320; ";
    for (auto [reg, want] : expander_regs) {
        int got = read_word(rig.expander, reg);
        if (got != want)
            why +=
                "word register " + hex(reg) + " holds " + hex(got) + ", wanted " + hex(want) + "; ";
    }
    report("expander set-up registers", why.empty(), why);

    wait_for([&] { return read_byte(rig.power, 0x42) == 0x03; }, 3s);
    constexpr std::array<Reg, 5> power_regs{
        {{0x40, 0x00}, {0x41, 0x00}, {0x42, 0x03}, {0x43, 0x00}, {0x44, 0x00}}};
    why.clear();
    for (auto [reg, want] : power_regs) {
        int got = read_byte(rig.power, reg);
        if (got != want)
            why += "register " + hex(reg) + " holds " + hex(got) + ", wanted " + hex(want) + "; ";
    }
    report("power chip set-up registers", why.empty(), why);
}

void check_device(const InputDevice &dev)
{
    std::string why;
    if (dev.block.find("I: Bus=0003 Vendor=0001 Product=0001 Version=0001") == std::string::npos)
        why += "identity line differs; ";
    // The kernel always adds EV_SYN, and never lists KEY_RESERVED (0) although
    // the daemon declares it: input_register_device clears that bit.
    std::set<int> want_ev{EV_SYN, EV_KEY, EV_REL, EV_REP};
    std::set<int> want_keys{BTN_LEFT};
    for (int k = 1; k <= 255; ++k)
        want_keys.insert(k);
    std::set<int> want_rel{REL_X, REL_Y};
    struct Want {
        const char *name;
        const std::set<int> &bits;
    };
    for (auto [name, bits] :
         std::array<Want, 3>{{{"EV", want_ev}, {"KEY", want_keys}, {"REL", want_rel}}}) {
        auto got = bitmap(dev.block, name);
        if (!got)
            why += std::string("no B: ") + name + " line; ";
        else if (*got != bits)
            why += std::string("B: ") + name + " holds " + describe(*got) + ", wanted " +
                   describe(bits) + "; ";
    }
    if (dev.event_node.empty())
        why += "no evdev handler; ";
    report("virtual keyboard identity and capabilities", why.empty(), why + "\n" + dev.block);
}

void check_gpio_lines(const Rig &rig)
{
    std::string err = read_text(daemon_err);
    if (rig.line35 && rig.line37) {
        std::string why;
        for (int gpio : {expander_gpio, power_chip_gpio}) {
            std::string dir = "/sys/class/gpio/gpio" + std::to_string(gpio);
            std::string edge = read_text(dir + "/edge");
            std::string want = gpio == expander_gpio ? "both\n" : "falling\n";
            if (edge != want)
                why += dir + "/edge holds \"" + edge + "\"; ";
        }
        if (err.find("gpio/") != std::string::npos)
            why += "daemon reported a GPIO failure: " + err;
        // The freshly opened value files end the first wait at once, so the
        // power chip's status is read and cleared (0xFF) right after set-up.
        if (!wait_for([&] { return read_byte(rig.power, 0x4A) == 0xFF; }, 3s))
            why += "power chip status 3 not read and cleared after start-up; ";
        write_byte(rig.power, 0x4A, 0);
        report("interrupt lines exported with their edges", why.empty(), why);
    } else {
        // No GPIO chip provides 35 and 37: the daemon must say so and keep going.
        bool edge35 = err.find("gpio/set-edge") != std::string::npos;
        bool open35 = err.find("gpio/fd_open") != std::string::npos;
        report("missing interrupt lines reported", edge35 && open35,
               "daemon standard error lacks gpio/set-edge or gpio/fd_open:\n" + err);
    }
}

void check_button(Rig &rig)
{
    // With the interrupt line the press arrives at once; without it at the
    // next one-second poll.
    auto within = rig.line35 ? 400ms : 2500ms;
    set_buttons(rig, 0x0001, 0x0001);
    auto start = Clock::now();
    std::string why = rig.keys.expect(KEY_A, 1, within);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    clear_interrupt(rig);
    if (why.empty() && !last_key_synced(rig.keys, 500ms))
        why = "key record not followed by SYN_REPORT";
    report(rig.line35 ? "button press through the interrupt line" : "button press found by polling",
           why.empty(), why);
    std::printf("VM-INFO press of pin 0 arrived after %lld ms\n",
                static_cast<long long>(took.count()));

    // Held: the kernel repeats the key (EV_REP), 250 ms delay, then about
    // every 33 ms, each repeat with a sync report of value 1; the daemon
    // itself sends nothing more.
    size_t first_seen = rig.keys.seen.size();
    auto held = rig.keys.keys_during(600ms);
    int repeats = 0;
    why.clear();
    for (auto ev : held) {
        if (ev.code == KEY_A && ev.value == 2)
            ++repeats;
        else
            why += "unexpected key code " + std::to_string(ev.code) + " value " +
                   std::to_string(ev.value) + "; ";
    }
    if (repeats < 3)
        why += "only " + std::to_string(repeats) + " repeat events in 600 ms; ";
    for (size_t i = first_seen; i + 1 < rig.keys.seen.size(); ++i) {
        const Event &ev = rig.keys.seen[i];
        const Event &next = rig.keys.seen[i + 1];
        if (ev.type == EV_KEY && ev.value == 2 &&
            !(next.type == EV_SYN && next.code == SYN_REPORT && next.value == 1)) {
            why += "repeat followed by type " + std::to_string(next.type) + " code " +
                   std::to_string(next.code) + " value " + std::to_string(next.value) +
                   " instead of SYN_REPORT 1";
            break;
        }
    }
    report("held key repeated by the kernel", why.empty(), why);

    set_buttons(rig, 0, 0x0001);
    // Repeats go on until the release is read.
    why = rig.keys.expect(KEY_A, 0, within + 500ms);
    clear_interrupt(rig);
    auto after = rig.keys.keys_during(400ms);
    if (why.empty() && !after.empty())
        why = "key events after the release, first code " + std::to_string(after[0].code) +
              " value " + std::to_string(after[0].value);
    report("button release", why.empty(), why);
}

void check_masked_pin(Rig &rig)
{
    // Pin 5 raises no interrupt: only the comparison of states at the
    // one-second poll finds it.
    write_word(rig.expander, 0x00, ~0x0020 & 0xFFFF);
    std::string why = rig.keys.expect(KEY_F, 1, 2500ms);
    write_word(rig.expander, 0x00, 0xFFFF);
    if (why.empty())
        why = rig.keys.expect(KEY_F, 0, 2500ms);
    report("masked pin found by polling", why.empty(), why);
}

void check_undeclared_code(Rig &rig)
{
    // Pins 3 (BTN_A, 304: not among the keyboard's codes) and 4 (KEY_B)
    // change together; the daemon sends BTN_A first, and the kernel drops it
    // and its sync report, so the first key a reader sees is KEY_B.
    auto within = rig.line35 ? 400ms : 2500ms;
    set_buttons(rig, 0x0018, 0x0018);
    std::string why = rig.keys.expect(KEY_B, 1, within);
    clear_interrupt(rig);
    set_buttons(rig, 0, 0x0018);
    if (why.empty())
        why = rig.keys.expect(KEY_B, 0, within + 500ms);
    clear_interrupt(rig);
    report("undeclared key code dropped by the kernel", why.empty(), why);
}

void check_shell_command(Rig &rig)
{
    unlink("/tmp/pin15");
    set_buttons(rig, 0x8000, 0x8000);
    bool ran = wait_for([] { return read_text("/tmp/pin15") == "pressed\n"; }, 3s);
    clear_interrupt(rig);
    set_buttons(rig, 0, 0x8000);
    std::this_thread::sleep_for(rig.line35 ? 300ms : 1500ms);
    clear_interrupt(rig);
    auto keys = rig.keys.keys_during(200ms);
    std::string why;
    if (!ran)
        why = "/tmp/pin15 holds \"" + read_text("/tmp/pin15") + "\"; ";
    if (!keys.empty())
        why += "the command mapping sent key events";
    report("shell command mapping", why.empty(), why);
}

void check_power_key(Rig &rig)
{
    if (!rig.line37)
        return;
    struct Case {
        const char *name;
        int status;
        std::vector<int> keys; // pressed and released in this order
    };
    const std::array<Case, 3> cases{{{"short press", 0x02, {KEY_Q}},
                                     {"long press", 0x01, {KEY_ENTER}},
                                     {"short and long press", 0x03, {KEY_Q, KEY_ENTER}}}};
    for (const auto &c : cases) {
        write_byte(rig.power, 0x4A, c.status);
        // The power chip pulls its interrupt output low: a falling edge.
        mock_drive(*rig.line37, 0);
        std::string why;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            if (why.empty())
                why = rig.keys.expect(c.keys[i], 1, 700ms);
            // The daemon has read and cleared the status before its first
            // key: a chip lets its line go then, the stub's line stays low
            // until it is driven. Were it left low, the once-a-second poll,
            // which reads the chip while its line is low, could read the
            // stub's 0xFF as both presses.
            if (i == 0)
                mock_drive(*rig.line37, 1);
            if (why.empty())
                why = rig.keys.expect(c.keys[i], 0, 300ms);
        }
        // The daemon clears the status with a write of 0xFF; the stub keeps
        // it, so the register is put back to 0 for the next case.
        bool cleared = wait_for([&] { return read_byte(rig.power, 0x4A) == 0xFF; }, 1s);
        if (why.empty() && !cleared)
            why = "status 3 not cleared with 0xFF, holds " + hex(read_byte(rig.power, 0x4A));
        write_byte(rig.power, 0x4A, 0);
        auto extra = rig.keys.keys_during(300ms);
        if (why.empty() && !extra.empty())
            why = "extra key event code " + std::to_string(extra[0].code);
        report(std::string("power key ") + c.name, why.empty(), why);
    }
}

// --- the device's sleep --------------------------------------------------

// A press and release of pin 0 gives KEY_A pressed and released, and
// nothing more; empty when it did.
std::string button_works(Rig &rig)
{
    auto within = rig.line35 ? 400ms : 2500ms;
    set_buttons(rig, 0x0001, 0x0001);
    std::string why = rig.keys.expect(KEY_A, 1, within);
    clear_interrupt(rig);
    set_buttons(rig, 0, 0x0001);
    if (why.empty())
        why = rig.keys.expect(KEY_A, 0, within + 500ms);
    clear_interrupt(rig);
    auto after = rig.keys.keys_during(300ms);
    if (why.empty() && !after.empty())
        why = "key code " + std::to_string(after[0].code) + " value " +
              std::to_string(after[0].value) + " after the release";
    return why;
}

// Key events as "code=value" in order, a run of the same one as "code=value
// xN".
std::string describe(const std::vector<Event> &keys)
{
    std::string text;
    for (size_t i = 0; i < keys.size();) {
        size_t run = 1;
        while (i + run < keys.size() && keys[i + run].code == keys[i].code &&
               keys[i + run].value == keys[i].value)
            ++run;
        text += (text.empty() ? "" : ", ") + std::to_string(keys[i].code) + "=" +
                std::to_string(keys[i].value);
        if (run > 1)
            text += " x" + std::to_string(run);
        i += run;
    }
    return text.empty() ? "none" : text;
}

// One cycle of the kernel's suspend test: user space frozen, every device
// suspended, held for pm_test_delay seconds, resumed, user space thawed; the
// write to /sys/power/state returns after the resume. The sleep is "mem"
// where the kernel lists it, else suspend to idle ("freeze"), which the test
// takes at the "devices" level too. Empty when the cycle went through.
std::string suspend_cycle()
{
    std::istringstream offered(read_text("/sys/power/state"));
    std::set<std::string> states;
    for (std::string word; offered >> word;)
        states.insert(word);
    const std::string state = states.count("mem") ? "mem" : states.count("freeze") ? "freeze" : "";
    if (state.empty())
        return "/sys/power/state offers neither mem nor freeze: \"" +
               read_text("/sys/power/state") + "\"";
    if (!write_text("/sys/power/pm_test", "devices"))
        return "/sys/power/pm_test refuses \"devices\": " + std::string(std::strerror(errno));
    // Two seconds asleep: longer than the daemon's poll period.
    write_text("/sys/module/suspend/parameters/pm_test_delay", "2");
    int fd = open("/sys/power/state", O_WRONLY);
    bool ok = fd >= 0 && write(fd, state.data(), state.size()) == ssize_t(state.size());
    int err = errno;
    if (fd >= 0)
        close(fd);
    write_text("/sys/power/pm_test", "none");
    std::printf("VM-INFO suspend test (%s, devices) %s\n", state.c_str(),
                ok ? "went through" : std::strerror(err));
    return ok ? "" : "writing \"" + state + "\" to /sys/power/state failed: " + std::strerror(err);
}

// A key held while the device sleeps is still the one press when it wakes,
// and is released once. The kernel's input core releases the keys of its
// devices as it suspends them, so the release may come then, or at the
// button's release; the daemon must press the key no second time (the
// kernel may repeat it while it is down).
void check_sleep_key_held(Rig &rig)
{
    auto within = rig.line35 ? 400ms : 2500ms;
    set_buttons(rig, 0x0001, 0x0001);
    std::string why = rig.keys.expect(KEY_A, 1, within);
    clear_interrupt(rig);
    if (why.empty())
        why = suspend_cycle();
    // Past at least one poll after the wake, then released, then quiet.
    auto keys = rig.keys.keys_during(1500ms);
    const size_t held = keys.size();
    set_buttons(rig, 0, 0x0001);
    for (auto ev : rig.keys.keys_during(within + 500ms))
        keys.push_back(ev);
    clear_interrupt(rig);
    int releases = 0;
    size_t released_at = 0;
    std::string other;
    for (size_t i = 0; i < keys.size(); ++i) {
        auto ev = keys[i];
        if (ev.code == KEY_A && ev.value == 0 && ++releases == 1)
            released_at = i;
        else if (!(ev.code == KEY_A && ev.value == 2 && releases == 0))
            other += std::to_string(ev.code) + "=" + std::to_string(ev.value) + " ";
    }
    if (releases != 1)
        why += std::to_string(releases) + " releases of KEY_A; ";
    if (!other.empty())
        why += "other key events (code=value, in order): " + other + "; ";
    if (releases == 1)
        std::printf("VM-INFO key held across the sleep released %s\n",
                    released_at < held ? "by the kernel as it suspended the devices"
                                       : "at the button's release");
    report("key held across a sleep: one press, one release", why.empty(),
           why + "events: " + describe(keys));
}

// The daemon has a child in state Z (a command it did not collect).
bool zombie_child(pid_t daemon)
{
    DIR *proc = opendir("/proc");
    bool found = false;
    while (dirent *entry = proc ? readdir(proc) : nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, the state
        // and the parent follow its last parenthesis.
        std::string stat = read_text(std::string("/proc/") + entry->d_name + "/stat");
        size_t end = stat.rfind(')');
        char state = 0;
        int ppid = 0;
        if (end != std::string::npos &&
            std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) == 2 && ppid == daemon &&
            state == 'Z')
            found = true;
    }
    if (proc)
        closedir(proc);
    return found;
}

// A command that runs while the device sleeps carries on when it wakes and
// ends; the daemon stays, collects it and the buttons work.
void check_sleep_command_running(Rig &rig, pid_t pid)
{
    // Its start and its end, each in a file of its own.
    constexpr const char *start_mark = "/tmp/across";
    constexpr const char *end_mark = "/tmp/across-ended";
    unlink(start_mark);
    unlink(end_mark);
    set_buttons(rig, 0x2000, 0x2000);
    bool started = wait_for([&] { return read_text(start_mark) == "started\n"; }, 3s);
    clear_interrupt(rig);
    set_buttons(rig, 0, 0x2000);
    std::string why = started ? suspend_cycle() : "the command did not start";
    clear_interrupt(rig);
    if (started && !wait_for([&] { return read_text(end_mark) == "ended\n"; }, 8s))
        why += "the command did not end after the wake: " + std::string(end_mark) + " holds \"" +
               read_text(end_mark) + "\"; ";
    if (wait_for_exit(pid, 0ms))
        why += "the daemon ended; ";
    else if (!wait_for([&] { return !zombie_child(pid); }, 2s))
        why += "the ended command is left a zombie; ";
    auto keys = rig.keys.keys_during(200ms);
    if (!keys.empty())
        why += "key events from the command's pin: " + describe(keys) + "; ";
    if (why.empty())
        why = button_works(rig);
    report("command running across a sleep", why.empty(), why);
}

long long monotonic_usec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The expander loses power while the device sleeps and wakes with its
// power-on registers: pull resistors off, every pin masked, and released
// pins, floating, read low as if held. The daemon must take no reading of
// it for buttons until its set-up is back (no key, no command), must set it
// up again within 2 s, must leave no key held once the pins read released,
// and the buttons then work. The daemon is held (SIGSTOP) while the
// registers change, so that its first reading of them comes after the wake,
// as on the device.
//
// The stub cannot let the pull-ups act at once as the chip's do: the check
// puts the input port back to all released only once it has seen the
// set-up back, some milliseconds late, and a daemon that reads the chip
// right after its set-up may still read the floating pins then. So a key
// event or a command counts against the daemon when it came at or before a
// moment the set-up was seen still lost (the kernel's time stamps of the
// events, the commands' files' times); those after are printed.
void check_sleep_expander_reset(Rig &rig, pid_t pid)
{
    struct Reg {
        int reg;
        int value;
    };
    // The PCAL6416A's power-on values; the input port as floating pins read.
    constexpr std::array<Reg, 11> power_on{{{0x00, 0x0000},
                                            {0x02, 0xFFFF},
                                            {0x04, 0x0000},
                                            {0x06, 0xFFFF},
                                            {0x40, 0xFFFF},
                                            {0x42, 0xFFFF},
                                            {0x44, 0x0000},
                                            {0x46, 0x0000},
                                            {0x48, 0xFFFF},
                                            {0x4A, 0xFFFF},
                                            {0x4C, 0x0000}}};
    // Each written once, as its command starts.
    const std::array<const char *, 3> command_files{"/tmp/pin15", "/tmp/background.pid",
                                                    "/tmp/across"};
    for (const char *file : command_files)
        unlink(file);
    kill(pid, SIGSTOP);
    for (auto [reg, value] : power_on)
        write_word(rig.expander, reg, value);
    std::string why = suspend_cycle();
    kill(pid, SIGCONT);
    auto woke = Clock::now();
    const long long woke_usec = monotonic_usec();

    // The set-up is back once pull-up enable and interrupt mask read as the
    // daemon writes them.
    auto set_up = [&] {
        return read_word(rig.expander, 0x46) == 0xFFFF && read_word(rig.expander, 0x4A) == 0x0320;
    };
    std::vector<Event> keys;
    std::optional<std::chrono::milliseconds> restored;
    long long lost_usec = woke_usec;
    timespec lost_real{};
    clock_gettime(CLOCK_REALTIME, &lost_real);
    while (Clock::now() < woke + 2s && !restored) {
        if (auto ev = rig.keys.next_key(20ms))
            keys.push_back(*ev);
        // Lost at the read below, so lost at this moment too.
        const long long before = monotonic_usec();
        timespec before_real{};
        clock_gettime(CLOCK_REALTIME, &before_real);
        if (set_up()) {
            restored = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - woke);
        } else {
            lost_usec = before;
            lost_real = before_real;
        }
    }
    if (!restored) {
        // Set up by hand, so that the checks after this one find a working
        // chip.
        for (auto [reg, value] : std::array<Reg, 5>{
                 {{0x06, 0xFFFF}, {0x44, 0x0000}, {0x46, 0xFFFF}, {0x48, 0xFFFF}, {0x4A, 0x0320}}})
            write_word(rig.expander, reg, value);
    }
    // Released pins read high with the pull-ups on. Two poll periods more
    // for what the readings after that give (a masked pin is seen at a
    // poll), and while a key is held up to 6 s: the daemon reads the chip
    // again only once a command that a late reading ran has ended (the
    // mapping's longest takes 3 s).
    write_word(rig.expander, 0x00, 0xFFFF);
    auto held_keys = [&] {
        std::set<int> held;
        for (auto ev : keys) {
            if (ev.value == 1)
                held.insert(ev.code);
            else if (ev.value == 0)
                held.erase(ev.code);
        }
        return held;
    };
    const auto released = Clock::now();
    while (Clock::now() < released + 2200ms ||
           (!held_keys().empty() && Clock::now() < released + 6s)) {
        if (auto ev = rig.keys.next_key(50ms))
            keys.push_back(*ev);
    }

    std::vector<Event> while_lost;
    std::vector<Event> after;
    for (auto ev : keys)
        (ev.usec <= lost_usec ? while_lost : after).push_back(ev);
    std::string ran;
    std::string ran_after;
    for (const char *file : command_files) {
        struct stat st = {};
        if (stat(file, &st) != 0)
            continue;
        const bool early =
            st.st_mtim.tv_sec < lost_real.tv_sec ||
            (st.st_mtim.tv_sec == lost_real.tv_sec && st.st_mtim.tv_nsec <= lost_real.tv_nsec);
        (early ? ran : ran_after) += std::string(" ") + file;
    }
    std::string phantom;
    if (!while_lost.empty())
        phantom += "key events " + describe(while_lost) + "; ";
    if (!ran.empty())
        phantom += "commands ran:" + ran + "; ";
    std::printf("VM-INFO set-up last seen lost %lld ms after the wake\n",
                (lost_usec - woke_usec) / 1000);
    if (!after.empty() || !ran_after.empty())
        std::printf("VM-INFO after that (the stub's late pull-ups): key events %s; commands:%s\n",
                    describe(after).c_str(), ran_after.empty() ? " none" : ran_after.c_str());
    report("expander reset across a sleep: no key and no command while its set-up is lost",
           why.empty() && phantom.empty(), why + phantom);
    if (restored)
        std::printf("VM-INFO expander set up again %lld ms after the wake\n",
                    static_cast<long long>(restored->count()));
    report("expander reset across a sleep: set-up written again within 2 s", restored.has_value(),
           "pull-up enable or interrupt mask not as written 2 s after the wake");

    // Every key pressed since the wake is released again.
    const std::set<int> held = held_keys();
    report("expander reset across a sleep: no key left held once the pins read released",
           held.empty(), "still held: " + describe(held) + "; events " + describe(keys));
    if (access("/tmp/background.pid", F_OK) == 0)
        kill(std::stoi(read_text("/tmp/background.pid")), SIGKILL);
    report("button after the expander's reset", (why = button_works(rig)).empty(), why);
}

void check_sigint(Rig &rig, pid_t pid)
{
    std::printf("VM-INFO idle daemon: %s\n", describe(usage_over(pid, 2000ms)).c_str());
    kill(pid, SIGINT);
    // The orderly stop waits two seconds before it destroys the device.
    auto status = wait_for_exit(pid, 15s);
    std::string why;
    if (!status) {
        why = "daemon still running 15 s after SIGINT; ";
        kill(pid, SIGKILL);
        wait_for_exit(pid, 5s);
    } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        why = "exit status " + std::to_string(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1) +
              (WIFSIGNALED(*status) ? " (signal " + std::to_string(WTERMSIG(*status)) + ")" : "") +
              "; ";
    }
    if (read_text(daemon_out).find("Ctrl-C pressed, cleaning up and exiting..") ==
        std::string::npos)
        why += "no stop message on standard output; ";
    // The signal lands in the wait, which then fails with EINTR.
    if (read_text(daemon_err).find("select: Interrupted system call") == std::string::npos)
        why += "no \"select: Interrupted system call\" on standard error; ";
    if (find_device())
        why += "uinput-sample still listed in /proc/bus/input/devices; ";
    // The lines stay exported for the next start.
    if (rig.line35 && (access("/sys/class/gpio/gpio35/value", F_OK) != 0 ||
                       access("/sys/class/gpio/gpio37/value", F_OK) != 0))
        why += "GPIO 35 or 37 no longer exported; ";
    input_event ev{};
    errno = 0;
    ssize_t n = read(rig.keys.fd, &ev, sizeof ev);
    if (!(n < 0 && errno == ENODEV))
        why += "evdev node still readable after the stop";
    report("orderly stop on SIGINT", why.empty(), why);
}

// What the daemon's wait relies on, on the kernel's own sysfs GPIO files
// (the lines stay exported after the daemon's stop): a value file that has
// just been opened is an exceptional condition for select at once; after
// one read it is not, until the line's level changes on an edge it watches.
void check_sysfs_value_file(Rig &rig)
{
    if (!rig.line35)
        return;
    auto exceptional = [](int fd) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval none{};
        return select(fd + 1, nullptr, nullptr, &set, &none) == 1 && FD_ISSET(fd, &set);
    };
    auto read_value = [](int fd) {
        char text[2] = {};
        lseek(fd, 0, SEEK_SET);
        return read(fd, text, sizeof text) == 2 && (text[0] == '0' || text[0] == '1') &&
               text[1] == '\n';
    };
    std::string why;
    int fd = open("/sys/class/gpio/gpio35/value", O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        report("sysfs value file and select", false, std::string("open: ") + std::strerror(errno));
        return;
    }
    if (!exceptional(fd))
        why += "a fresh open is not exceptional; ";
    if (!read_value(fd))
        why += "value file does not read as a digit and a line end; ";
    if (exceptional(fd))
        why += "still exceptional after a read; ";
    rig.line35_level ^= 1;
    mock_drive(*rig.line35, rig.line35_level);
    if (!wait_for([&] { return exceptional(fd); }, 1s))
        why += "an edge did not make it exceptional; ";
    read_value(fd);
    if (exceptional(fd))
        why += "still exceptional after reading the edge; ";
    close(fd);
    report("sysfs value file and select", why.empty(), why);

    // sysfs hands an empty write to no attribute: it succeeds with 0 and
    // leaves the line as it was.
    why.clear();
    for (const char *file : {"/sys/class/gpio/export", "/sys/class/gpio/gpio35/edge"}) {
        int w = open(file, O_WRONLY);
        errno = 0;
        ssize_t n = w < 0 ? -1 : write(w, "", 0);
        if (n != 0)
            why += std::string(file) + ": empty write gave " + std::to_string(n) + " " +
                   std::strerror(errno) + "; ";
        if (w >= 0)
            close(w);
    }
    if (read_text("/sys/class/gpio/gpio35/edge") != "both\n")
        why += "edge changed to " + read_text("/sys/class/gpio/gpio35/edge");
    report("sysfs empty writes", why.empty(), why);
}

// SIGINT, and the wait for the daemon's orderly stop; empty, or why not.
std::string stop_daemon(pid_t pid)
{
    kill(pid, SIGINT);
    auto status = wait_for_exit(pid, 15s);
    if (!status) {
        kill(pid, SIGKILL);
        wait_for_exit(pid, 5s);
        return "no stop on SIGINT; ";
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return "wait status " + std::to_string(*status) + " after SIGINT; ";
    return {};
}

// A kernel driver bound to 0x34 (at24, as if an EEPROM sat there) makes
// i2c-dev refuse I2C_SLAVE with EBUSY: the power chip's set-up must say so,
// and every read of the unbound descriptor fails. The buttons must still
// work, also with GPIO 37, whose freshly opened value file makes the first
// pass read the power chip; and the chip that keeps failing must not keep
// the daemon busy.
void check_address_held_by_driver(Rig &rig)
{
    const std::string bus = "/sys/bus/i2c/devices/i2c-0/";
    bool bound =
        write_text(bus + "new_device", "24c02 0x34") &&
        wait_for([] { return access("/sys/bus/i2c/devices/0-0034/driver", F_OK) == 0; }, 3s);
    std::string why = bound ? "" : "at24 did not bind 0x34; ";
    std::string busy;
    if (bound) {
        write_word(rig.expander, 0x4A, 0);
        pid_t pid = start_daemon();
        bool up = wait_for([&] { return read_word(rig.expander, 0x4A) == 0x0320; }, 10s);
        if (!up)
            why += "expander not set up; ";
        std::optional<InputDevice> dev = find_device();
        int fd = dev ? open(dev->event_node.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (fd >= 0) {
            EventReader keys{fd, {}};
            std::swap(keys, rig.keys);
            auto within = rig.line35 ? 400ms : 2500ms;
            set_buttons(rig, 0x0010, 0x0010);
            std::string press = rig.keys.expect(KEY_B, 1, within);
            clear_interrupt(rig);
            set_buttons(rig, 0, 0x0010);
            if (press.empty())
                press = rig.keys.expect(KEY_B, 0, within + 500ms);
            clear_interrupt(rig);
            std::swap(keys, rig.keys);
            close(fd);
            if (!press.empty())
                why += "button with the power chip refused: " + press + "; ";
        } else {
            why += "no virtual keyboard in the second run; ";
        }
        busy = idle_verdict(pid, "with the power chip's address held");
        why += stop_daemon(pid);
        if (read_text(daemon_out)
                .find("In axp209_init - Failed to acquire bus access and/or talk to slave.\n") ==
            std::string::npos)
            why += "no bus access failure on standard output; ";
    }
    write_text(bus + "delete_device", "0x34");
    report("power chip address held by a kernel driver", why.empty(), why);
    if (bound)
        report("a power chip that keeps failing leaves the processor idle", busy.empty(), busy);
    if (!why.empty() || !busy.empty())
        show_daemon_output();
}

// Booted without i2c-stub (the init unloads it after the other checks):
// there is no I2C adapter and no /dev/i2c-0. Both chips' set-ups report the
// missing bus at once (the messages end without a line end, yet must reach
// a service manager's log while the daemon runs), and the daemon waits for
// a bus that never comes without keeping the processor busy.
void check_without_chips()
{
    if (access("/dev/i2c-0", F_OK) == 0) {
        report("no I2C bus", false, "/dev/i2c-0 still exists without i2c-stub");
        return;
    }
    pid_t pid = start_daemon();
    std::string why;
    if (!wait_for([] { return find_device().has_value(); }, 10s))
        why += "no virtual keyboard; ";
    const std::string expander_msg = "Failed to open the I2C bus /dev/i2c-0";
    const std::string power_msg = "In axp209_init - Failed to open the I2C bus /dev/i2c-0";
    bool said = wait_for(
        [&] {
            std::string out = read_text(daemon_out);
            return out.find(expander_msg) != std::string::npos &&
                   out.find(power_msg) != std::string::npos;
        },
        5s);
    if (!said)
        why += "standard output lacks \"" + expander_msg + "\" or \"" + power_msg +
               "\" while the daemon runs: \"" + read_text(daemon_out) + "\"; ";
    report("missing I2C bus reported at once", why.empty(), why);

    std::string busy = idle_verdict(pid, "without an I2C bus");
    busy += stop_daemon(pid);
    report("a missing I2C bus leaves the processor idle", busy.empty(), busy);
    if (!why.empty() || !busy.empty())
        show_daemon_output();
}

// A second daemon started while one runs says which process runs and ends
// with status 1, before it makes a second keyboard; the first goes on.
void check_second_daemon(pid_t first)
{
    constexpr const char *second_err = "/tmp/second.err";
    pid_t second = start_daemon("/tmp/second.out", second_err);
    auto status = wait_for_exit(second, 5s);
    std::string why;
    if (!status) {
        why = "the second daemon still runs after 5 s; ";
        kill(second, SIGKILL);
        wait_for_exit(second, 5s);
    } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 1) {
        why = "wait status " + std::to_string(*status) + ", wanted exit status 1; ";
    }
    const std::string said = read_text(second_err);
    const std::string want = "already running as process " + std::to_string(first);
    if (said.find(want) == std::string::npos)
        why += "its standard error lacks \"" + want + "\": \"" + said + "\"; ";
    const std::string devices = read_text("/proc/bus/input/devices");
    size_t keyboards = 0;
    for (size_t at = devices.find(device_name); at != std::string::npos;
         at = devices.find(device_name, at + 1))
        ++keyboards;
    if (keyboards != 1)
        why += std::to_string(keyboards) + " devices named " + device_name + "; ";
    if (wait_for_exit(first, 0ms))
        why += "the first daemon ended; ";
    report("a second daemon refuses to run", why.empty(), why);
}

// Another program unexports GPIO 35 under the running daemon: its value
// file stays ready for good and every read fails. The daemon says so once,
// keeps the processor idle, sees the buttons all the same, and exports the
// line again: within a poll period the line is back, edge "both".
void check_line_unexported(Rig &rig, pid_t pid)
{
    if (!rig.line35)
        return;
    const size_t err_before = read_text(daemon_err).size();
    std::string why = write_text("/sys/class/gpio/unexport", "35") ? "" : "unexport refused; ";
    std::string busy = idle_verdict(pid, "with GPIO 35 unexported under it");
    const std::string said = read_text(daemon_err).substr(err_before);
    std::printf("VM-INFO daemon standard error meanwhile: %zu bytes\n", said.size());
    if (std::count(said.begin(), said.end(), '\n') > 3)
        why += "standard error not quiet: \"" + said.substr(0, 300) + "\"; ";
    if (said.find("read: No such device\n") == std::string::npos ||
        said.find("read: GPIO 35 works again\n") == std::string::npos)
        why += "standard error lacks the failure and the recovery: \"" + said + "\"; ";
    if (read_text("/sys/class/gpio/gpio35/edge") != "both\n")
        why += "GPIO 35 not back with edge both; ";
    set_buttons(rig, 0x0001, 0x0001);
    std::string press = rig.keys.expect(KEY_A, 1, 2500ms);
    clear_interrupt(rig);
    set_buttons(rig, 0, 0x0001);
    if (press.empty())
        press = rig.keys.expect(KEY_A, 0, 2500ms);
    clear_interrupt(rig);
    if (!press.empty())
        why += "button after the line came back: " + press + "; ";
    report("GPIO 35 unexported under the daemon comes back", why.empty(), why);
    report("GPIO 35 unexported under the daemon leaves the processor idle", busy.empty(), busy);
}

// A command that leaves a process in the background holds nothing of the
// daemon's: however the daemon ends, its keyboard goes with it, and with it
// the key it held (no reader sees it down, none repeats), while that process
// still runs.
void check_keyboard_goes_with_the_daemon(Rig &rig)
{
    for (int sig : {SIGTERM, SIGKILL, SIGSEGV}) {
        const std::string name = std::string("keyboard gone after ") + strsignal(sig);
        unlink("/tmp/background.pid");
        // What an earlier run's clearing write left would read as presses.
        write_byte(rig.power, 0x4A, 0);
        pid_t pid = start_daemon();
        std::optional<InputDevice> dev;
        std::string why;
        if (!wait_for([&] { return (dev = find_device()).has_value(); }, 10s)) {
            report(name, false, "no virtual keyboard");
            kill(pid, SIGKILL);
            wait_for_exit(pid, 5s);
            continue;
        }
        EventReader keys{open(dev->event_node.c_str(), O_RDONLY | O_NONBLOCK), {}};
        std::swap(keys, rig.keys);
        // The expander set up (its mask written last), the background
        // command run, then a key held.
        wait_for([&] { return read_word(rig.expander, 0x4A) == 0x0320; }, 10s);
        set_buttons(rig, 0x4000, 0x4000);
        const bool started = wait_for([] { return !read_text("/tmp/background.pid").empty(); }, 5s);
        clear_interrupt(rig);
        const pid_t background = started ? std::stoi(read_text("/tmp/background.pid")) : -1;
        set_buttons(rig, 0x4001, 0x0001);
        why = rig.keys.expect(KEY_A, 1, 2500ms);
        clear_interrupt(rig);
        kill(pid, sig);
        wait_for_exit(pid, 5s);
        if (!started)
            why += "the background command did not run; ";
        else if (kill(background, 0) != 0)
            why += "the background process ended with the daemon; ";
        if (!wait_for([] { return !find_device().has_value(); }, 2s))
            why += std::string(device_name) + " still listed while the background process runs; ";
        // Gone, not just quiet: the reader's node reports the device's end
        // (the key repeats no more).
        input_event ev{};
        errno = 0;
        while (read(rig.keys.fd, &ev, sizeof ev) == ssize_t(sizeof ev)) {
        }
        if (errno != ENODEV)
            why += std::string("the event node reads ") + std::strerror(errno) +
                   " instead of the device's end; ";
        std::swap(keys, rig.keys);
        close(keys.fd);
        if (background > 0)
            kill(background, SIGKILL);
        set_buttons(rig, 0, 0x4001);
        clear_interrupt(rig);
        report(name, why.empty(), why);
    }
}
} // namespace

int main(int argc, char **argv)
{
    bool without_chips = argc > 1 && std::string_view(argv[1]) == "--without-chips";
    if (argc > 1 + without_chips)
        daemon_path = argv[1 + without_chips];
    std::printf("VM-INFO daemon %s\n", daemon_path);
    if (without_chips) {
        check_without_chips();
        return std::min(failures, 100);
    }
    Rig rig;
    rig.expander = chip_open(expander_addr);
    rig.power = chip_open(power_chip_addr);
    std::string bus = read_text("/sys/bus/i2c/devices/i2c-0/name");
    bool bus_ok = rig.expander.fd >= 0 && rig.power.fd >= 0 &&
                  bus.find("SMBus stub driver") != std::string::npos;
    report("i2c-stub chips on /dev/i2c-0", bus_ok, "bus 0 is \"" + bus + "\"");
    if (!bus_ok)
        return 1;
    rig.line35 = mock_line(expander_gpio);
    rig.line37 = mock_line(power_chip_gpio);
    std::printf("VM-INFO interrupt lines: %s\n", rig.line35 && rig.line37
                                                     ? "gpio-mockup lines 35 and 37"
                                                     : "none (the daemon polls)");
    if (rig.line35)
        mock_drive(*rig.line35, 1);
    if (rig.line37)
        mock_drive(*rig.line37, 1);

    // Every button released; the stub's registers start at zero, which the
    // daemon would read as all sixteen buttons held.
    write_word(rig.expander, 0x00, 0xFFFF);
    write_word(rig.expander, 0x4C, 0);

    pid_t pid = start_daemon();
    std::optional<InputDevice> dev;
    std::optional<int> early_exit;
    wait_for([&] { return (dev = find_device()) || (early_exit = wait_for_exit(pid, 0ms)); }, 10s);
    if (!dev) {
        report("virtual keyboard created", false,
               early_exit ? "the daemon ended at once, wait status " + std::to_string(*early_exit)
                          : "uinput-sample not in /proc/bus/input/devices after 10 s");
        show_daemon_output();
        kill(pid, SIGKILL);
        wait_for_exit(pid, 5s);
        return std::min(failures, 100);
    }
    check_device(*dev);
    rig.keys.fd = open(dev->event_node.c_str(), O_RDONLY | O_NONBLOCK);
    if (rig.keys.fd < 0) {
        report("evdev node opens", false, dev->event_node + ": " + std::strerror(errno));
        kill(pid, SIGKILL);
        wait_for_exit(pid, 5s);
        return std::min(failures, 100);
    }
    // Events stamped on the clock Clock reads, for the checks that compare
    // the two.
    int clock_id = CLOCK_MONOTONIC;
    ioctl(rig.keys.fd, EVIOCSCLOCKID, &clock_id);

    check_set_up_registers(rig);
    check_gpio_lines(rig);
    check_button(rig);
    check_masked_pin(rig);
    check_undeclared_code(rig);
    check_shell_command(rig);
    check_power_key(rig);
    check_sleep_key_held(rig);
    check_sleep_command_running(rig, pid);
    check_sleep_expander_reset(rig, pid);
    check_second_daemon(pid);
    check_line_unexported(rig, pid);
    check_sigint(rig, pid);
    if (failures)
        show_daemon_output();
    check_sysfs_value_file(rig);
    check_address_held_by_driver(rig);
    check_keyboard_goes_with_the_daemon(rig);
    if (failures)
        show_daemon_output();
    return std::min(failures, 100);
}
