// SPDX-License-Identifier: MIT
// The interrupt watch loop and the chord matcher.
#pragma once

#include "core/mapping_node.h"

extern mapping_node *chained_list_mapping;

int init_mapping_gpios(int *gpio_pins, int nb_gpios, mapping_node *mapping_list);
int listen_gpios_interrupts();
int deinit_mapping_gpios();
// For the SIGINT handler (async-signal-safe): passes a SIGINT on to the
// process group of the command that runs, if one does.
void pass_interrupt_to_command();
