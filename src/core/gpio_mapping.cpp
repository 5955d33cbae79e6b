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

// Runs a command line through the shell and waits for it, as system() would
// (same shell, the caller blocked until the command ends, SIGQUIT ignored and
// SIGCHLD blocked meanwhile, the command starting with the caller's original
// signal dispositions and mask), except that SIGINT stays handled: system()
// would ignore it during the command and lose a stop request sent to the
// daemon. The request is kept in the run flag, and the daemon stops in order
// once the command has ended. The exit status is not looked at.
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

    sigset_t block_chld;
    sigemptyset(&block_chld);
    sigaddset(&block_chld, SIGCHLD);
    sigset_t saved_mask;
    sigprocmask(SIG_BLOCK, &block_chld, &saved_mask);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // SIGINT goes back to its default in the child as exec would do it with
    // the handler anyway; doing it at spawn time closes the gap before exec.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    if (saved_quit.sa_handler != SIG_IGN) {
        sigaddset(&defaults, SIGQUIT);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &saved_mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    char sh[] = "sh";
    char dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawnattr_destroy(&attr);

    sigaction(SIGQUIT, &saved_quit, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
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

    init_gpio_interrupt(expander_interrupt_gpio, &gpio_fd_interrupt_expander_gpio,
                        expander_interrupt_edge);
    pcal6416a_init();
    init_gpio_interrupt(axp209_interrupt_gpio, &gpio_fd_interrupt_axp209, axp209_interrupt_edge);
    axp209_init();
    return 0;
}

// The value files of the lines that signalled: each is read back from its
// start, which re-arms the edge, and flags its chip.
static void scan_ready_descriptors(fd_set *ready)
{
    for (int d = 0; d <= max_fd; d++) {
        if (!FD_ISSET(d, ready)) {
            continue;
        }
        lseek(d, 0, SEEK_SET);
        char level[value_file_read_size];
        if (read(d, level, sizeof level) != value_file_read_size) {
            perror("read");
            return;
        }
        if (d == gpio_fd_interrupt_expander_gpio) {
            interrupt_i2c_expander_found = true;
        } else if (d == gpio_fd_interrupt_axp209) {
            interrupt_axp209_found = true;
        }
    }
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

static void count_failed_read(int *failed_reads)
{
    if (*failed_reads < INT_MAX) {
        (*failed_reads)++;
    }
}

// The timeout of this pass's wait: the poll period when no chip is to be
// read, else the shortest retry delay of the chips still to be read; 0 (no
// wait at all) as soon as one of them is to be read at once.
static int pass_wait_ms()
{
    int wait_ms = poll_period_ms;
    if (interrupt_axp209_found) {
        wait_ms = std::min(wait_ms, retry_delay_ms(axp209_failed_reads));
    }
    if (interrupt_i2c_expander_found) {
        wait_ms = std::min(wait_ms, retry_delay_ms(expander_failed_reads));
    }
    return wait_ms;
}

int listen_gpios_interrupts()
{
    // 1-4: this pass's arrays; mask_gpio_value keeps the states of the last
    // successful expander read across passes that do not read it, so a pin
    // held or released meanwhile is neither activated again nor left stuck.
    std::array<uint8_t, MAX_GPIO_PINS> previous_state{};
    std::array<uint8_t, MAX_GPIO_PINS> changed{};
    int ready_count = 0;
    fd_set ready = fds;
    memcpy(previous_state.data(), mask_gpio_value, static_cast<size_t>(nb_mapped_gpios));

    // 5: wait, unless a chip is still to be read at once. A wait that times
    // out after the whole poll period is the poll and marks the expander; a
    // shorter one only ends a chip's retry delay (the chip is still marked),
    // so a failing power chip does not turn the poll into an expander read
    // every few milliseconds. While its delay grows to the period (about
    // 1.3 s) the poll is put off; edges still wake the pass meanwhile.
    const int wait_ms = pass_wait_ms();
    if (wait_ms > 0) {
        timeval timeout{};
        timeout.tv_sec = wait_ms / 1000;
        timeout.tv_usec = (wait_ms % 1000) * 1000;
        ready_count = select(max_fd + 1, nullptr, nullptr, &ready, &timeout);
        if (ready_count == 0 && wait_ms == poll_period_ms) {
            interrupt_i2c_expander_found = true;
        } else if (ready_count < 0) {
            perror("select");
            return -1;
        }
    }

    // 6: which lines signalled.
    if (ready_count != 0) {
        scan_ready_descriptors(&ready);
    }

    // 7: the power key, before any button. A failed read leaves the chip
    // marked and goes on to the expander: a power chip that keeps failing
    // must not hold up the buttons.
    if (interrupt_axp209_found) {
        const int status = axp209_read_interrupt_bank_3();
        if (status < 0) {
            count_failed_read(&axp209_failed_reads);
        } else {
            axp209_failed_reads = 0;
            interrupt_axp209_found = false;
            if (status & axp209_short_press_bit) {
                sendKeyAndStopKey(axp209_short_press_key);
            }
            if (status & axp209_long_press_bit) {
                sendKeyAndStopKey(axp209_long_press_key);
            }
        }
    }

    // 8-9: the expander's two words.
    if (!interrupt_i2c_expander_found) {
        return 0;
    }
    const int interrupts = pcal6416a_read_mask_interrupts();
    if (interrupts < 0) {
        count_failed_read(&expander_failed_reads);
        return 0;
    }
    const int active = pcal6416a_read_mask_active_GPIOs();
    if (active < 0) {
        count_failed_read(&expander_failed_reads);
        return 0;
    }
    expander_failed_reads = 0;
    interrupt_i2c_expander_found = false;

    // 10: states and changes per pin index.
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

    // 11: presses against the new states, releases against the previous ones.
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
    return 0;
}
