// SPDX-License-Identifier: MIT
// The plain run's own lines: what each accepted form asks for, bad words
// explained with the forms accepted, and every other line left to the board
// (whose answers to the buttons' words sim/tests/commands_test.cpp checks).
#include "plain_lines.h"

#include <gtest/gtest.h>

namespace
{

TEST(PlainLines, AcceptedForms)
{
    const struct {
        const char *line;
        PlainLineKind kind;
        int milliseconds;
        const char *group;
    } cases[] = {
        {"", PlainLineKind::none, 0, ""},
        {"   ", PlainLineKind::none, 0, ""},
        {"sleep 500", PlainLineKind::sleep, 500, ""},
        {"sleep 0", PlainLineKind::sleep, 0, ""},
        {"  sleep   600000 ", PlainLineKind::sleep, 600000, ""},
        {"help", PlainLineKind::help, 0, ""},
        {"help faults", PlainLineKind::help, 0, "faults"},
        {"quit", PlainLineKind::quit, 0, ""},
        // The board's, answered by the board.
        {"press 3 4", PlainLineKind::board, 0, ""},
        {"chord 10+11", PlainLineKind::board, 0, ""},
        {"fail i2c 0x20 3 read", PlainLineKind::board, 0, ""},
        {"quit now", PlainLineKind::board, 0, ""},
        {"jump 3", PlainLineKind::board, 0, ""},
    };
    for (const auto &c : cases) {
        const PlainLine line = plain_line_of(c.line);
        EXPECT_EQ(line.kind, c.kind) << c.line << ": " << line.error;
        EXPECT_EQ(line.milliseconds, c.milliseconds) << c.line;
        EXPECT_EQ(line.group, c.group) << c.line;
    }
}

TEST(PlainLines, BadInputSaysWhatIsWrongAndWhatIsAccepted)
{
    for (const char *line : {"sleep x", "sleep 600001", "sleep", "sleep 5 5", "sleep -1"}) {
        const PlainLine parsed = plain_line_of(line);
        EXPECT_EQ(parsed.kind, PlainLineKind::wrong) << line;
        EXPECT_EQ(parsed.error, "sleep: how many milliseconds?; accepted: sleep MS, 0 to 600000 "
                                "milliseconds: sleep 500")
            << line;
    }
}

} // namespace
