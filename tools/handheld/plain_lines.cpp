// SPDX-License-Identifier: MIT
#include "plain_lines.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <vector>

namespace
{

constexpr int longest_sleep_ms = 600000;

// Milliseconds as people type them: decimal digits alone, at most the
// longest sleep; -1 otherwise.
int milliseconds_of(std::string_view word)
{
    const bool digits = !word.empty() && std::all_of(word.begin(), word.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    long value = -1;
    if (!digits || word.size() > 7)
        return -1;
    std::from_chars(word.data(), word.data() + word.size(), value);
    return value <= longest_sleep_ms ? static_cast<int>(value) : -1;
}

} // namespace

PlainLine plain_line_of(std::string_view line)
{
    std::istringstream in{std::string(line)};
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.empty())
        return {};
    if (words[0] == "sleep") {
        const int ms = words.size() == 2 ? milliseconds_of(words[1]) : -1;
        if (ms < 0)
            return {PlainLineKind::wrong, 0, "",
                    "sleep: how many milliseconds?; accepted: sleep MS, 0 to 600000 "
                    "milliseconds: sleep 500"};
        return {PlainLineKind::sleep, ms, "", ""};
    }
    if (words[0] == "help" && words.size() <= 2)
        return {PlainLineKind::help, 0, words.size() == 2 ? words[1] : "", ""};
    if (words[0] == "quit" && words.size() == 1)
        return {PlainLineKind::quit, 0, "", ""};
    return {PlainLineKind::board, 0, "", ""};
}
