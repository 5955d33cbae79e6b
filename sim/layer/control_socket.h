// SPDX-License-Identifier: MIT
// The board served on a Unix socket, for a client in another process: one
// command line in, one framed answer out (wire format), any number of
// connections at once.
#pragma once

#include <string>

namespace vorlix_sim
{

// Listens on the path and serves it from a thread that blocks every signal,
// so that a signal always lands in the program's own thread. Failures are
// reported on standard error; the program runs on without a socket.
void control_serve(const std::string &socket_path);

} // namespace vorlix_sim
