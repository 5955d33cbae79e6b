#include "auto_repeat.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct handheld_auto_repeat : ::testing::Test {
    void SetUp() override { auto_repeat_enable(true); }
    void TearDown() override { auto_repeat_enable(false); }
};

std::vector<double> times(const std::vector<auto_repeat_event> &due, int code)
{
    std::vector<double> out;
    for (const auto &event : due) {
        EXPECT_EQ(event.code, code);
        out.push_back(event.seconds);
    }
    return out;
}

TEST_F(handheld_auto_repeat, a_held_key_repeats_after_the_delay_at_the_period)
{
    auto_repeat_key(1.0, 30, 1);
    EXPECT_TRUE(auto_repeat_due(1.0 + auto_repeat_delay - 0.001).empty());
    auto first = times(auto_repeat_due(1.0 + auto_repeat_delay), 30);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_DOUBLE_EQ(first[0], 1.0 + auto_repeat_delay);
    // Each repeat is handed out once.
    auto next = times(auto_repeat_due(1.0 + auto_repeat_delay + 3.5 * auto_repeat_period), 30);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_DOUBLE_EQ(next[2], 1.0 + auto_repeat_delay + 3 * auto_repeat_period);
    // Held for ten seconds: one repeat per period.
    auto many = auto_repeat_due(11.0);
    EXPECT_EQ(many.size() + 4,
              static_cast<std::size_t>((10.0 - auto_repeat_delay) / auto_repeat_period) + 1);
}

TEST_F(handheld_auto_repeat, a_release_stops_it)
{
    auto_repeat_key(1.0, 30, 1);
    EXPECT_EQ(auto_repeat_due(1.3).size(), 2u);
    auto_repeat_key(1.3, 30, 0);
    EXPECT_TRUE(auto_repeat_due(5.0).empty());
}

TEST_F(handheld_auto_repeat, only_the_key_pressed_last_repeats)
{
    auto_repeat_key(1.0, 30, 1);
    EXPECT_TRUE(auto_repeat_due(1.1).empty());
    auto_repeat_key(1.1, 48, 1);
    auto due = auto_repeat_due(1.1 + auto_repeat_delay);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].code, 48);
    // The release of the other key stops the repeat too, as the input core does.
    auto_repeat_key(1.4, 30, 0);
    EXPECT_TRUE(auto_repeat_due(3.0).empty());
}

TEST_F(handheld_auto_repeat, off_when_not_declared_or_when_the_board_repeats)
{
    auto_repeat_enable(false);
    auto_repeat_key(1.0, 30, 1);
    EXPECT_TRUE(auto_repeat_due(5.0).empty());

    auto_repeat_enable(true);
    auto_repeat_key(6.0, 30, 1);
    auto_repeat_key(6.25, 30, 2); // repeats of its own: nothing is added
    EXPECT_TRUE(auto_repeat_due(9.0).empty());
}

} // namespace
