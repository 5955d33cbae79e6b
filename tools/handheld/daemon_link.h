// The daemon running on the simulated handheld, as the front end drives and
// watches it. What it reports lands in the event log.
#pragma once

#include <cstdint>
#include <string>

// Starts the daemon binary under the simulated handheld with HOME set to
// home_dir. False, with the reason in *error, when it could not be started.
bool daemon_link_start(const std::string &daemon_path, const std::string &home_dir,
                       std::string *error);

// Sets the buttons held: bit n of held is expander pin n. Every pin that
// differs from before changes in the same instant.
void daemon_link_set_buttons(uint16_t held);

void daemon_link_power_key(bool long_press);

// Moves whatever the daemon did since the last call into the event log.
void daemon_link_poll();

// True once the daemon has read the buttons for the first time: it is in its
// watch loop.
bool daemon_link_watching();

// The expander's interrupt mask (bit n: pin n raises no interrupt) as the
// daemon set it, read once it is watching; 0 before.
uint16_t daemon_link_masked_pins();

// Sends SIGINT, the daemon's orderly stop.
void daemon_link_interrupt();

// True once the daemon has ended; *how then says how ("exit status 0",
// "killed by signal 9").
bool daemon_link_exited(std::string *how);

// Kills a daemon that is still running and releases the simulated handheld.
void daemon_link_close();

// Seconds since the daemon was started, the time base of the event log.
double daemon_link_seconds();
