// SPDX-License-Identifier: MIT
#include "key_name.h"

#include <gtest/gtest.h>

namespace
{

TEST(KeyName, names_come_from_the_key_table)
{
    struct Row {
        int code;
        const char *name;
    };
    const Row rows[] = {
        {1, "KEY_ESC"},
        {16, "KEY_Q"},
        {28, "KEY_ENTER"},
        {30, "KEY_A"},
        {122, "KEY_HANGEUL"}, // an alias shares the code: the first name is
                              // shown
        {272, "BTN_MOUSE"},
        {318, "BTN_THUMBR"},
        {84, "code 84"},
        {400, "code 400"},
        {-1, "code -1"}, // the end record is no key
    };
    for (const Row &r : rows)
        EXPECT_EQ(key_name(r.code), r.name) << r.code;
}

} // namespace
