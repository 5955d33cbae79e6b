// SPDX-License-Identifier: MIT
// Inner operations of gpio_mapping: the chord matcher, the mapping actions and
// the descriptor-set helpers of the watch loop. Only gpio_mapping.cpp and its
// tests use them; the rest of the daemon goes through gpio_mapping.h.
#pragma once

#include <sys/select.h>

#include "core/mapping_node.h"

// Chord matcher: one changed pin index against the list, under the given
// state array (one byte per pin index, 1 pressed).
void find_and_call_mapping_function(int changed_pin_idx, mapping_node *list, const uint8_t *states,
                                    bool pressed);
void apply_mapping_activation(mapping_node *mapping);
void apply_mapping_desactivation(mapping_node *mapping);

// Descriptor set kept with its highest member; descriptors outside 0..1023
// are left out.
int safe_fd_set(int fd, fd_set *fds, int *max_fd_nb);
int safe_fd_clr(int fd, fd_set *fds, int *max_fd_nb);

// One interrupt line: export, edge, value file opened and watched.
int init_gpio_interrupt(int gpio, int *fd, const char *edge);
int deinit_gpio_interrupt(int fd);
