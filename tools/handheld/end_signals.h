// SPDX-License-Identifier: MIT
// The signals that ask a front end of the simulated handheld to end: SIGINT
// (Ctrl-C, or from outside), SIGTERM and SIGHUP (the terminal going away).
// The front end then stops the daemon in order all the same.
#pragma once

// Catches the three. SIGPIPE is caught too and does nothing, so that output
// to a reader that has gone fails instead of killing the front end before it
// has stopped the daemon.
void end_signals_catch();

// The signal that asked to end, 0 while none did.
int end_signals_received();
