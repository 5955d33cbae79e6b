// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "analog_model.h"
#include "axp209_model.h"
#include "call_counts.h"
#include "faults.h"
#include "gpio_model.h"
#include "pcal6416a_model.h"
#include "spawns.h"
#include "suspend.h"
#include "trace.h"
#include "uinput_model.h"
#include "wire/names.h"
#include "wire/wire.h"
#include "wiring.h"

namespace vorlix_sim
{

namespace
{

// Words a command cannot take: its refusal names the forms it accepts.
struct BadWords : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string in_quotes(std::string_view word)
{
    // Piece by piece: GCC 12 at -O3 reports a false -Wrestrict on
    // "..." + std::string (GCC bug 105329).
    std::string text = "\"";
    text += word;
    text += '"';
    return text;
}

// A word as a number: decimal, 0x hex or 0 octal; nullopt for any other word.
std::optional<long long> number_of(const std::string &word)
{
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(word.c_str(), &end, 0);
    if (errno || !end || *end || word.empty())
        return std::nullopt;
    return v;
}

std::string hex(long long value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return text;
}

} // namespace

// The numbers a word of a command may hold: a refusal of another says
// "\"WORD\" is no WHAT: WHATS are LOW to HIGH", in hex when digits > 0 (that
// many of them), in decimal otherwise.
struct NumberRange {
    std::string_view what;  // one of them: "register"
    std::string_view whats; // all of them: "registers"
    long long low, high;
    int digits = 0;
    std::string_view unit = {}; // after the numbers: "ms"

    bool holds(long long v) const { return v >= low && v <= high; }
    std::string shown(long long v) const { return digits > 0 ? hex(v, digits) : std::to_string(v); }
    std::string range() const
    {
        std::string text = shown(low) + " to " + shown(high);
        if (!unit.empty()) {
            text += ' ';
            text += unit;
        }
        return text;
    }
};

namespace
{

constexpr long long int_low = INT32_MIN, int_high = INT32_MAX;
constexpr NumberRange register_range{"register", "registers", 0x00, 0xFF, 2};
constexpr NumberRange byte_range{"register value", "values", 0x00, 0xFF, 2};
constexpr NumberRange i2c_address_range{"I2C address", "addresses", 0x00, 0x7F, 2};
constexpr NumberRange gpio_range{"GPIO line", "lines", 0, vorlix_sim::gpio_line_count - 1};
constexpr NumberRange analog_range{"analog input", "inputs", 0, vorlix_sim::analog_input_count - 1};
// The kernel's error numbers end at 4095.
constexpr NumberRange errno_range{"errno", "errnos", 1, 4095};
constexpr NumberRange request_range{"uinput request", "requests", 0, 0xFFFFFFFF, 8};
constexpr NumberRange count_range{"count", "counts", int_low, int_high};
constexpr NumberRange spared_range{"number of calls spared", "they", 0, int_high};
constexpr NumberRange nth_range{"request number", "they", 1, int_high};
constexpr NumberRange bytes_range{"byte count", "byte counts (-1: half)", -1, int_high};
constexpr NumberRange wanted_range{"number wanted", "they", 0, int_high};
constexpr NumberRange missed_edges_range{"number of edges", "they", 1, int_high};
// Ten minutes, as the plain run's own pause: a longer wait is a mistake.
constexpr NumberRange time_range{"time", "times", 0, 600000, 0, "ms"};
constexpr NumberRange flag_range{"setting", "settings", 0, 1};

} // namespace

// The words of a command after its name, taken one by one.
struct CommandArgs {
    std::string name; // the command's name, for its refusals
    std::vector<std::string> words;
    std::size_t next = 1;

    bool more() const { return next < words.size(); }
    std::size_t left() const { return words.size() - next; }
    const std::string &peek() const { return words.at(next); }
    const std::string &word()
    {
        if (!more())
            throw BadWords(name + ": a word is missing");
        return words[next++];
    }
    // Decimal, 0x hex or 0 octal, within the range.
    long long number(const NumberRange &range)
    {
        const std::string &w = word();
        const std::optional<long long> v = number_of(w);
        if (!v)
            throw BadWords(name + ": " + in_quotes(w) + " is no number");
        if (!range.holds(*v))
            throw out_of(range, w);
        return *v;
    }
    int integer(const NumberRange &range) { return static_cast<int>(number(range)); }
    BadWords out_of(const NumberRange &range, const std::string &w) const
    {
        return BadWords(name + ": " + in_quotes(w) + " is no " + std::string(range.what) + ": " +
                        std::string(range.whats) + " are " + range.range());
    }
    // "[0|1]", 1 when left out.
    bool flag() { return more() ? number(flag_range) != 0 : true; }
    // A number within the range, or its name in the table.
    long long named(std::span<const wire::NamedNumber> table, const NumberRange &range)
    {
        if (more()) {
            if (auto n = wire::number_named(table, peek())) {
                ++next;
                return static_cast<long long>(*n);
            }
        }
        const std::string &w = word();
        const std::optional<long long> v = number_of(w);
        if (!v)
            throw BadWords(name + ": " + in_quotes(w) + " is no number and no known name");
        if (!range.holds(*v))
            throw out_of(range, w);
        return *v;
    }
    int error_number(int fallback)
    {
        return more() ? static_cast<int>(named(wire::errno_names(), errno_range)) : fallback;
    }
    // An absolute path: the board's files have no other names.
    std::string path()
    {
        const std::string &w = word();
        if (w.empty() || w[0] != '/')
            throw BadWords(name + ": " + in_quotes(w) + " is no absolute path");
        return w;
    }
};

namespace
{

using Args = CommandArgs;

// A chord or a tap holds its pins this long: past the daemon's one-second
// poll, so that pins without interrupt are seen too.
constexpr std::chrono::milliseconds hold_time{1200};

// After a change of the chips: the interrupt lines follow, waiters look again.
void changed()
{
    board_update_irq_lines();
    board_changed();
}

void set_held(std::uint16_t mask)
{
    pcal6416a_set_buttons(mask);
    changed();
}

// A pin as people type it: one or two decimal digits alone, 0 to 15; -1
// otherwise (no sign, no hex, no blank).
int pin_number(std::string_view word)
{
    int value = -1;
    const char *end = word.data() + word.size();
    if (word.empty() || word.size() > 2 || word[0] == '-' ||
        std::from_chars(word.data(), end, value).ptr != end)
        return -1;
    return value < vorlix_sim::expander_pins ? value : -1;
}

// Adds the pin of word to mask; what is wrong with it otherwise.
std::optional<std::string> add_pin(std::string_view word, std::uint16_t &mask)
{
    if (word.empty())
        return "a pin is missing";
    const int pin = pin_number(word);
    if (pin < 0)
        return in_quotes(word) + " is no pin: pins are 0 to 15";
    const auto bit = static_cast<std::uint16_t>(1u << pin);
    if (mask & bit)
        return "pin " + std::to_string(pin) + " stands twice";
    mask = static_cast<std::uint16_t>(mask | bit);
    return std::nullopt;
}

// The pins of the remaining words, one pin each, at least one.
std::uint16_t pins(Args &a)
{
    if (!a.more())
        throw BadWords(a.name + " needs a pin");
    std::uint16_t mask = 0;
    while (a.more()) {
        if (auto fault = add_pin(a.word(), mask))
            throw BadWords(a.name + ": " + *fault);
    }
    return mask;
}

// "3+4+10": two or more pins joined by "+".
std::uint16_t chord_pins(Args &a)
{
    if (!a.more())
        throw BadWords("chord needs its pins");
    const std::string &word = a.word();
    std::string_view rest = word;
    std::uint16_t mask = 0;
    int count = 0;
    for (;;) {
        const std::size_t plus = rest.find('+');
        if (auto fault = add_pin(rest.substr(0, plus), mask))
            throw BadWords("chord " + word + ": " + *fault);
        ++count;
        if (plus == std::string_view::npos)
            break;
        rest.remove_prefix(plus + 1);
    }
    if (count < 2)
        throw BadWords("chord " + word + ": one pin is no chord (tap " + word + " presses one)");
    return mask;
}

// A chip address: true for the expander, false for the power chip.
bool expander_at(Args &a)
{
    const long long addr = a.number(i2c_address_range);
    if (addr != vorlix_sim::expander_address && addr != vorlix_sim::axp209_address)
        throw BadWords(a.name + ": no chip at " + hex(addr, 2) + " (" +
                       hex(vorlix_sim::expander_address, 2) + " and " +
                       hex(vorlix_sim::axp209_address, 2) + " have one)");
    return addr == vorlix_sim::expander_address;
}

bool is_direction(const Args &a)
{
    return a.more() && (a.peek() == "any" || a.peek() == "read" || a.peek() == "write");
}

// The answer of a command that has nothing else to tell.
std::string done()
{
    return std::string(vorlix_sim::acknowledgement);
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

std::string press(Args &a, Lock &)
{
    set_held(static_cast<std::uint16_t>(pcal6416a_buttons() | pins(a)));
    return done();
}

std::string release(Args &a, Lock &)
{
    if (a.left() == 1 && a.peek() == "all") {
        set_held(0);
        return done();
    }
    set_held(static_cast<std::uint16_t>(pcal6416a_buttons() & ~pins(a)));
    return done();
}

std::string hold(Args &a, Lock &)
{
    set_held(pins(a));
    return done();
}

// Presses the pins in one instant, holds them (the lock given up meanwhile,
// so the program goes on), and releases them in one instant.
void press_held_release(std::uint16_t mask, Lock &lock)
{
    set_held(static_cast<std::uint16_t>(pcal6416a_buttons() | mask));
    const auto until = std::chrono::steady_clock::now() + hold_time;
    while (std::chrono::steady_clock::now() < until)
        board_cv().wait_until(lock, until);
    set_held(static_cast<std::uint16_t>(pcal6416a_buttons() & ~mask));
}

std::string chord(Args &a, Lock &lock)
{
    press_held_release(chord_pins(a), lock);
    return done();
}

std::string tap(Args &a, Lock &lock)
{
    press_held_release(pins(a), lock);
    return done();
}

std::string power(Args &a, Lock &)
{
    if (a.left() != 1 || (a.peek() != "short" && a.peek() != "long"))
        throw BadWords("power: which press?");
    axp209_power_key(a.word() == "long");
    changed();
    return done();
}

std::string held(Args &, Lock &)
{
    return std::to_string(pcal6416a_buttons());
}

std::string register_value(Args &a, Lock &)
{
    const bool expander = expander_at(a);
    const int r = a.integer(register_range);
    if (expander && !pcal6416a_has_register(r))
        throw BadWords("register: the expander has no register " + hex(r, 2));
    if (expander && a.more() && pcal6416a_read_only(r))
        throw BadWords("register: the expander's register " + hex(r, 2) +
                       " is read only (the buttons set it)");
    if (!a.more())
        return std::to_string(expander ? pcal6416a_peek(r) : axp209_peek(r));
    const int value = a.integer(byte_range);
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
    const int line = a.integer(gpio_range);
    return wire::encode_gpio_line(
        {gpio_exported(line), gpio_value(line), gpio_edge(line), gpio_direction(line)});
}

std::string analog(Args &a, Lock &)
{
    const int n = a.integer(analog_range);
    analog_set(n, a.more() ? std::optional<std::string>(a.word()) : std::nullopt);
    changed();
    return done();
}

void lose_power_at(bool expander)
{
    if (expander) {
        pcal6416a_lose_power();
    } else {
        axp209_lose_power();
    }
    changed();
}

std::string lose_power(Args &a, Lock &)
{
    lose_power_at(expander_at(a));
    return done();
}

std::string miss_edges(Args &a, Lock &)
{
    const int line = a.integer(gpio_range);
    gpio_miss_edges(line, a.more() ? a.integer(missed_edges_range) : 1);
    return done();
}

// The chips lose power first, with the lock held until the program goes on:
// it sees them only after its stop, as after a sleep.
std::string suspend(Args &a, Lock &)
{
    const long long ms = a.number(time_range);
    std::vector<bool> chips;
    while (a.more())
        chips.push_back(expander_at(a));
    for (const bool expander : chips)
        lose_power_at(expander);
    if (int err = program_suspend(ms))
        throw std::runtime_error(std::strerror(err));
    return done();
}

std::string fail_i2c(Args &a, Lock &)
{
    const int addr = a.integer(i2c_address_range);
    const int count = a.integer(count_range);
    const int err = a.more() && !is_direction(a) ? a.error_number(EIO) : EIO;
    I2cDirection dir = I2cDirection::any;
    if (is_direction(a)) {
        const std::string &d = a.word();
        dir = d == "read" ? I2cDirection::read : d == "write" ? I2cDirection::write : dir;
    } else if (a.more() && !number_of(a.peek())) {
        throw BadWords("fail i2c: " + in_quotes(a.peek()) + " is no direction (any, read, write)");
    }
    const int after = a.more() ? a.integer(spared_range) : 0;
    fault_i2c(addr, count, err, dir, after);
    return done();
}

std::string busy_i2c(Args &a, Lock &)
{
    const int addr = a.integer(i2c_address_range);
    fault_i2c_busy(addr, a.flag());
    return done();
}

std::string remove(Args &a, Lock &)
{
    fault_remove_path(a.path());
    return done();
}

std::string remove_gpio(Args &a, Lock &)
{
    gpio_remove_line(a.integer(gpio_range));
    return done();
}

std::string unexport_gpio(Args &a, Lock &)
{
    const int line = a.integer(gpio_range);
    if (const int err = gpio_unexport_line(line))
        throw std::runtime_error(err == EINVAL
                                     ? "GPIO line " + std::to_string(line) + " is not exported"
                                     : std::string(std::strerror(err)));
    return done();
}

std::string fail_uinput_request(Args &a, Lock &)
{
    const int nth = a.integer(nth_range);
    fault_uinput_nth(nth, a.error_number(EINVAL));
    return done();
}

std::string fail_uinput_code(Args &a, Lock &)
{
    const auto request =
        static_cast<unsigned long>(a.named(wire::uinput_request_names(), request_range));
    const int err = a.error_number(EINVAL);
    const int count = a.more() ? a.integer(count_range) : -1;
    fault_uinput_code(request, err, count);
    return done();
}

std::string fail_uinput_writes(Args &a, Lock &)
{
    const int count = a.integer(count_range);
    WriteFault fault;
    bool short_write = a.more() && a.peek() == "short";
    if (short_write) {
        ++a.next;
    } else {
        fault.err = a.error_number(EIO);
    }
    const int after = a.more() ? a.integer(spared_range) : 0;
    if (short_write && a.more())
        fault.taken = a.number(bytes_range);
    fault_uinput_writes(count, fault, after);
    return done();
}

std::string fail_reads(Args &a, Lock &)
{
    std::string path = a.path();
    const int count = a.integer(count_range);
    ReadFault fault;
    fault.err = a.error_number(EIO);
    const int after = a.more() ? a.integer(spared_range) : 0;
    fault_reads(std::move(path), count, std::move(fault), after);
    return done();
}

std::string replace_read(Args &a, Lock &)
{
    std::string path = a.path();
    ReadFault fault;
    fault.bytes = a.word();
    fault_reads(std::move(path), 1, std::move(fault), 0);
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

std::string counting(Args &a, Lock &)
{
    counting_set(a.flag());
    return done();
}

std::string root(Args &a, Lock &)
{
    set_sandbox_root(a.more() ? a.word() : std::string());
    return done();
}

std::string line_buffered_stdout(Args &, Lock &)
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

std::string commands_run(Args &, Lock &)
{
    return wire::encode_commands_run(spawns_record());
}

std::string calls(Args &, Lock &)
{
    return wire::encode_calls(counting_snapshot());
}

// Until count() reaches n or the time is up: "1" or "0".
template <typename Count> std::string wait_for(Args &a, Lock &lock, Count count)
{
    const auto n = static_cast<std::size_t>(a.number(wanted_range));
    const long long ms = a.more() ? a.number(time_range) : 2000;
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
    // Buttons and the power key.
    {"press", "P [P...]", "hold the buttons on these expander pins, in one instant",
     "press P [P...], pins 0 to 15: press 0, press 3 4", "buttons", press},
    {"release", "P [P...]|all", "let them go (all: every one held), in one instant",
     "release P [P...] or release all: release 3 4", "buttons", release},
    {"hold", "P [P...]", "hold exactly these, every other one released, in one instant",
     "hold P [P...], pins 0 to 15: hold 4 10", "buttons", hold},
    {"chord", "P+P[+P...]",
     "press two or more in one instant, hold them 1.2 s (past the 1 s poll), release them in "
     "one instant",
     "chord P+P[+P...], two or more pins joined by \"+\": chord 3+4", "buttons", chord},
    {"tap", "P", "press one, hold it 1.2 s, release it",
     "tap P, one pin (chord presses more): tap 8", "buttons", tap},
    {"power", "short|long", "a short or long press of the power key", "power short or power long",
     "buttons", power},
    {"held", "", "the buttons held, as a mask (bit n: pin n)", "", "buttons", held},
    // Chips and lines.
    {"register", "ADDR REG [VALUE]",
     "a chip register's value, or with VALUE set it; without bus side effects", "", "chips",
     register_value},
    {"irq", "ADDR", "1 while the chip's interrupt output is asserted", "", "chips", irq},
    {"gpio", "N", "a GPIO line: exported, value, edge, direction", "", "chips", gpio},
    {"analog", "N [TEXT]", "analog input N shows TEXT; without it, it does not exist", "", "chips",
     analog},
    // Faults.
    {"fail i2c", "ADDR COUNT [ERRNO] [any|read|write] [AFTER]",
     "after AFTER transfers to ADDR, the next COUNT fail with ERRNO (EIO; COUNT < 0: until "
     "cleared)",
     "fail i2c ADDR COUNT [ERRNO] [any|read|write] [AFTER]: fail i2c 0x20 3 read", "faults",
     fail_i2c},
    {"busy i2c", "ADDR [0|1]", "I2C_SLAVE on ADDR fails with EBUSY (a kernel driver holds it)", "",
     "faults", busy_i2c},
    {"remove", "PATH", "the file does not exist", "", "faults", remove},
    {"remove gpio", "N", "the board has no GPIO line N", "", "faults", remove_gpio},
    {"unexport gpio", "N", "another program unexports GPIO line N: its open files fail with ENODEV",
     "", "faults", unexport_gpio},
    {"lose-power", "ADDR",
     "the chip loses power and comes back with its power-on registers; released pins without a "
     "pull read low from then on",
     "", "faults", lose_power},
    {"miss edges", "N [COUNT]",
     "the next COUNT (1) edges of GPIO line N raise no event: the value changes, nothing wakes", "",
     "faults", miss_edges},
    {"suspend", "MS [ADDR...]",
     "the program is stopped for MS (SIGSTOP, then SIGCONT), as in a sleep; the chips at ADDR lose "
     "power meanwhile",
     "suspend MS [ADDR...]: suspend 3000 0x20", "faults", suspend},
    {"fail uinput-request", "N [ERRNO]", "the Nth uinput request from now fails", "", "faults",
     fail_uinput_request},
    {"fail uinput-code", "REQUEST [ERRNO] [COUNT]",
     "uinput requests with this number fail (COUNT < 0: always)", "", "faults", fail_uinput_code},
    {"fail uinput-writes", "COUNT [ERRNO|short] [AFTER] [BYTES]",
     "after AFTER writes to /dev/uinput, the next COUNT fail (COUNT < 0: all); short: each "
     "delivers nothing and returns BYTES (half of those offered)",
     "", "faults", fail_uinput_writes},
    {"fail reads", "PATH COUNT [ERRNO] [AFTER]",
     "after AFTER reads of the file, the next COUNT fail (COUNT < 0: until cleared)", "", "faults",
     fail_reads},
    {"replace read", "PATH TEXT", "the next read of the file delivers TEXT instead of its own", "",
     "faults", replace_read},
    {"clear faults", "", "no faults", "", "faults", clear_faults},
    // Settings.
    {"time-warp", "[0|1]", "sleeps return at once", "", "settings", time_warp},
    {"autorepeat", "[0|1]", "the input core's key repeat", "", "settings", autorepeat},
    {"tracing", "[0|1]", "the trace records calls", "", "settings", tracing},
    {"counting", "[0|1]", "the program's own heap and platform calls are counted (calls)", "",
     "settings", counting},
    {"root", "[PATH]", "the sandbox root of the mapping file and the daemon's lock", "", "settings",
     root},
    {"line-buffered-stdout", "", "the program's standard output is line-buffered", "", "settings",
     line_buffered_stdout},
    // Records.
    {"uinput-device", "", "the uinput device of the most recent open", "", "records",
     uinput_device},
    {"events", "", "the events readers of the device saw", "", "records", events},
    {"clear events", "", "forget them", "", "records", clear_events},
    {"wait events", "N [MS]", "1 once N events are there, 0 after MS (2000)", "", "records",
     wait_events},
    {"trace", "", "every platform call on a simulated file", "", "records", trace},
    {"clear trace", "", "forget it", "", "records", clear_trace},
    {"wait trace", "N [MS]", "1 once the trace holds N entries, 0 after MS (2000)", "", "records",
     wait_trace},
    {"commands-run", "", "the commands the program started, and the ends of those it collected", "",
     "records", commands_run},
    {"calls", "", "the counts of the program's own calls, while counting is on", "", "records",
     calls},
    // The control language itself.
    {"ping", "", "answers pong", "", "control", ping},
    {"help", "[GROUP]",
     "this list, or one part of it: buttons, chips, faults, settings, records, control", "",
     "control", help},
    {"reset", "", "power-on state; open descriptors stay open", "", "control", reset},
};

// The groups of the table, each once, in its order.
std::vector<std::string_view> groups()
{
    std::vector<std::string_view> found;
    for (const Command &c : table) {
        if (std::find(found.begin(), found.end(), c.group) == found.end())
            found.push_back(c.group);
    }
    return found;
}

std::string help(Args &a, Lock &)
{
    const std::string group = a.more() ? a.word() : "";
    const std::vector<std::string_view> known = groups();
    if (!group.empty() && std::find(known.begin(), known.end(), group) == known.end()) {
        std::string list;
        for (std::string_view g : known) {
            list += list.empty() ? "" : ", ";
            list += g;
        }
        throw BadWords("help: " + in_quotes(group) + " is no group: groups are " + list);
    }
    std::string out;
    for (const Command &c : table) {
        if (!group.empty() && c.group != group)
            continue;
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

std::size_t name_words(std::string_view name)
{
    return static_cast<std::size_t>(std::count(name.begin(), name.end(), ' ')) + 1;
}

// The command a line's first words name; the longest name wins ("remove
// gpio" over "remove").
const Command *find_command(const std::vector<std::string> &words)
{
    const Command *found = nullptr;
    for (const Command &c : table) {
        const std::size_t n = name_words(c.name);
        if (n > words.size() || (found && n <= name_words(found->name)))
            continue;
        std::string first = words[0];
        for (std::size_t i = 1; i < n; ++i) {
            first += ' ';
            first += words[i];
        }
        if (first == c.name)
            found = &c;
    }
    return found;
}

// The most words a command takes after its name: one for each word of its
// usage; no bound for a usage with a word that repeats ("P [P...]"; a
// chord's "P+P[+P...]" is one word).
std::optional<std::size_t> most_words(const Command &c)
{
    const std::vector<std::string> words = wire::split_words(c.usage);
    for (const std::string &w : words) {
        if (w[0] == '[' && w.find("...") != std::string::npos)
            return std::nullopt;
    }
    return words.size();
}

std::string accepted_forms(const Command &c)
{
    if (!c.forms.empty())
        return std::string(c.forms);
    std::string forms(c.name);
    if (!c.usage.empty()) {
        forms += ' ';
        forms += c.usage;
    }
    return forms;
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
    const Command *command = find_command(a.words);
    if (!command)
        return "unknown command " + in_quotes(line) + "; type help for the list";
    a.name = command->name;
    a.next = name_words(command->name);
    if (const auto most = most_words(*command); most && a.left() > *most)
        return a.name + ": " + in_quotes(a.words[a.next + *most]) +
               " is a word too many; accepted: " + accepted_forms(*command);
    Lock lock(board_mutex());
    try {
        std::string answer = command->run(a, lock);
        ok = true;
        return answer;
    } catch (const BadWords &e) {
        return std::string(e.what()) + "; accepted: " + accepted_forms(*command);
    } catch (const std::exception &e) {
        return a.name + ": " + e.what();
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

} // namespace vorlix_sim
