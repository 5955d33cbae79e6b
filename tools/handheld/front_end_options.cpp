// SPDX-License-Identifier: MIT
#include "front_end_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#ifndef VORLIX_HANDHELD_DAEMON
#define VORLIX_HANDHELD_DAEMON "vorlix_gpio_management"
#endif
#ifndef VORLIX_HANDHELD_SAMPLE_MAPPING
#define VORLIX_HANDHELD_SAMPLE_MAPPING "vorlix_gpio_mapping.conf"
#endif

namespace
{

bool parse(int argc, char **argv, FrontEndOptions *opts)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0)
            opts->plain = true;
        else if (std::strcmp(argv[i], "--daemon") == 0 && i + 1 < argc)
            opts->daemon = argv[++i];
        else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc)
            opts->record = argv[++i];
        else if (std::strcmp(argv[i], "--replay") == 0 && i + 1 < argc)
            opts->replay = argv[++i];
        else
            return false;
    }
    if (!opts->replay.empty())
        return i == argc && !opts->plain && opts->record.empty();
    if (i < argc)
        opts->mapping = argv[i++];
    return i == argc;
}

// Why the mapping file cannot be read, in the C library's words as the
// checker gives them ("Is a directory", "Permission denied"); empty when it
// can. What is neither a file nor a folder (a FIFO, say) is never opened.
std::string unreadable(const std::string &path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return std::strerror(errno);
    std::fclose(file);
    return "";
}

void print_usage()
{
    std::fprintf(stderr,
                 "usage: vorlix-handheld [--plain] [--daemon PATH] [--record FILE] [MAPPING_FILE]\n"
                 "       vorlix-handheld [--daemon PATH] --replay FILE\n"
                 "  --plain         lines on standard input instead of the terminal screen (so\n"
                 "                  too when standard input or output is no terminal)\n"
                 "  --daemon PATH   the daemon binary to run (default: the one built here)\n"
                 "  --record FILE   write the try-out to FILE as a scenario (docs/handheld.md)\n"
                 "  --replay FILE   run a recorded try-out or another scenario file again and\n"
                 "                  check that the daemon does the same\n");
}

} // namespace

bool front_end_options_parse(int argc, char **argv, FrontEndOptions *opts)
{
    *opts = {VORLIX_HANDHELD_DAEMON, VORLIX_HANDHELD_SAMPLE_MAPPING, "", false, ""};
    if (!parse(argc, argv, opts)) {
        print_usage();
        return false;
    }
    if (!opts->replay.empty())
        return true;
    if (const std::string why = unreadable(opts->mapping); !why.empty()) {
        std::fprintf(stderr, "vorlix-handheld: %s: %s\n", opts->mapping.c_str(), why.c_str());
        return false;
    }
    if (!opts->record.empty() && !std::ofstream(opts->record, std::ios::app)) {
        std::fprintf(stderr, "vorlix-handheld: cannot write %s\n", opts->record.c_str());
        return false;
    }
    return true;
}
