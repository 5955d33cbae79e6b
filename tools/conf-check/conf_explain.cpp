// SPDX-License-Identifier: MIT
#include "conf_explain.h"

#include "config/keydefs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{

constexpr std::string_view carriage_return_hint =
    "the line ends with a carriage return (a DOS line end), which stays part of the last field";

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The edit distance of a and b, or limit + 1 once it is sure to exceed limit:
// the key table is searched for every unknown name, so hopeless names are
// given up early.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit)
{
    const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > limit)
        return limit + 1;
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t row_least = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            row_least = std::min(row_least, row[j]);
        }
        if (row_least > limit)
            return limit + 1;
    }
    return row[b.size()];
}

bool is_key_name(const std::string &name)
{
    return !name.empty() && find_key(name.c_str()) != 0;
}

// The key-table name nearest to text, if it is near enough to be a typo.
std::string nearest_key_name(std::string_view text)
{
    constexpr std::size_t most_edits = 2; // more is no typo
    std::string best;
    std::size_t best_distance = most_edits + 1;
    for (const key_def &key : key_names) {
        if (key.code <= 0)
            continue;
        const std::size_t distance = edit_distance(text, key.name, most_edits);
        if (distance < best_distance) {
            best_distance = distance;
            best = key.name;
        }
    }
    return best;
}

bool is_blank_or_tab(char c)
{
    return c == ' ' || c == '\t';
}

// A field around the word the user meant: what comes before it (the reader
// skips blanks, so only a tab can lead), the word, and what follows it.
struct PaddedWord {
    std::string_view before, word, after;
};

PaddedWord split_padding(std::string_view field)
{
    std::size_t begin = 0;
    while (begin < field.size() && is_blank_or_tab(field[begin]))
        ++begin;
    std::size_t end = field.size();
    while (end > begin && (is_blank_or_tab(field[end - 1]) || field[end - 1] == '\r'))
        --end;
    return {field.substr(0, begin), field.substr(begin, end - begin), field.substr(end)};
}

// One hint per kind of white space around a word that would otherwise be
// right: each names what is actually there.
std::vector<std::string> padding_hints(const PaddedWord &parts, std::string_view what)
{
    std::vector<std::string> hints;
    if (parts.before.find('\t') != std::string_view::npos)
        hints.push_back("a tab before the " + std::string(what) +
                        " is not skipped, only blanks are");
    if (parts.after.find(' ') != std::string_view::npos)
        hints.push_back("a blank after the " + std::string(what) + " is part of it");
    if (parts.after.find('\t') != std::string_view::npos)
        hints.push_back("a tab after the " + std::string(what) + " is part of it");
    if (parts.after.find('\r') != std::string_view::npos)
        hints.emplace_back(carriage_return_hint);
    return hints;
}

std::vector<std::string> type_hints(std::string_view field)
{
    const PaddedWord parts = split_padding(field);
    std::vector<std::string> hints = padding_hints(parts, "type word");
    for (const char *word : {"KEYBOARD", "SHELL_COMMAND"}) {
        if (parts.word == word)
            return hints;
        if (upper(parts.word) == word) {
            hints.insert(hints.begin(),
                         std::string("type words are upper case: did you mean ") + word + "?");
            return hints;
        }
    }
    for (const char *word : {"KEYBOARD", "SHELL_COMMAND"}) {
        if (edit_distance(upper(parts.word), word, 2) <= 2) {
            hints.insert(hints.begin(), std::string("did you mean ") + word + "?");
            return hints;
        }
    }
    hints.insert(hints.begin(), "the type is KEYBOARD or SHELL_COMMAND");
    return hints;
}

std::vector<std::string> key_hints(std::string_view field)
{
    if (field.empty())
        return {"the third field names the key, for example KEY_ENTER"};
    if (field == "KEY_RESERVED")
        return {"KEY_RESERVED is code 0, which stands for no key"};
    const PaddedWord parts = split_padding(field);
    std::vector<std::string> hints = padding_hints(parts, "key name");
    const std::string word(parts.word);
    if (is_key_name(word))
        return hints;
    if (is_key_name(upper(word)))
        hints.insert(hints.begin(), "key names are upper case: did you mean " + upper(word) + "?");
    else if (is_key_name("KEY_" + upper(word)))
        hints.insert(hints.begin(), "did you mean KEY_" + upper(word) + "?");
    else if (const std::string near = nearest_key_name(word); !near.empty())
        hints.insert(hints.begin(), "did you mean " + near + "?");
    else
        hints.insert(hints.begin(),
                     "key names are those of the Linux input event codes (KEY_*, BTN_*)");
    return hints;
}

bool only_blanks_or_tabs(std::string_view token)
{
    return std::all_of(token.begin(), token.end(), is_blank_or_tab);
}

// A token that atoi reads as 0 from digits of its own ("00", " 0", "-0",
// "0x"): a zero written otherwise than exactly "0".
bool is_zero_written_otherwise(std::string_view token)
{
    std::size_t i = 0;
    while (i < token.size() && (is_blank_or_tab(token[i]) || token[i] == '\r' || token[i] == '\n' ||
                                token[i] == '\v' || token[i] == '\f'))
        ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
        ++i;
    return i < token.size() && token[i] == '0' &&
           (i + 1 == token.size() || token[i + 1] < '1' || token[i + 1] > '9');
}

// The hint for a token that should have been a pin number.
std::string number_hint(std::string_view token, std::string_view blank_entry_hint,
                        std::string_view otherwise)
{
    if (only_blanks_or_tabs(token))
        return std::string(blank_entry_hint);
    if (is_zero_written_otherwise(token))
        return "a zero counts only when written exactly \"0\", with nothing around it";
    if (!token.empty() && token.back() == '\r')
        return std::string(carriage_return_hint);
    return std::string(otherwise);
}

std::string pins_text(const int *pins, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? ", " : "") + std::to_string(pins[i]);
    return out.empty() ? "none" : out;
}

} // namespace

std::string conf_quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string conf_shell_word(std::string_view word)
{
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_./+-:@%=,").find(c) != std::string_view::npos;
    });
    if (plain)
        return std::string(word);
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string conf_where(const conf_line_report &line)
{
    std::string out = "line " + std::to_string(line.line_number);
    if (line.piece > 1)
        out += " (piece " + std::to_string(line.piece) + ")";
    return out;
}

bool conf_dropped(const conf_line_report &line)
{
    return line.kind == conf_line_kind::mapping && line.verdict != conf_verdict::accepted;
}

int conf_dropped_count(const conf_report &report)
{
    return static_cast<int>(
        std::count_if(report.lines.begin(), report.lines.end(),
                      [](const conf_line_report &l) { return conf_dropped(l); }));
}

std::string conf_drop_reason(const conf_line_report &line, const int *pins, int count)
{
    switch (line.verdict) {
    case conf_verdict::chord_not_a_number:
        return "chord piece " + conf_quoted(line.field) + " is not a pin number";
    case conf_verdict::chord_pin_unknown:
        return "pin " + conf_quoted(line.field) + " is not in the pin table (" +
               pins_text(pins, count) + ")";
    case conf_verdict::chord_too_long:
        return "chord too long: a mapping holds at most " + std::to_string(MAX_PINS_PER_MAPPING) +
               " pins";
    case conf_verdict::missing_type:
        return "missing type: the line ends before KEYBOARD or SHELL_COMMAND";
    case conf_verdict::unknown_type:
        return "unknown type word " + conf_quoted(line.field);
    case conf_verdict::missing_action:
        return "missing key name or command: the line ends after the type";
    case conf_verdict::unknown_key_name:
        return "unknown key name " + conf_quoted(line.field);
    case conf_verdict::out_of_memory:
        return "out of memory while reading the line";
    case conf_verdict::accepted:
    case conf_verdict::skipped:
        break;
    }
    return "";
}

std::vector<std::string> conf_drop_hints(const conf_line_report &line)
{
    std::vector<std::string> hints;
    const std::string_view field = line.field;
    switch (line.verdict) {
    case conf_verdict::chord_not_a_number:
        hints.push_back(number_hint(field,
                                    "a chord piece of nothing but blanks or tabs is no pin number: "
                                    "write the pins joined by \"+\" alone, for example 3+4",
                                    "a chord is pin numbers joined by \"+\", for example 3+4"));
        break;
    case conf_verdict::unknown_type:
        hints = type_hints(field);
        break;
    case conf_verdict::unknown_key_name:
        hints = key_hints(field);
        break;
    default:
        break;
    }
    const std::string_view text = line.text;
    if (text == "\r") {
        hints.assign({"a line of only a carriage return (an empty line with a DOS line end) is "
                      "not empty: it is read as a line of its own"});
    } else if (field.find('\r') != std::string_view::npos &&
               std::find(hints.begin(), hints.end(), carriage_return_hint) == hints.end()) {
        hints.emplace_back(carriage_return_hint);
    }
    const std::size_t first = text.find_first_not_of(" \t");
    if (first != std::string_view::npos && first > 0 && text[first] == '#')
        hints.push_back("\"#\" starts a comment only in the very first column");
    if (first == std::string_view::npos && !text.empty())
        hints.push_back("a line of blanks is not empty: it is read as a line of its own");
    if (line.piece > 1)
        hints.push_back("this is the rest of a line longer than 623 characters, which the daemon "
                        "reads in pieces");
    if (line.had_nul)
        hints.push_back("the line holds a NUL byte: the daemon sees only what comes before it");
    return hints;
}

std::string conf_pin_drop_reason(const conf_pin_drop &drop)
{
    if (drop.table_full)
        return "the pin table holds at most " + std::to_string(MAX_GPIO_PINS) + " pins";
    const std::string hint =
        number_hint(drop.token, "an entry of nothing but blanks or tabs is no pin number", "");
    return "not a pin number" + (hint.empty() ? "" : ": " + hint);
}

int conf_ignored_pin_count(const conf_report &report)
{
    for (const conf_line_report &line : report.lines) {
        if (line.kind == conf_line_kind::pin_line)
            return static_cast<int>(line.pin_drops.size());
    }
    return 0;
}

std::string conf_no_mapping_text(const conf_report &report, int mappings)
{
    if (mappings != 0 || conf_dropped_count(report) != 0 || conf_ignored_pin_count(report) != 0 ||
        report.read_error != 0)
        return {};
    if (report.lines.empty())
        return "The mapping file is empty: the daemon maps no button.";
    const bool pin_line =
        std::any_of(report.lines.begin(), report.lines.end(),
                    [](const conf_line_report &l) { return l.kind == conf_line_kind::pin_line; });
    return pin_line ? "The mapping file has a pin line and no mapping line: the daemon maps no "
                      "button."
                    : "The mapping file has no pin line, only empty lines and comments: the "
                      "daemon maps no button.";
}

std::vector<std::string> conf_drop_summary(const conf_report &report, const int *pins, int count,
                                           int mappings, std::string_view checker_command,
                                           std::size_t shown)
{
    const int dropped = conf_dropped_count(report);
    const int ignored = conf_ignored_pin_count(report);
    std::vector<std::string> lines;
    if (dropped == 0 && ignored == 0 && mappings > 0 && report.read_error == 0)
        return lines;
    std::string head = "The daemon drops " + std::to_string(dropped) + " line" +
                       (dropped == 1 ? "" : "s") + " of the mapping file";
    if (ignored > 0)
        head += " and ignores " + std::to_string(ignored) + " pin-line entr" +
                (ignored == 1 ? "y" : "ies");
    if (mappings == 0)
        head += "; it maps no button at all";
    lines.push_back(head + ":");
    std::size_t listed = 0;
    for (const conf_line_report &line : report.lines) {
        if (!conf_dropped(line))
            continue;
        if (listed++ == shown)
            break;
        lines.push_back("  " + conf_where(line) + ": " + conf_drop_reason(line, pins, count));
    }
    if (dropped > static_cast<int>(shown))
        lines.push_back("  ... and " + std::to_string(dropped - static_cast<int>(shown)) + " more");
    if (report.read_error != 0)
        lines.push_back("  reading stopped early at an error");
    lines.push_back("Every dropped line, with its reason and a hint where a typo is likely:");
    lines.push_back("  " + std::string(checker_command));
    return lines;
}
