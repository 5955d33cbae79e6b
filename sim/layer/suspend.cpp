// SPDX-License-Identifier: MIT
#include "suspend.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "real_calls.h"

namespace vorlix_sim
{

int program_suspend(long ms)
{
    const pid_t program = getpid();
    // The stop and the go-on come from a child: the program's own threads
    // are all stopped meanwhile. The child comes from the plain system call,
    // not fork(), whose handlers take the board lock, and it calls only
    // kill, the C library's own usleep and _exit.
    const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child < 0)
        return errno;
    if (child == 0) {
        kill(program, SIGSTOP);
        real::usleep(static_cast<useconds_t>(ms) * 1000u);
        kill(program, SIGCONT);
        _exit(0);
    }
    int status = 0;
    while (real::waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

} // namespace vorlix_sim
