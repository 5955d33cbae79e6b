// SPDX-License-Identifier: MIT
// One mapping of a chord of buttons to a key or a shell command; at the same
// time the node of the singly linked mapping list, and the list's operations.
#pragma once

#include <cstdint>

inline constexpr int MAX_PINS_PER_MAPPING = 12;
// The pin table's capacity: a pin index is below it, and the watch loop's
// state arrays hold this many entries.
inline constexpr int MAX_GPIO_PINS = 32;

enum : int32_t {
    MAPPING_KEYBOARD = 0,
    MAPPING_SHELL_COMMAND = 1,
};

struct mapping_node {
    int32_t pin_idx[MAX_PINS_PER_MAPPING]; // the chord, as pin indices, in line order
    int32_t nb_pins;                       // used entries of pin_idx, 0 to 12
    int32_t type;                          // MAPPING_KEYBOARD or MAPPING_SHELL_COMMAND
    int32_t key_code;                      // key pressed by a MAPPING_KEYBOARD mapping
    char *shell_command;                   // command line run by a MAPPING_SHELL_COMMAND mapping
    char *label;                           // free text, may be null
    char *description;                     // free text, may be null; names the mapping in warnings
    mapping_node *next;                    // null in the last node
    uint8_t activated;                     // 1 while the mapping's action is in force
};

// The mapping list. The configuration reader, which builds the list, holds
// these operations; the chord matcher calls the dump hook.
// push appends a heap copy of record at the tail (it walks the list; the
// reader appends at a tail it keeps).
void push(mapping_node **head_ref, const mapping_node *record);
// Exchanges the records of a node and its successor; the links stay.
void swap(mapping_node *a, mapping_node *b);
// Sorts the list that starts at start by falling nb_pins, nodes of equal
// nb_pins in their order: a merge sort of the list, n log n, allocating
// nothing. start stays the list's first node; the other nodes may change
// places.
void bubbleSort(mapping_node *start);
// Debug dump hooks: silent in the shipped daemon.
void print_all_chained_list(mapping_node *head);
void print_chained_list_node(mapping_node *node);
