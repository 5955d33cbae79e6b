// SPDX-License-Identifier: MIT
#include "recording.h"

#include "key_name.h"
#include "conf_explain.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <vector>

namespace
{

std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// The sandbox paths of this run as the replay names its own.
std::string with_placeholders(std::string text, std::string_view home, std::string_view root)
{
    // The longer first, should one hold the other.
    if (home.size() >= root.size())
        return replaced(replaced(std::move(text), home, "{HOME}"), root, "{ROOT}");
    return replaced(replaced(std::move(text), root, "{ROOT}"), home, "{HOME}");
}

bool has_line(std::string_view text, std::string_view line)
{
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        if (text.substr(begin, end - begin) == line)
            return true;
        begin = end + 1;
    }
    return false;
}

// A block verb and its text, ended by "end", or by a mark of its own when the
// text holds a line "end"; "noeol" when the text lacks its last newline.
void write_block(std::string &out, std::string_view verb, std::string_view text)
{
    std::string mark = "end";
    for (int n = 2; has_line(text, mark); ++n)
        mark = "end" + std::to_string(n);
    out += verb;
    if (mark != "end")
        out += " <<" + mark;
    const bool unended = !text.empty() && text.back() != '\n';
    if (unended)
        out += " noeol";
    out += "\n";
    out += text;
    if (unended)
        out += "\n";
    out += mark + "\n";
}

long long milliseconds(double seconds)
{
    return std::llround(seconds * 1000.0);
}

void write_pause(std::string &out, double from, double to)
{
    if (const long long ms = milliseconds(to - from); ms > 0)
        out += "sleep " + std::to_string(ms) + "\n";
}

void write_expect(std::string &out, const std::vector<std::string> &events)
{
    if (events.empty())
        return;
    out += "expect";
    for (const std::string &event : events)
        out += " " + event;
    out += "\n";
}

} // namespace

Recording::Recording(std::string_view mapping_text, std::string_view made_by,
                     std::string_view replay_command)
    : mapping_(mapping_text), made_by_(made_by), replay_command_(replay_command)
{
}

void Recording::ready(double seconds)
{
    if (!ready_at_)
        ready_at_ = seconds;
}

void Recording::action(double seconds, std::string line, bool masked)
{
    items_.push_back({seconds, true, std::move(line), masked, false});
}

void Recording::buttons_read()
{
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (it->action) {
            it->read_after = true;
            return;
        }
    }
}

std::vector<std::string> Recording::poll_notes() const
{
    std::vector<std::string> notes;
    const Item *last = nullptr;
    for (const Item &entry : items_) {
        if (!entry.action)
            continue;
        if (last && last->masked && !last->read_after)
            notes.push_back(entry.text + ", right after " + last->text);
        last = &entry;
    }
    if (last && last->masked && !last->read_after && stop_at_)
        notes.push_back("the stop, right after " + last->text);
    return notes;
}

void Recording::stop(double seconds)
{
    if (!stop_at_)
        stop_at_ = seconds;
}

void Recording::news(const DaemonNews &news)
{
    switch (news.kind) {
    case DaemonNewsKind::key:
        // Repeats are the kernel's, not the daemon's: the scenarios count
        // presses and releases.
        if (news.value == 0 || news.value == 1)
            items_.push_back(
                {news.seconds, false, key_name(news.code) + (news.value ? " down" : " up")});
        break;
    case DaemonNewsKind::command_started:
        commands_.push_back(news.text);
        break;
    case DaemonNewsKind::output:
        (news.error_stream ? err_text_ : out_text_) += news.text;
        break;
    case DaemonNewsKind::command_ended:
    case DaemonNewsKind::answer:
    case DaemonNewsKind::note:
        break;
    }
}

std::string Recording::scenario(int exit_code, std::string_view how, std::string_view home,
                                std::string_view root, std::string_view file) const
{
    std::vector<Item> sorted = items_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Item &a, const Item &b) { return a.seconds < b.seconds; });

    std::string out = "# A try-out recorded by " + made_by_ +
                      ": the board's lines given, with the pauses\n"
                      "# in between, then what the daemon did. Replay it from the repository's\n"
                      "# top folder:\n"
                      "#   " +
                      replay_command_ + " --replay " + conf_shell_word(file) + "\n";
    if (const std::vector<std::string> notes = poll_notes(); !notes.empty()) {
        out += "# Given before the daemon's next read of the buttons had seen a masked pin's\n"
               "# change (the one-second poll), so the daemon saw both at once; the replay\n"
               "# gives them without the pause between them:\n";
        for (const std::string &note : notes)
            out += "#   " + note + "\n";
    }
    write_block(out, "config", mapping_);
    out += "start\n";
    // Each action, then the key events up to the next one; the pause before
    // an action counts from the last of those, which the replay waits for.
    double since = ready_at_.value_or(0);
    std::vector<std::string> events;
    std::vector<std::string> after_stop;
    // An action that changed a masked pin the daemon had not read yet: what
    // follows it comes at once, as the daemon saw them together.
    bool unread = false;
    for (const Item &entry : sorted) {
        if (!entry.action && stop_at_ && entry.seconds >= *stop_at_) {
            after_stop.push_back(entry.text);
        } else if (!entry.action) {
            events.push_back(entry.text);
            since = std::max(since, entry.seconds);
        } else {
            write_expect(out, events);
            events.clear();
            if (!unread)
                write_pause(out, since, entry.seconds);
            out += entry.text + "\n";
            if (entry.masked && entry.read_after)
                out += "wait-poll\n";
            unread = entry.masked && !entry.read_after;
            since = entry.seconds;
        }
    }
    write_expect(out, events);
    if (stop_at_) {
        if (!unread)
            write_pause(out, since, *stop_at_);
        out += "sigint\n";
    }
    if (exit_code >= 0) {
        out += "exit " + std::to_string(exit_code) + "\n";
        // The releases of keys still held when the daemon destroyed its
        // keyboard, from the record its board left.
        write_expect(out, after_stop);
    } else {
        out += "# The daemon did not exit by itself: " + std::string(how) + "\n";
    }
    std::string command_lines;
    for (const std::string &command : commands_)
        command_lines += command + "\n";
    write_block(out, "commands", with_placeholders(command_lines, home, root));
    write_block(out, "stdout", with_placeholders(out_text_, home, root));
    write_block(out, "stderr", with_placeholders(err_text_, home, root));
    return out;
}

bool Recording::write(const std::string &path, int exit_code, std::string_view how,
                      std::string_view home, std::string_view root) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << scenario(exit_code, how, home, root, path);
    return static_cast<bool>(out.flush());
}
