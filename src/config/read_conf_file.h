// SPDX-License-Identifier: MIT
// The mapping configuration file: finding it, reading the pin table and the
// mapping lines into the sorted mapping list; the key lookup and the pin
// lookup.
#pragma once

#include "core/mapping_node.h"

#include <cstdio>
#include <string_view>

// How much of a mapping file is read: far beyond any real one (tens of
// lines), and a bound on the start-up of a file that goes on and on.
inline constexpr long MAPPING_CONF_MAX_LINES = 65536;
inline constexpr long MAPPING_CONF_MAX_BYTES = 4L * 1024 * 1024;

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

// ---- Watching a reading ---------------------------------------------------
//
// What the reader made of each line, for the mapping-file checker: the same
// code as the daemon's, which reads unwatched. The reader tells a watcher what
// it does, in plain values that live only during the call. A watched reading
// prints nothing: what the daemon's reader would print, the watcher hears.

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

// Every member is called.
struct conf_watcher {
    void *context;
    // A file name of the search (or the one named): error is the errno of its
    // failed open, 0 for the file opened. passed_over, when not null, says why
    // the name was not read (HOME unset or too long; not a regular file);
    // error is then 0.
    void (*candidate)(void *context, const char *name, int error, const char *passed_over);
    // A pin-line token the pin table did not take (table_full: a number, but
    // the table already held MAX_GPIO_PINS entries); before its line's call.
    void (*pin_drop)(void *context, std::string_view token, bool table_full);
    void (*line)(void *context, const conf_line_seen &line);
    // Reading stopped at an error (its errno).
    void (*read_error)(void *context, int error);
    // Reading stopped at a bound while the file went on: after
    // MAPPING_CONF_MAX_LINES lines (lines true) or MAPPING_CONF_MAX_BYTES.
    void (*cut)(void *context, bool lines);
};

// The reader behind get_mapping_from_conf_file. With path null it searches as
// the daemon does; otherwise it reads that file alone. Only a regular file is
// read. watcher may be null: the reading then prints what the daemon prints.
void read_mapping_conf_watched(const char *path, const conf_watcher *watcher,
                               mapping_node **mapping_list, int *nb_valid_gpios,
                               int **valid_gpio_pins);

// The same reader on a stream already open (a file in memory, say): reads it
// to its end or its bound and leaves it open. file may be null: nothing is
// read.
void read_mapping_conf_stream_watched(FILE *file, const conf_watcher *watcher,
                                      mapping_node **mapping_list, int *nb_valid_gpios,
                                      int **valid_gpio_pins);
