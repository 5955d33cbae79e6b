// SPDX-License-Identifier: MIT
// Preloaded into the daemon by the front end: notes every command the daemon
// starts (posix_spawn, posix_spawnp, system) and the end of each one it
// collects (waitpid) in the log file named by VORLIX_HANDHELD_COMMAND_LOG.
// Everything else passes through unchanged.
#include "command_watch.h"

#include <vorlix_sim/board_types.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cerrno> // program_invocation_short_name
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

int log_fd = -1;
std::array<pid_t, 32> spawned{}; // commands started and not yet collected

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void command_watch_open()
{
    const char *path = getenv(command_watch_env);
    if (path == nullptr)
        return;
    // The log is the daemon's: a wrapper that starts it (an emulator's or
    // valgrind's launcher) inherits the preload too and leaves the log, and
    // the variable, to the program the simulator's launcher names.
    const char *program = getenv(vorlix_sim::env_program);
    if (program && *program && strcmp(program, program_invocation_short_name) != 0)
        return;
    log_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The commands and their children run without it and so log nothing.
    unsetenv(command_watch_env);
}

void note(const char *text, std::size_t length)
{
    if (log_fd < 0)
        return;
    ssize_t written = write(log_fd, text, length);
    (void)written;
}

// "sh -c LINE" is shown as LINE, anything else as its words.
void note_started(pid_t pid, char *const argv[])
{
    char line[1024];
    int length = std::snprintf(line, sizeof line, "run %ld ", static_cast<long>(pid));
    auto append = [&](const char *text) {
        while (*text != '\0' && *text != '\n' && length < static_cast<int>(sizeof line) - 1)
            line[length++] = *text++;
    };
    if (argv[0] != nullptr && argv[1] != nullptr && std::strcmp(argv[1], "-c") == 0 &&
        argv[2] != nullptr) {
        append(argv[2]);
    } else {
        for (int i = 0; argv[i] != nullptr; ++i) {
            if (i > 0)
                append(" ");
            append(argv[i]);
        }
    }
    line[length++] = '\n';
    note(line, static_cast<std::size_t>(length));
}

void note_ended(pid_t pid, int status)
{
    char line[64];
    int length = std::snprintf(line, sizeof line, "end %ld %d\n", static_cast<long>(pid), status);
    note(line, static_cast<std::size_t>(length));
}

void remember(pid_t pid)
{
    for (pid_t &slot : spawned) {
        if (slot == 0) {
            slot = pid;
            return;
        }
    }
}

bool forget(pid_t pid)
{
    for (pid_t &slot : spawned) {
        if (slot == pid) {
            slot = 0;
            return true;
        }
    }
    return false;
}

using spawn_fn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                         const posix_spawnattr_t *, char *const[], char *const[]);

int spawned_with(spawn_fn call, pid_t *pid, const char *path,
                 const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
                 char *const argv[], char *const envp[])
{
    pid_t child = -1;
    int result = call(&child, path, actions, attr, argv, envp);
    if (pid != nullptr)
        *pid = child;
    if (result == 0 && log_fd >= 0) {
        remember(child);
        note_started(child, argv);
    }
    return result;
}

} // namespace

extern "C" {

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    static spawn_fn call = real<spawn_fn>("posix_spawn");
    return spawned_with(call, pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                 const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    static spawn_fn call = real<spawn_fn>("posix_spawnp");
    return spawned_with(call, pid, file, actions, attr, argv, envp);
}

pid_t waitpid(pid_t pid, int *status, int options)
{
    using wait_fn = pid_t (*)(pid_t, int *, int);
    static wait_fn call = real<wait_fn>("waitpid");
    int local = 0;
    pid_t result = call(pid, status != nullptr ? status : &local, options);
    if (result > 0 && forget(result))
        note_ended(result, status != nullptr ? *status : local);
    return result;
}

// system() waits inside the C library, where waitpid is not seen: its result
// is the wait status.
int system(const char *command)
{
    using system_fn = int (*)(const char *);
    static system_fn call = real<system_fn>("system");
    if (command == nullptr || log_fd < 0)
        return call(command);
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(command),
                    nullptr};
    note_started(getpid(), argv);
    int status = call(command);
    note_ended(getpid(), status);
    return status;
}

} // extern "C"
