// SPDX-License-Identifier: MIT
// The daemon's entry point: start-up, the watch loop until SIGINT, shut-down.
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "config/read_conf_file.h"
#include "core/gpio_mapping.h"
#include "input/uinput.h"

// The run flag: set at start, cleared by the SIGINT handler only.
extern volatile sig_atomic_t keepgoing;
volatile sig_atomic_t keepgoing = 1;

void signal_handler(int sig);

void signal_handler(int /*sig*/)
{
    static constexpr char message[] = "Ctrl-C pressed, cleaning up and exiting..\n";
    // The interrupted flow may be about to report errno (an interrupted select).
    const int saved_errno = errno;
    ssize_t written = write(STDOUT_FILENO, message, sizeof message - 1);
    (void)written;
    keepgoing = 0;
    errno = saved_errno;
}

// Arguments and environment are not looked at: the daemon has no options.
int main(int /*argc*/, char * /*argv*/[], char * /*envp*/[])
{
    mapping_node *mapping_list = nullptr;
    int nb_valid_gpios = 0;
    int *valid_gpio_pins = nullptr;

    // Under a service manager standard output is a pipe, fully buffered:
    // the chips' and the matcher's lines would reach the log only at exit.
    // Line buffering sends each line when it is complete, and leaves the
    // messages printed without a line end where they are. The buffer is a
    // small one of the daemon's own: its lines are short (a longer one goes
    // out in pieces, still ending at its newline), and the C library's
    // default, a block of 4 KiB taken from the heap, would be a third of the
    // daemon's heap.
    static char stdout_buffer[512];
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);

    signal(SIGINT, signal_handler);
    init_uinput();
    get_mapping_from_conf_file(&mapping_list, &nb_valid_gpios, &valid_gpio_pins);
    init_mapping_gpios(valid_gpio_pins, nb_valid_gpios, mapping_list);

    while (keepgoing) {
        listen_gpios_interrupts();
    }

    deinit_mapping_gpios();
    close_uinput();
    return 0;
}
