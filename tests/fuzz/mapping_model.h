// SPDX-License-Identifier: MIT
// What docs/mapping-file.md says the daemon makes of a mapping file, written
// from that document alone so that the reader and the checker can be held
// against it: the pin table, the mappings in the order a press tries them,
// and what became of every line (in the terms of the reader's report).
#pragma once

#include "config/conf_report.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mapping_model
{

struct Line {
    int number = 1; // 1-based line of the file
    int piece = 1;  // >1: a further piece of a line longer than one read
    std::string text;
    bool had_nul = false;
    conf_line_kind kind = conf_line_kind::empty;
    conf_verdict verdict = conf_verdict::skipped;
    int nb_pins = 0;                      // an accepted mapping line
    std::vector<conf_pin_drop> pin_drops; // the pin line
};

struct Mapping {
    std::vector<int> pins; // pin indices, in line order
    bool keyboard = true;
    int key_code = 0;
    std::string command;
    std::optional<std::string> label;
    std::optional<std::string> description;
};

struct File {
    std::vector<int> pins;
    std::vector<Mapping> mappings; // sorted as the daemon tries them
    std::vector<Line> lines;

    int dropped_lines() const; // mapping lines not taken
    int ignored_pins() const;  // pin-line entries not taken
};

File read(std::string_view content);

const char *verdict_name(conf_verdict verdict);
const char *kind_name(conf_line_kind kind);

} // namespace mapping_model
