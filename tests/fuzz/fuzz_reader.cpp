// SPDX-License-Identifier: MIT
// Fuzz target of the daemon's mapping file reader: one input is one mapping
// file, read from memory through the reader's stream entry, once as the
// daemon reads it (no report) and once as the checker does (with a report).
// Checked on every input:
//  - what docs/mapping-file.md promises of any file: at most 32 pins, chords
//    of at most 12 pins whose indices lie inside the pin table, the list
//    sorted by falling pin count, key codes of the key table, texts without
//    a separator or a line end and without the blanks before them;
//  - the same list from both reads, as many nodes as accepted lines;
//  - the pin table, the list and every line's entry of the report agree
//    with an independent model of the format (mapping_model).
#include "conf_explain.h"
#include "fuzz_check.h"
#include "mapping_model.h"

#include "config/keydefs.h"
#include "config/conf_report.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

struct ReadResult {
    std::vector<int> pins;
    std::vector<const mapping_node *> nodes;
    mapping_node *list = nullptr;
};

ReadResult read_from_memory(std::string_view input, conf_report *report)
{
    // fmemopen reads the bytes as they are, NUL bytes included.
    FILE *stream = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    if (stream == nullptr) {
        std::perror("fmemopen");
        std::abort();
    }
    ReadResult result;
    int count = -1;
    int *pins = nullptr;
    read_mapping_conf_stream(stream, report, &result.list, &count, &pins);
    std::fclose(stream);
    FUZZ_CHECK(pins != nullptr, input, "the pin table pointer is null");
    FUZZ_CHECK(count >= 0 && count <= MAX_GPIO_PINS, input,
               "pin count " + std::to_string(count) + " outside 0 to 32");
    result.pins.assign(pins, pins + count);
    for (const mapping_node *node = result.list; node != nullptr; node = node->next)
        result.nodes.push_back(node);
    return result;
}

bool is_table_code(int code)
{
    for (const key_def &key : key_names) {
        if (key.code > 0 && key.code == code)
            return true;
    }
    return false;
}

void check_text(std::string_view input, const char *text, const char *what, bool may_be_empty)
{
    if (text == nullptr)
        return;
    const std::string_view t(text);
    FUZZ_CHECK(t.find_first_of(",\n") == std::string_view::npos, input,
               std::string(what) + " " + conf_quoted(t) + " holds a separator or a line end");
    FUZZ_CHECK(t.empty() || t.front() != ' ', input,
               std::string(what) + " " + conf_quoted(t) + " starts with a blank");
    FUZZ_CHECK(may_be_empty || !t.empty(), input, std::string(what) + " is stored empty");
}

void check_promises(std::string_view input, const ReadResult &r)
{
    int previous_pins = MAX_PINS_PER_MAPPING;
    for (const mapping_node *node : r.nodes) {
        FUZZ_CHECK(node->nb_pins >= 0 && node->nb_pins <= MAX_PINS_PER_MAPPING, input,
                   "chord of " + std::to_string(node->nb_pins) + " pins");
        for (int i = 0; i < node->nb_pins; ++i) {
            FUZZ_CHECK(
                node->pin_idx[i] >= 0 && static_cast<std::size_t>(node->pin_idx[i]) < r.pins.size(),
                input, "pin index " + std::to_string(node->pin_idx[i]) + " outside the table");
        }
        FUZZ_CHECK(node->nb_pins <= previous_pins, input, "list not sorted by falling pin count");
        previous_pins = node->nb_pins;
        if (node->type == MAPPING_KEYBOARD) {
            FUZZ_CHECK(is_table_code(node->key_code), input,
                       "key code " + std::to_string(node->key_code) + " is not in the key table");
            FUZZ_CHECK(node->shell_command == nullptr, input, "a KEYBOARD mapping has a command");
        } else {
            FUZZ_CHECK(node->type == MAPPING_SHELL_COMMAND, input,
                       "type " + std::to_string(node->type));
            FUZZ_CHECK(node->shell_command != nullptr, input,
                       "a SHELL_COMMAND mapping without command");
            FUZZ_CHECK(node->key_code == 0, input, "a SHELL_COMMAND mapping has a key code");
        }
        check_text(input, node->shell_command, "command", true);
        check_text(input, node->label, "label", false);
        check_text(input, node->description, "description", false);
    }
}

bool same_text(const char *text, const std::optional<std::string> &expected)
{
    return text == nullptr ? !expected.has_value() : expected && *expected == text;
}

bool same_node(const mapping_node &a, const mapping_node &b)
{
    auto text = [](const char *t) { return t ? std::optional<std::string>(t) : std::nullopt; };
    return a.nb_pins == b.nb_pins &&
           std::memcmp(a.pin_idx, b.pin_idx,
                       sizeof a.pin_idx[0] * static_cast<std::size_t>(a.nb_pins)) == 0 &&
           a.type == b.type && a.key_code == b.key_code &&
           same_text(a.shell_command, text(b.shell_command)) && same_text(a.label, text(b.label)) &&
           same_text(a.description, text(b.description));
}

void compare_with_model(std::string_view input, const ReadResult &r, const conf_report &report,
                        const mapping_model::File &model)
{
    FUZZ_CHECK(r.pins == model.pins, input, "the pin table differs from the model's");
    FUZZ_CHECK(r.nodes.size() == model.mappings.size(), input,
               std::to_string(r.nodes.size()) + " mappings, the model has " +
                   std::to_string(model.mappings.size()));
    for (std::size_t i = 0; i < r.nodes.size(); ++i) {
        const mapping_node &node = *r.nodes[i];
        const mapping_model::Mapping &m = model.mappings[i];
        const std::string which = "mapping " + std::to_string(i + 1) + ": ";
        FUZZ_CHECK(std::vector<int>(node.pin_idx, node.pin_idx + node.nb_pins) == m.pins, input,
                   which + "chord differs from the model's");
        FUZZ_CHECK((node.type == MAPPING_KEYBOARD) == m.keyboard, input, which + "type differs");
        if (m.keyboard)
            FUZZ_CHECK(node.key_code == m.key_code, input, which + "key code differs");
        else
            FUZZ_CHECK(same_text(node.shell_command, m.command), input, which + "command differs");
        FUZZ_CHECK(same_text(node.label, m.label), input, which + "label differs");
        FUZZ_CHECK(same_text(node.description, m.description), input,
                   which + "description differs");
    }

    FUZZ_CHECK(report.found, input, "the report says no file");
    FUZZ_CHECK(report.read_error == 0, input, "the report has a read error");
    FUZZ_CHECK(report.lines.size() == model.lines.size(), input,
               std::to_string(report.lines.size()) + " lines in the report, the model has " +
                   std::to_string(model.lines.size()));
    for (std::size_t i = 0; i < report.lines.size(); ++i) {
        const conf_line_report &got = report.lines[i];
        const mapping_model::Line &want = model.lines[i];
        const std::string which = "report entry " + std::to_string(i + 1) + " (line " +
                                  std::to_string(want.number) + ", piece " +
                                  std::to_string(want.piece) + "): ";
        FUZZ_CHECK(got.line_number == want.number && got.piece == want.piece, input,
                   which + "numbered line " + std::to_string(got.line_number) + ", piece " +
                       std::to_string(got.piece));
        FUZZ_CHECK(got.kind == want.kind, input,
                   which + "kind " + mapping_model::kind_name(got.kind) + ", the model says " +
                       mapping_model::kind_name(want.kind));
        FUZZ_CHECK(got.verdict == want.verdict, input,
                   which + "verdict " + mapping_model::verdict_name(got.verdict) +
                       ", the model says " + mapping_model::verdict_name(want.verdict));
        FUZZ_CHECK(got.text == want.text, input,
                   which + "text " + conf_quoted(got.text) + ", the model says " +
                       conf_quoted(want.text));
        FUZZ_CHECK(got.had_nul == want.had_nul, input, which + "NUL mark differs");
        if (want.kind == conf_line_kind::mapping && want.verdict == conf_verdict::accepted)
            FUZZ_CHECK(got.nb_pins == want.nb_pins, input, which + "pin count differs");
        FUZZ_CHECK(got.pin_drops.size() == want.pin_drops.size(), input,
                   which + std::to_string(got.pin_drops.size()) + " pin-line tokens dropped, the " +
                       "model drops " + std::to_string(want.pin_drops.size()));
        for (std::size_t d = 0; d < got.pin_drops.size(); ++d) {
            FUZZ_CHECK(got.pin_drops[d].token == want.pin_drops[d].token &&
                           got.pin_drops[d].table_full == want.pin_drops[d].table_full,
                       input,
                       which + "dropped pin-line token " + conf_quoted(got.pin_drops[d].token) +
                           " differs from the model's " + conf_quoted(want.pin_drops[d].token));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);

    const ReadResult as_daemon = read_from_memory(input, nullptr);
    check_promises(input, as_daemon);
    const std::vector<int> daemon_pins = as_daemon.pins;

    conf_report report;
    const ReadResult as_checker = read_from_memory(input, &report);
    FUZZ_CHECK(as_checker.pins == daemon_pins, input, "the pin table depends on the report");
    FUZZ_CHECK(as_checker.nodes.size() == as_daemon.nodes.size(), input,
               "the number of mappings depends on the report");
    for (std::size_t i = 0; i < as_daemon.nodes.size(); ++i)
        FUZZ_CHECK(same_node(*as_daemon.nodes[i], *as_checker.nodes[i]), input,
                   "mapping " + std::to_string(i + 1) + " depends on the report");
    std::size_t accepted = 0;
    for (const conf_line_report &line : report.lines)
        accepted += line.kind == conf_line_kind::mapping && line.verdict == conf_verdict::accepted;
    FUZZ_CHECK(accepted == as_checker.nodes.size(), input,
               "the report accepts " + std::to_string(accepted) + " lines for " +
                   std::to_string(as_checker.nodes.size()) + " mappings");

    compare_with_model(input, as_checker, report, mapping_model::read(input));

    free_mapping_list(as_daemon.list);
    free_mapping_list(as_checker.list);
    return 0;
}
