// SPDX-License-Identifier: MIT
// The simulated handheld's fixed facts and the records that cross between
// its layer and its client: both sides include this header, so a constant or
// a field exists once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix_sim
{

inline constexpr int expander_address = 0x20; // PCAL6416A
inline constexpr int axp209_address = 0x34;   // AXP209
inline constexpr int expander_irq_gpio = 35;
inline constexpr int axp209_irq_gpio = 37;
inline constexpr int expander_pins = 16;
inline constexpr int gpio_line_count = 256;  // lines 0 to 255 exist unless removed
inline constexpr int analog_input_count = 8; // AIN0 to AIN7
// The answer of a board command that has nothing else to tell: a press, a
// fault or a setting taken.
inline constexpr std::string_view acknowledgement = "ok";

// Environment variables read by the layer when it loads.
inline constexpr const char *env_socket = "VORLIX_SIM_SOCKET"; // control socket to serve
inline constexpr const char *env_root =
    "VORLIX_SIM_ROOT"; // sandbox root (fopen of /etc/... lands here)
inline constexpr const char *env_settings =
    "VORLIX_SIM_SETTINGS"; // control commands run at load, ';'-separated
inline constexpr const char *env_settings_file =
    "VORLIX_SIM_SETTINGS_FILE"; // same, one command a line
// Only a program of this name (argv[0] without its folder) takes the board;
// unset: the first process that loads the layer.
inline constexpr const char *env_program = "VORLIX_SIM_PROGRAM";
// Folder where the board's trace, events and device go when the program exits.
inline constexpr const char *env_dump = "VORLIX_SIM_DUMP";
// Set by the layer in the process that took the board, so that the programs
// it starts (which inherit the preload) leave the board alone.
inline constexpr const char *env_owner_pid = "VORLIX_SIM_OWNER_PID";
// Read by the launcher.
inline constexpr const char *env_emulator =
    "VORLIX_SIM_EMULATOR"; // command prefix, e.g. "qemu-arm -L /usr/arm-linux-gnueabihf"
inline constexpr const char *env_library =
    "VORLIX_SIM_LIBRARY"; // layer to preload instead of the one built here

// One record as a reader of the created input device sees it (after the
// input core's filtering: undeclared types and codes, unchanged key states,
// zero relative motion and empty reports are dropped).
struct InputEvent {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
    std::int64_t time_us = 0; // CLOCK_MONOTONIC when delivered
    // Its place in everything the board's readers were handed since the
    // layer loaded: "clear events" and "reset" forget events, never their
    // numbers, so a follower takes what came after the last one it saw.
    std::uint64_t number = 0;
    friend bool operator==(const InputEvent &a, const InputEvent &b)
    {
        return a.type == b.type && a.code == b.code && a.value == b.value; // time, number ignored
    }
};

// The uinput device as the system would list it.
struct UinputDevice {
    bool created = false;
    std::string name;
    std::uint16_t bustype = 0, vendor = 0, product = 0, version = 0;
    std::uint32_t ff_effects_max = 0;
    std::vector<int> evbits, keybits, relbits, absbits, mscbits, ledbits, sndbits, ffbits, swbits,
        propbits;
    bool has_ev(int type) const { return contains(evbits, type); }
    bool has_key(int code) const { return contains(keybits, code); }
    bool has_rel(int code) const { return contains(relbits, code); }

  private:
    static bool contains(const std::vector<int> &bits, int n)
    {
        return std::find(bits.begin(), bits.end(), n) != bits.end();
    }
};

// A sysfs GPIO line as its files show it.
struct GpioLine {
    bool exported = false;
    int value = -1;        // the value file's digit; -1: no such line
    std::string edge;      // "none", "rising", "falling", "both"; empty: no such line
    std::string direction; // "in", "out"; empty: no such line
    friend bool operator==(const GpioLine &, const GpioLine &) = default;
};

// One platform call on a simulated file, in the order they happened.
//  kind "open"   path, value = open flags, result = descriptor or -1
//  kind "close"  path, result
//  kind "read"   path, data = bytes delivered, result
//  kind "write"  path, data = exact bytes offered, result
//  kind "lseek"  path, value = offset, reg = whence, result
//  kind "i2c"    path "/dev/i2c-N", op "slave" (value = address) or
//                "quick", "read_byte", "write_byte", "read_byte_data",
//                "write_byte_data", "read_word_data", "write_word_data",
//                "read_i2c_block", "write_i2c_block", "read", "write";
//                addr, reg (command byte, -1 if none), value (written, or read
//                when it succeeded, -1 otherwise), result, error
//  kind "uinput" op = request name ("UI_SET_EVBIT", "UI_DEV_SETUP", ...,
//                or "ioctl" with request = the number), value = int argument,
//                data = setup record bytes for UI_DEV_SETUP, result, error
//  kind "event"  a record written to /dev/uinput: type, code, value, result
//                (the write's result; one entry per record of the write)
//  kind "wait"   a select, pselect, poll or ppoll that watched a simulated
//                descriptor, recorded when it returned: op = the call, value
//                = its timeout in microseconds (-1: none), result, error
// Every entry carries the time it was recorded.
struct TraceEntry {
    std::string kind;
    std::string path;
    std::string op;
    std::string data;
    int addr = -1;
    int reg = -1;
    long long value = -1;
    unsigned long request = 0;
    int type = -1;
    int code = -1;
    long long result = 0;
    int error = 0;            // errno when result is -1 (or the negative error of i2c)
    std::string text;         // the entry as one readable line
    std::int64_t time_us = 0; // CLOCK_MONOTONIC when recorded
    friend bool operator==(const TraceEntry &, const TraceEntry &) = default;
};

enum class I2cDirection { any, read, write };

// A command the program started (posix_spawn, posix_spawnp, system) or the
// end of one that it collected (waitpid; system waits itself), in order.
struct CommandRun {
    bool started = false; // true: started; false: collected
    long pid = 0;         // -1 for system, whose child's number is not seen
    // Started: "sh -c LINE" as LINE, any other program as its words.
    std::string command;
    int status = 0;           // collected: the wait status
    std::int64_t time_us = 0; // CLOCK_MONOTONIC when recorded
    friend bool operator==(const CommandRun &, const CommandRun &) = default;
};

// The program's own calls, counted while counting is on: heap calls of its
// code (malloc, calloc, realloc, reallocarray, posix_memalign,
// aligned_alloc, memalign, valloc, pvalloc; operator new of libstdc++ comes
// through malloc) and the platform calls its thread makes, as its code makes
// them, before the layer answers them. The program's thread is the one that
// loaded the layer.
struct CallCounts {
    std::uint64_t allocations = 0, allocated_bytes = 0, frees = 0;
    // Left out of the counts above: allocations made inside a call the layer
    // takes over (one of the C library's within an interposed fopen, the
    // layer's own), and those of other threads (the control socket's).
    std::uint64_t layer_allocations = 0, other_thread_allocations = 0;
    // select counted when it returns, by its result.
    std::uint64_t select_ready = 0, select_timeout = 0, select_failed = 0;
    std::uint64_t lseek = 0, read = 0, write = 0, ioctl = 0, ioctl_failed = 0;

    // The counts since an earlier snapshot.
    CallCounts operator-(const CallCounts &base) const;
    friend bool operator==(const CallCounts &, const CallCounts &) = default;
};

// Every count of CallCounts with its name, in the order the wire gives them:
// the one list of them (the layer's counters, the wire, the difference).
struct CallCountField {
    std::string_view name;
    std::uint64_t CallCounts::*count;
};
inline constexpr CallCountField call_count_fields[] = {
    {"allocations", &CallCounts::allocations},
    {"allocated_bytes", &CallCounts::allocated_bytes},
    {"frees", &CallCounts::frees},
    {"layer_allocations", &CallCounts::layer_allocations},
    {"other_thread_allocations", &CallCounts::other_thread_allocations},
    {"select_ready", &CallCounts::select_ready},
    {"select_timeout", &CallCounts::select_timeout},
    {"select_failed", &CallCounts::select_failed},
    {"lseek", &CallCounts::lseek},
    {"read", &CallCounts::read},
    {"write", &CallCounts::write},
    {"ioctl", &CallCounts::ioctl},
    {"ioctl_failed", &CallCounts::ioctl_failed},
};
static_assert(sizeof(CallCounts) == std::size(call_count_fields) * sizeof(std::uint64_t),
              "every count of CallCounts is in call_count_fields");

inline CallCounts CallCounts::operator-(const CallCounts &base) const
{
    CallCounts since;
    for (const CallCountField &field : call_count_fields)
        since.*field.count = this->*field.count - base.*field.count;
    return since;
}

} // namespace vorlix_sim
