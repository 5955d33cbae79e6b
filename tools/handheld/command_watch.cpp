// SPDX-License-Identifier: MIT
#include "command_watch.h"

#include <charconv>

#include <string.h>
#include <sys/wait.h>

namespace
{

bool take_number(std::string_view *text, long *value)
{
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), *value);
    if (error != std::errc{} || end == text->data())
        return false;
    text->remove_prefix(static_cast<std::size_t>(end - text->data()));
    return true;
}

} // namespace

bool command_watch_parse(std::string_view line, command_watch_record *record)
{
    bool started = line.starts_with("run ");
    if (!started && !line.starts_with("end "))
        return false;
    line.remove_prefix(4);
    long pid = 0;
    if (!take_number(&line, &pid) || !line.starts_with(' '))
        return false;
    line.remove_prefix(1);
    record->started = started;
    record->pid = pid;
    if (started) {
        record->command = std::string(line);
        return true;
    }
    long status = 0;
    if (!take_number(&line, &status) || !line.empty())
        return false;
    record->status = static_cast<int>(status);
    return true;
}

std::string command_watch_status_text(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}
