// SPDX-License-Identifier: MIT
// vorlix-conf-check as a function: the program's main only calls it, and the
// checker's fuzz target calls it many times in one process.
#pragma once

#include <cstdio>

// Runs the check that the command line argv asks for (argv[0], the program's
// name, is not read): the report goes to out; a wrong command line, with the
// usage, and a folder that cannot be entered go to err. Returns the exit
// status (conf_check_options.h). Each call starts afresh. The search's HOME
// and working directory (--home, --cwd, --as-service) are this process's
// while the file is read, and are given back before the call returns.
int conf_check_main(int argc, const char *const *argv, FILE *out, FILE *err);
