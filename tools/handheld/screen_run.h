// SPDX-License-Identifier: MIT
// The terminal screen, the view of a try-out with the PC keyboard: it
// stands in for the handheld's buttons and power key (keys.h), and the
// screen (screen.h) shows the buttons, the key events, the commands run,
// the daemon's output and the mappings. q, Ctrl-C, a signal or the
// terminal's end stop the daemon in order (SIGINT to it).
#pragma once

#include "front_end_options.h"
#include "session.h"
#include "tryout_mapping.h"

// Runs the view on a started session until the daemon has ended and a key
// is pressed; the front end's exit status: 0 when the daemon exited with
// status 0, 1 otherwise.
int screen_run(Session &run, const FrontEndOptions &opts, TryoutMappingReading &mapping);
