// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "analog_model.h"
#include "axp209_model.h"
#include "faults.h"
#include "gpio_model.h"
#include "pcal6416a_model.h"
#include "trace.h"
#include "uinput_model.h"
#include "wire/names.h"
#include "wire/wire.h"
#include "wiring.h"

namespace vsim
{

namespace wire = vorlix_sim::wire;

// The words of a command after its name, taken one by one.
struct CommandArgs {
    std::vector<std::string> words;
    std::size_t next = 1;

    bool more() const { return next < words.size(); }
    const std::string &word()
    {
        if (!more())
            throw std::runtime_error("missing argument");
        return words[next++];
    }
    // Decimal, 0x hex or 0 octal.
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
    bool flag() { return more() ? number() != 0 : true; } // "[0|1]", 1 when left out
    // A number or its name in the table.
    unsigned long named(std::span<const wire::NamedNumber> table)
    {
        if (auto n = wire::number_named(table, words.at(next))) {
            ++next;
            return *n;
        }
        const std::string &w = word();
        char *end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(w.c_str(), &end, 0);
        if (errno || !end || *end)
            throw std::runtime_error("not a number or a known name: " + w);
        return v;
    }
    int error_number(int fallback)
    {
        return more() ? static_cast<int>(named(wire::errno_names())) : fallback;
    }
};

namespace
{

using Args = CommandArgs;

// After a change of the chips: the interrupt lines follow, waiters look again.
void changed()
{
    board_update_irq_lines();
    board_changed();
}

int pin(Args &a)
{
    long p = a.number();
    if (p < 0 || p >= vorlix_sim::expander_pins)
        throw std::runtime_error("no such pin: " + std::to_string(p));
    return static_cast<int>(p);
}

// A chip address: true for the expander, false for the power chip.
bool expander_at(Args &a)
{
    long addr = a.number();
    if (addr != vorlix_sim::expander_address && addr != vorlix_sim::axp209_address)
        throw std::runtime_error("no chip at that address");
    return addr == vorlix_sim::expander_address;
}

std::string done()
{
    return {};
}

std::string help(Args &, Lock &);

std::string ping(Args &, Lock &)
{
    return "pong";
}

std::string reset(Args &, Lock &)
{
    board_reset();
    return done();
}

std::string set_pins(Args &a, bool pressed)
{
    std::uint16_t mask = pcal6416a_buttons();
    while (a.more()) {
        auto bit = static_cast<std::uint16_t>(1u << pin(a));
        mask = pressed ? static_cast<std::uint16_t>(mask | bit)
                       : static_cast<std::uint16_t>(mask & ~bit);
    }
    pcal6416a_set_buttons(mask);
    changed();
    return done();
}

std::string press(Args &a, Lock &)
{
    return set_pins(a, true);
}

std::string release(Args &a, Lock &)
{
    return set_pins(a, false);
}

std::string buttons(Args &a, Lock &)
{
    pcal6416a_set_buttons(static_cast<std::uint16_t>(a.number()));
    changed();
    return done();
}

std::string get_buttons(Args &, Lock &)
{
    return std::to_string(pcal6416a_buttons());
}

std::string power_key(Args &a, Lock &)
{
    const std::string &kind = a.word();
    if (kind != "short" && kind != "long")
        throw std::runtime_error("power_key short|long");
    axp209_power_key(kind == "long");
    changed();
    return done();
}

std::string reg(Args &a, Lock &)
{
    bool expander = expander_at(a);
    int r = static_cast<int>(a.number()) & 0xff;
    return std::to_string(expander ? pcal6416a_peek(r) : axp209_peek(r));
}

std::string set_reg(Args &a, Lock &)
{
    bool expander = expander_at(a);
    int r = static_cast<int>(a.number()) & 0xff;
    int value = static_cast<int>(a.number()) & 0xff;
    if (expander) {
        pcal6416a_poke(r, value);
    } else {
        axp209_poke(r, value);
    }
    changed();
    return done();
}

std::string irq(Args &a, Lock &)
{
    bool asserted = expander_at(a) ? pcal6416a_irq_asserted() : axp209_irq_asserted();
    return asserted ? "1" : "0";
}

std::string gpio(Args &a, Lock &)
{
    int line = static_cast<int>(a.number());
    return wire::encode_gpio_line(
        {gpio_exported(line), gpio_value(line), gpio_edge(line), gpio_direction(line)});
}

std::string fail_i2c(Args &a, Lock &)
{
    int addr = static_cast<int>(a.number());
    int count = static_cast<int>(a.number());
    int err = a.error_number(EIO);
    I2cDirection dir = I2cDirection::any;
    if (a.more()) {
        const std::string &d = a.word();
        if (d == "read") {
            dir = I2cDirection::read;
        } else if (d == "write") {
            dir = I2cDirection::write;
        } else if (d != "any") {
            throw std::runtime_error("direction any|read|write");
        }
    }
    int after = a.more() ? static_cast<int>(a.number()) : 0;
    fault_i2c(addr, count, err, dir, after);
    return done();
}

std::string i2c_busy(Args &a, Lock &)
{
    int addr = static_cast<int>(a.number());
    fault_i2c_busy(addr, a.flag());
    return done();
}

std::string remove_path(Args &a, Lock &)
{
    fault_remove_path(a.word());
    return done();
}

std::string remove_gpio(Args &a, Lock &)
{
    gpio_remove_line(static_cast<int>(a.number()));
    return done();
}

std::string unexport(Args &a, Lock &)
{
    if (int err = gpio_unexport_line(static_cast<int>(a.number())))
        throw std::runtime_error(std::strerror(err));
    return done();
}

std::string fail_uinput_nth(Args &a, Lock &)
{
    int nth = static_cast<int>(a.number());
    fault_uinput_nth(nth, a.error_number(EINVAL));
    return done();
}

std::string fail_uinput_code(Args &a, Lock &)
{
    unsigned long request = a.named(wire::uinput_request_names());
    int err = a.error_number(EINVAL);
    int count = a.more() ? static_cast<int>(a.number()) : -1;
    fault_uinput_code(request, err, count);
    return done();
}

std::string fail_uinput_writes(Args &a, Lock &)
{
    int count = static_cast<int>(a.number());
    WriteFault fault;
    bool short_write = a.more() && a.words[a.next] == "short";
    if (short_write) {
        ++a.next;
    } else {
        fault.err = a.error_number(EIO);
    }
    int after = a.more() ? static_cast<int>(a.number()) : 0;
    if (short_write && a.more())
        fault.taken = a.number();
    fault_uinput_writes(count, fault, after);
    return done();
}

std::string fail_reads(Args &a, Lock &)
{
    std::string path = a.word();
    int count = static_cast<int>(a.number());
    ReadFault fault;
    fault.err = a.error_number(EIO);
    int after = a.more() ? static_cast<int>(a.number()) : 0;
    fault_reads(std::move(path), count, std::move(fault), after);
    return done();
}

std::string replace_read(Args &a, Lock &)
{
    std::string path = a.word();
    ReadFault fault;
    fault.bytes = a.word();
    fault_reads(std::move(path), 1, std::move(fault), 0);
    return done();
}

std::string analog_input(Args &a, Lock &)
{
    long n = a.number();
    if (n < 0 || n >= vorlix_sim::analog_input_count)
        throw std::runtime_error("no such analog input: " + std::to_string(n));
    analog_set(static_cast<int>(n), a.more() ? std::optional<std::string>(a.word()) : std::nullopt);
    changed();
    return done();
}

std::string clear_faults(Args &, Lock &)
{
    faults_clear();
    return done();
}

std::string time_warp(Args &a, Lock &)
{
    set_time_warp(a.flag());
    return done();
}

std::string autorepeat(Args &a, Lock &)
{
    uinput_set_autorepeat(a.flag());
    return done();
}

std::string tracing(Args &a, Lock &)
{
    set_tracing(a.flag());
    return done();
}

std::string root(Args &a, Lock &)
{
    set_sandbox_root(a.more() ? a.word() : std::string());
    return done();
}

std::string stdout_line_buffered(Args &, Lock &)
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return done();
}

std::string uinput_device(Args &, Lock &)
{
    return wire::encode_device(uinput_current());
}

std::string events(Args &, Lock &)
{
    return wire::encode_events(uinput_events());
}

std::string clear_events(Args &, Lock &)
{
    uinput_clear_events();
    return done();
}

std::string trace(Args &, Lock &)
{
    return wire::encode_trace(trace_snapshot());
}

std::string clear_trace(Args &, Lock &)
{
    trace_clear();
    return done();
}

// Until count() reaches n or the time is up: "1" or "0".
template <typename Count> std::string wait_for(Args &a, Lock &lock, Count count)
{
    auto n = static_cast<std::size_t>(a.number());
    auto ms = a.more() ? a.number() : 2000;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ok = count() >= n;
    // Repeats fall due without anyone writing: look again now and then.
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        auto step = uinput_autorepeat() ? std::min(deadline, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(5))
                                        : deadline;
        board_cv().wait_until(lock, step);
        ok = count() >= n;
    }
    return ok ? "1" : "0";
}

std::string wait_events(Args &a, Lock &lock)
{
    return wait_for(a, lock, uinput_event_count);
}

std::string wait_trace(Args &a, Lock &lock)
{
    return wait_for(a, lock, trace_size);
}

constexpr Command table[] = {
    {"ping", "", "answers pong", ping},
    {"help", "", "this list", help},
    {"reset", "", "power-on state; open descriptors stay open", reset},
    // Buttons and the power key.
    {"press", "P...", "hold the buttons on these expander pins, in one instant", press},
    {"release", "P...", "let them go, in one instant", release},
    {"buttons", "MASK", "hold exactly the buttons of the mask (bit n: pin n)", buttons},
    {"get_buttons", "", "the mask of the buttons held", get_buttons},
    {"power_key", "short|long", "a short or long press of the power key", power_key},
    // Chips and lines.
    {"reg", "ADDR REG", "a chip register's value, without bus side effects", reg},
    {"set_reg", "ADDR REG VALUE", "set a chip register, without bus side effects", set_reg},
    {"irq", "ADDR", "1 while the chip's interrupt output is asserted", irq},
    {"gpio", "N", "a GPIO line: exported, value, edge, direction", gpio},
    {"analog_input", "N [TEXT]", "analog input N shows TEXT; without it, it does not exist",
     analog_input},
    // Faults.
    {"fail_i2c", "ADDR COUNT [ERRNO] [any|read|write] [AFTER]",
     "after AFTER transfers to ADDR, the next COUNT fail (COUNT < 0: until cleared)", fail_i2c},
    {"i2c_busy", "ADDR [0|1]", "I2C_SLAVE on ADDR fails with EBUSY", i2c_busy},
    {"remove_path", "PATH", "the file does not exist", remove_path},
    {"remove_gpio", "N", "the board has no GPIO line N", remove_gpio},
    {"unexport", "N", "another program unexports GPIO line N: its open files fail with ENODEV",
     unexport},
    {"fail_uinput_nth", "N [ERRNO]", "the Nth uinput request from now fails", fail_uinput_nth},
    {"fail_uinput_code", "REQUEST [ERRNO] [COUNT]",
     "uinput requests with this number fail (COUNT < 0: always)", fail_uinput_code},
    {"fail_uinput_writes", "COUNT [ERRNO|short] [AFTER] [BYTES]",
     "after AFTER writes to /dev/uinput, the next COUNT fail (COUNT < 0: all); short: each "
     "delivers nothing and returns BYTES (half of those offered)",
     fail_uinput_writes},
    {"fail_reads", "PATH COUNT [ERRNO] [AFTER]",
     "after AFTER reads of the file, the next COUNT fail (COUNT < 0: until cleared)", fail_reads},
    {"replace_read", "PATH TEXT", "the next read of the file delivers TEXT instead of its own",
     replace_read},
    {"clear_faults", "", "no faults", clear_faults},
    // Settings.
    {"time_warp", "[0|1]", "sleeps return at once", time_warp},
    {"autorepeat", "[0|1]", "the input core's key repeat", autorepeat},
    {"tracing", "[0|1]", "the trace records calls", tracing},
    {"root", "[PATH]", "the sandbox root of the mapping file", root},
    {"stdout_line_buffered", "", "the program's standard output is line-buffered",
     stdout_line_buffered},
    // Observation.
    {"uinput_device", "", "the uinput device of the most recent open", uinput_device},
    {"events", "", "the events readers of the device saw", events},
    {"clear_events", "", "forget them", clear_events},
    {"wait_events", "N [MS]", "1 once N events are there, 0 after MS (2000)", wait_events},
    {"trace", "", "every platform call on a simulated file", trace},
    {"clear_trace", "", "forget it", clear_trace},
    {"wait_trace", "N [MS]", "1 once the trace holds N entries, 0 after MS (2000)", wait_trace},
};

std::string help(Args &, Lock &)
{
    std::string out;
    for (const Command &c : table) {
        out += c.name;
        if (!c.usage.empty()) {
            out += ' ';
            out += c.usage;
        }
        out += " -- ";
        out += c.help;
        out += '\n';
    }
    return out;
}

const Command *find(std::string_view name)
{
    for (const Command &c : table)
        if (c.name == name)
            return &c;
    return nullptr;
}

} // namespace

std::span<const Command> commands()
{
    return table;
}

std::string control_run(std::string_view line, bool &ok)
{
    ok = false;
    Args a;
    try {
        a.words = wire::split_words(line);
    } catch (const std::exception &e) {
        return e.what();
    }
    if (a.words.empty())
        return "empty command";
    const Command *command = find(a.words.front());
    if (!command)
        return "unknown command: " + a.words.front();
    Lock lock(board_mutex());
    try {
        std::string answer = command->run(a, lock);
        ok = true;
        return answer;
    } catch (const std::exception &e) {
        return e.what();
    }
}

char *control_run_copy(const char *line, int *ok)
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

} // namespace vsim
