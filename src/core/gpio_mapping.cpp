// SPDX-License-Identifier: MIT
// The interrupt watch loop (set-up, one pass, tear-down) and the chord matcher
// with the two mapping actions.
#include "core/gpio_mapping.h"
#include "core/gpio_mapping_internal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/input-event-codes.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hw/driver_axp209.h"
#include "hw/driver_pcal6416a.h"
#include "hw/gpio-utils.h"
#include "input/uinput.h"

extern char **environ;

namespace
{

constexpr int expander_interrupt_gpio = 35;
constexpr const char *expander_interrupt_edge = "both";
constexpr int axp209_interrupt_gpio = 37;
constexpr const char *axp209_interrupt_edge = "falling";

constexpr int axp209_short_press_bit = 0x02;
constexpr int axp209_long_press_bit = 0x01;
constexpr int axp209_short_press_key = KEY_Q;
constexpr int axp209_long_press_key = KEY_ENTER;

constexpr int expander_pin_count = 16;
constexpr int value_file_read_size = 2;

// The longest wait of a pass: when nothing is to be read, the buttons are
// polled once per period.
constexpr int poll_period_ms = 1000;

// A chip whose reads keep failing (a kernel driver holding its address, the
// bus not there yet at boot) must not make the loop spin. The first few
// failures in a row are retried by the next pass at once, so a glitch on the
// bus costs nothing; after that the next pass waits, for a delay that
// doubles up to the poll period. An edge ends that wait early.
constexpr int immediate_retries = 3;
constexpr int first_retry_delay_ms = 10;

} // namespace

// Module state of the watch loop. Only the list head is visible outside.
mapping_node *chained_list_mapping = nullptr;
static int nb_mapped_gpios = 0;
static int *gpio_pins = nullptr;
// Used before the set-up and when the state array cannot be allocated, so the
// buttons keep working.
static uint8_t mask_gpio_value_fallback[MAX_GPIO_PINS];
static uint8_t *mask_gpio_value = mask_gpio_value_fallback;
static fd_set fds;
static int max_fd = 0;
// -1 until the set-up has opened them: a tear-down without set-up must not
// close descriptor 0.
static int gpio_fd_interrupt_expander_gpio = -1;
static int gpio_fd_interrupt_axp209 = -1;
static bool interrupt_i2c_expander_found = false;
static bool interrupt_axp209_found = false;
// Consecutive failed reads per chip; the first successful read resets them.
static int expander_failed_reads = 0;
static int axp209_failed_reads = 0;
// The poll asked for the expander's set-up to be checked before its reading
// counts; it stays asked until a check has read the chip.
static bool expander_check_due = false;
// The process group of the command that runs, 0 while none does: what a
// Ctrl-C at the daemon's terminal meant for the command as well.
static volatile sig_atomic_t command_group = 0;

// An interrupt line whose value file cannot be read (another program
// unexported the line, the kernel reports an error) stays ready for select
// for good: it is taken out of the wait and retried, with the chips' back-off,
// until it works again. Each retry reads its chip in place of an edge, so its
// buttons or power key still work, at least once a second.
struct interrupt_line {
    int gpio;
    const char *edge;
    int *fd;          // the module's descriptor of the line's value file
    bool *chip_found; // the flag of the chip behind the line
    bool failing;     // out of the wait, retried by each pass
    int failed_reads; // in a row, while failing
};
static interrupt_line interrupt_lines[] = {
    {expander_interrupt_gpio, expander_interrupt_edge, &gpio_fd_interrupt_expander_gpio,
     &interrupt_i2c_expander_found, false, 0},
    {axp209_interrupt_gpio, axp209_interrupt_edge, &gpio_fd_interrupt_axp209,
     &interrupt_axp209_found, false, 0},
};

// ---------------------------------------------------------------------------
// Chord matcher and mapping actions

static bool mapping_contains_pin(const mapping_node *mapping, int pin_idx)
{
    for (int i = 0; i < mapping->nb_pins; i++) {
        if (mapping->pin_idx[i] == pin_idx) {
            return true;
        }
    }
    return false;
}

// A pin index beyond the largest pin table (which the configuration reader
// never produces) counts as released rather than being read out of bounds.
static bool mapping_chord_complete(const mapping_node *mapping, const uint8_t *states)
{
    for (int i = 0; i < mapping->nb_pins; i++) {
        const int p = mapping->pin_idx[i];
        if (p < 0 || p >= MAX_GPIO_PINS || states[p] != 1) {
            return false;
        }
    }
    return true;
}

static bool mapping_matches(const mapping_node *mapping, int changed_pin_idx, const uint8_t *states)
{
    const int nb_pins = mapping->nb_pins;
    if (nb_pins <= 0 || nb_pins > MAX_PINS_PER_MAPPING) {
        return false;
    }
    return mapping_contains_pin(mapping, changed_pin_idx) &&
           mapping_chord_complete(mapping, states);
}

// A mapping may come without a description; the warning then names it by its
// label, or says plainly that it has neither.
static const char *mapping_name(const mapping_node *mapping)
{
    if (mapping->description != nullptr) {
        return mapping->description;
    }
    if (mapping->label != nullptr) {
        return mapping->label;
    }
    return "(no description)";
}

void find_and_call_mapping_function(int changed_pin_idx, mapping_node *list, const uint8_t *states,
                                    bool pressed)
{
    bool match_seen = false;
    for (mapping_node *m = list; m != nullptr; m = m->next) {
        if (!mapping_matches(m, changed_pin_idx, states)) {
            continue;
        }
        if (pressed) {
            if (!match_seen) {
                if (m->activated) {
                    printf("WARNING in find_and_call_mapping_function - Activating already "
                           "activated mapping %s\n",
                           mapping_name(m));
                }
                print_chained_list_node(m);
                apply_mapping_activation(m);
            } else if (m->activated) {
                print_chained_list_node(m);
                apply_mapping_desactivation(m);
            }
        } else if (m->activated) {
            print_chained_list_node(m);
            apply_mapping_desactivation(m);
        }
        match_seen = true;
    }
}

// What a command's start does with the descriptors: closes all but standard
// input, output and error. Made once by the set-up, since making it
// allocates and a pass allocates nothing.
static posix_spawn_file_actions_t command_file_actions;
static bool command_file_actions_ready = false;

// Runs a command line through the shell and waits for it, as system() would
// (same shell, the caller blocked until the command ends, SIGQUIT ignored and
// SIGCHLD blocked meanwhile, the command starting with the caller's original
// signal dispositions and mask, the exit status not looked at), except that
// SIGINT stays handled: a stop request during the command is kept in the run
// flag, and the daemon stops in order once the command has ended. The
// command starts with standard input, output and error only, in a process
// group of its own, which a SIGINT from the daemon's terminal is passed on to
// (pass_interrupt_to_command). The reasons are in docs/DESIGN.md
// ("Commands").
static void run_shell_command(const char *command)
{
    // The child would otherwise inherit, and later print again, what is still
    // buffered.
    fflush(stdout);

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction saved_quit = {};
    sigaction(SIGQUIT, &ignore, &saved_quit);

    // SIGINT too, until the command's group is known to its handler.
    sigset_t block_chld;
    sigemptyset(&block_chld);
    sigaddset(&block_chld, SIGCHLD);
    sigaddset(&block_chld, SIGINT);
    sigset_t saved_mask;
    sigprocmask(SIG_BLOCK, &block_chld, &saved_mask);
    sigset_t unblock_int;
    sigemptyset(&unblock_int);
    sigaddset(&unblock_int, SIGINT);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // SIGINT goes back to its default in the child as exec would do it with
    // the handler anyway; doing it at spawn time closes the gap before exec.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    // The daemon ignores SIGPIPE; a command gets the default, as ever.
    sigaddset(&defaults, SIGPIPE);
    if (saved_quit.sa_handler != SIG_IGN) {
        sigaddset(&defaults, SIGQUIT);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &saved_mask);
    posix_spawnattr_setpgroup(&attr, 0); // a group of its own, led by the shell
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETPGROUP);

    char sh[] = "sh";
    char dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
    pid_t pid = -1;
    const posix_spawn_file_actions_t *actions =
        command_file_actions_ready ? &command_file_actions : nullptr;
    if (posix_spawn(&pid, "/bin/sh", actions, &attr, argv, environ) == 0) {
        command_group = pid;
        sigprocmask(SIG_UNBLOCK, &unblock_int, nullptr);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        sigprocmask(SIG_BLOCK, &unblock_int, nullptr);
        command_group = 0;
    }
    posix_spawnattr_destroy(&attr);

    sigaction(SIGQUIT, &saved_quit, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

void pass_interrupt_to_command()
{
    const pid_t group = command_group;
    if (group > 0) {
        kill(-group, SIGINT);
    }
}

void apply_mapping_activation(mapping_node *mapping)
{
    mapping->activated = 1;
    switch (mapping->type) {
    case MAPPING_KEYBOARD:
        sendKey(mapping->key_code, 1);
        break;
    case MAPPING_SHELL_COMMAND:
        if (mapping->shell_command != nullptr) {
            run_shell_command(mapping->shell_command);
        }
        break;
    default:
        break;
    }
}

void apply_mapping_desactivation(mapping_node *mapping)
{
    mapping->activated = 0;
    if (mapping->type == MAPPING_KEYBOARD) {
        sendKey(mapping->key_code, 0);
    }
}

// ---------------------------------------------------------------------------
// Descriptor set and interrupt lines

static bool fd_in_set_range(int fd)
{
    return fd >= 0 && fd < FD_SETSIZE;
}

int safe_fd_set(int fd, fd_set *set, int *max_fd_nb)
{
    assert(max_fd_nb != nullptr);
    if (!fd_in_set_range(fd)) {
        return 0;
    }
    FD_SET(fd, set);
    if (*max_fd_nb < fd) {
        *max_fd_nb = fd;
    }
    return 0;
}

// The maximum goes down by one only, never recomputed: select is still given
// a count that covers every descriptor left in the set.
int safe_fd_clr(int fd, fd_set *set, int *max_fd_nb)
{
    assert(max_fd_nb != nullptr);
    if (!fd_in_set_range(fd)) {
        return 0;
    }
    FD_CLR(fd, set);
    if (*max_fd_nb == fd) {
        (*max_fd_nb)--;
    }
    return 0;
}

int init_gpio_interrupt(int gpio, int *fd, const char *edge)
{
    gpio_export(gpio);
    gpio_set_edge(gpio, edge);
    *fd = gpio_fd_open(gpio, 0);
    safe_fd_set(*fd, &fds, &max_fd);
    return 0;
}

int deinit_gpio_interrupt(int fd)
{
    safe_fd_clr(fd, &fds, &max_fd);
    gpio_fd_close(fd);
    return 0;
}

// ---------------------------------------------------------------------------
// Watch loop

int init_mapping_gpios(int *pins, int nb_gpios, mapping_node *mapping_list)
{
    // The per-pass arrays hold MAX_GPIO_PINS entries; a larger count (which
    // the configuration reader never hands out) is cut to it.
    if (nb_gpios < 0 || pins == nullptr) {
        nb_gpios = 0;
    }
    if (nb_gpios > MAX_GPIO_PINS) {
        nb_gpios = MAX_GPIO_PINS;
    }
    nb_mapped_gpios = nb_gpios;
    gpio_pins = pins;
    chained_list_mapping = mapping_list;

    // Room for the largest pin table, whatever the count: a pin index the
    // matcher is handed can never reach past the array.
    mask_gpio_value = static_cast<uint8_t *>(calloc(MAX_GPIO_PINS, 1));
    if (mask_gpio_value == nullptr) {
        mask_gpio_value = mask_gpio_value_fallback;
        memset(mask_gpio_value, 0, sizeof mask_gpio_value_fallback);
    }

    for (mapping_node *m = chained_list_mapping; m != nullptr; m = m->next) {
        m->activated = 0;
    }

    FD_ZERO(&fds);
    expander_failed_reads = 0;
    axp209_failed_reads = 0;
    expander_check_due = false;
    for (interrupt_line &line : interrupt_lines) {
        line.failing = false;
        line.failed_reads = 0;
    }
    if (!command_file_actions_ready && posix_spawn_file_actions_init(&command_file_actions) == 0) {
        command_file_actions_ready =
            posix_spawn_file_actions_addclosefrom_np(&command_file_actions, STDERR_FILENO + 1) == 0;
        if (!command_file_actions_ready) {
            posix_spawn_file_actions_destroy(&command_file_actions);
        }
    }

    init_gpio_interrupt(expander_interrupt_gpio, &gpio_fd_interrupt_expander_gpio,
                        expander_interrupt_edge);
    pcal6416a_init();
    init_gpio_interrupt(axp209_interrupt_gpio, &gpio_fd_interrupt_axp209, axp209_interrupt_edge);
    axp209_init();
    // A chip whose set-up did not go out whole is set up again by its next
    // read: the first pass reads it, and the chip's retries apply from there.
    interrupt_i2c_expander_found = pcal6416a_setup_pending();
    interrupt_axp209_found = axp209_setup_pending();
    return 0;
}

static interrupt_line *line_of(int fd)
{
    for (interrupt_line &line : interrupt_lines) {
        if (fd >= 0 && *line.fd == fd)
            return &line;
    }
    return nullptr;
}

// Reads the value file from its start, which re-arms the edge: true when it
// gave its two bytes, the first of which (the level, '0' or '1') goes to
// level when given.
static bool read_value_file(int fd, char *level = nullptr)
{
    lseek(fd, 0, SEEK_SET);
    char text[value_file_read_size];
    const ssize_t got = read(fd, text, sizeof text);
    if (got >= 0 && got != value_file_read_size)
        errno = EIO; // a short read sets no errno of its own
    if (got == value_file_read_size && level != nullptr)
        *level = text[0];
    return got == value_file_read_size;
}

static void count_failed_read(int *failed_reads)
{
    if (*failed_reads < INT_MAX) {
        (*failed_reads)++;
    }
}

// A line whose value file failed: said once, then out of the wait.
static void take_out_of_wait(interrupt_line &line)
{
    perror("read");
    safe_fd_clr(*line.fd, &fds, &max_fd);
    line.failing = true;
    line.failed_reads = 1;
}

// The value files of the lines that signalled: each is read back, which
// re-arms the edge, and flags its chip. A file that cannot be read takes its
// line out of the wait; the scan goes on with the other line.
static void scan_ready_descriptors(fd_set *ready)
{
    for (int d = 0; d <= max_fd; d++) {
        if (!FD_ISSET(d, ready)) {
            continue;
        }
        interrupt_line *line = line_of(d);
        if (!read_value_file(d)) {
            if (line != nullptr) {
                take_out_of_wait(*line);
            } else {
                perror("read");
            }
            continue;
        }
        if (line != nullptr) {
            *line->chip_found = true;
        }
    }
}

// Tries a failing line again: its value file once more, and when the line
// is gone (unexported under the daemon) or has no file, its set-up as at the
// start. Back in the wait once its file reads again. Either way its chip is
// read in this pass: an edge may have come while the line was out.
static void retry_failing_line(interrupt_line &line)
{
    bool works = *line.fd >= 0 && read_value_file(*line.fd);
    if (!works && (*line.fd < 0 || errno == ENODEV)) {
        if (*line.fd >= 0) {
            gpio_fd_close(*line.fd);
        }
        *line.fd = gpio_fd_reopen(line.gpio, line.edge, 0);
        works = *line.fd >= 0 && read_value_file(*line.fd);
    }
    *line.chip_found = true;
    if (!works) {
        count_failed_read(&line.failed_reads);
        return;
    }
    fprintf(stderr, "read: GPIO %d works again\n", line.gpio);
    safe_fd_set(*line.fd, &fds, &max_fd);
    line.failing = false;
    line.failed_reads = 0;
}

static uint16_t expander_pin_mask(int pin)
{
    if (pin < 0 || pin >= expander_pin_count) {
        return 0;
    }
    return static_cast<uint16_t>(1u << pin);
}

// How long the next pass waits before it retries a chip that has failed so
// many reads in a row: 0 for the first few, then 10 ms, doubling up to the
// poll period.
static int retry_delay_ms(int failed_reads)
{
    if (failed_reads <= immediate_retries) {
        return 0;
    }
    int delay = first_retry_delay_ms;
    for (int n = immediate_retries + 1; n < failed_reads && delay < poll_period_ms; n++) {
        delay *= 2;
    }
    return std::min(delay, poll_period_ms);
}

// The timeout of this pass's wait: the poll period when no chip is to be
// read and no line is failing, else the shortest retry delay of the chips
// still to be read and of the failing lines; 0 (no wait at all) as soon as
// one of them is to be tried at once.
static int pass_wait_ms()
{
    int wait_ms = poll_period_ms;
    if (interrupt_axp209_found) {
        wait_ms = std::min(wait_ms, retry_delay_ms(axp209_failed_reads));
    }
    if (interrupt_i2c_expander_found) {
        wait_ms = std::min(wait_ms, retry_delay_ms(expander_failed_reads));
    }
    for (const interrupt_line &line : interrupt_lines) {
        if (line.failing) {
            wait_ms = std::min(wait_ms, retry_delay_ms(line.failed_reads));
        }
    }
    return wait_ms;
}

// A wait of wait_ms (at most the poll period of a second) as select takes
// it. No division: on 32-bit ARM it would be a call into libgcc, which the
// daemon does not link.
static timeval wait_timeout(int wait_ms)
{
    static_assert(poll_period_ms <= 1000);
    timeval timeout{};
    if (wait_ms >= 1000) {
        timeout.tv_sec = 1;
        wait_ms -= 1000;
    }
    timeout.tv_usec = wait_ms * 1000;
    return timeout;
}

// At the poll, the power chip's line is looked at for its level: a chip that
// holds it asserted (low) without an edge having come (an edge lost across a
// sleep, or while another program had the edge set to "none") keeps its
// status latched and the line low for good, so no later edge could come.
// Such a chip is marked to be read. One read of the value file, no bus
// transfer; a line out of the wait is read by every pass anyway, and one
// whose file did not open at set-up is not looked at.
static void poll_power_line()
{
    interrupt_line &line = interrupt_lines[1]; // GPIO 37's
    if (line.failing || *line.fd < 0 || interrupt_axp209_found) {
        return;
    }
    char level = '1';
    if (!read_value_file(*line.fd, &level)) {
        take_out_of_wait(line);
        return;
    }
    if (level == '0') {
        interrupt_axp209_found = true;
    }
}

// The wait of a pass, unless a chip or a line is to be tried at once: its
// ready count (0 without a wait, or after a timeout), -1 when it failed
// (SIGINT, say), reported. A wait that times out after the whole poll
// period is the poll: it marks the expander, asks for the expander's set-up
// to be checked and looks at the power chip's line. A shorter one only ends
// a retry delay (the chip is still marked) and puts the poll off
// (docs/DESIGN.md, "A chip that keeps failing backs off").
static int wait_for_edges(fd_set *ready)
{
    const int wait_ms = pass_wait_ms();
    if (wait_ms == 0) {
        return 0;
    }
    timeval timeout = wait_timeout(wait_ms);
    const int ready_count = select(max_fd + 1, nullptr, nullptr, ready, &timeout);
    if (ready_count < 0) {
        perror("select");
        return -1;
    }
    if (ready_count == 0 && wait_ms == poll_period_ms) {
        interrupt_i2c_expander_found = true;
        expander_check_due = true;
        poll_power_line();
    }
    return ready_count;
}

// The power key, before any button. A failed read leaves the chip marked:
// the pass goes on to the expander, so a power chip that keeps failing does
// not hold up the buttons.
static void service_power_chip()
{
    const int status = axp209_read_interrupt_bank_3();
    if (status < 0) {
        count_failed_read(&axp209_failed_reads);
        return;
    }
    axp209_failed_reads = 0;
    interrupt_axp209_found = false;
    if (status & axp209_short_press_bit) {
        sendKeyAndStopKey(axp209_short_press_key);
    }
    if (status & axp209_long_press_bit) {
        sendKeyAndStopKey(axp209_long_press_key);
    }
}

// A mapped pin whose state differs from the last good reading although the
// interrupt word does not name it, and whose changes are not masked: the
// chip would have raised its interrupt for it, unless it lost its set-up
// (pins floating, every pin masked), so such a reading is not trusted
// before a check. A pin that changed between the two word reads shows the
// same, rarely, and costs one check.
static bool unsignalled_change(int interrupts, int active)
{
    for (int i = 0; i < nb_mapped_gpios; i++) {
        const uint16_t mask = expander_pin_mask(gpio_pins[i]);
        const uint8_t state = (active & mask) ? 1 : 0;
        if (state != mask_gpio_value[i] && (interrupts & mask) == 0 &&
            (pcal6416a_masked_pins & mask) == 0) {
            return true;
        }
    }
    return false;
}

// The expander's interrupt word and active-pins word; false (the chip still
// marked) when either read failed. When the poll asked for it, or when the
// reading shows a change the interrupt did not signal, the set-up is checked
// after the two words, so a set-up lost before they were read is seen: a
// failed check is a failed read; a lost set-up drops the reading (the states
// stay those of the last good one), and the next pass, at once, sets the
// chip up again and reads it, so a button held all along stays held and one
// released meanwhile is released.
static bool read_expander(int *interrupts, int *active)
{
    *interrupts = pcal6416a_read_mask_interrupts();
    if (*interrupts >= 0) {
        *active = pcal6416a_read_mask_active_GPIOs();
    }
    int setup_held = 1;
    if (*interrupts >= 0 && *active >= 0 &&
        (expander_check_due || unsignalled_change(*interrupts, *active))) {
        expander_check_due = true;
        setup_held = pcal6416a_check_setup();
    }
    if (*interrupts < 0 || *active < 0 || setup_held < 0) {
        count_failed_read(&expander_failed_reads);
        return false;
    }
    expander_failed_reads = 0;
    expander_check_due = false;
    if (setup_held == 0) {
        return false;
    }
    interrupt_i2c_expander_found = false;
    return true;
}

int listen_gpios_interrupts()
{
    // This pass's arrays: the states as the pass begins and the change marks.
    // mask_gpio_value keeps the states of the last successful expander read
    // across passes that do not read it, so a pin held or released meanwhile
    // is neither activated again nor left stuck.
    std::array<uint8_t, MAX_GPIO_PINS> previous_state{};
    std::array<uint8_t, MAX_GPIO_PINS> changed{};
    fd_set ready = fds;
    memcpy(previous_state.data(), mask_gpio_value, static_cast<size_t>(nb_mapped_gpios));

    const int ready_count = wait_for_edges(&ready);
    if (ready_count < 0) {
        return -1;
    }
    // The lines out of the wait first: a line that fails in this pass's scan
    // is tried again by the next pass.
    for (interrupt_line &line : interrupt_lines) {
        if (line.failing) {
            retry_failing_line(line);
        }
    }
    if (ready_count > 0) {
        scan_ready_descriptors(&ready);
    }

    if (interrupt_axp209_found) {
        service_power_chip();
    }
    int interrupts = 0;
    int active = 0;
    if (!interrupt_i2c_expander_found || !read_expander(&interrupts, &active)) {
        return 0;
    }

    // States and changes per pin index: a pin is marked when it raised the
    // interrupt, or when its state differs from the pass's start (a masked
    // pin, or a change the interrupt word missed).
    for (int i = 0; i < nb_mapped_gpios; i++) {
        const uint16_t mask = expander_pin_mask(gpio_pins[i]);
        mask_gpio_value[i] = (active & mask) ? 1 : 0;
        if (interrupts & mask) {
            changed[i] = 1;
        }
        if (changed[i] == 0 && mask_gpio_value[i] != previous_state[i]) {
            changed[i] = 1;
        }
    }

    // Every changed pin, in ascending order: presses against the new states,
    // releases against the previous ones, so a release meets the chords as
    // they stood before it.
    for (int i = 0; i < nb_mapped_gpios; i++) {
        if (changed[i] != 1) {
            continue;
        }
        if (mask_gpio_value[i] == 1) {
            find_and_call_mapping_function(i, chained_list_mapping, mask_gpio_value, true);
        } else {
            find_and_call_mapping_function(i, chained_list_mapping, previous_state.data(), false);
        }
    }
    return 0;
}

int deinit_mapping_gpios()
{
    deinit_gpio_interrupt(gpio_fd_interrupt_expander_gpio);
    pcal6416a_deinit();
    deinit_gpio_interrupt(gpio_fd_interrupt_axp209);
    axp209_deinit();
    if (command_file_actions_ready) {
        posix_spawn_file_actions_destroy(&command_file_actions);
        command_file_actions_ready = false;
    }
    return 0;
}
