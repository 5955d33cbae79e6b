// SPDX-License-Identifier: MIT
// The daemon running on the simulated handheld, as the front ends (the
// screen and the plain run) drive and watch it. It runs on a copy of the
// mapping file in a temporary HOME of its own, with the commands it runs
// watched; whatever it does comes out as news. However a front end ends, it
// calls daemon_link_close, and nothing of the run is left behind: no daemon,
// no command, no temporary folder.
#pragma once

#include "daemon_news.h"

#include <cstdint>
#include <string>
#include <vector>

// Seconds after SIGINT before a daemon that has not ended (a command it waits
// for still runs, say) is killed with its commands. Its own stop takes 2 s.
inline constexpr double daemon_link_stop_deadline = 15.0;

// Makes a temporary HOME (under TMPDIR), copies mapping_file into it as
// .vorlix_gpio_mapping.conf, the first name the daemon looks for, and starts
// the daemon binary on the simulated handheld with HOME and its working
// folder there. With key_repeat the board's input core repeats a held key
// (the daemon's keyboard declares EV_REP), as the kernel does: repeats come
// as key news of value 2. False, with the reason in *error, when it could not
// be started; nothing is left behind then.
bool daemon_link_start(const std::string &daemon_path, const std::string &mapping_file,
                       bool key_repeat, std::string *error);

// The daemon's copy of the mapping file, its HOME, the simulated board's
// sandbox root and the daemon's process id (also its process group: the
// commands it starts are in it too).
std::string daemon_link_mapping_copy();
std::string daemon_link_home();
std::string daemon_link_root();
long daemon_link_pid();

// Sets the buttons held: bit n of held is expander pin n. Every pin that
// differs from before changes in the same instant.
void daemon_link_set_buttons(uint16_t held);

void daemon_link_power_key(bool long_press);

// Collects whatever the daemon did since the last call (key events, commands,
// output); daemon_link_take_news hands it out, oldest first.
void daemon_link_poll();
std::vector<daemon_news> daemon_link_take_news();

// True once the daemon, its chips set up, has read the buttons for the first
// time: it is in its watch loop.
bool daemon_link_watching();

// The expander's interrupt mask (bit n: pin n raises no interrupt) as the
// daemon set it, read once it is watching; 0 before.
uint16_t daemon_link_masked_pins();

// True once the daemon, watching, has read the buttons since they last
// changed: whatever that change does has been done.
bool daemon_link_saw_buttons();

// Sends SIGINT, the daemon's orderly stop, once.
void daemon_link_interrupt();
bool daemon_link_interrupted();

// True once the daemon has ended; *how then says how ("exit status 0",
// "killed by signal 9"). A daemon still running daemon_link_stop_deadline
// seconds after SIGINT is killed here, and commands that outlast the daemon
// are stopped; news notes say so.
bool daemon_link_exited(std::string *how);

// The daemon's exit status when it ended by itself; -1 otherwise.
int daemon_link_exit_code();

// Kills whatever of the run still runs and removes its temporary folders.
void daemon_link_close();

// Seconds since the daemon was started, the time base of the news.
double daemon_link_seconds();
