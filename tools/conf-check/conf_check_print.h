// SPDX-License-Identifier: MIT
// The report of vorlix-conf-check on one reading of the daemon's reader.
#pragma once

#include "conf_check_options.h"
#include "conf_text_look.h"

#include "config/conf_report.h"

#include <cstdio>

// The name of the file the reading in report read: FILE, or the search's
// last candidate. Only when report.found.
const char *conf_check_file_read(const ConfCheckOptions &opts, const conf_report &report);

// Prints to out what the reading in report makes of the file: the search (or
// the file named) and, when a file was read, its pin table, its mappings
// (list, as the reader built it, with the pin table pins/count) and its
// dropped lines, with warnings and hints; the counts. look is the start of
// the file read (null when it could not be looked at): a file that is no
// text file gets one diagnosis in place of its pin-line entries and dropped
// lines. Returns the exit status.
int print_conf_check(FILE *out, const ConfCheckOptions &opts, const conf_report &report,
                     const ConfTextLook *look, const mapping_node *list, const int *pins,
                     int count);
