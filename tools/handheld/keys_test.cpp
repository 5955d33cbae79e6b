// SPDX-License-Identifier: MIT
#include "keys.h"

#include <curses.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct HandheldKeys : ::testing::Test {
    void SetUp() override { keys_reset(); }
    void TearDown() override { keys_reset(); }
};

using Kind = KeysActionKind;

// The actions of a key sequence, the empty ones dropped.
std::vector<KeysAction> actions_of(const std::vector<int> &keys)
{
    std::vector<KeysAction> actions;
    for (int key : keys) {
        KeysAction action = keys_translate(key);
        if (action.kind != Kind::none)
            actions.push_back(action);
    }
    return actions;
}

TEST_F(HandheldKeys, every_pin_has_its_own_key)
{
    uint16_t seen = 0;
    for (int pin = 0; pin < 16; ++pin) {
        KeysAction action = keys_translate(keys_pin_key(pin));
        ASSERT_EQ(action.kind, Kind::toggle_pins) << pin;
        EXPECT_EQ(action.pins, 1u << pin) << pin;
        seen |= action.pins;
    }
    EXPECT_EQ(seen, 0xFFFF);
    // Caps Lock on: the letter pins still work.
    EXPECT_EQ(keys_translate('F').pins, 1u << 15);
    EXPECT_EQ(keys_translate('A').pins, 1u << 10);
}

TEST_F(HandheldKeys, single_keys)
{
    struct Row {
        int key;
        Kind expected;
    };
    const Row rows[] = {
        {'p', Kind::power_short}, {'l', Kind::power_long}, {' ', Kind::release_all},
        {'q', Kind::quit},        {3, Kind::quit},         {'x', Kind::none},
        {'\n', Kind::none},       {27, Kind::none},        {KEY_UP, Kind::none},
    };
    for (const Row &r : rows)
        EXPECT_EQ(keys_translate(r.key).kind, r.expected) << "key " << r.key;
}

TEST_F(HandheldKeys, chord_flips_its_pins_in_one_action)
{
    const std::vector<std::vector<int>> enter_keys = {{'\n'}, {'\r'}, {KEY_ENTER}};
    for (const auto &enter : enter_keys) {
        std::vector<int> keys = {'+', '3', 'a'};
        keys.insert(keys.end(), enter.begin(), enter.end());
        auto actions = actions_of(keys);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].kind, Kind::toggle_pins);
        EXPECT_EQ(actions[0].pins, (1u << 3) | (1u << 10));
        EXPECT_FALSE(keys_chord_entry_open());
    }
}

TEST_F(HandheldKeys, chord_entry_shows_marks_and_unmarks)
{
    keys_translate('+');
    EXPECT_TRUE(keys_chord_entry_open());
    keys_translate('1');
    keys_translate('2');
    keys_translate('1'); // typed twice: unmarked again
    EXPECT_EQ(keys_chord_marked(), 1u << 2);
    auto actions = actions_of({'\n'});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].pins, 1u << 2);
}

TEST_F(HandheldKeys, chord_cancelled_or_empty_does_nothing)
{
    EXPECT_TRUE(actions_of({'+', '1', '2', 27}).empty());
    EXPECT_FALSE(keys_chord_entry_open());
    EXPECT_EQ(keys_chord_marked(), 0u);
    EXPECT_TRUE(actions_of({'+', '\n'}).empty());
    // After a cancelled chord the pin keys act at once again.
    auto actions = actions_of({'+', '1', 27, '1'});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].pins, 1u << 1);
}

TEST_F(HandheldKeys, other_keys_end_a_chord_entry_and_still_act)
{
    // Quitting or the power key must not be swallowed by a forgotten '+'.
    for (int key : {'q', 'p', 'l', ' '}) {
        auto actions = actions_of({'+', '4', key});
        ASSERT_EQ(actions.size(), 1u) << key;
        EXPECT_NE(actions[0].kind, Kind::toggle_pins) << key;
        EXPECT_FALSE(keys_chord_entry_open()) << key;
    }
}

TEST_F(HandheldKeys, help_names_every_action_key)
{
    std::string all;
    for (const auto &entry : keys_help())
        all += std::string(entry.keys) + " " + std::string(entry.what) + " ";
    for (std::string_view key : {"0-9 a-f", "+", "Enter", "Space", "p", "l", "q"})
        EXPECT_NE(all.find(key), std::string::npos) << key;
}

// What each key's action says to the board, given the pins held: a toggle
// presses what was up and releases what was down, both in one instant as
// "hold" with the pins wanted.
TEST_F(HandheldKeys, actions_become_lines_of_the_board)
{
    const struct {
        std::vector<int> keys;
        uint16_t held;
        const char *line;
    } rows[] = {
        {{'3'}, 0, "press 3"},
        {{'3'}, 1u << 3, "release 3"},
        {{'+', '3', '4', '\n'}, 0, "press 3 4"},
        {{'+', '3', '4', '\n'}, (1u << 3) | (1u << 4) | 1u, "release 3 4"},
        {{'+', '3', 'a', '\n'}, 1u << 3, "hold 10"},
        {{'+', '3', 'a', '\n'}, (1u << 3) | 1u, "hold 0 10"},
        {{' '}, 0x00F0, "release all"},
        {{'p'}, 0, "power short"},
        {{'l'}, 0, "power long"},
        {{'q'}, 0, ""},
    };
    for (const auto &row : rows) {
        keys_reset();
        auto actions = actions_of(row.keys);
        ASSERT_EQ(actions.size(), 1u) << row.line;
        EXPECT_EQ(keys_line(actions[0], row.held), row.line);
    }
}

} // namespace
