// SPDX-License-Identifier: MIT
// The program stopped for a while, as a device's sleep stops user space.
#pragma once

namespace vorlix_sim
{

// Stops the program (SIGSTOP) for ms milliseconds and lets it go on again
// (SIGCONT); returns once it goes on: 0, or the errno of what failed. Its
// commands run on meanwhile. The caller may hold the board lock: nothing
// here takes it.
int program_suspend(long ms);

} // namespace vorlix_sim
