#include "vorlix_sim/client.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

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

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

std::vector<std::string> fields(const std::string &line, char sep)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = line.find(sep, start);
        out.push_back(
            line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

std::string unescape(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && i + 2 < s.size() + 1) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string unhex(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<int> numbers(const std::string &s)
{
    std::vector<int> out;
    std::istringstream in(s);
    int v;
    while (in >> v)
        out.push_back(v);
    return out;
}

bool contains(const std::vector<int> &v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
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

bool UinputDevice::has_ev(int type) const
{
    return contains(evbits, type);
}
bool UinputDevice::has_key(int code) const
{
    return contains(keybits, code);
}
bool UinputDevice::has_rel(int code) const
{
    return contains(relbits, code);
}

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
    std::size_t header_end = std::string::npos;
    std::size_t need = 0;
    for (;;) {
        if (header_end == std::string::npos) {
            header_end = in.find('\n');
            if (header_end != std::string::npos) {
                std::string header = in.substr(0, header_end);
                auto space = header.find(' ');
                need = header_end + 1 + std::stoul(header.substr(space + 1));
            }
        }
        if (header_end != std::string::npos && in.size() >= need)
            break;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Error("board connection lost");
        in.append(buf, static_cast<std::size_t>(n));
    }
    std::string payload = in.substr(header_end + 1, need - header_end - 1);
    if (in.compare(0, 3, "ok ") != 0)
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
    for (int p : pins)
        line += " " + std::to_string(p);
    command(line);
}

void Sim::release(std::initializer_list<int> pins)
{
    std::string line = "release";
    for (int p : pins)
        line += " " + std::to_string(p);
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

static std::vector<std::string> gpio_fields(Sim &s, int gpio)
{
    return split(s.command("gpio " + std::to_string(gpio)), ' ');
}
bool Sim::gpio_exported(int gpio)
{
    return gpio_fields(*this, gpio).at(0) == "1";
}
int Sim::gpio_value(int gpio)
{
    return std::stoi(gpio_fields(*this, gpio).at(1));
}
std::string Sim::gpio_edge(int gpio)
{
    return gpio_fields(*this, gpio).at(2);
}
std::string Sim::gpio_direction(int gpio)
{
    return gpio_fields(*this, gpio).at(3);
}

void Sim::fail_i2c(int addr, int count, int err, I2cDirection direction)
{
    command("fail_i2c " + std::to_string(addr) + " " + std::to_string(count) + " " +
            std::to_string(err) + " " + dir_name(direction));
}
void Sim::set_i2c_busy(int addr, bool busy)
{
    command("i2c_busy " + std::to_string(addr) + " " + (busy ? "1" : "0"));
}
void Sim::remove_path(const std::string &path)
{
    command("remove_path " + path);
}
void Sim::remove_gpio_line(int gpio)
{
    command("remove_gpio " + std::to_string(gpio));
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
void Sim::fail_uinput_writes(int count, int err)
{
    command("fail_uinput_writes " + std::to_string(count) + " " + std::to_string(err));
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
    command("root " + path);
}
void Sim::set_autorepeat(bool on)
{
    command(std::string("autorepeat ") + (on ? "1" : "0"));
}

UinputDevice Sim::uinput_device()
{
    UinputDevice d;
    for (const std::string &line : split(command("uinput_device"), '\n')) {
        auto space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "created") {
            d.created = value == "1";
        } else if (key == "name") {
            d.name = unescape(value);
        } else if (key == "id") {
            auto n = numbers(value);
            if (n.size() == 4) {
                d.bustype = static_cast<std::uint16_t>(n[0]);
                d.vendor = static_cast<std::uint16_t>(n[1]);
                d.product = static_cast<std::uint16_t>(n[2]);
                d.version = static_cast<std::uint16_t>(n[3]);
            }
        } else if (key == "ff_effects_max") {
            d.ff_effects_max = static_cast<std::uint32_t>(std::stoul(value));
        } else if (key == "ev") {
            d.evbits = numbers(value);
        } else if (key == "key") {
            d.keybits = numbers(value);
        } else if (key == "rel") {
            d.relbits = numbers(value);
        } else if (key == "abs") {
            d.absbits = numbers(value);
        } else if (key == "msc") {
            d.mscbits = numbers(value);
        } else if (key == "led") {
            d.ledbits = numbers(value);
        } else if (key == "snd") {
            d.sndbits = numbers(value);
        } else if (key == "ff") {
            d.ffbits = numbers(value);
        } else if (key == "sw") {
            d.swbits = numbers(value);
        } else if (key == "prop") {
            d.propbits = numbers(value);
        }
    }
    return d;
}

std::vector<InputEvent> Sim::events()
{
    std::vector<InputEvent> out;
    for (const std::string &line : split(command("events"), '\n')) {
        std::istringstream in(line);
        long type, code, value;
        long long time;
        if (in >> type >> code >> value >> time)
            out.push_back({static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(code),
                           static_cast<std::int32_t>(value), time});
    }
    return out;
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
    std::vector<TraceEntry> out;
    for (const std::string &line : split(command("trace"), '\n')) {
        auto f = fields(line, '\t');
        if (f.size() < 13)
            continue;
        TraceEntry t;
        t.kind = f[0];
        t.path = unescape(f[1]);
        t.op = f[2];
        t.data = unhex(f[3]);
        t.addr = std::stoi(f[4]);
        t.reg = std::stoi(f[5]);
        t.value = std::stoll(f[6]);
        t.request = std::stoul(f[7]);
        t.type = std::stoi(f[8]);
        t.code = std::stoi(f[9]);
        t.result = std::stoll(f[10]);
        t.error = std::stoi(f[11]);
        t.text = unescape(f[12]);
        out.push_back(std::move(t));
    }
    return out;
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
