// SPDX-License-Identifier: MIT
// Every scenario file of tests/e2e/scenarios, played by the simulator's
// scenario player: the daemon on a simulated handheld, driven by timed
// actions, its key events, files, output and exit status checked. See
// scenarios/README for the format.
#include "key_name.h"

#include <gtest/gtest.h>
#include <vorlix_sim/scenario.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

class Scenario : public ::testing::TestWithParam<std::string>
{
};

TEST_P(Scenario, Runs)
{
    const std::string path = std::string(VORLIX_E2E_SCENARIO_DIR) + "/" + GetParam();
    std::vector<vorlix_sim::ScenarioLine> lines;
    try {
        lines = vorlix_sim::read_scenario(path);
    } catch (const vorlix_sim::ScenarioError &e) {
        FAIL() << e.what();
    }
    const vorlix_sim::ScenarioOutcome outcome =
        vorlix_sim::play_scenario(lines, {VORLIX_DAEMON_PATH, VORLIX_SOURCE_DIR, key_name});
    for (const std::string &failure : outcome.failures)
        ADD_FAILURE() << path << ": " << failure;
}

std::vector<std::string> scenario_files()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(VORLIX_E2E_SCENARIO_DIR)) {
        if (entry.path().extension() == ".scn")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = std::filesystem::path(info.param).stem().string();
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Scenario, ::testing::ValuesIn(scenario_files()), test_name);

} // namespace
