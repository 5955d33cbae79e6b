// SPDX-License-Identifier: MIT
#include "conf_check_options.h"

#include <string_view>

#ifndef VORLIX_VERSION
#define VORLIX_VERSION "unknown"
#endif

namespace
{

void print_usage(FILE *to)
{
    std::fprintf(
        to, "usage: vorlix-conf-check [--strict] [--] [FILE]\n"
            "       vorlix-conf-check [--strict] --as-service | [--home DIR] [--cwd DIR]\n"
            "       vorlix-conf-check --help | --version\n"
            "Shows what the button daemon makes of its mapping file: FILE, or the file the\n"
            "daemon would find ($HOME/.vorlix_gpio_mapping.conf, /etc/vorlix_gpio_mapping.conf,\n"
            "./vorlix_gpio_mapping.conf).\n"
            "  --strict      warnings about mappings that cannot work as written fail too\n"
            "  --as-service  search as the service runs the daemon: HOME=/root, in /\n"
            "  --home DIR    search with HOME=DIR\n"
            "  --cwd DIR     search from the working directory DIR\n"
            "Exit status: 0 every line kept and at least one mapping; 1 lines or pin numbers\n"
            "dropped, no mapping, no text file, reading stopped early (or, with --strict,\n"
            "such a warning); 2 no file, or a wrong command line.\n");
}

int usage_error(FILE *err, const std::string &message)
{
    std::fprintf(err, "vorlix-conf-check: %s\n", message.c_str());
    print_usage(err);
    return CONF_CHECK_NO_FILE;
}

} // namespace

std::optional<int> parse_conf_check_options(int argc, const char *const *argv,
                                            ConfCheckOptions *opts, FILE *out, FILE *err)
{
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.empty() || arg[0] != '-')
            break;
        if (arg == "-h" || arg == "--help") {
            print_usage(out);
            return CONF_CHECK_CLEAN;
        }
        if (arg == "--version") {
            std::fprintf(out, "vorlix-conf-check %s\n", VORLIX_VERSION);
            return CONF_CHECK_CLEAN;
        }
        if (arg == "--strict") {
            opts->strict = true;
        } else if (arg == "--as-service") {
            opts->as_service = true;
        } else if (arg == "--home" || arg == "--cwd") {
            if (i + 1 == argc)
                return usage_error(err, std::string(arg) + " needs a folder");
            (arg == "--home" ? opts->home : opts->cwd) = argv[++i];
        } else {
            return usage_error(err, "unknown option " + std::string(arg));
        }
    }
    if (i < argc)
        opts->file = argv[i++];
    if (i < argc)
        return usage_error(err, "one FILE at most");
    if (opts->as_service && (opts->home || opts->cwd))
        return usage_error(err, "--as-service sets HOME and the working directory itself");
    if (opts->as_service) {
        // As the systemd unit and the init script start the daemon.
        opts->home = "/root";
        opts->cwd = "/";
    }
    if (opts->file != nullptr && (opts->home || opts->cwd))
        return usage_error(err,
                           "--as-service, --home and --cwd show the daemon's search: give no FILE");
    return std::nullopt;
}
