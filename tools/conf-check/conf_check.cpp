// SPDX-License-Identifier: MIT
// vorlix-conf-check [OPTIONS] [FILE]: what the button daemon makes of a
// mapping file. The check itself is conf_check_main (conf_check_main.h).
#include "conf_check_main.h"

#include <cstdio>

int main(int argc, char **argv)
{
    return conf_check_main(argc, argv, stdout, stderr);
}
