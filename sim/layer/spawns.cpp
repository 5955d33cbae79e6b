// SPDX-License-Identifier: MIT
#include "spawns.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/wait.h>

#include "board.h"
#include "real_calls.h"

namespace vorlix_sim
{

namespace
{

// Never destroyed: a command may end while static destructors run.
struct Record {
    std::vector<CommandRun> runs;
    std::vector<pid_t> running; // started and not collected yet
};

Record &record()
{
    static auto *r = new Record;
    return *r;
}

// "sh -c LINE" is shown as LINE, anything else as its words.
std::string command_line(char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr)
        return {};
    if (argv[1] != nullptr && std::strcmp(argv[1], "-c") == 0 && argv[2] != nullptr)
        return argv[2];
    std::string line = argv[0];
    for (int i = 1; argv[i] != nullptr; ++i) {
        line += ' ';
        line += argv[i];
    }
    return line;
}

void note_started(pid_t pid, std::string command, bool collected_by_waitpid)
{
    Lock lock(board_mutex());
    record().runs.push_back({true, static_cast<long>(pid), std::move(command), 0, now_us()});
    if (collected_by_waitpid)
        record().running.push_back(pid);
}

// The board lock held.
void push_end(pid_t pid, int status)
{
    record().runs.push_back({false, static_cast<long>(pid), "", status, now_us()});
}

void note_ended(pid_t pid, int status)
{
    Lock lock(board_mutex());
    push_end(pid, status);
}

using SpawnFn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                        const posix_spawnattr_t *, char *const[], char *const[]);

int spawned_with(SpawnFn next, pid_t *pid, const char *path,
                 const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
                 char *const argv[], char *const envp[])
{
    pid_t child = -1;
    const int result = next(&child, path, actions, attr, argv, envp);
    if (pid != nullptr)
        *pid = child;
    if (result == 0 && layer_active())
        note_started(child, command_line(argv), true);
    return result;
}

} // namespace

int layer_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                      const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    return spawned_with(real::posix_spawn, pid, path, actions, attr, argv, envp);
}

int layer_posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    return spawned_with(real::posix_spawnp, pid, file, actions, attr, argv, envp);
}

pid_t layer_waitpid(pid_t pid, int *status, int options)
{
    int local = 0;
    int *into = status != nullptr ? status : &local;
    const pid_t result = real::waitpid(pid, into, options);
    // A stopped or continued child still runs.
    if (result <= 0 || !layer_active() || WIFSTOPPED(*into) || WIFCONTINUED(*into))
        return result;
    const int saved = errno;
    {
        // One section, so a reset of the board in between cannot leave the
        // end of a run it has forgotten.
        Lock lock(board_mutex());
        auto &running = record().running;
        auto found = std::find(running.begin(), running.end(), result);
        if (found != running.end()) {
            running.erase(found);
            push_end(result, *into);
        }
    }
    errno = saved;
    return result;
}

// system() waits inside the C library, where its waitpid is not seen: its
// result is the wait status.
int layer_system(const char *command)
{
    if (command == nullptr || !layer_active())
        return real::system(command);
    note_started(-1, command, false);
    const int status = real::system(command);
    const int saved = errno;
    note_ended(-1, status);
    errno = saved;
    return status;
}

std::vector<CommandRun> spawns_record()
{
    return record().runs;
}

void spawns_reset()
{
    record().runs.clear();
    record().running.clear();
}

} // namespace vorlix_sim
