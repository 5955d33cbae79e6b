// SPDX-License-Identifier: MIT
// The report of a reading of the mapping file, for the checker and the tests:
// every line with the verdict the daemon's reader reached. Built from the
// reader's watcher by conf_report.cpp, which only the checker and the tests
// link: the daemon carries none of it.
#pragma once

#include "config/read_conf_file.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// A reading that reaches this many lines is told to the report's
// on_many_lines, once: a file that large takes a while to check.
inline constexpr int CONF_REPORT_MANY_LINES = 10000;

// A pin-line token the pin table did not take.
struct conf_pin_drop {
    std::string token;
    bool table_full; // a number, but the table already held MAX_GPIO_PINS entries
};

struct conf_line_report {
    int line_number = 0;  // 1-based line of the file
    int piece = 1;        // >1: a further piece of a line longer than one read
    std::string text;     // as the reader saw it: up to a NUL byte, newline removed
    bool had_nul = false; // the read held a NUL byte; the reader saw only what precedes it
    conf_line_kind kind = conf_line_kind::empty;
    conf_verdict verdict = conf_verdict::skipped;
    std::string field;                    // the field or chord piece the verdict is about
    int nb_pins = 0;                      // an accepted mapping line: its number of pins
    std::vector<conf_pin_drop> pin_drops; // the pin line: tokens not taken
};

struct conf_candidate {
    std::string name; // the file name tried
    int error = 0;    // errno of the failed open; 0 for the file opened
    // Not read: HOME unset or too long for the name buffer, or the name is no
    // regular file (a directory, a FIFO, a device); why, in passed_over.
    bool skipped = false;
    std::string passed_over;
};

struct conf_report {
    std::vector<conf_candidate> candidates; // the search, in order
    bool found = false;                     // a file was opened: the last candidate
    int read_error = 0;                     // errno when reading stopped at an error
    // Reading stopped at a bound and the file went on: after
    // MAPPING_CONF_MAX_LINES lines (cut_at_lines) or MAPPING_CONF_MAX_BYTES.
    bool cut = false;
    bool cut_at_lines = false;
    std::vector<conf_line_report> lines;
    // Called once, when the reading reaches line CONF_REPORT_MANY_LINES (the
    // file read is the last candidate), if set.
    std::function<void(const conf_report &report)> on_many_lines;
};

// read_mapping_conf_watched with a report of every line. report may be null.
void read_mapping_conf(const char *path, conf_report *report, mapping_node **mapping_list,
                       int *nb_valid_gpios, int **valid_gpio_pins);

// read_mapping_conf_stream_watched with a report. report->found is set when
// file is not null.
void read_mapping_conf_stream(FILE *file, conf_report *report, mapping_node **mapping_list,
                              int *nb_valid_gpios, int **valid_gpio_pins);
