// SPDX-License-Identifier: MIT
#include "tryout_mapping.h"

#include <pwd.h>
#include <unistd.h>

#include "conf_explain.h"

#include "config/conf_report.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#ifndef VORLIX_CONF_CHECK
#define VORLIX_CONF_CHECK "vorlix-conf-check"
#endif

namespace
{

// The first dropped lines shown; the checker lists them all.
constexpr std::size_t dropped_lines_shown = 3;

} // namespace

TryoutMapping tryout_mapping_read(const std::string &copy, const std::string &shown_name)
{
    TryoutMapping mapping;
    conf_report report;
    int count = 0;
    int *pins = nullptr;
    read_mapping_conf(copy.c_str(), &report, &mapping.list, &count, &pins);
    mapping.pin_table.assign(pins, pins + count);
    for (const mapping_node *node = mapping.list; node != nullptr; node = node->next)
        ++mapping.mappings;
    if (std::string nothing = conf_no_mapping_text(report, mapping.mappings); !nothing.empty()) {
        // Nothing to list: the file says nothing the daemon takes.
        mapping.notice = {std::move(nothing)};
        mapping.notice_line = mapping.notice.front();
        return mapping;
    }
    mapping.notice = conf_drop_summary(
        report, pins, count, mapping.mappings,
        std::string(VORLIX_CONF_CHECK) + " " + conf_shell_word(shown_name), dropped_lines_shown);
    if (!mapping.notice.empty()) {
        const int dropped = conf_dropped_count(report);
        const int ignored = conf_ignored_pin_count(report);
        std::string line =
            std::to_string(dropped) + (dropped == 1 ? " line" : " lines") + " dropped";
        if (ignored > 0)
            line += ", " + std::to_string(ignored) + " pin entr" + (ignored == 1 ? "y" : "ies") +
                    " ignored";
        mapping.notice_line = line + ": see " +
                              std::filesystem::path(VORLIX_CONF_CHECK).filename().string() + " " +
                              conf_shell_word(tryout_shown_path(shown_name));
    }
    return mapping;
}

std::string tryout_shown_path(const std::string &path)
{
    std::error_code error;
    const std::filesystem::path relative =
        std::filesystem::proximate(path, std::filesystem::current_path(error), error);
    if (error || relative.empty() || *relative.begin() == "..")
        return path;
    return relative.string();
}

std::string tryout_user()
{
    if (const passwd *user = getpwuid(geteuid()); user != nullptr && user->pw_name != nullptr)
        return user->pw_name;
    return "uid " + std::to_string(geteuid());
}

int tryout_mapping_lines(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        lines += !line.empty() && line[0] != '#' ? 1 : 0;
    // The first of them is the pin line.
    return lines > 0 ? lines - 1 : 0;
}

TryoutMappingReading::TryoutMappingReading(const std::string &copy, const std::string &shown_name)
{
    std::promise<TryoutMapping> done;
    reading_ = done.get_future().share();
    std::thread([done = std::move(done), copy, shown_name]() mutable {
        done.set_value(tryout_mapping_read(copy, shown_name));
    }).detach();
}

const TryoutMapping *TryoutMappingReading::result(std::chrono::milliseconds wait)
{
    if (reading_.wait_for(wait) != std::future_status::ready)
        return nullptr;
    return &reading_.get();
}

std::string tryout_mapping_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
