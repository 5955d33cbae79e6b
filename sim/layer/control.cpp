#include "control.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "axp209_model.h"
#include "board.h"
#include "files.h"
#include "gpio_model.h"
#include "pcal6416a_model.h"
#include "real_calls.h"
#include "uinput_model.h"

namespace vsim
{

namespace
{

struct Args {
    std::vector<std::string> words;
    std::size_t next = 1;
    bool more() const { return next < words.size(); }
    const std::string &word()
    {
        if (!more())
            throw std::runtime_error("missing argument");
        return words[next++];
    }
    long number()
    {
        const std::string &w = word();
        char *end = nullptr;
        errno = 0;
        long v = std::strtol(w.c_str(), &end, 0);
        if (errno || !end || *end)
            throw std::runtime_error("not a number: " + w);
        return v;
    }
};

struct NamedNumber {
    const char *name;
    long value;
};

constexpr NamedNumber errno_names[] = {
    {"EPERM", EPERM},         {"ENOENT", ENOENT},
    {"EINTR", EINTR},         {"EIO", EIO},
    {"ENXIO", ENXIO},         {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},       {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},         {"ENODEV", ENODEV},
    {"EINVAL", EINVAL},       {"ENOSPC", ENOSPC},
    {"ENOTTY", ENOTTY},       {"EPIPE", EPIPE},
    {"ENOSYS", ENOSYS},       {"EOPNOTSUPP", EOPNOTSUPP},
    {"ETIMEDOUT", ETIMEDOUT}, {"EREMOTEIO", EREMOTEIO},
    {"EPROTO", EPROTO},       {"EAFNOSUPPORT", EAFNOSUPPORT},
};

const NamedNumber request_names[] = {
    {"UI_SET_EVBIT", static_cast<long>(UI_SET_EVBIT)},
    {"UI_SET_KEYBIT", static_cast<long>(UI_SET_KEYBIT)},
    {"UI_SET_RELBIT", static_cast<long>(UI_SET_RELBIT)},
    {"UI_SET_ABSBIT", static_cast<long>(UI_SET_ABSBIT)},
    {"UI_SET_MSCBIT", static_cast<long>(UI_SET_MSCBIT)},
    {"UI_DEV_SETUP", static_cast<long>(UI_DEV_SETUP)},
    {"UI_DEV_CREATE", static_cast<long>(UI_DEV_CREATE)},
    {"UI_DEV_DESTROY", static_cast<long>(UI_DEV_DESTROY)},
    {"UI_SET_PHYS", static_cast<long>(UI_SET_PHYS)},
    {"UI_GET_VERSION", static_cast<long>(UI_GET_VERSION)},
};

template <std::size_t N> long named(Args &a, const NamedNumber (&table)[N])
{
    const std::string &w = a.words.at(a.next);
    for (const auto &n : table) {
        if (w == n.name) {
            ++a.next;
            return n.value;
        }
    }
    return a.number();
}

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

template <typename T> std::string join(const std::vector<T> &v)
{
    std::string out;
    for (const auto &x : v) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(x);
    }
    return out;
}

std::string describe_uinput()
{
    UinputDevice d = uinput_current();
    std::ostringstream o;
    o << "created " << (d.created ? 1 : 0) << "\n"
      << "name " << escape_bytes(d.name) << "\n"
      << "id " << d.bustype << ' ' << d.vendor << ' ' << d.product << ' ' << d.version << "\n"
      << "ff_effects_max " << d.ff_effects_max << "\n"
      << "ev " << join(d.evbits) << "\n"
      << "key " << join(d.keybits) << "\n"
      << "rel " << join(d.relbits) << "\n"
      << "abs " << join(d.absbits) << "\n"
      << "msc " << join(d.mscbits) << "\n"
      << "led " << join(d.ledbits) << "\n"
      << "snd " << join(d.sndbits) << "\n"
      << "ff " << join(d.ffbits) << "\n"
      << "sw " << join(d.swbits) << "\n"
      << "prop " << join(d.propbits) << "\n";
    return o.str();
}

std::string describe_events()
{
    std::string out;
    for (const auto &e : uinput_events())
        out += std::to_string(e.type) + ' ' + std::to_string(e.code) + ' ' +
               std::to_string(e.value) + ' ' + std::to_string(e.time_us) + '\n';
    return out;
}

std::string describe_trace()
{
    std::string out;
    for (const auto &t : trace_snapshot()) {
        out += t.kind + '\t' + escape_bytes(t.path) + '\t' + t.op + '\t' + hex(t.data) + '\t' +
               std::to_string(t.addr) + '\t' + std::to_string(t.reg) + '\t' +
               std::to_string(t.value) + '\t' + std::to_string(t.request) + '\t' +
               std::to_string(t.type) + '\t' + std::to_string(t.code) + '\t' +
               std::to_string(t.result) + '\t' + std::to_string(t.error) + '\t' +
               escape_bytes(t.text) + '\n';
    }
    return out;
}

int checked_pin(long pin)
{
    if (pin < 0 || pin >= vorlix_sim::expander_pins)
        throw std::runtime_error("no such pin: " + std::to_string(pin));
    return static_cast<int>(pin);
}

std::string run(Args &a, Lock &lock)
{
    const std::string &cmd = a.words.at(0);
    auto changed = [] {
        board_update_irq_lines();
        board_changed();
    };
    if (cmd == "ping")
        return "pong";
    if (cmd == "reset") {
        board_reset();
        return "";
    }
    if (cmd == "press" || cmd == "release") {
        std::uint16_t mask = pcal6416a_buttons();
        while (a.more()) {
            auto bit = static_cast<std::uint16_t>(1u << checked_pin(a.number()));
            mask = cmd == "press" ? static_cast<std::uint16_t>(mask | bit)
                                  : static_cast<std::uint16_t>(mask & ~bit);
        }
        pcal6416a_set_buttons(mask);
        changed();
        return "";
    }
    if (cmd == "buttons") {
        pcal6416a_set_buttons(static_cast<std::uint16_t>(a.number()));
        changed();
        return "";
    }
    if (cmd == "get_buttons")
        return std::to_string(pcal6416a_buttons());
    if (cmd == "power_key") {
        const std::string &kind = a.word();
        if (kind != "short" && kind != "long")
            throw std::runtime_error("power_key short|long");
        axp209_power_key(kind == "long");
        changed();
        return "";
    }
    if (cmd == "reg" || cmd == "set_reg") {
        long addr = a.number();
        int reg = static_cast<int>(a.number()) & 0xff;
        bool expander = addr == vorlix_sim::expander_address;
        if (!expander && addr != vorlix_sim::axp209_address)
            throw std::runtime_error("no chip at that address");
        if (cmd == "reg")
            return std::to_string(expander ? pcal6416a_peek(reg) : axp209_peek(reg));
        int value = static_cast<int>(a.number()) & 0xff;
        if (expander) {
            pcal6416a_poke(reg, value);
        } else {
            axp209_poke(reg, value);
        }
        changed();
        return "";
    }
    if (cmd == "irq") {
        long addr = a.number();
        if (addr == vorlix_sim::expander_address)
            return pcal6416a_irq_asserted() ? "1" : "0";
        if (addr == vorlix_sim::axp209_address)
            return axp209_irq_asserted() ? "1" : "0";
        throw std::runtime_error("no chip at that address");
    }
    if (cmd == "gpio") {
        int line = static_cast<int>(a.number());
        std::string edge = gpio_edge(line), dir = gpio_direction(line);
        return std::string(gpio_exported(line) ? "1" : "0") + ' ' +
               std::to_string(gpio_value(line)) + ' ' + (edge.empty() ? "-" : edge) + ' ' +
               (dir.empty() ? "-" : dir);
    }
    if (cmd == "fail_i2c") {
        int addr = static_cast<int>(a.number());
        int count = static_cast<int>(a.number());
        int err = a.more() ? static_cast<int>(named(a, errno_names)) : EIO;
        I2cDir dir = I2cDir::any;
        if (a.more()) {
            const std::string &d = a.word();
            if (d == "read") {
                dir = I2cDir::read;
            } else if (d == "write") {
                dir = I2cDir::write;
            } else if (d != "any") {
                throw std::runtime_error("direction any|read|write");
            }
        }
        fault_i2c(addr, count, err, dir);
        return "";
    }
    if (cmd == "i2c_busy") {
        int addr = static_cast<int>(a.number());
        fault_i2c_busy(addr, a.more() ? a.number() != 0 : true);
        return "";
    }
    if (cmd == "remove_path") {
        fault_remove_path(a.word());
        return "";
    }
    if (cmd == "remove_gpio") {
        gpio_remove_line(static_cast<int>(a.number()));
        return "";
    }
    if (cmd == "fail_uinput_nth") {
        int nth = static_cast<int>(a.number());
        fault_uinput_nth(nth, a.more() ? static_cast<int>(named(a, errno_names)) : EINVAL);
        return "";
    }
    if (cmd == "fail_uinput_code") {
        auto request = static_cast<unsigned long>(named(a, request_names));
        int err = a.more() ? static_cast<int>(named(a, errno_names)) : EINVAL;
        int count = a.more() ? static_cast<int>(a.number()) : -1;
        fault_uinput_code(request, err, count);
        return "";
    }
    if (cmd == "fail_uinput_writes") {
        int count = static_cast<int>(a.number());
        fault_uinput_writes(count, a.more() ? static_cast<int>(named(a, errno_names)) : EIO);
        return "";
    }
    if (cmd == "clear_faults") {
        faults_clear();
        return "";
    }
    if (cmd == "time_warp") {
        set_time_warp(a.more() ? a.number() != 0 : true);
        return "";
    }
    if (cmd == "autorepeat") {
        uinput_set_autorepeat(a.more() ? a.number() != 0 : true);
        return "";
    }
    if (cmd == "root") {
        set_sandbox_root(a.more() ? a.word() : std::string());
        return "";
    }
    if (cmd == "stdout_line_buffered") {
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        return "";
    }
    if (cmd == "uinput_device")
        return describe_uinput();
    if (cmd == "events")
        return describe_events();
    if (cmd == "clear_events") {
        uinput_clear_events();
        return "";
    }
    if (cmd == "trace")
        return describe_trace();
    if (cmd == "clear_trace") {
        trace_clear();
        return "";
    }
    if (cmd == "wait_events" || cmd == "wait_trace") {
        auto n = static_cast<std::size_t>(a.number());
        auto ms = a.more() ? a.number() : 2000;
        bool events = cmd == "wait_events";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        auto done = [&] { return (events ? uinput_event_count() : trace_size()) >= n; };
        bool ok = done();
        // Repeats fall due without anyone writing: look again now and then.
        while (!ok && std::chrono::steady_clock::now() < deadline) {
            auto step = uinput_autorepeat() ? std::min(deadline, std::chrono::steady_clock::now() +
                                                                     std::chrono::milliseconds(5))
                                            : deadline;
            board_cv().wait_until(lock, step);
            ok = done();
        }
        return ok ? "1" : "0";
    }
    throw std::runtime_error("unknown command: " + cmd);
}

Args split(std::string_view line)
{
    Args a;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty())
                a.words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        a.words.push_back(std::move(word));
    return a;
}

bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void serve_connection(int fd)
{
    std::string buffer;
    char chunk[4096];
    for (;;) {
        auto nl = buffer.find('\n');
        if (nl == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        bool ok = false;
        std::string answer = control_run(line, ok);
        std::string header =
            std::string(ok ? "ok " : "err ") + std::to_string(answer.size()) + "\n";
        if (!send_all(fd, header) || !send_all(fd, answer))
            break;
    }
    real::close(fd);
}

void accept_loop(int listener)
{
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::thread(serve_connection, fd).detach();
    }
}

// Signals stay with the program's own threads: a SIGINT must interrupt its
// wait, not land in the control thread.
template <typename F> void start_quiet_thread(F f)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread(std::move(f)).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void run_settings(std::string_view text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view cmd = text.substr(start, end - start);
        if (cmd.find_first_not_of(" \t\r") != std::string_view::npos) {
            bool ok = false;
            std::string answer = control_run(cmd, ok);
            if (!ok)
                std::fprintf(stderr, "vorlix_sim: setting \"%.*s\": %s\n",
                             static_cast<int>(cmd.size()), cmd.data(), answer.c_str());
        }
        start = end + 1;
    }
}

std::string read_file(const char *path)
{
    std::string out;
    int fd = real::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "vorlix_sim: settings file %s: %s\n", path, std::strerror(errno));
        return out;
    }
    char buf[4096];
    ssize_t n;
    while ((n = real::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    real::close(fd);
    return out;
}

void write_file(const std::string &path, const std::string &text)
{
    int fd = real::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = real::write(fd, rest.data(), rest.size());
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    real::close(fd);
}

// At exit the board's record goes to files, so that tests can look at it
// after the program ended.
void dump_board()
{
    const char *dir = std::getenv(vorlix_sim::env_dump);
    if (!dir || !*dir)
        return;
    std::string trace, events, device;
    {
        Lock lock(board_mutex());
        trace = describe_trace();
        events = describe_events();
        device = describe_uinput();
    }
    write_file(std::string(dir) + "/trace", trace);
    write_file(std::string(dir) + "/events", events);
    write_file(std::string(dir) + "/uinput_device", device);
}

void before_fork()
{
    board_mutex().lock();
}
void after_fork()
{
    board_mutex().unlock();
}

} // namespace

std::string control_run(std::string_view line, bool &ok)
{
    Args a = split(line);
    ok = false;
    if (a.words.empty())
        return "empty command";
    Lock lock(board_mutex());
    try {
        std::string answer = run(a, lock);
        ok = true;
        return answer;
    } catch (const std::exception &e) {
        return e.what();
    }
}

void control_serve(const std::string &socket_path)
{
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        std::perror("vorlix_sim: socket");
        return;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "vorlix_sim: socket path too long: %s\n", socket_path.c_str());
        real::close(listener);
        return;
    }
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ::unlink(socket_path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        ::listen(listener, 16) < 0) {
        std::perror("vorlix_sim: control socket");
        real::close(listener);
        return;
    }
    start_quiet_thread([listener] { accept_loop(listener); });
}

} // namespace vsim

using namespace vsim;

extern "C" __attribute__((visibility("default"))) char *vorlix_sim_control(const char *line,
                                                                           int *ok)
{
    bool accepted = false;
    std::string answer = control_run(line ? line : "", accepted);
    if (ok)
        *ok = accepted ? 1 : 0;
    char *out = static_cast<char *>(std::malloc(answer.size() + 1));
    if (out)
        std::memcpy(out, answer.c_str(), answer.size() + 1);
    return out;
}

__attribute__((constructor)) static void vorlix_sim_load()
{
    real::resolve();
    // Programs started by the simulated one (the shell of a mapping's
    // command) inherit the preload: they leave the board to its owner.
    // A launcher names the program that owns the board, so wrappers that
    // fork it (timeout, strace) stay out of the way too.
    const char *owner = std::getenv("VORLIX_SIM_OWNER_PID");
    const char *program = std::getenv(vorlix_sim::env_program);
    bool claimed = owner && std::atol(owner) != static_cast<long>(getpid());
    bool other_program =
        program && *program && std::strcmp(program, program_invocation_short_name) != 0;
    if (claimed || other_program) {
        set_passive(true);
        return;
    }
    setenv("VORLIX_SIM_OWNER_PID", std::to_string(getpid()).c_str(), 1);
    pthread_atfork(before_fork, after_fork, after_fork);
    std::atexit(dump_board);
    {
        Lock lock(board_mutex());
        board_reset();
        if (const char *root = std::getenv(vorlix_sim::env_root))
            set_sandbox_root(root);
    }
    if (const char *file = std::getenv(vorlix_sim::env_settings_file))
        run_settings(read_file(file));
    if (const char *settings = std::getenv(vorlix_sim::env_settings))
        run_settings(settings);
    if (const char *socket = std::getenv(vorlix_sim::env_socket); socket && *socket)
        control_serve(socket);
}
