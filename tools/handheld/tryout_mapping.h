// SPDX-License-Identifier: MIT
// The mapping file of a try-out as the daemon will read it: read from the
// daemon's own copy with the daemon's own reader, for what the front end
// shows (pin indices, the mappings) and for the lines the daemon drops.
#pragma once

#include "core/mapping_node.h"

#include <string>
#include <vector>

struct tryout_mapping {
    mapping_node *list = nullptr; // the sorted mapping list, kept for the whole run
    std::vector<int> pin_table;
    int mappings = 0;
    // Nothing when the daemon keeps every line; otherwise how many lines it
    // drops, the first few with line number and reason, and the checker's
    // command line for the file as the user named it.
    std::vector<std::string> dropped;
};

// copy: the file the daemon reads; shown_name: the mapping file as given.
tryout_mapping tryout_mapping_read(const std::string &copy, const std::string &shown_name);

// The file's bytes; empty when it cannot be read.
std::string tryout_mapping_text(const std::string &path);
