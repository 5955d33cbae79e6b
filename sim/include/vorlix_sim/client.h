// SPDX-License-Identifier: MIT
// Client of the simulated handheld: drive the board (buttons, power key,
// faults), observe it (registers, GPIO lines, the virtual keyboard's events,
// the trace of platform calls) and start programs on it.
//
// Two ways to reach a board:
//  - Sim::in_process(): the simulation layer (target vorlix_sim) is linked
//    into the calling executable; the calls of this process on
//    /sys/class/gpio, /dev/i2c-0 and /dev/uinput reach the simulated board.
//  - Sim::connect(socket) or Process::sim(): a program started under the
//    simulator (LD_PRELOAD of libvorlix_sim.so) serves its board on a control
//    socket.
// Both give the same API, the typed face of the board's language: each call
// sends the command line of that language (docs/simulator.md) that a scenario
// file, the plain run or the control socket would send. Every call throws
// vorlix_sim::Error when the board cannot be reached or refuses the request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vorlix_sim/board_types.h"

namespace vorlix_sim
{

using std::chrono::milliseconds;
inline constexpr milliseconds default_timeout{2000};

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Sim
{
  public:
    // The board of this process (the layer must be linked in). Resets the
    // board to power-on state unless keep_state is true.
    static Sim in_process(bool keep_state = false);
    // The board served on a control socket; retries until it answers.
    static Sim connect(const std::string &socket_path, milliseconds timeout = default_timeout);

    Sim(Sim &&other) noexcept;
    Sim &operator=(Sim &&other) noexcept;
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;
    ~Sim();

    // Power-on state: no line exported, chips at reset values, no uinput
    // device, no faults, empty trace and event stream. Open descriptors
    // stay open (their files then behave as the new state says).
    void reset();

    // Buttons by expander pin (0..15): pressed pulls the pin to ground.
    // Each call is one instant: the expander sees all changes at once.
    void press(int pin);
    void release(int pin);
    void press(std::initializer_list<int> pins);
    void release(std::initializer_list<int> pins);
    void set_buttons(std::uint16_t pressed_mask); // bit n: pin n held
    std::uint16_t buttons();
    // Two or more pins pressed in one instant, held 1.2 s (past the daemon's
    // one-second poll) and released in one instant; a tap does it with one
    // pin. The call returns after the release.
    void chord(std::initializer_list<int> pins);
    void tap(int pin);

    // The power key as the AXP209 reports it (status 3 bit 1 / bit 0, when
    // enabled in IRQ enable 3).
    void power_key_short();
    void power_key_long();

    // Chip registers (0..255). Setting writes the register's storage
    // directly, without the side effects of a bus write.
    int expander_register(int reg);
    void set_expander_register(int reg, int value);
    int axp209_register(int reg);
    void set_axp209_register(int reg, int value);
    bool expander_irq_asserted(); // INT output low
    bool axp209_irq_asserted();   // IRQ output low

    // GPIO lines: level 0/1, edge and direction text as sysfs shows them.
    GpioLine gpio_line(int gpio);
    bool gpio_exported(int gpio);
    int gpio_value(int gpio);
    std::string gpio_edge(int gpio);
    std::string gpio_direction(int gpio);
    // Analog input n (/sys/devices/ocp.2/helper.11/AINn) shows this text;
    // without one it does not exist (as after a reset).
    void set_analog_input(int n, const std::string &text);
    void remove_analog_input(int n);

    // Faults. Those with `after` spare that many of the calls they would hit
    // first.
    // The next `count` transfers to `addr` (matching `direction`) fail with
    // `err`; count < 0: every one until cleared.
    void fail_i2c(int addr, int count, int err = 5 /* EIO */,
                  I2cDirection direction = I2cDirection::any, int after = 0);
    // I2C_SLAVE on `addr` fails with EBUSY, as when a kernel driver holds it.
    void set_i2c_busy(int addr, bool busy = true);
    // A file ("/dev/i2c-0", "/dev/uinput", "/sys/class/gpio/export", ...)
    // that does not exist: open fails with ENOENT.
    void remove_path(const std::string &path);
    // A GPIO line the board does not have: its export fails with EINVAL.
    void remove_gpio_line(int gpio);
    // Another program unexports the line, as a write of its number to
    // /sys/class/gpio/unexport: descriptors of its value file opened before
    // fail with ENODEV and stay ready for select; an export makes it anew.
    void unexport_gpio(int gpio);
    // The nth uinput request from now (1: the next) fails with err.
    void fail_uinput_request(int nth, int err = 22 /* EINVAL */);
    // Every request with this number fails with err (count < 0: always).
    void fail_uinput_request_code(unsigned long request, int err = 22 /* EINVAL */, int count = -1);
    // The next count writes to /dev/uinput fail with err (count < 0: all).
    void fail_uinput_writes(int count, int err = 5 /* EIO */, int after = 0);
    // The same with short writes: each delivers nothing of its record and
    // returns `bytes` (< 0: half the bytes offered).
    void short_uinput_writes(int count, int after = 0, long bytes = -1);
    // Reads of a simulated file (by its path) fail with err (count < 0: all).
    void fail_reads(const std::string &path, int count, int err = 5 /* EIO */, int after = 0);
    // The next read of a simulated file delivers these bytes (as many as fit)
    // instead of its own.
    void replace_next_read(const std::string &path, const std::string &bytes);
    void clear_faults();

    // Settings.
    // sleep, usleep, nanosleep and clock_nanosleep return at once (off by default).
    void set_time_warp(bool on);
    // Key repeat of the input core (value 2 every 33 ms after 250 ms for the
    // last key pressed and still held, on devices with EV_REP); off by default.
    void set_autorepeat(bool on);
    // The trace records calls (on by default). Off, it records nothing: for
    // long runs of a program that makes many calls.
    void set_tracing(bool on);
    // The program's own heap and platform calls are counted (off by
    // default; "counting 1" in the settings counts from its start).
    void set_counting(bool on);
    // Sandbox root: fopen/open of "/etc/vorlix_gpio_mapping.conf" opens
    // <root>/etc/vorlix_gpio_mapping.conf, and of the daemon's lock
    // "/run/vorlix_gpio_management.lock" <root>/run/... (without a root
    // neither exists).
    void set_root(const std::string &path);

    // The virtual keyboard.
    UinputDevice uinput_device();
    std::vector<InputEvent> events();
    void clear_events();
    // Waits until the stream holds at least n events; false on timeout.
    bool wait_events(std::size_t n, milliseconds timeout = default_timeout);

    // The trace.
    std::vector<TraceEntry> trace();
    void clear_trace();
    bool wait_trace(std::size_t n, milliseconds timeout = default_timeout);

    // The commands the program started and the ends of those it collected,
    // in order; the counts of its own calls (CallCounts).
    std::vector<CommandRun> commands_run();
    CallCounts call_counts();

    // Polls cond (every millisecond) until it holds; false on timeout.
    bool wait_until(const std::function<bool(Sim &)> &cond, milliseconds timeout = default_timeout);

    // The board's language itself: one command line, its answer.
    std::string command(const std::string &line);
    // The same without throwing on a refusal: ok false, and the text says
    // what was wrong and which forms the command accepts.
    struct Answer {
        bool ok = false;
        std::string text;
    };
    Answer ask(const std::string &line);
    // A line sent now whose answer is taken later, so that a caller can go on
    // while a chord is held: answer() gives the answers of the lines sent, in
    // order, each once it has come (nullopt before). A connection used this
    // way takes no other calls while answers are outstanding. An in-process
    // board (and a dump) answers at once: there send waits as ask does.
    void send(const std::string &line);
    std::optional<Answer> answer();

    // The record a program left at its exit (VORLIX_SIM_DUMP): trace(),
    // events(), uinput_device(), commands_run() and call_counts() only.
    static Sim from_dump(const std::string &folder);

  private:
    Sim() = default;
    Answer from_record(const std::string &line);
    void send_line(const std::string &line);
    std::optional<Answer> take_answer(const std::string &line, bool wait);

    int fd_ = -1; // control socket; -1 in-process
    bool in_process_ = false;
    std::string dump_;         // folder of a record left at exit
    std::string received_;     // what has come of answers not taken yet
    std::size_t pending_ = 0;  // lines sent whose answers are outstanding
    std::vector<Answer> sent_; // in-process: the answers of lines sent
};

struct LaunchOptions {
    std::vector<std::string> argv; // the program and its arguments
    // Sandbox root; empty: a fresh temporary folder, removed with the Process.
    std::string root;
    std::string home; // HOME; empty: <root>/home (created)
    std::string cwd;  // working folder; empty: <root>
    // Files to create before the start, by path under the root
    // (e.g. {"home/.vorlix_gpio_mapping.conf", "..."}); an absolute path
    // stands for itself.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::string>> env; // extra environment
    std::string settings; // control commands applied at load (start-up faults), ';'-separated
    bool time_warp = false;
    bool line_buffered_stdout = true; // stdout of the program line-buffered
    // Where the program's standard output goes (a FIFO, say); empty: a file
    // of the run that stdout_text() reads.
    std::string stdout_path;
    // Command prefix (emulator); empty: from VORLIX_SIM_EMULATOR, split on blanks.
    std::vector<std::string> emulator;
    std::string library; // layer to preload; empty: VORLIX_SIM_LIBRARY or the one built here
    // Name of the program that takes the board; empty: argv[0]'s. Set it when
    // argv starts with a wrapper that forks the program (timeout, strace).
    std::string owner_program;
    // A terminal's descriptor (a pseudo-terminal's follower side): the
    // program's standard input and controlling terminal, its process group
    // the terminal's foreground group. -1: standard input is /dev/null, and
    // the program has no terminal.
    int terminal = -1;
};

struct ExitStatus {
    bool exited = false; // exited normally; code holds the status
    int code = -1;
    int signal = 0; // the signal that ended it, when not exited
};

// Sends sig to every process of the session whose leader is session (0: none
// is sent); the count of those that still run, ended ones waiting for their
// reaper left out. A program started here leads a session of its own, and
// the commands it starts, each in a process group of its own, stay in it.
int signal_session(pid_t session, int sig);

// A program running on its own simulated board.
class Process
{
  public:
    static Process start(const LaunchOptions &options);
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process(); // SIGKILL to its process group if still running, reaps it, removes its temporary
                // root

    pid_t pid() const { return pid_; }
    const std::string &root() const { return root_; }
    const std::string &socket_path() const { return socket_; }
    Sim &sim(); // connects on first use (up to 10 s while the program runs)
    // The board as the program left it when it exited normally (after
    // wait()): its trace, events, uinput device, commands run and call
    // counts.
    Sim final_board() const;

    bool kill(int sig); // false when it is no longer running
    std::optional<ExitStatus> wait(milliseconds timeout = default_timeout);
    bool running();

    std::string stdout_text() const;
    std::string stderr_text() const;

  private:
    Process() = default;
    pid_t pid_ = -1;
    bool reaped_ = false;
    ExitStatus status_{};
    bool own_root_ = false;
    std::string root_, socket_, run_dir_;
    std::optional<Sim> sim_;
};

// Path of the layer built with this client (for tools that preload it).
std::string library_path();

} // namespace vorlix_sim
