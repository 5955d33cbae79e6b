// SPDX-License-Identifier: MIT
// The terminal screen of the simulated handheld (ncurses).
#pragma once

#include "core/mapping_node.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Everything the screen shows besides the event log.
struct ScreenView {
    std::string mapping_file;
    std::string daemon_status; // "running", "exited with status 0", ...
    uint16_t held = 0;         // pin word of the buttons held
    uint16_t masked = 0;       // pins that raise no interrupt
    bool chord_open = false;   // a chord is being entered
    uint16_t chord_marked = 0; // its pins so far
    // The mapping file as the front end read it; until then its mapping
    // lines are counted, and the mappings panel says it is being read.
    bool mapping_read = false;
    int mapping_lines = 0;
    std::vector<int> pin_table; // expander pin of each pin index
    const mapping_node *mappings = nullptr;
    std::string power_key; // the last power key action, if any
    std::string prompt;    // the bottom line when not empty (instead of the key help)
    // While the daemon reads a big mapping file: says so on the bottom line,
    // with the count of mappings, unless there is a prompt.
    std::string reading;
    // Shown below the buttons, above the panels, for the whole run: what is
    // wrong with the mapping file (the lines the daemon drops, say).
    std::vector<std::string> notice;
    // The notice in one line, shown instead where all of it would leave the
    // key events fewer than key_event_rows rows.
    std::string notice_line;
    // Who the commands of the mappings run as, on this computer.
    std::string command_user;
};

// The rows of key events the screen keeps at its least size.
inline constexpr int key_event_rows = 5;

void screen_open();
void screen_close();
void screen_draw(const ScreenView &view);

// The next terminal key, or -1 when none came within timeout_ms.
int screen_read_key(int timeout_ms);

// True once the terminal has gone away (hung up, closed): no key will come.
bool screen_terminal_gone();
