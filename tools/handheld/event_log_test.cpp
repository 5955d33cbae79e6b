// SPDX-License-Identifier: MIT
#include "event_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct HandheldEventLog : ::testing::Test {
    void SetUp() override { event_log_clear(); }
    void TearDown() override { event_log_clear(); }
};

bool contains(const std::string &line, const std::string &part)
{
    return line.find(part) != std::string::npos;
}

TEST_F(HandheldEventLog, key_events_show_name_and_kind)
{
    event_log_key(1.5, 30, 1);
    event_log_key(1.6, 30, 0);
    event_log_key(2.0, 28, 7);
    auto lines = event_log_lines(EventLogPanel::key_events);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(contains(lines[0], "1.50") && contains(lines[0], "KEY_A") &&
                contains(lines[0], "press"));
    EXPECT_TRUE(contains(lines[1], "KEY_A") && contains(lines[1], "release"));
    EXPECT_TRUE(contains(lines[2], "KEY_ENTER") && contains(lines[2], "7"));
}

TEST_F(HandheldEventLog, repeats_fold_into_one_counted_line)
{
    event_log_key(1.0, 30, 1);
    for (int i = 0; i < 5; ++i)
        event_log_key(1.5 + i * 0.03, 30, 2);
    auto lines = event_log_lines(EventLogPanel::key_events);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(contains(lines[1], "KEY_A") && contains(lines[1], "repeat x5"));
    event_log_key(2.0, 30, 0);
    // A new press starts a new count; a repeat after a release is its own line.
    event_log_key(3.0, 48, 1);
    event_log_key(3.5, 48, 2);
    event_log_key(3.6, 48, 0);
    event_log_key(3.7, 48, 2);
    lines = event_log_lines(EventLogPanel::key_events);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(contains(lines[4], "KEY_B") && contains(lines[4], "repeat x1"));
    EXPECT_TRUE(contains(lines[6], "repeat") && !contains(lines[6], "x2"));
}

TEST_F(HandheldEventLog, output_is_cut_into_lines_across_pieces)
{
    // The expander driver prints its message without a line end.
    event_log_output(0.1, EventLogStream::out, "Failed to open the I2C bus /dev/i2c-0");
    auto lines = event_log_lines(EventLogPanel::output);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "out| Failed to open the I2C bus /dev/i2c-0"));

    event_log_output(0.2, EventLogStream::err, "/dev/uinput: No such");
    event_log_output(0.3, EventLogStream::out, "Ctrl-C pressed\nnext");
    event_log_output(0.4, EventLogStream::err, " file or directory\n");
    lines = event_log_lines(EventLogPanel::output);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(contains(lines[0], "out| Failed to open the I2C bus /dev/i2c-0Ctrl-C pressed"));
    EXPECT_TRUE(contains(lines[1], "err| /dev/uinput: No such file or directory"));
    EXPECT_TRUE(contains(lines[1], "0.20")); // stamped when the line began
    EXPECT_TRUE(contains(lines[2], "out| next"));
}

TEST_F(HandheldEventLog, panels_keep_the_newest_lines)
{
    for (std::size_t i = 0; i < event_log_max_lines + 10; ++i)
        event_log_command(static_cast<double>(i), "cmd " + std::to_string(i));
    auto lines = event_log_lines(EventLogPanel::commands);
    ASSERT_EQ(lines.size(), event_log_max_lines);
    EXPECT_TRUE(contains(lines.front(), "cmd 10"));
    EXPECT_TRUE(contains(lines.back(), "cmd " + std::to_string(event_log_max_lines + 9)));
    EXPECT_TRUE(event_log_lines(EventLogPanel::key_events).empty());
}

} // namespace
