// SPDX-License-Identifier: MIT
#include "replay.h"

#include "key_name.h"

#include <vorlix_sim/scenario.h>

#include <cstdio>
#include <vector>

#ifndef VORLIX_SOURCE_DIR
#define VORLIX_SOURCE_DIR "."
#endif

int replay_run(const std::string &file, const std::string &daemon)
{
    std::vector<vorlix_sim::ScenarioLine> lines;
    try {
        lines = vorlix_sim::read_scenario(file);
    } catch (const vorlix_sim::ScenarioError &e) {
        std::fprintf(stderr, "vorlix-handheld: %s\n", e.what());
        return 2;
    }
    std::printf("vorlix-handheld: replaying %s ...\n", file.c_str());
    std::fflush(stdout);
    const vorlix_sim::ScenarioOutcome outcome =
        vorlix_sim::play_scenario(lines, {daemon, VORLIX_SOURCE_DIR, key_name});
    if (outcome.passed()) {
        std::printf("vorlix-handheld: %s: the daemon did the same\n", file.c_str());
        return 0;
    }
    std::printf("vorlix-handheld: %s: the daemon did not do the same (%zu differences):\n",
                file.c_str(), outcome.failures.size());
    for (const std::string &failure : outcome.failures)
        std::printf("  %s\n", failure.c_str());
    return 1;
}
