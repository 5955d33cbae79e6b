// SPDX-License-Identifier: MIT
#include "front_end_options.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifndef VORLIX_HANDHELD_DAEMON
#define VORLIX_HANDHELD_DAEMON "vorlix_gpio_management"
#endif
#ifndef VORLIX_HANDHELD_SAMPLE_MAPPING
#define VORLIX_HANDHELD_SAMPLE_MAPPING "vorlix_gpio_mapping.conf"
#endif

namespace
{

bool parse(int argc, char **argv, front_end_options *opts)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0)
            opts->plain = true;
        else if (std::strcmp(argv[i], "--daemon") == 0 && i + 1 < argc)
            opts->daemon = argv[++i];
        else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc)
            opts->record = argv[++i];
        else
            return false;
    }
    if (i < argc)
        opts->mapping = argv[i++];
    return i == argc;
}

void print_usage()
{
    std::fprintf(stderr,
                 "usage: vorlix-handheld [--plain] [--daemon PATH] [--record FILE] [MAPPING_FILE]\n"
                 "  --plain         lines on standard input instead of the terminal screen (so\n"
                 "                  too when standard input or output is no terminal)\n"
                 "  --daemon PATH   the daemon binary to run (default: the one built here)\n"
                 "  --record FILE   write the try-out to FILE as a scenario that the end-to-end\n"
                 "                  scenario test replays (docs/handheld.md)\n");
}

} // namespace

bool front_end_options_parse(int argc, char **argv, front_end_options *opts)
{
    *opts = {VORLIX_HANDHELD_DAEMON, VORLIX_HANDHELD_SAMPLE_MAPPING, "", false};
    if (!parse(argc, argv, opts)) {
        print_usage();
        return false;
    }
    if (!std::filesystem::is_regular_file(opts->mapping) || !std::ifstream(opts->mapping)) {
        std::fprintf(stderr, "vorlix-handheld: cannot read %s\n", opts->mapping.c_str());
        return false;
    }
    if (!opts->record.empty() && !std::ofstream(opts->record, std::ios::app)) {
        std::fprintf(stderr, "vorlix-handheld: cannot write %s\n", opts->record.c_str());
        return false;
    }
    return true;
}
