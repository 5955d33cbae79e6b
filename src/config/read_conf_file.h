// SPDX-License-Identifier: MIT
// The mapping configuration file: finding it, reading the pin table and the
// mapping lines, and the mapping list operations.
#pragma once

#include "core/mapping_node.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int MAX_GPIO_PINS = 32;

// Mapping list.
void push(mapping_node **head_ref, const mapping_node *record);
void swap(mapping_node *a, mapping_node *b);
void bubbleSort(mapping_node *start);
void print_all_chained_list(mapping_node *head);
void print_chained_list_node(mapping_node *node);

// Releases a list built by the reader, its texts included. The daemon never
// calls it (its list lives as long as the process); the checker and the
// tests, which read many files in one process, do.
void free_mapping_list(mapping_node *head);

// Key names: the code of a name of the key table, 0 when the table lacks it.
int find_key(const char *name);

// Pin table.
int get_idx_pin(const int *gpio_pins, int count, int pin);
void print_gpios(const int *gpio_pins, int count);

// Finds and reads the configuration file once; hands out the sorted mapping
// list, the pin count and the pin table.
void get_mapping_from_conf_file(mapping_node **mapping_list, int *nb_valid_gpios,
                                int **valid_gpio_pins);

// What the reader made of each line, for the mapping-file checker: the same
// line handling as the daemon's, which reads unwatched.

enum class conf_line_kind { empty, comment, pin_line, mapping };

enum class conf_verdict {
    accepted,           // pin line, or a mapping line appended to the list
    skipped,            // empty or comment line
    chord_not_a_number, // a chord piece is neither a non-zero number nor exactly "0"
    chord_pin_unknown,  // a chord names a pin number that the pin table lacks
    chord_too_long,     // more pins than a mapping holds (MAX_PINS_PER_MAPPING)
    missing_type,       // the line ends before field 2
    unknown_type,       // field 2 is neither "KEYBOARD" nor "SHELL_COMMAND"
    missing_action,     // the line ends before field 3 (key name or command)
    unknown_key_name,   // field 3 of a KEYBOARD line is no name of the key table
    out_of_memory,      // a copy of the line's texts or its node could not be allocated
};

// ---- Watching a reading ---------------------------------------------------
//
// The reader tells a watcher what it does, in plain values that live only
// during the call; the daemon passes none. Every member is called.

struct conf_line_seen {
    int line_number = 0;   // 1-based line of the file
    int piece = 1;         // >1: a further piece of a line longer than one read
    std::string_view text; // as the reader saw it: up to a NUL byte, newline removed
    bool had_nul = false;  // the read held a NUL byte; the reader saw only what precedes it
    conf_line_kind kind = conf_line_kind::empty;
    conf_verdict verdict = conf_verdict::skipped;
    std::string_view field; // the field or chord piece the verdict is about
    int nb_pins = 0;        // an accepted mapping line: its number of pins
};

struct conf_watcher {
    void *context;
    // A file name of the search: error is the errno of its failed open, 0
    // for the file opened. not_tried, when not null, says why the name was
    // not tried at all (HOME unset or too long); error is then 0.
    void (*candidate)(void *context, const char *name, int error, const char *not_tried);
    // A pin-line token the pin table did not take (table_full: a number, but
    // the table already held MAX_GPIO_PINS entries); before its line's call.
    void (*pin_drop)(void *context, std::string_view token, bool table_full);
    void (*line)(void *context, const conf_line_seen &line);
    // Reading stopped at an error (its errno).
    void (*read_error)(void *context, int error);
};

// The reader behind get_mapping_from_conf_file. With path null it searches as
// the daemon does (and prints the same lines when nothing opens); otherwise
// it reads that file alone and prints nothing. watcher may be null.
void read_mapping_conf_watched(const char *path, const conf_watcher *watcher,
                               mapping_node **mapping_list, int *nb_valid_gpios,
                               int **valid_gpio_pins);

// The daemon's search alone, as read_mapping_conf_watched(nullptr, ...) makes
// it: the first candidate that opens (the caller closes it), or null after the
// same three lines on standard error.
FILE *open_mapping_conf_watched(const conf_watcher *watcher);

// The same reader on a stream already open (a file in memory, say): reads it
// to its end and leaves it open. file may be null: nothing is read.
void read_mapping_conf_stream_watched(FILE *file, const conf_watcher *watcher,
                                      mapping_node **mapping_list, int *nb_valid_gpios,
                                      int **valid_gpio_pins);

// ---- The report of a reading ----------------------------------------------
//
// Built from the watcher's calls by conf_report.cpp, which only the checker
// and the tests link: the daemon carries none of it.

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
    std::string name;     // the file name tried, or a description of a skipped candidate
    int error = 0;        // errno of the failed open; 0 for the file opened
    bool skipped = false; // not tried: HOME unset or too long for the name buffer
};

struct conf_report {
    std::vector<conf_candidate> candidates; // the search, in order
    bool found = false;                     // a file was opened: the last candidate
    int read_error = 0;                     // errno when reading stopped at an error
    std::vector<conf_line_report> lines;
};

// read_mapping_conf_watched with a report of every line. report may be null.
void read_mapping_conf(const char *path, conf_report *report, mapping_node **mapping_list,
                       int *nb_valid_gpios, int **valid_gpio_pins);

// open_mapping_conf_watched with the search in the report. For the checker,
// which reads the file found through a stream of its own that bounds how much
// of it is read.
FILE *open_mapping_conf(conf_report *report);

// read_mapping_conf_stream_watched with a report. report->found is set when
// file is not null.
void read_mapping_conf_stream(FILE *file, conf_report *report, mapping_node **mapping_list,
                              int *nb_valid_gpios, int **valid_gpio_pins);
