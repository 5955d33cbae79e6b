// vorlix-conf-check [FILE]: what the button daemon makes of a mapping file.
//
// The daemon drops bad lines without a word. This tool runs the daemon's own
// reader with a report attached and shows the file it reads, the pin table,
// the mappings in the order a button press tries them, and every line the
// daemon drops with the reason and, where a typo is likely, a hint.
// Exit status: 0 nothing dropped, 1 lines or pin numbers dropped, 2 no file
// (or a wrong command line).
#include "config/keydefs.h"
#include "config/read_conf_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_DROPPED = 1;
constexpr int EXIT_NO_FILE = 2;
constexpr int EXPANDER_PINS = 16;

// Text in double quotes with control and non-ASCII bytes made visible, so a
// stray tab or carriage return shows.
std::string quoted(std::string_view text)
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

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool is_key_name(const std::string &name)
{
    return find_key(name.c_str()) != 0;
}

const char *key_name_of(int code)
{
    for (const key_def &key : key_names) {
        if (key.code == code)
            return key.name;
    }
    return "?";
}

// The key-table name nearest to text, if it is near enough to be a typo.
std::string nearest_key_name(std::string_view text)
{
    std::string best;
    std::size_t best_distance = 3; // more than two edits is no typo
    for (const key_def &key : key_names) {
        if (key.code <= 0)
            continue;
        const std::size_t distance = edit_distance(text, key.name);
        if (distance < best_distance) {
            best_distance = distance;
            best = key.name;
        }
    }
    return best;
}

std::string_view trim_end(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string_view trim_start(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// What follows a field that would otherwise be right.
std::string trailing_hint(std::string_view field, std::string_view what)
{
    const char last = field.back();
    if (last == '\r')
        return "the line ends with a carriage return (a DOS line end), which stays part of the "
               "last field";
    return std::string("a ") + (last == '\t' ? "tab" : "blank") + " after the " +
           std::string(what) + " is part of it";
}

std::string type_hint(std::string_view field)
{
    for (const char *word : {"KEYBOARD", "SHELL_COMMAND"}) {
        if (field == word)
            continue;
        if (trim_end(field) == word)
            return trailing_hint(field, "type word");
        if (trim_start(field) == word)
            return "a tab before the type word is not skipped, only blanks are";
        if (upper(trim_end(trim_start(field))) == word)
            return std::string("type words are upper case: did you mean ") + word + "?";
        if (edit_distance(field, word) <= 2)
            return std::string("did you mean ") + word + "?";
    }
    return "the type is KEYBOARD or SHELL_COMMAND";
}

std::string key_hint(std::string_view field)
{
    if (field.empty())
        return "the third field names the key, for example KEY_ENTER";
    if (field == "KEY_RESERVED")
        return "KEY_RESERVED is code 0, which stands for no key";
    const std::string stripped(trim_end(field));
    if (stripped != field && is_key_name(stripped))
        return trailing_hint(field, "key name");
    if (trim_start(field) != field && is_key_name(std::string(trim_start(field))))
        return "a tab before the key name is not skipped, only blanks are";
    const std::string trimmed(trim_end(trim_start(field)));
    if (is_key_name(upper(trimmed)))
        return "key names are upper case: did you mean " + upper(trimmed) + "?";
    if (is_key_name("KEY_" + upper(trimmed)))
        return "did you mean KEY_" + upper(trimmed) + "?";
    const std::string near = nearest_key_name(trimmed);
    if (!near.empty())
        return "did you mean " + near + "?";
    return "key names are those of the Linux input event codes (KEY_*, BTN_*)";
}

std::string pins_text(const int *pins, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? ", " : "") + std::to_string(pins[i]);
    return out.empty() ? "none" : out;
}

std::string reason_of(const conf_line_report &line, const int *pins, int count)
{
    switch (line.verdict) {
    case conf_verdict::chord_not_a_number:
        return "chord piece " + quoted(line.field) + " is not a pin number";
    case conf_verdict::chord_pin_unknown:
        return "pin " + quoted(line.field) + " is not in the pin table (" + pins_text(pins, count) +
               ")";
    case conf_verdict::chord_too_long:
        return "chord too long: a mapping holds at most " + std::to_string(MAX_PINS_PER_MAPPING) +
               " pins";
    case conf_verdict::missing_type:
        return "missing type: the line ends before KEYBOARD or SHELL_COMMAND";
    case conf_verdict::unknown_type:
        return "unknown type word " + quoted(line.field);
    case conf_verdict::missing_action:
        return "missing key name or command: the line ends after the type";
    case conf_verdict::unknown_key_name:
        return "unknown key name " + quoted(line.field);
    case conf_verdict::out_of_memory:
        return "out of memory while reading the line";
    case conf_verdict::accepted:
    case conf_verdict::skipped:
        break;
    }
    return "";
}

std::vector<std::string> hints_of(const conf_line_report &line)
{
    std::vector<std::string> hints;
    const std::string_view field = line.field;
    switch (line.verdict) {
    case conf_verdict::chord_not_a_number:
        if (!field.empty() && field.find_first_not_of("0 ") == std::string_view::npos)
            hints.push_back(
                "a zero counts only when written exactly \"0\", with nothing around it");
        else
            hints.push_back("a chord is pin numbers joined by \"+\", for example 3+4");
        break;
    case conf_verdict::unknown_type:
        hints.push_back(type_hint(field));
        break;
    case conf_verdict::unknown_key_name:
        hints.push_back(key_hint(field));
        break;
    default:
        break;
    }
    const std::string_view text = line.text;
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

std::string where(const conf_line_report &line)
{
    std::string out = "line " + std::to_string(line.line_number);
    if (line.piece > 1)
        out += " (piece " + std::to_string(line.piece) + ")";
    return out;
}

void print_search(const char *path, const conf_report &report)
{
    if (path != nullptr) {
        std::printf("Mapping file: %s (given on the command line)\n", path);
        return;
    }
    std::printf("The daemon searches, in this order:\n");
    for (std::size_t i = 0; i < report.candidates.size(); ++i) {
        const conf_candidate &c = report.candidates[i];
        const bool opened = report.found && i + 1 == report.candidates.size();
        if (c.skipped)
            std::printf("  skipped  %s\n", c.name.c_str());
        else if (opened)
            std::printf("  opens    %s\n", c.name.c_str());
        else
            std::printf("  tried    %s: %s\n", c.name.c_str(), std::strerror(c.error));
    }
    if (report.found)
        std::printf("Mapping file: %s\n", report.candidates.back().name.c_str());
}

// Returns the number of pin-line tokens the daemon ignores.
int print_pin_table(const conf_report &report, const int *pins, int count)
{
    const auto pin_line =
        std::find_if(report.lines.begin(), report.lines.end(),
                     [](const conf_line_report &l) { return l.kind == conf_line_kind::pin_line; });
    if (pin_line == report.lines.end()) {
        std::printf("\nPin table: empty (the file has no pin line)\n");
        return 0;
    }
    std::printf("\nPin table (%s, %d pin%s):\n", where(*pin_line).c_str(), count,
                count == 1 ? "" : "s");
    for (int i = 0; i < count; ++i) {
        std::printf("  index %2d: pin %d", i, pins[i]);
        if (pins[i] < 0 || pins[i] >= EXPANDER_PINS)
            std::printf("   (warning: the expander has pins 0 to 15 only; this one never changes)");
        else if (get_idx_pin(pins, count, pins[i]) != i)
            std::printf("   (warning: repeats index %d; chords naming it use index %d)",
                        get_idx_pin(pins, count, pins[i]), get_idx_pin(pins, count, pins[i]));
        std::printf("\n");
    }
    if (count == 0) {
        std::printf("  warning: the pin line %s names no pin, so every chord is dropped\n",
                    quoted(pin_line->text).c_str());
        for (const std::string &hint : hints_of(*pin_line))
            std::printf("  hint: %s\n", hint.c_str());
    }
    const std::string_view pin_text = pin_line->text;
    if (pin_text.find("KEYBOARD") != std::string_view::npos ||
        pin_text.find("SHELL_COMMAND") != std::string_view::npos)
        std::printf("  warning: the pin line %s looks like a mapping line: the first line that is "
                    "neither empty nor a comment is always the pin line\n",
                    quoted(pin_text).c_str());
    for (const conf_pin_drop &drop : pin_line->pin_drops) {
        if (drop.table_full)
            std::printf("  ignored %s: the pin table holds at most %d pins\n",
                        quoted(drop.token).c_str(), MAX_GPIO_PINS);
        else
            std::printf("  ignored %s: not a pin number%s\n", quoted(drop.token).c_str(),
                        drop.token.find_first_not_of("0 ") == std::string::npos
                            ? " (a zero counts only when written exactly \"0\")"
                            : "");
    }
    return static_cast<int>(pin_line->pin_drops.size());
}

std::string chord_text(const mapping_node &node, const int *pins, int count)
{
    std::string out;
    for (int i = 0; i < node.nb_pins; ++i) {
        const int idx = node.pin_idx[i];
        out += (i ? "+" : "") + (idx >= 0 && idx < count ? std::to_string(pins[idx]) : "?");
    }
    return out.empty() ? "(no pin)" : out;
}

bool same_chord(const mapping_node &a, const mapping_node &b)
{
    std::vector<int> x(a.pin_idx, a.pin_idx + a.nb_pins);
    std::vector<int> y(b.pin_idx, b.pin_idx + b.nb_pins);
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    x.erase(std::unique(x.begin(), x.end()), x.end());
    y.erase(std::unique(y.begin(), y.end()), y.end());
    return x == y;
}

void print_mappings(const conf_report &report, const mapping_node *list, const int *pins, int count)
{
    // The list carries no line numbers; the reader sorts stably by falling
    // number of pins, so the accepted lines sorted the same way pair up.
    std::vector<const conf_line_report *> accepted;
    for (const conf_line_report &line : report.lines) {
        if (line.kind == conf_line_kind::mapping && line.verdict == conf_verdict::accepted)
            accepted.push_back(&line);
    }
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const conf_line_report *a, const conf_line_report *b) {
                         return a->nb_pins > b->nb_pins;
                     });

    std::vector<const mapping_node *> nodes;
    for (const mapping_node *node = list; node != nullptr; node = node->next)
        nodes.push_back(node);
    std::printf("\nMappings, in the order a button press tries them (%zu):\n", nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const mapping_node &node = *nodes[i];
        const conf_line_report *source =
            i < accepted.size() && accepted[i]->nb_pins == node.nb_pins ? accepted[i] : nullptr;
        const std::string line = source != nullptr ? where(*source) : "";
        std::printf("  %2zu. %-8s chord %s: ", i + 1, line.c_str(),
                    chord_text(node, pins, count).c_str());
        if (node.type == MAPPING_KEYBOARD)
            std::printf("KEYBOARD %s (code %d)", key_name_of(node.key_code), node.key_code);
        else
            std::printf("SHELL_COMMAND %s",
                        quoted(node.shell_command != nullptr ? node.shell_command : "").c_str());
        if (node.label != nullptr)
            std::printf(", label %s", quoted(node.label).c_str());
        if (node.description != nullptr)
            std::printf(", description %s", quoted(node.description).c_str());
        std::printf("\n");
        if (node.nb_pins == 0)
            std::printf("      warning: a mapping without pins never fires\n");
        if (source != nullptr && source->piece > 1)
            std::printf("      warning: this is the rest of a line longer than 623 characters, "
                        "read as a line of its own\n");
        if (source != nullptr && source->had_nul)
            std::printf("      warning: the line holds a NUL byte; what follows it is ignored\n");
        if (node.type == MAPPING_SHELL_COMMAND && node.shell_command != nullptr &&
            node.shell_command[0] == '\0')
            std::printf("      warning: the command is empty\n");
        for (std::size_t j = 0; j < i; ++j) {
            if (node.nb_pins > 0 && same_chord(*nodes[j], node)) {
                std::printf("      warning: mapping %zu has the same chord and is tried first; "
                            "this one never fires "
                            "on a press\n",
                            j + 1);
                break;
            }
        }
    }
}

int print_dropped(const conf_report &report, const int *pins, int count)
{
    int dropped = 0;
    for (const conf_line_report &line : report.lines)
        dropped += line.kind == conf_line_kind::mapping && line.verdict != conf_verdict::accepted;
    std::printf("\nDropped lines (%d):\n", dropped);
    for (const conf_line_report &line : report.lines) {
        if (line.kind != conf_line_kind::mapping || line.verdict == conf_verdict::accepted)
            continue;
        std::printf("  %s: %s\n", where(line).c_str(), quoted(line.text).c_str());
        std::printf("    %s\n", reason_of(line, pins, count).c_str());
        for (const std::string &hint : hints_of(line))
            std::printf("    hint: %s\n", hint.c_str());
    }
    if (dropped == 0)
        std::printf("  none\n");
    return dropped;
}

void print_usage(FILE *to)
{
    std::fprintf(
        to, "usage: vorlix-conf-check [FILE]\n"
            "Shows what the button daemon makes of its mapping file: FILE, or the file the\n"
            "daemon would find ($HOME/.vorlix_gpio_mapping.conf, /etc/vorlix_gpio_mapping.conf,\n"
            "./vorlix_gpio_mapping.conf). Exit status: 0 nothing dropped, 1 something dropped,\n"
            "2 no file.\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        print_usage(stdout);
        return EXIT_CLEAN;
    }
    if (argc > 2) {
        print_usage(stderr);
        return EXIT_NO_FILE;
    }
    const char *path = argc == 2 ? argv[1] : nullptr;

    conf_report report;
    mapping_node *list = nullptr;
    int count = 0;
    int *pins = nullptr;
    read_mapping_conf(path, &report, &list, &count, &pins);

    print_search(path, report);
    if (!report.found) {
        if (path != nullptr)
            std::printf("  cannot open: %s\n", std::strerror(report.candidates.back().error));
        std::printf("No mapping file: the daemon would run without mappings.\n");
        return EXIT_NO_FILE;
    }
    if (report.read_error != 0 && report.lines.empty()) {
        // A directory, say: it opens, so the search ends there, but nothing can be read.
        std::printf("Cannot read it: %s. The daemon would run without mappings.\n",
                    std::strerror(report.read_error));
        return EXIT_NO_FILE;
    }
    if (report.read_error != 0)
        std::printf(
            "warning: reading stopped early: %s; the daemon uses what was read until then\n",
            std::strerror(report.read_error));

    const int ignored_pins = print_pin_table(report, pins, count);
    print_mappings(report, list, pins, count);
    const int dropped = print_dropped(report, pins, count);
    int mappings = 0;
    for (const mapping_node *node = list; node != nullptr; node = node->next)
        ++mappings;
    std::printf("\n%d mapping%s, %d line%s dropped", mappings, mappings == 1 ? "" : "s", dropped,
                dropped == 1 ? "" : "s");
    if (ignored_pins > 0)
        std::printf(", %d pin number%s ignored", ignored_pins, ignored_pins == 1 ? "" : "s");
    std::printf(".\n");
    free_mapping_list(list);
    return dropped > 0 || ignored_pins > 0 || report.read_error != 0 ? EXIT_DROPPED : EXIT_CLEAN;
}
