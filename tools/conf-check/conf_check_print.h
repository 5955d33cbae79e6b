// SPDX-License-Identifier: MIT
// The report of vorlix-conf-check on one reading of the daemon's reader.
#pragma once

#include "conf_check_options.h"

#include "config/conf_report.h"

#include <cstdio>

// Prints to out what the reading in report makes of the file: the search (or
// the file named) and, when a file was read, its pin table, its mappings
// (list, as the reader built it, with the pin table pins/count) and its
// dropped lines, with warnings and hints; the counts. Returns the exit status.
int print_conf_check(FILE *out, const conf_check_options &opts, const conf_report &report,
                     const mapping_node *list, const int *pins, int count);
