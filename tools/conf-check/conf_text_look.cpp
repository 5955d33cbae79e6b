// SPDX-License-Identifier: MIT
#include "conf_text_look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace
{

bool is_white_space(unsigned char byte)
{
    return byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

bool is_control(unsigned char byte)
{
    return (byte < 0x20 && !is_white_space(byte)) || byte == 0x7f;
}

// Up to CONF_TEXT_LOOK_BYTES of the file's start; false on a read error.
bool read_start(int fd, std::string &start)
{
    start.resize(CONF_TEXT_LOOK_BYTES);
    std::size_t have = 0;
    while (have < start.size()) {
        const ssize_t got = read(fd, start.data() + have, start.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    start.resize(have);
    return true;
}

} // namespace

ConfTextLook conf_look_at_text(std::string_view start)
{
    if (start.size() > CONF_TEXT_LOOK_BYTES)
        start = start.substr(0, CONF_TEXT_LOOK_BYTES);
    ConfTextLook look;
    look.looked_at = start.size();
    look.utf16_mark = start.starts_with("\xff\xfe") || start.starts_with("\xfe\xff");
    int line = 1;
    for (const char c : start) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_control(byte) && look.control++ == 0)
            look.first_control_line = line;
        line += c == '\n' ? 1 : 0;
    }
    return look;
}

std::optional<ConfTextLook> conf_look_at_file(const char *name)
{
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st = {};
    std::string start;
    const bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_start(fd, start);
    close(fd);
    if (!read)
        return std::nullopt;
    return conf_look_at_text(start);
}

bool conf_not_text(const ConfTextLook &look)
{
    return look.control * 20 > look.looked_at;
}
