// SPDX-License-Identifier: MIT
// The report of vorlix-conf-check: the file the daemon reads (or its search),
// the pin table, the mappings in the order a button press tries them, and
// every line the daemon drops with the reason and, where a typo is likely, a
// hint; warnings about mappings that will not work as their lines read; the
// counts and the exit status.
#include "conf_check_print.h"

#include "conf_explain.h"
#include "conf_text_look.h"
#include "key_name.h"

#include "config/keydefs.h"
#include "hw/driver_pcal6416a.h"
#include "input/uinput.h"

#include <linux/input-event-codes.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{

constexpr int EXPANDER_PINS = 16;
constexpr const char *ETC_MAPPING_FILE = "/etc/vorlix_gpio_mapping.conf";

// Real files have tens of lines; thousands are a generated file or a
// mistake, and the daemon tries every mapping at each change of the buttons.
constexpr int MANY_MAPPINGS = 5000;

// One report being printed: where it goes, the file as the commands of its
// hints name it, and its warnings so far; the strict ones are about mappings
// that cannot work as their lines read and fail the check under --strict.
struct Printer {
    FILE *out;
    std::string file_word;
    int warnings = 0;
    int strict_warnings = 0;
};

// A file name as an argument of a command line shown: a name that starts
// with "-" gets "./" before it, so that no command takes it for an option.
std::string file_argument(std::string_view name)
{
    return conf_shell_word((name.starts_with('-') ? "./" : "") + std::string(name));
}

void warn(Printer &p, const std::string &indent, const std::string &text, bool strict)
{
    std::fprintf(p.out, "%swarning: %s\n", indent.c_str(), text.c_str());
    ++p.warnings;
    p.strict_warnings += strict ? 1 : 0;
}

std::string search_setting(const ConfCheckOptions &opts)
{
    if (opts.as_service)
        return ", started as the service (HOME=/root, working directory /),";
    std::string text;
    if (opts.home)
        text += "HOME=" + *opts.home;
    if (opts.cwd)
        text += (text.empty() ? "" : " and ") + std::string("working directory ") + *opts.cwd;
    return text.empty() ? "" : ", started with " + text + ",";
}

void print_search(Printer &p, const ConfCheckOptions &opts, const conf_report &report)
{
    if (opts.file != nullptr) {
        std::fprintf(p.out, "Mapping file: %s (given on the command line)\n", opts.file);
        return;
    }
    std::fprintf(p.out, "The daemon%s searches, in this order:\n", search_setting(opts).c_str());
    bool denied = false;
    for (std::size_t i = 0; i < report.candidates.size(); ++i) {
        const conf_candidate &c = report.candidates[i];
        const bool opened = report.found && i + 1 == report.candidates.size();
        if (c.skipped)
            std::fprintf(p.out, "  skipped  %s: %s\n", c.name.c_str(), c.passed_over.c_str());
        else if (opened)
            std::fprintf(p.out, "  opens    %s\n", c.name.c_str());
        else
            std::fprintf(p.out, "  tried    %s: %s\n", c.name.c_str(), std::strerror(c.error));
        denied = denied || (!c.skipped && !opened && c.error == EACCES);
    }
    if (denied && geteuid() != 0)
        std::fprintf(p.out,
                     "  note: the daemon runs as root and may open what this user cannot: run "
                     "the check as root to see its search\n");
    if (report.found)
        std::fprintf(p.out, "Mapping file: %s\n", report.candidates.back().name.c_str());
}

const conf_line_report *pin_line_of(const conf_report &report)
{
    const auto line =
        std::find_if(report.lines.begin(), report.lines.end(),
                     [](const conf_line_report &l) { return l.kind == conf_line_kind::pin_line; });
    return line == report.lines.end() ? nullptr : &*line;
}

bool on_expander(int pin)
{
    return pin >= 0 && pin < EXPANDER_PINS;
}

// A UTF-8 byte-order mark at the start of the file, which some editors
// write: the daemon reads it as three bytes of the first line. That line is
// then never empty nor a comment, so it is the pin line, and the mark is
// part of its first entry, which is no pin number.
void print_byte_order_mark_hint(Printer &p, const conf_line_report &pin_line)
{
    const std::string_view text = pin_line.text;
    if (pin_line.line_number != 1 || pin_line.piece != 1 || !text.starts_with(UTF8_BYTE_ORDER_MARK))
        return;
    const std::string_view rest = text.substr(UTF8_BYTE_ORDER_MARK.size());
    const char *without = rest.empty()            ? "; without it, line 1 is empty"
                          : rest.starts_with('#') ? "; without it, line 1 is a comment"
                                                  : "";
    std::fprintf(p.out,
                 "  hint: the file starts with a UTF-8 byte-order mark (bytes EF BB BF), which "
                 "the daemon reads as part of this entry%s; remove it with: sed -i "
                 "'1s/^\\xEF\\xBB\\xBF//' %s\n",
                 without, p.file_word.c_str());
}

void print_pin_table(Printer &p, const conf_report &report, const int *pins, int count)
{
    const conf_line_report *pin_line = pin_line_of(report);
    if (pin_line == nullptr) {
        std::fprintf(p.out, "\nPin table: empty (the file %s)\n",
                     report.lines.empty() ? "is empty" : "has no pin line");
        return;
    }
    std::fprintf(p.out, "\nPin table (%s, %d pin%s):\n", conf_where(*pin_line).c_str(), count,
                 count == 1 ? "" : "s");
    for (int i = 0; i < count; ++i) {
        std::fprintf(p.out, "  index %2d: pin %d\n", i, pins[i]);
        // A pin can be both out of range and a repeat: each is its own fault.
        if (!on_expander(pins[i]))
            warn(p, "      ", "the expander has pins 0 to 15 only: this pin never reads as pressed",
                 false);
        const int first = get_idx_pin(pins, count, pins[i]);
        if (first != i)
            warn(p, "      ",
                 "pin " + std::to_string(pins[i]) + " repeats index " + std::to_string(first) +
                     ": chords naming it use index " + std::to_string(first),
                 false);
    }
    if (count == 0) {
        warn(p, "  ",
             "the pin line " + conf_quoted(pin_line->text) +
                 " names no pin, so every chord is "
                 "dropped",
             false);
        for (const std::string &hint : conf_drop_hints(*pin_line))
            std::fprintf(p.out, "  hint: %s\n", hint.c_str());
    }
    const std::string_view pin_text = pin_line->text;
    if (pin_text.find("KEYBOARD") != std::string_view::npos ||
        pin_text.find("SHELL_COMMAND") != std::string_view::npos)
        warn(p, "  ",
             "the pin line " + conf_quoted(pin_text) +
                 " looks like a mapping line: the first line that is neither empty nor a "
                 "comment is always the pin line",
             false);
    for (const conf_pin_drop &drop : pin_line->pin_drops) {
        std::fprintf(p.out, "  ignored %s: %s\n", conf_quoted(drop.token).c_str(),
                     conf_pin_drop_reason(drop).c_str());
        if (&drop == &pin_line->pin_drops.front())
            print_byte_order_mark_hint(p, *pin_line);
    }
}

std::string chord_text(const mapping_node &node, const int *pins, int count)
{
    std::string out;
    for (int i = 0; i < node.nb_pins; ++i) {
        const int idx = node.pin_idx[i];
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict
        // on "+" + std::string (GCC bug 105329).
        if (i)
            out += '+';
        out += idx >= 0 && idx < count ? std::to_string(pins[idx]) : "?";
    }
    return out.empty() ? "(no pin)" : out;
}

// The chord as the set of its pin indices (below MAX_GPIO_PINS, so one bit
// each): two chords that name the same pins, in any order or repeated, are
// the same chord to the matcher.
std::uint32_t chord_set(const mapping_node &node)
{
    std::uint32_t set = 0;
    for (int i = 0; i < node.nb_pins; ++i)
        set |= std::uint32_t{1} << node.pin_idx[i];
    return set;
}

// The expander pins of a chord, each once.
std::vector<int> chord_pins(const mapping_node &node, const int *pins, int count)
{
    std::vector<int> out;
    const std::uint32_t set = chord_set(node);
    for (int idx = 0; idx < count; ++idx) {
        if ((set >> idx) & 1u)
            out.push_back(pins[idx]);
    }
    return out;
}

std::string pin_list(const std::vector<int> &list)
{
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i == 0 ? "" : i + 1 == list.size() ? " and " : ", ") + std::to_string(list[i]);
    return out;
}

bool has_carriage_return(const char *text)
{
    return text != nullptr && std::strchr(text, '\r') != nullptr;
}

// The warnings of one mapping. source is its line in the report (null when
// the pairing failed), next the report entry after it.
void warn_about_mapping(Printer &p, const mapping_node &node, const conf_line_report *source,
                        const conf_line_report *next, const int *pins, int count)
{
    const std::string indent = "      ";
    const std::vector<int> chord = chord_pins(node, pins, count);
    if (node.nb_pins == 0)
        warn(p, indent, "a mapping without pins never fires", true);
    for (const int pin : chord) {
        if (!on_expander(pin))
            warn(p, indent,
                 "pin " + std::to_string(pin) +
                     " is no expander pin (0 to 15): the chord is never complete, so the "
                     "mapping never fires",
                 true);
    }
    if (source != nullptr && source->piece > 1)
        warn(p, indent,
             "this is the rest of a line longer than 623 characters, read as a line of its own",
             false);
    if (source != nullptr && source->had_nul)
        warn(p, indent, "the line holds a NUL byte; what follows it is ignored", false);
    if (node.type == MAPPING_KEYBOARD && node.key_code >= uinput_declared_key_codes &&
        node.key_code != BTN_LEFT)
        warn(p, indent,
             "the virtual keyboard does not declare code " + std::to_string(node.key_code) +
                 ": the kernel drops its events, so this mapping has no effect",
             true);
    if (node.type == MAPPING_SHELL_COMMAND) {
        const char *command = node.shell_command != nullptr ? node.shell_command : "";
        if (command[0] == '\0')
            warn(p, indent, "the command is empty", false);
        if (next != nullptr && source != nullptr && next->line_number == source->line_number &&
            next->piece > source->piece)
            warn(p, indent,
                 "the line is longer than 623 characters: the daemon runs the command cut "
                 "where its first read ends, and reads the rest (" +
                     conf_where(*next) + ") as a line of its own",
                 true);
        if (has_carriage_return(command))
            warn(p, indent,
                 "the command keeps a carriage return (a DOS line end), which the shell takes "
                 "as part of its last word",
                 true);
        std::vector<int> masked;
        for (const int pin : chord) {
            if (on_expander(pin) && ((pcal6416a_masked_pins >> pin) & 1u))
                masked.push_back(pin);
        }
        // One such pin is enough: pressed first, it is not yet seen when an
        // interrupt pin of the chord follows within the second, and both
        // change in that pass; with two or more, the poll sees them at once.
        if (chord.size() >= 2 && !masked.empty()) {
            const bool one = masked.size() == 1;
            warn(p, indent,
                 std::string(one ? "pin " : "pins ") + pin_list(masked) +
                     (one ? " raises no interrupt and is" : " raise no interrupt and are") +
                     " seen at the daemon's next read of the buttons, within a second: pins of "
                     "this chord pressed within that second change in one pass, and the command "
                     "then runs once for each of them (up to " +
                     std::to_string(chord.size()) + " times); make it safe to repeat",
                 false);
        }
    }
    if (has_carriage_return(node.label))
        warn(p, indent, "the label keeps a carriage return (a DOS line end)", true);
    if (has_carriage_return(node.description))
        warn(p, indent,
             "the description keeps a carriage return (a DOS line end), which the daemon's "
             "warnings print",
             true);
}

int print_mappings(Printer &p, const conf_report &report, const mapping_node *list, const int *pins,
                   int count)
{
    // The list carries no line numbers; the reader sorts stably by falling
    // number of pins, so the accepted lines sorted the same way pair up.
    std::vector<std::size_t> accepted;
    for (std::size_t k = 0; k < report.lines.size(); ++k) {
        const conf_line_report &line = report.lines[k];
        if (line.kind == conf_line_kind::mapping && line.verdict == conf_verdict::accepted)
            accepted.push_back(k);
    }
    std::stable_sort(accepted.begin(), accepted.end(), [&](std::size_t a, std::size_t b) {
        return report.lines[a].nb_pins > report.lines[b].nb_pins;
    });

    std::vector<const mapping_node *> nodes;
    for (const mapping_node *node = list; node != nullptr; node = node->next)
        nodes.push_back(node);
    std::fprintf(p.out, "\nMappings, in the order a button press tries them (%zu):\n",
                 nodes.size());
    // The first mapping of each chord: the one a press of that chord fires.
    std::unordered_map<std::uint32_t, std::size_t> first_of_chord;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const mapping_node &node = *nodes[i];
        const bool paired =
            i < accepted.size() && report.lines[accepted[i]].nb_pins == node.nb_pins;
        const conf_line_report *source = paired ? &report.lines[accepted[i]] : nullptr;
        const conf_line_report *next =
            paired && accepted[i] + 1 < report.lines.size() ? source + 1 : nullptr;
        const std::string line = source != nullptr ? conf_where(*source) : "";
        std::fprintf(p.out, "  %2zu. %-8s chord %s: ", i + 1, line.c_str(),
                     chord_text(node, pins, count).c_str());
        if (node.type == MAPPING_KEYBOARD)
            std::fprintf(p.out, "KEYBOARD %s (code %d)", key_name(node.key_code).c_str(),
                         node.key_code);
        else
            std::fprintf(
                p.out, "SHELL_COMMAND %s",
                conf_quoted(node.shell_command != nullptr ? node.shell_command : "").c_str());
        if (node.label != nullptr)
            std::fprintf(p.out, ", label %s", conf_quoted(node.label).c_str());
        if (node.description != nullptr)
            std::fprintf(p.out, ", description %s", conf_quoted(node.description).c_str());
        std::fprintf(p.out, "\n");
        warn_about_mapping(p, node, source, next, pins, count);
        if (node.nb_pins > 0) {
            const auto [first, fresh] = first_of_chord.try_emplace(chord_set(node), i);
            if (!fresh)
                warn(p, "      ",
                     "mapping " + std::to_string(first->second + 1) +
                         " has the same chord and is tried first; this one never fires on a "
                         "press",
                     true);
        }
    }
    if (nodes.empty())
        std::fprintf(p.out, "  none\n");
    return static_cast<int>(nodes.size());
}

int print_dropped(Printer &p, const conf_report &report, const int *pins, int count, bool not_text)
{
    const int dropped = conf_dropped_count(report);
    if (not_text) {
        std::fprintf(p.out, "\nDropped lines (%d): not listed, as the file is no text file\n",
                     dropped);
        return dropped;
    }
    std::fprintf(p.out, "\nDropped lines (%d):\n", dropped);
    for (const conf_line_report &line : report.lines) {
        if (!conf_dropped(line))
            continue;
        std::fprintf(p.out, "  %s: %s\n", conf_where(line).c_str(), conf_quoted(line.text).c_str());
        std::fprintf(p.out, "    %s\n", conf_drop_reason(line, pins, count).c_str());
        for (const std::string &hint : conf_drop_hints(line))
            std::fprintf(p.out, "    hint: %s\n", hint.c_str());
    }
    if (dropped == 0)
        std::fprintf(p.out, "  none\n");
    return dropped;
}

// The one diagnosis of a file that is no text file, in place of its pin-line
// entries and lines, which would be bytes without sense.
void print_not_text(Printer &p, const ConfTextLook &look)
{
    if (look.utf16_mark) {
        std::fprintf(p.out,
                     "\nNot a text file: UTF-16 text (it starts with a UTF-16 byte-order mark), of "
                     "which the daemon takes every byte for a character.\n"
                     "  Save it as UTF-8: iconv -f UTF-16 -t UTF-8 %s > %s.new && mv %s.new %s\n",
                     p.file_word.c_str(), p.file_word.c_str(), p.file_word.c_str(),
                     p.file_word.c_str());
        return;
    }
    std::fprintf(p.out,
                 "\nNot a text file: %zu of its first %zu bytes are NUL or other control bytes "
                 "(the first on line %d).\n"
                 "  A mapping file is plain text, as a text editor writes it: is this the file "
                 "you meant?\n",
                 look.control, look.looked_at, look.first_control_line);
}

// Most lines end with a carriage return: the file was written with DOS line
// ends. A stray one is left to the warnings of its line.
bool has_dos_line_ends(const conf_report &report)
{
    const auto ended =
        std::count_if(report.lines.begin(), report.lines.end(), [](const conf_line_report &l) {
            return !l.text.empty() && l.text.back() == '\r';
        });
    return ended > 0 && 2 * static_cast<std::size_t>(ended) >= report.lines.size();
}

// The end of the report: why reading stopped, what is missing, the counts;
// the exit status.
int finish(Printer &p, const ConfCheckOptions &opts, const conf_report &report, int mappings,
           int dropped, bool not_text)
{
    const int ignored_pins = conf_ignored_pin_count(report);
    std::fprintf(p.out, "\n");
    if (report.cut)
        std::fprintf(p.out,
                     "Stopped reading after %ld %s: the daemon reads at most %ld lines or %ld "
                     "bytes of a mapping file, and this one goes on; the daemon ignores the "
                     "rest too.\n",
                     report.cut_at_lines ? MAPPING_CONF_MAX_LINES : MAPPING_CONF_MAX_BYTES,
                     report.cut_at_lines ? "lines" : "bytes", MAPPING_CONF_MAX_LINES,
                     MAPPING_CONF_MAX_BYTES);
    if (const std::string nothing = conf_no_mapping_text(report, mappings); !nothing.empty())
        std::fprintf(p.out, "%s\n", nothing.c_str());
    else if (mappings == 0)
        std::fprintf(p.out, "No mapping: the file yields no mapping, so the daemon would map no "
                            "button.\n");
    if (mappings > MANY_MAPPINGS)
        warn(p, "",
             std::to_string(mappings) +
                 " mappings: far more than a handheld's buttons need (more than " +
                 std::to_string(MANY_MAPPINGS) +
                 "); the daemon tries every mapping at each change of its buttons",
             false);

    std::fprintf(p.out, "%d mapping%s, %d line%s dropped", mappings, mappings == 1 ? "" : "s",
                 dropped, dropped == 1 ? "" : "s");
    if (ignored_pins > 0)
        std::fprintf(p.out, ", %d pin number%s ignored", ignored_pins,
                     ignored_pins == 1 ? "" : "s");
    if (p.warnings > 0)
        std::fprintf(p.out, ", %d warning%s", p.warnings, p.warnings == 1 ? "" : "s");
    std::fprintf(p.out, ".\n");
    const bool failed = not_text || dropped > 0 || ignored_pins > 0 || report.read_error != 0 ||
                        report.cut || mappings == 0;
    if (!failed && opts.strict && p.strict_warnings > 0) {
        std::fprintf(p.out, "--strict: %d warning%s about mappings that cannot work as written.\n",
                     p.strict_warnings, p.strict_warnings == 1 ? "" : "s");
        return CONF_CHECK_DROPPED;
    }
    return failed ? CONF_CHECK_DROPPED : CONF_CHECK_CLEAN;
}

} // namespace

// A file that does not exist: where the sample is and the command that
// copies it there (for the search: to the first name, then to the service's).
static void print_missing_advice(FILE *out, const ConfCheckOptions &opts, const conf_report &report)
{
    if (report.candidates.empty() || report.candidates.back().error != ENOENT)
        return;
    const std::string sample = conf_shell_word(VORLIX_SAMPLE_INSTALLED);
    std::fprintf(out, "The sample mapping file is installed as %s. To start from it:\n",
                 sample.c_str());
    if (opts.file != nullptr) {
        std::fprintf(out, "  cp %s %s\n", sample.c_str(), conf_shell_word(opts.file).c_str());
        return;
    }
    const conf_candidate &first = report.candidates.front();
    if (!first.skipped && first.name != ETC_MAPPING_FILE)
        std::fprintf(out, "  cp %s %s\n", sample.c_str(), conf_shell_word(first.name).c_str());
    std::fprintf(out, "  cp %s %s   (as root, for the service)\n", sample.c_str(),
                 ETC_MAPPING_FILE);
}

const char *conf_check_file_read(const ConfCheckOptions &opts, const conf_report &report)
{
    return opts.file != nullptr ? opts.file : report.candidates.back().name.c_str();
}

int print_conf_check(FILE *out, const ConfCheckOptions &opts, const conf_report &report,
                     const ConfTextLook *look, const mapping_node *list, const int *pins, int count)
{
    Printer p{out, ""};
    print_search(p, opts, report);
    if (!report.found) {
        if (opts.file != nullptr && !report.candidates.empty()) {
            const conf_candidate &c = report.candidates.front();
            std::fprintf(out, "  cannot read it: %s\n",
                         c.skipped ? c.passed_over.c_str() : std::strerror(c.error));
        }
        std::fprintf(out, "No mapping file: the daemon would run without mappings.\n");
        print_missing_advice(out, opts, report);
        return CONF_CHECK_NO_FILE;
    }
    if (report.read_error != 0 && report.lines.empty()) {
        // An error before the first line (EIO, say): nothing could be read.
        std::fprintf(out, "Cannot read it: %s. The daemon would run without mappings.\n",
                     std::strerror(report.read_error));
        return CONF_CHECK_NO_FILE;
    }
    if (report.read_error != 0)
        warn(p, "",
             std::string("reading stopped early: ") + std::strerror(report.read_error) +
                 "; the daemon uses what was read until then",
             false);

    p.file_word = file_argument(conf_check_file_read(opts, report));
    const bool not_text = look != nullptr && conf_not_text(*look);
    if (not_text) {
        print_not_text(p, *look);
    } else {
        if (has_dos_line_ends(report))
            warn(p, "",
                 "the file has DOS line ends (\\r\\n): every line keeps its carriage return, "
                 "and an empty line is no longer empty; convert the file with: sed -i 's/\\r$//' " +
                     p.file_word,
                 false);
        print_pin_table(p, report, pins, count);
    }
    const int mappings = print_mappings(p, report, list, pins, count);
    const int dropped = print_dropped(p, report, pins, count, not_text);
    return finish(p, opts, report, mappings, dropped, not_text);
}
