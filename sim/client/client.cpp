// SPDX-License-Identifier: MIT
#include "vorlix_sim/client.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <optional>
#include <thread>

#include "wire/wire.h"

namespace vorlix_sim
{

namespace
{

using control_fn = char *(*)(const char *, int *);

control_fn in_process_entry()
{
    static control_fn fn = reinterpret_cast<control_fn>(dlsym(RTLD_DEFAULT, "vorlix_sim_control"));
    return fn;
}

// A command's answer as a record; a record that does not read back is an
// error of the board, not of the caller.
template <typename Decoder> auto decode(Sim &sim, const std::string &line, Decoder decoder)
{
    std::string answer = sim.command(line);
    try {
        return decoder(answer);
    } catch (const std::exception &e) {
        throw Error(line + ": " + e.what());
    }
}

const char *dir_name(I2cDirection d)
{
    switch (d) {
    case I2cDirection::read:
        return "read";
    case I2cDirection::write:
        return "write";
    default:
        return "any";
    }
}

} // namespace

Sim Sim::in_process(bool keep_state)
{
    if (!in_process_entry())
        throw Error("the simulation layer is not linked into this program (link vorlix_sim)");
    Sim s;
    s.in_process_ = true;
    if (!keep_state)
        s.reset();
    return s;
}

Sim Sim::connect(const std::string &socket_path, milliseconds timeout)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path)
        throw Error("socket path too long: " + socket_path);
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw Error(std::string("socket: ") + std::strerror(errno));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            Sim s;
            s.fd_ = fd;
            return s;
        }
        int err = errno;
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            throw Error("cannot reach the board at " + socket_path + ": " + std::strerror(err));
        std::this_thread::sleep_for(milliseconds(2));
    }
}

Sim Sim::from_dump(const std::string &folder)
{
    Sim s;
    s.dump_ = folder;
    return s;
}

Sim::Sim(Sim &&other) noexcept
    : fd_(other.fd_), in_process_(other.in_process_), dump_(std::move(other.dump_))
{
    other.fd_ = -1;
    other.in_process_ = false;
}

Sim &Sim::operator=(Sim &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        in_process_ = other.in_process_;
        dump_ = std::move(other.dump_);
        other.fd_ = -1;
        other.in_process_ = false;
    }
    return *this;
}

Sim::~Sim()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string Sim::command(const std::string &line)
{
    if (!dump_.empty()) {
        if (line != "trace" && line != "events" && line != "uinput_device")
            throw Error(line +
                        ": the program has ended; only its trace, events and device are left");
        std::ifstream in(dump_ + "/" + line, std::ios::binary);
        if (!in)
            throw Error("no record of the board in " + dump_ +
                        " (the program did not exit normally)");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    if (in_process_) {
        int ok = 0;
        char *answer = in_process_entry()(line.c_str(), &ok);
        std::string out = answer ? answer : "";
        std::free(answer);
        if (!ok)
            throw Error(line + ": " + out);
        return out;
    }
    if (fd_ < 0)
        throw Error("not connected to a board");
    std::string request = line + "\n";
    std::string_view rest = request;
    while (!rest.empty()) {
        ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Error("board connection lost");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string in;
    char buf[4096];
    std::optional<wire::AnswerHeader> header;
    for (;;) {
        if (!header) {
            try {
                header = wire::parse_answer_header(in);
            } catch (const std::exception &e) {
                throw Error(line + ": " + e.what());
            }
        }
        if (header && in.size() >= header->header_size + header->payload_size)
            break;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Error("board connection lost");
        in.append(buf, static_cast<std::size_t>(n));
    }
    std::string payload = in.substr(header->header_size, header->payload_size);
    if (!header->ok)
        throw Error(line + ": " + payload);
    return payload;
}

void Sim::reset()
{
    command("reset");
}

void Sim::press(int pin)
{
    command("press " + std::to_string(pin));
}
void Sim::release(int pin)
{
    command("release " + std::to_string(pin));
}

void Sim::press(std::initializer_list<int> pins)
{
    std::string line = "press";
    for (int p : pins) {
        // Piece by piece: GCC 12 at -O3 reports a false -Wrestrict on
        // " " + std::string (GCC bug 105329).
        line += ' ';
        line += std::to_string(p);
    }
    command(line);
}

void Sim::release(std::initializer_list<int> pins)
{
    std::string line = "release";
    for (int p : pins) {
        // Piece by piece: GCC 12 at -O3 reports a false -Wrestrict on
        // " " + std::string (GCC bug 105329).
        line += ' ';
        line += std::to_string(p);
    }
    command(line);
}

void Sim::set_buttons(std::uint16_t pressed_mask)
{
    command("buttons " + std::to_string(pressed_mask));
}
std::uint16_t Sim::buttons()
{
    return static_cast<std::uint16_t>(std::stoul(command("get_buttons")));
}

void Sim::power_key_short()
{
    command("power_key short");
}
void Sim::power_key_long()
{
    command("power_key long");
}

int Sim::expander_register(int reg)
{
    return std::stoi(
        command("reg " + std::to_string(expander_address) + " " + std::to_string(reg)));
}
void Sim::set_expander_register(int reg, int value)
{
    command("set_reg " + std::to_string(expander_address) + " " + std::to_string(reg) + " " +
            std::to_string(value));
}
int Sim::axp209_register(int reg)
{
    return std::stoi(command("reg " + std::to_string(axp209_address) + " " + std::to_string(reg)));
}
void Sim::set_axp209_register(int reg, int value)
{
    command("set_reg " + std::to_string(axp209_address) + " " + std::to_string(reg) + " " +
            std::to_string(value));
}
bool Sim::expander_irq_asserted()
{
    return command("irq " + std::to_string(expander_address)) == "1";
}
bool Sim::axp209_irq_asserted()
{
    return command("irq " + std::to_string(axp209_address)) == "1";
}

GpioLine Sim::gpio_line(int gpio)
{
    return decode(*this, "gpio " + std::to_string(gpio), wire::decode_gpio_line);
}
bool Sim::gpio_exported(int gpio)
{
    return gpio_line(gpio).exported;
}
int Sim::gpio_value(int gpio)
{
    return gpio_line(gpio).value;
}
std::string Sim::gpio_edge(int gpio)
{
    return gpio_line(gpio).edge;
}
std::string Sim::gpio_direction(int gpio)
{
    return gpio_line(gpio).direction;
}
void Sim::set_analog_input(int n, const std::string &text)
{
    command("analog_input " + std::to_string(n) + " " + wire::quote(text));
}
void Sim::remove_analog_input(int n)
{
    command("analog_input " + std::to_string(n));
}

void Sim::fail_i2c(int addr, int count, int err, I2cDirection direction, int after)
{
    command("fail_i2c " + std::to_string(addr) + " " + std::to_string(count) + " " +
            std::to_string(err) + " " + dir_name(direction) + " " + std::to_string(after));
}
void Sim::set_i2c_busy(int addr, bool busy)
{
    command("i2c_busy " + std::to_string(addr) + " " + (busy ? "1" : "0"));
}
void Sim::remove_path(const std::string &path)
{
    command("remove_path " + wire::quote(path));
}
void Sim::remove_gpio_line(int gpio)
{
    command("remove_gpio " + std::to_string(gpio));
}
void Sim::unexport_gpio(int gpio)
{
    command("unexport " + std::to_string(gpio));
}
void Sim::fail_uinput_request(int nth, int err)
{
    command("fail_uinput_nth " + std::to_string(nth) + " " + std::to_string(err));
}
void Sim::fail_uinput_request_code(unsigned long request, int err, int count)
{
    command("fail_uinput_code " + std::to_string(request) + " " + std::to_string(err) + " " +
            std::to_string(count));
}
void Sim::fail_uinput_writes(int count, int err, int after)
{
    command("fail_uinput_writes " + std::to_string(count) + " " + std::to_string(err) + " " +
            std::to_string(after));
}
void Sim::short_uinput_writes(int count, int after, long bytes)
{
    command("fail_uinput_writes " + std::to_string(count) + " short " + std::to_string(after) +
            " " + std::to_string(bytes));
}
void Sim::fail_reads(const std::string &path, int count, int err, int after)
{
    command("fail_reads " + wire::quote(path) + " " + std::to_string(count) + " " +
            std::to_string(err) + " " + std::to_string(after));
}
void Sim::replace_next_read(const std::string &path, const std::string &bytes)
{
    command("replace_read " + wire::quote(path) + " " + wire::quote(bytes));
}
void Sim::clear_faults()
{
    command("clear_faults");
}

void Sim::set_time_warp(bool on)
{
    command(std::string("time_warp ") + (on ? "1" : "0"));
}
void Sim::set_root(const std::string &path)
{
    command("root " + wire::quote(path));
}
void Sim::set_autorepeat(bool on)
{
    command(std::string("autorepeat ") + (on ? "1" : "0"));
}
void Sim::set_tracing(bool on)
{
    command(std::string("tracing ") + (on ? "1" : "0"));
}

UinputDevice Sim::uinput_device()
{
    return decode(*this, "uinput_device", wire::decode_device);
}

std::vector<InputEvent> Sim::events()
{
    return decode(*this, "events", wire::decode_events);
}

void Sim::clear_events()
{
    command("clear_events");
}

bool Sim::wait_events(std::size_t n, milliseconds timeout)
{
    return command("wait_events " + std::to_string(n) + " " + std::to_string(timeout.count())) ==
           "1";
}

std::vector<TraceEntry> Sim::trace()
{
    return decode(*this, "trace", wire::decode_trace);
}

void Sim::clear_trace()
{
    command("clear_trace");
}

bool Sim::wait_trace(std::size_t n, milliseconds timeout)
{
    return command("wait_trace " + std::to_string(n) + " " + std::to_string(timeout.count())) ==
           "1";
}

bool Sim::wait_until(const std::function<bool(Sim &)> &cond, milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond(*this))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
}

} // namespace vorlix_sim
