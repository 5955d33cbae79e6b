// SPDX-License-Identifier: MIT
#include "event_log.h"

#include "key_name.h"

#include <array>
#include <cstdio>
#include <deque>

namespace
{

struct PendingLine {
    std::string text;
    double seconds = 0;
    bool open = false;
};

std::array<std::deque<std::string>, 3> panels;
std::array<PendingLine, 2> pending; // by EventLogStream

// The last key line, while it may still take more repeats.
int repeat_code = -1;
int repeat_count = 0;

std::deque<std::string> &panel(EventLogPanel which)
{
    return panels[static_cast<std::size_t>(which)];
}

std::string stamp(double seconds)
{
    char text[16];
    std::snprintf(text, sizeof text, "%7.2f ", seconds);
    return text;
}

void push(EventLogPanel which, std::string line)
{
    auto &lines = panel(which);
    lines.push_back(std::move(line));
    while (lines.size() > event_log_max_lines)
        lines.pop_front();
}

std::string_view value_name(int value)
{
    switch (value) {
    case 0:
        return "release";
    case 1:
        return "press";
    case 2:
        return "auto-repeat";
    default:
        return "value?";
    }
}

std::string key_line(double seconds, int code, int value)
{
    char name[40];
    std::snprintf(name, sizeof name, "%-16s", key_name(code).c_str());
    std::string line = stamp(seconds) + name + " " + std::string(value_name(value));
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict
    // on " " + std::string (GCC bug 105329).
    if (value != 0 && value != 1 && value != 2) {
        line += ' ';
        line += std::to_string(value);
    }
    return line;
}

std::string_view stream_tag(EventLogStream stream)
{
    return stream == EventLogStream::out ? "out| " : "err| ";
}

void finish_line(EventLogStream stream)
{
    auto &line = pending[static_cast<std::size_t>(stream)];
    push(EventLogPanel::output, stamp(line.seconds) + std::string(stream_tag(stream)) + line.text);
    line = {};
}

} // namespace

void event_log_key(double seconds, int code, int value)
{
    if (value == 2 && code == repeat_code) {
        ++repeat_count;
        std::string line = key_line(seconds, code, 2) + " x" + std::to_string(repeat_count);
        if (repeat_count == 1)
            push(EventLogPanel::key_events, std::move(line));
        else
            panel(EventLogPanel::key_events).back() = std::move(line);
        return;
    }
    push(EventLogPanel::key_events, key_line(seconds, code, value));
    // The kernel repeats only the key pressed last, until its release.
    repeat_code = value == 1 ? code : -1;
    repeat_count = 0;
}

void event_log_command(double seconds, std::string_view command)
{
    push(EventLogPanel::commands, stamp(seconds) + std::string(command));
}

void event_log_output(double seconds, EventLogStream stream, std::string_view bytes)
{
    auto &line = pending[static_cast<std::size_t>(stream)];
    for (char c : bytes) {
        if (!line.open) {
            line.open = true;
            line.seconds = seconds;
        }
        if (c == '\n')
            finish_line(stream);
        else
            line.text += c;
    }
}

void event_log_note(double seconds, std::string_view text)
{
    push(EventLogPanel::output, stamp(seconds) + "---- " + std::string(text));
}

std::vector<std::string> event_log_lines(EventLogPanel which)
{
    std::vector<std::string> lines(panel(which).begin(), panel(which).end());
    if (which == EventLogPanel::output) {
        for (auto stream : {EventLogStream::out, EventLogStream::err}) {
            const auto &line = pending[static_cast<std::size_t>(stream)];
            if (line.open)
                lines.push_back(stamp(line.seconds) + std::string(stream_tag(stream)) + line.text);
        }
    }
    return lines;
}

void event_log_clear()
{
    for (auto &lines : panels)
        lines.clear();
    pending = {};
    repeat_code = -1;
    repeat_count = 0;
}
