// SPDX-License-Identifier: MIT
// The daemon's entry point: start-up, the watch loop until SIGINT, shut-down.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The SIGINT handler as installed: a SIGINT from the daemon's terminal (sent
// by the kernel to the terminal's foreground group, which a mapping's command,
// in a group of its own, is not in) is passed on to the running command; one
// sent to the daemon alone (kill, a service manager's stop) is not. Either way
// the daemon stops in order once the command has ended.
static void on_sigint(int sig, siginfo_t *info, void * /*context*/)
{
    if (info != nullptr && info->si_code == SI_KERNEL) {
        const int saved_errno = errno;
        pass_interrupt_to_command();
        errno = saved_errno;
    }
    signal_handler(sig);
}

// One daemon at a time: takes a flock on the lock file under /run (held for
// the whole run, close-on-exec, the holder's process id written into it), or
// says that another daemon holds it and ends before the keyboard, a line or a
// chip is touched. Only a regular file is the lock: the path is never followed
// nor blocked on. A lock that cannot be taken is reported and the daemon runs
// on without it. The reasons are in docs/DESIGN.md ("Living beside other
// processes").
static constexpr const char instance_lock_path[] = "/run/vorlix_gpio_management.lock";

static void take_instance_lock()
{
    const int fd =
        open(instance_lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0 && errno == ELOOP) {
        fprintf(stderr, "%s: a symbolic link, not a regular file; running without the lock\n",
                instance_lock_path);
        return;
    }
    if (fd < 0) {
        perror(instance_lock_path);
        return;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "%s: not a regular file; running without the lock\n", instance_lock_path);
        close(fd);
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        char pid[24];
        const int length = snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
        if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, static_cast<size_t>(length), 0) != length) {
            perror(instance_lock_path);
        }
        return; // held for the whole run
    }
    if (errno != EWOULDBLOCK) {
        perror(instance_lock_path);
        close(fd);
        return;
    }
    char text[24] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    const long holder = got > 0 ? strtol(text, nullptr, 10) : 0;
    if (holder > 0) {
        fprintf(stderr,
                "vorlix_gpio_management: already running as process %ld (%s); not starting a "
                "second one\n",
                holder, instance_lock_path);
    } else {
        fprintf(stderr,
                "vorlix_gpio_management: already running (%s is locked); not starting a second "
                "one\n",
                instance_lock_path);
    }
    exit(1);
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

    struct sigaction on_interrupt = {};
    on_interrupt.sa_sigaction = on_sigint;
    on_interrupt.sa_flags = SA_SIGINFO | SA_RESTART; // as signal() installs it
    sigemptyset(&on_interrupt.sa_mask);
    sigaction(SIGINT, &on_interrupt, nullptr);
    // Its output may be a pipe whose reader has gone (a log process that
    // ended): a write there fails quietly instead of ending the daemon
    // without its orderly stop. Commands still start with the default.
    signal(SIGPIPE, SIG_IGN);
    take_instance_lock();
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
