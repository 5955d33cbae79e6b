// SPDX-License-Identifier: MIT
#include "screen.h"

#include "event_log.h"
#include "key_name.h"
#include "keys.h"

#include <algorithm>
#include <clocale>
#include <cstdio>

#include <poll.h>
#include <unistd.h>
#include <string_view>
#include <vector>

#include <curses.h>

namespace
{

constexpr int pin_count = 16;
constexpr int label_width = 8;
constexpr int cell_width = 5;
constexpr int narrow_cell_width = 4; // an 80-column terminal still shows all 16 pins
constexpr int buttons_top = 2;
constexpr int notice_top = 9;
constexpr int least_cols = label_width + pin_count * narrow_cell_width;
constexpr int least_lines = 24;

void put(int row, int col, std::string_view text, int width)
{
    if (width <= 0 || row < 0 || row >= LINES || col >= COLS)
        return;
    width = std::min(width, COLS - col);
    mvaddnstr(row, col, text.data(), std::min<int>(width, static_cast<int>(text.size())));
}

void put_full(int row, std::string_view text)
{
    put(row, 0, text, COLS);
}

bool has_pin(uint16_t word, int pin)
{
    return (word >> pin) & 1u;
}

int pin_index(std::span<const int> table, int pin)
{
    auto found = std::find(table.begin(), table.end(), pin);
    return found == table.end() ? -1 : static_cast<int>(found - table.begin());
}

void draw_title(const ScreenView &view)
{
    // The first that fits: narrower terminals get fewer words, the path last.
    const std::string forms[] = {
        " vorlix handheld (simulated)  |  daemon: " + view.daemon_status +
            "  |  mapping: " + view.mapping_file,
        " vorlix handheld (sim) | daemon: " + view.daemon_status +
            " | mapping: " + view.mapping_file,
        " handheld | daemon: " + view.daemon_status + " | " + view.mapping_file,
    };
    std::string title = forms[2];
    for (const std::string &form : forms) {
        if (form.size() <= static_cast<std::size_t>(COLS)) {
            title = form;
            break;
        }
    }
    if (COLS < least_cols || LINES < least_lines)
        title = " (terminal too small: " + std::to_string(least_cols) + "x" +
                std::to_string(least_lines) + " at least)" + title;
    title.resize(std::max<std::size_t>(title.size(), static_cast<std::size_t>(COLS)), ' ');
    attron(A_REVERSE);
    put_full(0, title);
    attroff(A_REVERSE);
}

std::string number_text(int value)
{
    return value < 0 ? "-" : std::to_string(value);
}

int pin_cell_width()
{
    return COLS >= label_width + pin_count * cell_width ? cell_width : narrow_cell_width;
}

std::string_view state_text(bool held, bool marked, bool narrow)
{
    if (!held)
        return marked ? "+" : ".";
    if (narrow)
        return marked ? "DN+" : "DN";
    return marked ? "DOWN+" : "DOWN";
}

void draw_pin_cell(const ScreenView &view, int pin)
{
    int width = pin_cell_width();
    int col = label_width + pin * width;
    put(buttons_top + 1, col, std::string(1, keys_pin_key(pin)), width);
    put(buttons_top + 2, col, std::to_string(pin) + (has_pin(view.masked, pin) ? "*" : ""), width);
    put(buttons_top + 3, col, number_text(pin_index(view.pin_table, pin)), width);
    bool held = has_pin(view.held, pin);
    bool marked = view.chord_open && has_pin(view.chord_marked, pin);
    std::string_view state = state_text(held, marked, width < cell_width);
    if (held)
        attron(A_REVERSE | A_BOLD);
    put(buttons_top + 4, col, state, static_cast<int>(state.size()));
    if (held)
        attroff(A_REVERSE | A_BOLD);
}

void draw_pin_rows(const ScreenView &view)
{
    put(buttons_top + 1, 0, "  key", label_width);
    put(buttons_top + 2, 0, "  pin", label_width);
    put(buttons_top + 3, 0, "  index", label_width);
    put(buttons_top + 4, 0, "  state", label_width);
    for (int pin = 0; pin < pin_count; ++pin)
        draw_pin_cell(view, pin);
}

void draw_buttons(const ScreenView &view)
{
    attron(A_BOLD);
    put(buttons_top, 0, "Buttons (expander pins)", COLS);
    attroff(A_BOLD);
    put(buttons_top, 25,
        "index: place in the pin line; *: masked, no interrupt: seen at the 1 s poll", COLS - 25);
    draw_pin_rows(view);
    std::string power = "  power key: p short press, l long press";
    if (!view.power_key.empty())
        power += "   last: " + view.power_key;
    put_full(buttons_top + 5, power);
}

constexpr std::size_t wrap_indent = 8; // continuation rows start under the text, past the time

// The first piece of text that fits in width: up to its last blank within
// the width, when there is one, so that words stay whole.
std::string_view fitting_piece(std::string_view text, std::size_t width)
{
    if (text.size() <= width)
        return text;
    const std::size_t blank = text.rfind(' ', width);
    if (blank != std::string_view::npos && blank > 0)
        return text.substr(0, blank + 1);
    return text.substr(0, width);
}

// Long lines wrap between words; the newest lines stay in view.
std::vector<std::string> wrap(const std::vector<std::string> &lines, std::size_t width,
                              std::size_t rows)
{
    std::vector<std::string> out;
    std::size_t rest_width = width > 2 * wrap_indent ? width - wrap_indent : width;
    for (auto line = lines.rbegin(); line != lines.rend() && out.size() < rows; ++line) {
        std::vector<std::string> pieces;
        std::string_view rest = *line;
        pieces.emplace_back(fitting_piece(rest, width));
        rest.remove_prefix(pieces.back().size());
        while (!rest.empty()) {
            std::string_view piece = fitting_piece(rest, rest_width);
            rest.remove_prefix(piece.size());
            pieces.push_back(std::string(width - rest_width, ' ') + std::string(piece));
        }
        for (auto piece = pieces.rbegin(); piece != pieces.rend() && out.size() < rows; ++piece)
            out.push_back(*piece);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// A key event's line made to fit the width, so that it never wraps: fewer
// blanks after the key's name, then "repeat" for "auto-repeat".
std::string fitted_key_line(std::string line, std::size_t width)
{
    constexpr std::string_view name_end = "  ";
    for (std::size_t at; line.size() > width && (at = line.find(name_end, 8)) != std::string::npos;)
        line.erase(at, 1);
    if (const std::size_t at = line.find("auto-repeat");
        line.size() > width && at != std::string::npos)
        line.erase(at, 5);
    return line;
}

// A list that is read from its top (the mappings): lines are cut to the
// width, and what does not fit is counted on the last row.
std::vector<std::string> head_of(std::vector<std::string> lines, std::size_t rows,
                                 std::size_t width)
{
    for (std::string &line : lines) {
        if (line.size() > width)
            line.resize(width);
    }
    if (rows == 0 || lines.size() <= rows)
        return lines;
    std::size_t hidden = lines.size() - rows + 1;
    lines.resize(rows - 1);
    lines.push_back("  ... " + std::to_string(hidden) + " more");
    return lines;
}

void draw_panel(int top, int left, int height, int width, std::string_view title,
                const std::vector<std::string> &lines)
{
    if (height < 1 || width < 4)
        return;
    attron(A_BOLD | A_UNDERLINE);
    put(top, left, title, width - 1);
    attroff(A_BOLD | A_UNDERLINE);
    auto rows =
        wrap(lines, static_cast<std::size_t>(width - 1), static_cast<std::size_t>(height - 1));
    for (std::size_t i = 0; i < rows.size(); ++i)
        put(top + 1 + static_cast<int>(i), left, rows[i], width - 1);
}

std::string chord_text(const mapping_node &mapping, std::span<const int> table)
{
    std::string text;
    for (int i = 0; i < mapping.nb_pins; ++i) {
        int index = mapping.pin_idx[i];
        if (i > 0)
            text += "+";
        if (index >= 0 && index < static_cast<int>(table.size()))
            text += std::to_string(table[static_cast<std::size_t>(index)]);
        else
            text += "?";
    }
    return text;
}

std::vector<std::string> mapping_lines(const ScreenView &view)
{
    std::vector<std::string> lines;
    for (const mapping_node *m = view.mappings; m != nullptr; m = m->next) {
        std::string line = "  " + chord_text(*m, view.pin_table) + " -> ";
        if (m->type == MAPPING_KEYBOARD)
            line += key_name(m->key_code);
        else
            line += "$ " + std::string(m->shell_command ? m->shell_command : "");
        if (m->label != nullptr)
            line += "  (" + std::string(m->label) + ")";
        lines.push_back(std::move(line));
    }
    if (!view.mapping_read)
        lines.push_back("  (" + std::to_string(view.mapping_lines) + " mapping lines: being read)");
    else if (lines.empty())
        lines.emplace_back("  (none)");
    return lines;
}

// The panels' first row and the upper panels' height (title included) with
// the notice's rows above them and the help's below.
int upper_panel_height(int panels_top, int help_rows)
{
    const int height = LINES - help_rows - panels_top;
    return std::max(2, (height * 3) / 5);
}

// The notice's rows, wrapped to the width; the panels start below them. All
// of it where the key events keep their rows, otherwise its one line.
std::vector<std::string> notice_rows(const ScreenView &view, int help_rows)
{
    if (view.notice.empty())
        return {};
    const auto width = static_cast<std::size_t>(std::max(COLS - 2, 8));
    std::vector<std::string> rows = wrap(view.notice, width, view.notice.size() * 4);
    rows.emplace_back();
    const int top = notice_top + static_cast<int>(rows.size());
    if (upper_panel_height(top, help_rows) - 1 < key_event_rows && !view.notice_line.empty()) {
        rows = {view.notice_line.substr(0, width), ""};
    }
    return rows;
}

void draw_notice(const std::vector<std::string> &rows)
{
    attron(A_BOLD);
    for (std::size_t i = 0; i < rows.size(); ++i)
        put(notice_top + static_cast<int>(i), 2, rows[i], COLS - 2);
    attroff(A_BOLD);
}

void draw_panels(const ScreenView &view, int panels_top, int help_rows)
{
    int bottom = LINES - 1 - help_rows; // last row of the panels
    int height = bottom - panels_top + 1;
    if (height < 4)
        return;
    int left_width = COLS / 2;
    int right_width = COLS - left_width;
    int upper = upper_panel_height(panels_top, help_rows);
    int lower = height - upper;
    std::vector<std::string> key_lines = event_log_lines(EventLogPanel::key_events);
    for (std::string &line : key_lines)
        line = fitted_key_line(std::move(line), static_cast<std::size_t>(left_width - 1));
    const std::string_view key_title = "Virtual keyboard \"uinput-sample\": key events";
    draw_panel(panels_top, 0, upper, left_width,
               key_title.size() < static_cast<std::size_t>(left_width)
                   ? key_title
                   : "Key events of \"uinput-sample\"",
               key_lines);
    // Whose commands they are: the mappings' commands really run here.
    draw_panel(panels_top + upper, 0, lower, left_width,
               "Commands run on this PC, as " + view.command_user,
               event_log_lines(EventLogPanel::commands));
    draw_panel(panels_top, left_width, upper, right_width, "Daemon stdout / stderr",
               event_log_lines(EventLogPanel::output));
    draw_panel(panels_top + upper, left_width, lower, right_width,
               "Mappings (chord of pins -> action)",
               head_of(mapping_lines(view), static_cast<std::size_t>(lower - 1),
                       static_cast<std::size_t>(right_width - 1)));
}

// The bottom lines: the prompt when there is one (or what the daemon is
// reading), otherwise the key help,
// wrapped between its entries (or words) to the width, so that a narrow
// terminal still shows every key, "q" too.
std::vector<std::string> help_rows(const ScreenView &view)
{
    std::vector<std::string> pieces;
    const std::string &prompt = view.prompt.empty() ? view.reading : view.prompt;
    if (!prompt.empty()) {
        std::string_view rest = prompt;
        while (!rest.empty()) {
            const std::size_t blank = rest.find(' ');
            pieces.emplace_back(rest.substr(0, blank));
            rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
        }
    } else {
        for (const KeysHelpEntry &entry : keys_help())
            pieces.push_back(std::string(entry.keys) + ": " + std::string(entry.what) + " ");
    }
    std::vector<std::string> rows(1);
    const auto width = static_cast<std::size_t>(std::max(COLS, 1));
    for (const std::string &piece : pieces) {
        if (rows.back().size() > 0 && rows.back().size() + 1 + piece.size() > width)
            rows.emplace_back();
        // Piece by piece: GCC 12 at -O3 reports a false -Wrestrict on
        // " " + std::string (GCC bug 105329).
        rows.back() += ' ';
        rows.back() += piece;
    }
    return rows;
}

void draw_help(const std::vector<std::string> &rows)
{
    attron(A_REVERSE);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string row = rows[i];
        row.resize(std::max<std::size_t>(row.size(), static_cast<std::size_t>(COLS)), ' ');
        put_full(LINES - static_cast<int>(rows.size() - i), row);
    }
    attroff(A_REVERSE);
}

} // namespace

void screen_open()
{
    std::setlocale(LC_ALL, "");
    initscr();
    raw(); // Ctrl-C reaches the front end as a key, so it quits in order
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    set_escdelay(25);
}

void screen_close()
{
    endwin();
}

void screen_draw(const ScreenView &view)
{
    erase();
    draw_title(view);
    draw_buttons(view);
    const std::vector<std::string> help = help_rows(view);
    const std::vector<std::string> notice = notice_rows(view, static_cast<int>(help.size()));
    draw_notice(notice);
    draw_panels(view, notice_top + static_cast<int>(notice.size()), static_cast<int>(help.size()));
    draw_help(help);
    refresh();
}

int screen_read_key(int timeout_ms)
{
    timeout(timeout_ms);
    int key = getch();
    return key == ERR ? -1 : key;
}

bool screen_terminal_gone()
{
    pollfd terminal{STDIN_FILENO, POLLIN, 0};
    return poll(&terminal, 1, 0) > 0 && (terminal.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
