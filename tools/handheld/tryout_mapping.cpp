// SPDX-License-Identifier: MIT
#include "tryout_mapping.h"

#include "conf_explain.h"

#include "config/conf_report.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#ifndef VORLIX_CONF_CHECK
#define VORLIX_CONF_CHECK "vorlix-conf-check"
#endif

namespace
{

// The first dropped lines shown; the checker lists them all.
constexpr std::size_t dropped_lines_shown = 3;

// A word as the shell takes it literally.
std::string shell_word(const std::string &word)
{
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_./+-:@%=,").find(c) != std::string_view::npos;
    });
    if (plain)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

tryout_mapping tryout_mapping_read(const std::string &copy, const std::string &shown_name)
{
    tryout_mapping mapping;
    conf_report report;
    int count = 0;
    int *pins = nullptr;
    read_mapping_conf(copy.c_str(), &report, &mapping.list, &count, &pins);
    mapping.pin_table.assign(pins, pins + count);
    for (const mapping_node *node = mapping.list; node != nullptr; node = node->next)
        ++mapping.mappings;
    mapping.dropped = conf_drop_summary(
        report, pins, count, mapping.mappings,
        std::string(VORLIX_CONF_CHECK) + " " + shell_word(shown_name), dropped_lines_shown);
    return mapping;
}

std::string tryout_mapping_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
