// SPDX-License-Identifier: MIT
// The mapping file of a try-out as the daemon will read it: read from the
// daemon's own copy with the daemon's own reader, for what the front end
// shows (pin indices, the mappings) and for the lines the daemon drops.
#pragma once

#include "core/mapping_node.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

struct TryoutMapping {
    mapping_node *list = nullptr; // the sorted mapping list, kept for the whole run
    std::vector<int> pin_table;
    int mappings = 0;
    // Nothing when the daemon keeps every line and maps a button; otherwise
    // what is wrong: how many lines it drops, the first few with line number
    // and reason, and the checker's command line for the file as the user
    // named it; or that the file is empty, has no pin line or no mapping.
    std::vector<std::string> notice;
    // The notice in one line, for a screen without room for all of it: how
    // many lines the daemon drops and the checker's command that lists them
    // (the program by its name); the notice itself when it is one line.
    std::string notice_line;
};

// copy: the file the daemon reads; shown_name: the mapping file as given.
TryoutMapping tryout_mapping_read(const std::string &copy, const std::string &shown_name);

// The mapping lines of the file (its lines after the pin line that are
// neither empty nor comments), counted without reading them as the daemon
// does, which for a big file takes as long as the daemon's own reading.
int tryout_mapping_lines(const std::string &path);

// tryout_mapping_read on a thread of its own, so that a front end goes on
// while a big file is read. The thread is never waited for: a front end that
// ends before the reading is done leaves with std::_Exit.
class TryoutMappingReading
{
  public:
    TryoutMappingReading(const std::string &copy, const std::string &shown_name);
    // The reading once it is done, waiting at most `wait`; null before.
    const TryoutMapping *result(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  private:
    std::shared_future<TryoutMapping> reading_;
};

// The path as a user reads it: relative to the working folder when it is
// under it ("tools/testdata/misspelt.conf"), otherwise as given.
std::string tryout_shown_path(const std::string &path);

// The user the daemon, and so every command of its mappings, runs as.
std::string tryout_user();

// The file's bytes; empty when it cannot be read.
std::string tryout_mapping_text(const std::string &path);
