// SPDX-License-Identifier: MIT
#include "command_status.h"

#include <gtest/gtest.h>

namespace
{

TEST(HandheldCommandStatus, text)
{
    EXPECT_EQ(command_status_text(0), "exit 0");
    EXPECT_EQ(command_status_text(3 << 8), "exit 3");
    EXPECT_EQ(command_status_text(9), "killed by signal 9 (Killed)");
}

} // namespace
