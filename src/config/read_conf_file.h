// The mapping configuration file: finding it, reading the pin table and the
// mapping lines, and the mapping list operations.
#pragma once

#include "core/mapping_node.h"

inline constexpr int MAX_GPIO_PINS = 32;

// Mapping list.
void push(mapping_node **head_ref, const mapping_node *record);
void swap(mapping_node *a, mapping_node *b);
void bubbleSort(mapping_node *start);
void print_all_chained_list(mapping_node *head);
void print_chained_list_node(mapping_node *node);

// Key names: the code of a name of the key table, 0 when the table lacks it.
int find_key(const char *name);

// Pin table.
int get_idx_pin(const int *gpio_pins, int count, int pin);
void print_gpios(const int *gpio_pins, int count);

// Finds and reads the configuration file once; hands out the sorted mapping
// list, the pin count and the pin table.
void get_mapping_from_conf_file(mapping_node **mapping_list, int *nb_valid_gpios, int **valid_gpio_pins);
