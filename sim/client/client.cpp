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

using ControlFn = char *(*)(const char *, int *);

ControlFn in_process_entry()
{
    static ControlFn fn = reinterpret_cast<ControlFn>(dlsym(RTLD_DEFAULT, "vorlix_sim_control"));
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

// " 3 4" for the pins of a mask (bit n: pin n).
std::string pin_words(std::uint16_t mask)
{
    std::string words;
    for (int pin = 0; pin < expander_pins; ++pin) {
        if ((mask >> pin) & 1u) {
            words += ' ';
            words += std::to_string(pin);
        }
    }
    return words;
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
    : fd_(other.fd_), in_process_(other.in_process_), dump_(std::move(other.dump_)),
      received_(std::move(other.received_)), pending_(other.pending_), sent_(std::move(other.sent_))
{
    other.fd_ = -1;
    other.in_process_ = false;
    other.pending_ = 0;
}

Sim &Sim::operator=(Sim &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        in_process_ = other.in_process_;
        dump_ = std::move(other.dump_);
        received_ = std::move(other.received_);
        pending_ = other.pending_;
        sent_ = std::move(other.sent_);
        other.fd_ = -1;
        other.in_process_ = false;
        other.pending_ = 0;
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
    Answer answer = ask(line);
    if (!answer.ok)
        throw Error(line + ": " + answer.text);
    return std::move(answer.text);
}

Sim::Answer Sim::ask(const std::string &line)
{
    if (!dump_.empty())
        return from_record(line);
    if (in_process_) {
        int ok = 0;
        char *answer = in_process_entry()(line.c_str(), &ok);
        std::string out = answer ? answer : "";
        std::free(answer);
        return {ok != 0, out};
    }
    if (pending_ > 0)
        throw Error(line + ": answers of lines sent before are outstanding");
    send_line(line);
    std::optional<Answer> answer;
    while (!(answer = take_answer(line, true))) {
    }
    return *answer;
}

void Sim::send(const std::string &line)
{
    if (!dump_.empty() || in_process_) {
        sent_.push_back(ask(line));
        return;
    }
    send_line(line);
    ++pending_;
}

std::optional<Sim::Answer> Sim::answer()
{
    if (!sent_.empty()) {
        Answer first = std::move(sent_.front());
        sent_.erase(sent_.begin());
        return first;
    }
    if (pending_ == 0)
        return std::nullopt;
    std::optional<Answer> answer = take_answer("", false);
    if (answer)
        --pending_;
    return answer;
}

Sim::Answer Sim::from_record(const std::string &line)
{
    if (line != "trace" && line != "events" && line != "uinput-device" && line != "commands-run" &&
        line != "calls")
        return {false, "the program has ended; only its trace, events, device, commands run and "
                       "call counts are left"};
    std::ifstream in(dump_ + "/" + line, std::ios::binary);
    if (!in)
        throw Error("no record of the board in " + dump_ + " (the program did not exit normally)");
    std::ostringstream text;
    text << in.rdbuf();
    return {true, text.str()};
}

void Sim::send_line(const std::string &line)
{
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
}

// The next answer frame; without wait, nullopt when it has not come whole.
std::optional<Sim::Answer> Sim::take_answer(const std::string &line, bool wait)
{
    for (;;) {
        std::optional<wire::AnswerHeader> header;
        try {
            header = wire::parse_answer_header(received_);
        } catch (const std::exception &e) {
            throw Error(line + ": " + e.what());
        }
        if (header && received_.size() >= header->header_size + header->payload_size) {
            Answer answer{header->ok, received_.substr(header->header_size, header->payload_size)};
            received_.erase(0, header->header_size + header->payload_size);
            return answer;
        }
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK))
            return std::nullopt;
        if (n <= 0)
            throw Error("board connection lost");
        received_.append(buf, static_cast<std::size_t>(n));
    }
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
    command(pressed_mask == 0 ? std::string("release all") : "hold" + pin_words(pressed_mask));
}
std::uint16_t Sim::buttons()
{
    return static_cast<std::uint16_t>(std::stoul(command("held")));
}

void Sim::chord(std::initializer_list<int> pins)
{
    std::string line = "chord ";
    for (int p : pins) {
        if (line.back() != ' ')
            line += '+';
        line += std::to_string(p);
    }
    command(line);
}
void Sim::tap(int pin)
{
    command("tap " + std::to_string(pin));
}

void Sim::power_key_short()
{
    command("power short");
}
void Sim::power_key_long()
{
    command("power long");
}

int Sim::expander_register(int reg)
{
    return std::stoi(
        command("register " + std::to_string(expander_address) + " " + std::to_string(reg)));
}
void Sim::set_expander_register(int reg, int value)
{
    command("register " + std::to_string(expander_address) + " " + std::to_string(reg) + " " +
            std::to_string(value));
}
int Sim::axp209_register(int reg)
{
    return std::stoi(
        command("register " + std::to_string(axp209_address) + " " + std::to_string(reg)));
}
void Sim::set_axp209_register(int reg, int value)
{
    command("register " + std::to_string(axp209_address) + " " + std::to_string(reg) + " " +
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
    command("analog " + std::to_string(n) + " " + wire::quote(text));
}
void Sim::remove_analog_input(int n)
{
    command("analog " + std::to_string(n));
}

void Sim::fail_i2c(int addr, int count, int err, I2cDirection direction, int after)
{
    command("fail i2c " + std::to_string(addr) + " " + std::to_string(count) + " " +
            std::to_string(err) + " " + dir_name(direction) + " " + std::to_string(after));
}
void Sim::set_i2c_busy(int addr, bool busy)
{
    command("busy i2c " + std::to_string(addr) + " " + (busy ? "1" : "0"));
}
void Sim::remove_path(const std::string &path)
{
    command("remove " + wire::quote(path));
}
void Sim::remove_gpio_line(int gpio)
{
    command("remove gpio " + std::to_string(gpio));
}
void Sim::unexport_gpio(int gpio)
{
    command("unexport gpio " + std::to_string(gpio));
}
void Sim::fail_uinput_request(int nth, int err)
{
    command("fail uinput-request " + std::to_string(nth) + " " + std::to_string(err));
}
void Sim::fail_uinput_request_code(unsigned long request, int err, int count)
{
    command("fail uinput-code " + std::to_string(request) + " " + std::to_string(err) + " " +
            std::to_string(count));
}
void Sim::fail_uinput_writes(int count, int err, int after)
{
    command("fail uinput-writes " + std::to_string(count) + " " + std::to_string(err) + " " +
            std::to_string(after));
}
void Sim::short_uinput_writes(int count, int after, long bytes)
{
    command("fail uinput-writes " + std::to_string(count) + " short " + std::to_string(after) +
            " " + std::to_string(bytes));
}
void Sim::fail_reads(const std::string &path, int count, int err, int after)
{
    command("fail reads " + wire::quote(path) + " " + std::to_string(count) + " " +
            std::to_string(err) + " " + std::to_string(after));
}
void Sim::replace_next_read(const std::string &path, const std::string &bytes)
{
    command("replace read " + wire::quote(path) + " " + wire::quote(bytes));
}
void Sim::clear_faults()
{
    command("clear faults");
}

void Sim::set_time_warp(bool on)
{
    command(std::string("time-warp ") + (on ? "1" : "0"));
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
void Sim::set_counting(bool on)
{
    command(std::string("counting ") + (on ? "1" : "0"));
}

std::vector<CommandRun> Sim::commands_run()
{
    return decode(*this, "commands-run", wire::decode_commands_run);
}

CallCounts Sim::call_counts()
{
    return decode(*this, "calls", wire::decode_calls);
}

UinputDevice Sim::uinput_device()
{
    return decode(*this, "uinput-device", wire::decode_device);
}

std::vector<InputEvent> Sim::events()
{
    return decode(*this, "events", wire::decode_events);
}

void Sim::clear_events()
{
    command("clear events");
}

bool Sim::wait_events(std::size_t n, milliseconds timeout)
{
    return command("wait events " + std::to_string(n) + " " + std::to_string(timeout.count())) ==
           "1";
}

std::vector<TraceEntry> Sim::trace()
{
    return decode(*this, "trace", wire::decode_trace);
}

void Sim::clear_trace()
{
    command("clear trace");
}

bool Sim::wait_trace(std::size_t n, milliseconds timeout)
{
    return command("wait trace " + std::to_string(n) + " " + std::to_string(timeout.count())) ==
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
