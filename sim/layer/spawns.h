// SPDX-License-Identifier: MIT
// The commands the program starts (posix_spawn, posix_spawnp, system) and
// the ends of those it collects (waitpid), as the front end shows them and a
// scenario checks them. Only the program that took the board is recorded:
// the commands themselves (the shells, which inherit the preload) leave it
// alone.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <vector>

#include "vorlix_sim/board_types.h"

namespace vorlix_sim
{

using vorlix_sim::CommandRun;

int layer_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                      const posix_spawnattr_t *attr, char *const argv[], char *const envp[]);
int layer_posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[]);
pid_t layer_waitpid(pid_t pid, int *status, int options);
int layer_system(const char *command);

// With the lock held: the record, in order; and its clearing (a reset).
std::vector<CommandRun> spawns_record();
void spawns_reset();

} // namespace vorlix_sim
