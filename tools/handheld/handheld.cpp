// SPDX-License-Identifier: MIT
// vorlix-handheld: the button daemon on the simulated handheld.
//   vorlix-handheld [--plain] [--daemon PATH] [--record FILE] [MAPPING_FILE]
//   vorlix-handheld [--daemon PATH] --replay FILE
// The daemon reads MAPPING_FILE (default: the repository's sample file) as
// $HOME/.vorlix_gpio_mapping.conf, HOME being a fresh temporary folder. The
// try-out shows in the terminal screen (screen_run.h), or without it, lines
// on standard input (plain_run.h), with --plain or when standard input or
// output is no terminal. --replay plays a recorded try-out again (replay.h).
#include "end_signals.h"
#include "front_end_options.h"
#include "plain_run.h"
#include "replay.h"
#include "screen_run.h"
#include "session.h"
#include "tryout_mapping.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

int main(int argc, char **argv)
{
    FrontEndOptions opts;
    if (!front_end_options_parse(argc, argv, &opts))
        return 2;
    if (!opts.replay.empty())
        return replay_run(opts.replay, opts.daemon);
    const bool plain = opts.plain || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO);
    if (plain && !opts.plain)
        std::fprintf(stderr, "vorlix-handheld: no terminal for the screen: running plain\n");
    // From here on a signal or the terminal's end stops the daemon in order.
    end_signals_catch();
    int status = 1;
    Session run;
    std::optional<TryoutMappingReading> mapping;
    try {
        SessionOptions options;
        options.daemon = opts.daemon;
        options.mapping_file = opts.mapping;
        // A held key repeats on the screen as it would on the device; the
        // plain run prints a held key's press and release alone.
        options.key_repeat = !plain;
        if (!opts.record.empty())
            options.recorded_by = plain ? "vorlix-handheld --plain" : "vorlix-handheld";
        std::string error;
        if (!run.start(options, &error)) {
            std::fprintf(stderr, "vorlix-handheld: %s\n", error.c_str());
            return 1;
        }
        // Read with the daemon's own reader, beside the daemon: a big file
        // takes the front end as long as the daemon.
        mapping.emplace(run.mapping_copy(), opts.mapping);
        status = plain ? plain_run(run, opts, *mapping) : screen_run(run, opts, *mapping);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vorlix-handheld: %s\n", e.what());
    }
    run.close();
    if (mapping && mapping->result() == nullptr) {
        // Ended before the front end's own reading of a big mapping file:
        // everything of the run is gone, and the reading goes with the
        // process.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
