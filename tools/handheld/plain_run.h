// SPDX-License-Identifier: MIT
// The plain run, the view of a try-out without the screen: lines on
// standard input (the board's language, and the plain run's own: sleep,
// help, quit), and what the daemon does printed line by line: the key events it sends (by name),
// the commands it runs, its standard output and error. Ctrl-C, SIGTERM, SIGHUP, "quit" and the end
// of the input all stop the daemon in order (SIGINT to it); then its exit status is printed.
#pragma once

#include "front_end_options.h"
#include "session.h"
#include "tryout_mapping.h"

// Runs the view on a started session until the daemon has ended; the front
// end's exit status: the daemon's (1 when it did not exit by itself).
int plain_run(Session &run, const FrontEndOptions &opts, TryoutMappingReading &mapping);
