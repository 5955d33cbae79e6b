// SPDX-License-Identifier: MIT
// The key names that the mapping file's manual page lists are exactly those
// that the daemon accepts, in the table's order and with the table's codes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/keydefs.h"

namespace
{

using KeyList = std::vector<std::pair<std::string, int>>;

// Rows ".It Dv NAME Ta CODE" of the page's KEY NAMES section.
KeyList keys_of_page(const char *path)
{
    std::ifstream page(path);
    EXPECT_TRUE(page.is_open()) << path;
    KeyList keys;
    bool in_section = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".Sh ")) {
            in_section = line == ".Sh KEY NAMES";
            continue;
        }
        if (!in_section || !line.starts_with(".It Dv "))
            continue;
        std::istringstream row(line.substr(7));
        std::string name, ta;
        int code = -1;
        row >> name >> ta >> code;
        EXPECT_EQ(ta, "Ta") << "malformed row: " << line;
        keys.emplace_back(name, code);
    }
    return keys;
}

// Every accepted name: KEY_RESERVED (code 0) is refused like an unknown
// name, and the end record is no name.
KeyList keys_of_table()
{
    KeyList keys;
    for (const key_def &key : key_names)
        if (key.code > 0)
            keys.emplace_back(key.name, key.code);
    return keys;
}

TEST(ManpageKeyNames, PageListsEveryAcceptedNameWithItsCodeInTableOrder)
{
    const KeyList page = keys_of_page(VORLIX_MAPPING_MANPAGE);
    const KeyList table = keys_of_table();
    ASSERT_FALSE(page.empty()) << "no key rows found in " << VORLIX_MAPPING_MANPAGE;

    for (std::size_t i = 0; i < std::min(page.size(), table.size()); ++i)
        ASSERT_EQ(page[i], table[i])
            << "row " << i << ": page has " << page[i].first << " " << page[i].second
            << ", table has " << table[i].first << " " << table[i].second;
    EXPECT_EQ(page.size(), table.size()) << "the page and the table differ in length";
}

} // namespace
