// SPDX-License-Identifier: MIT
// The report of a reading of the mapping file, for the checker and the tests:
// built from what the reader tells its watcher, so the verdicts are the ones
// the daemon's reader reaches. Only the checker and the tests link this file;
// the daemon reads unwatched and carries no std::string or std::vector.
#include "config/conf_report.h"

#include <utility>

namespace
{

struct report_builder {
    conf_report *report;
    std::vector<conf_pin_drop> pin_drops; // of the pin line, which comes next
};

// The callbacks are noexcept: the reader is compiled without exceptions, so
// none may pass through its frames. A failed allocation of the report ends
// the program here (std::terminate), in a defined way.
void on_candidate(void *context, const char *name, int error, const char *passed_over) noexcept
{
    conf_report &report = *static_cast<report_builder *>(context)->report;
    if (passed_over != nullptr) {
        report.candidates.push_back({name, 0, true, passed_over});
        return;
    }
    report.candidates.push_back({name, error, false, {}});
    if (error == 0)
        report.found = true;
}

void on_pin_drop(void *context, std::string_view token, bool table_full) noexcept
{
    static_cast<report_builder *>(context)->pin_drops.push_back({std::string(token), table_full});
}

void on_line(void *context, const conf_line_seen &seen) noexcept
{
    auto &builder = *static_cast<report_builder *>(context);
    conf_line_report entry;
    entry.line_number = seen.line_number;
    entry.piece = seen.piece;
    entry.text = std::string(seen.text);
    entry.had_nul = seen.had_nul;
    entry.kind = seen.kind;
    entry.verdict = seen.verdict;
    entry.field = std::string(seen.field);
    entry.nb_pins = seen.nb_pins;
    entry.pin_drops = std::move(builder.pin_drops);
    builder.pin_drops.clear();
    builder.report->lines.push_back(std::move(entry));
    if (seen.line_number == CONF_REPORT_MANY_LINES && seen.piece == 1 &&
        builder.report->on_many_lines)
        builder.report->on_many_lines(*builder.report);
}

void on_read_error(void *context, int error) noexcept
{
    static_cast<report_builder *>(context)->report->read_error = error;
}

void on_cut(void *context, bool lines) noexcept
{
    conf_report &report = *static_cast<report_builder *>(context)->report;
    report.cut = true;
    report.cut_at_lines = lines;
}

conf_watcher watcher_of(report_builder &builder)
{
    return {&builder, on_candidate, on_pin_drop, on_line, on_read_error, on_cut};
}

} // namespace

void read_mapping_conf(const char *path, conf_report *report, mapping_node **mapping_list,
                       int *nb_valid_gpios, int **valid_gpio_pins)
{
    report_builder builder{report, {}};
    const conf_watcher watcher = watcher_of(builder);
    if (report != nullptr)
        report->found = false; // until a candidate opens
    read_mapping_conf_watched(path, report != nullptr ? &watcher : nullptr, mapping_list,
                              nb_valid_gpios, valid_gpio_pins);
}

void read_mapping_conf_stream(FILE *file, conf_report *report, mapping_node **mapping_list,
                              int *nb_valid_gpios, int **valid_gpio_pins)
{
    report_builder builder{report, {}};
    const conf_watcher watcher = watcher_of(builder);
    if (report != nullptr)
        report->found = file != nullptr;
    read_mapping_conf_stream_watched(file, report != nullptr ? &watcher : nullptr, mapping_list,
                                     nb_valid_gpios, valid_gpio_pins);
}
