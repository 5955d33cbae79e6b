// SPDX-License-Identifier: MIT
#include "plain_lines.h"

#include <sstream>
#include <vector>

namespace
{

constexpr int longest_sleep_ms = 600000;

// A number of digits alone, at most `most`; -1 otherwise.
int number_of(std::string_view word, int most)
{
    if (word.empty() || word.size() > 7)
        return -1;
    int value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= most ? value : -1;
}

} // namespace

plain_line plain_line_of(std::string_view line)
{
    std::istringstream in{std::string(line)};
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.empty())
        return {};
    if (words[0] == "sleep") {
        const int ms = words.size() == 2 ? number_of(words[1], longest_sleep_ms) : -1;
        if (ms < 0)
            return {plain_line_kind::wrong, 0, "",
                    "sleep: how many milliseconds?; accepted: sleep MS, 0 to 600000 "
                    "milliseconds: sleep 500"};
        return {plain_line_kind::sleep, ms, "", ""};
    }
    if (words[0] == "help" && words.size() <= 2)
        return {plain_line_kind::help, 0, words.size() == 2 ? words[1] : "", ""};
    if (words[0] == "quit" && words.size() == 1)
        return {plain_line_kind::quit, 0, "", ""};
    return {plain_line_kind::board, 0, "", ""};
}
