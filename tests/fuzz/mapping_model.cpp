// SPDX-License-Identifier: MIT
// The mapping file format as docs/mapping-file.md and docs/DESIGN.md describe
// it, rule by rule, in the order the document gives them. It shares nothing
// with the reader but the key table (the document names it as the source of
// key names) and the report's enums.
#include "mapping_model.h"

#include "config/keydefs.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace mapping_model
{

namespace
{

constexpr std::size_t read_size = 623; // characters per read
constexpr std::size_t pin_table_size = 32;
constexpr std::size_t chord_size = 12;
constexpr int fields_read = 5;

// Split at the separator; empty parts vanish.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            if (i > start)
                parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string_view without_leading_blanks(std::string_view field)
{
    while (!field.empty() && field.front() == ' ')
        field.remove_prefix(1);
    return field;
}

// C's atoi in the "C" locale, saturating where atoi is undefined.
int atoi_value(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() &&
           std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos)
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        magnitude = std::min(magnitude * 10 + (text[i++] - '0'), -static_cast<long long>(INT_MIN));
    }
    const long long value = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// "An entry whose value is 0 counts only when written exactly 0."
std::optional<int> pin_number(std::string_view text)
{
    const int value = atoi_value(text);
    if (value == 0 && text != "0")
        return std::nullopt;
    return value;
}

int key_code_of(std::string_view name)
{
    for (const key_def &key : key_names) {
        if (key.code > 0 && name == key.name)
            return key.code;
    }
    return 0;
}

void read_pin_line(std::string_view text, File &out, Line &entry)
{
    for (std::string_view token : split(text, ',')) {
        const std::optional<int> pin = pin_number(token);
        if (pin && out.pins.size() < pin_table_size)
            out.pins.push_back(*pin);
        else
            entry.pin_drops.push_back({std::string(token), pin.has_value()});
    }
}

conf_verdict read_chord(std::string_view field, const File &out, Mapping &m)
{
    for (std::string_view piece : split(field, '+')) {
        const std::optional<int> pin = pin_number(piece);
        if (!pin)
            return conf_verdict::chord_not_a_number;
        const auto at = std::find(out.pins.begin(), out.pins.end(), *pin);
        if (at == out.pins.end())
            return conf_verdict::chord_pin_unknown;
        if (m.pins.size() == chord_size)
            return conf_verdict::chord_too_long;
        m.pins.push_back(static_cast<int>(at - out.pins.begin()));
    }
    return conf_verdict::accepted;
}

conf_verdict read_mapping_line(std::string_view text, const File &out, Mapping &m)
{
    const std::vector<std::string_view> fields = split(text, ',');
    for (std::size_t n = 0; n < fields.size() && n < fields_read; ++n) {
        const std::string_view field = without_leading_blanks(fields[n]);
        conf_verdict verdict = conf_verdict::accepted;
        switch (n) {
        case 0:
            verdict = read_chord(field, out, m);
            break;
        case 1:
            if (field != "KEYBOARD" && field != "SHELL_COMMAND")
                verdict = conf_verdict::unknown_type;
            m.keyboard = field == "KEYBOARD";
            break;
        case 2:
            if (m.keyboard) {
                m.key_code = key_code_of(field);
                if (m.key_code == 0)
                    verdict = conf_verdict::unknown_key_name;
            } else {
                m.command = std::string(field);
            }
            break;
        default:
            if (!field.empty())
                (n == 3 ? m.label : m.description) = std::string(field);
            break;
        }
        if (verdict != conf_verdict::accepted)
            return verdict;
    }
    if (fields.size() < 2)
        return conf_verdict::missing_type;
    if (fields.size() < 3)
        return conf_verdict::missing_action;
    return conf_verdict::accepted;
}

} // namespace

File read(std::string_view content)
{
    File out;
    std::vector<std::pair<std::size_t, Mapping>> taken; // pin count, mapping
    bool pin_line_seen = false;
    Line position;
    while (!content.empty()) {
        // One read: through the newline, at most 623 characters.
        std::size_t length = std::min(content.find('\n'), read_size - 1) + 1;
        length = std::min(length, content.size());
        const std::string_view piece = content.substr(0, length);
        content.remove_prefix(length);

        Line entry = position;
        entry.had_nul = piece.find('\0') != std::string_view::npos;
        std::string_view seen = piece.substr(0, piece.find('\0'));
        if (seen.size() <= 1) {
            entry.kind = conf_line_kind::empty;
        } else if (seen.front() == '#') {
            entry.kind = conf_line_kind::comment;
        } else {
            entry.verdict = conf_verdict::accepted;
            if (seen.back() == '\n')
                seen.remove_suffix(1);
            if (!pin_line_seen) {
                pin_line_seen = true;
                entry.kind = conf_line_kind::pin_line;
                read_pin_line(seen, out, entry);
            } else {
                entry.kind = conf_line_kind::mapping;
                Mapping m;
                entry.verdict = read_mapping_line(seen, out, m);
                if (entry.verdict == conf_verdict::accepted) {
                    entry.nb_pins = static_cast<int>(m.pins.size());
                    taken.emplace_back(m.pins.size(), std::move(m));
                }
            }
        }
        if (!seen.empty() && seen.back() == '\n')
            seen.remove_suffix(1);
        entry.text = std::string(seen);
        out.lines.push_back(std::move(entry));

        if (piece.back() == '\n') {
            ++position.number;
            position.piece = 1;
        } else {
            ++position.piece;
        }
    }
    // "The one with the most pins wins; among equal chords, the earlier line."
    std::stable_sort(taken.begin(), taken.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto &[pins, m] : taken)
        out.mappings.push_back(std::move(m));
    return out;
}

int File::dropped_lines() const
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const Line &l) {
        return l.kind == conf_line_kind::mapping && l.verdict != conf_verdict::accepted;
    }));
}

int File::ignored_pins() const
{
    int ignored = 0;
    for (const Line &l : lines)
        ignored += static_cast<int>(l.pin_drops.size());
    return ignored;
}

const char *verdict_name(conf_verdict verdict)
{
    switch (verdict) {
    case conf_verdict::accepted:
        return "accepted";
    case conf_verdict::skipped:
        return "skipped";
    case conf_verdict::chord_not_a_number:
        return "chord_not_a_number";
    case conf_verdict::chord_pin_unknown:
        return "chord_pin_unknown";
    case conf_verdict::chord_too_long:
        return "chord_too_long";
    case conf_verdict::missing_type:
        return "missing_type";
    case conf_verdict::unknown_type:
        return "unknown_type";
    case conf_verdict::missing_action:
        return "missing_action";
    case conf_verdict::unknown_key_name:
        return "unknown_key_name";
    case conf_verdict::out_of_memory:
        return "out_of_memory";
    }
    return "?";
}

const char *kind_name(conf_line_kind kind)
{
    switch (kind) {
    case conf_line_kind::empty:
        return "empty";
    case conf_line_kind::comment:
        return "comment";
    case conf_line_kind::pin_line:
        return "pin line";
    case conf_line_kind::mapping:
        return "mapping";
    }
    return "?";
}

} // namespace mapping_model
