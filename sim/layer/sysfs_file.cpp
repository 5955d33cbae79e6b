// SPDX-License-Identifier: MIT
#include "sysfs_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace vorlix_sim
{

bool sysfs_wants_text(const SysfsPosition &p)
{
    return p.pos == 0 || !p.have_shown;
}

void sysfs_take_text(SysfsPosition &p, std::string text)
{
    p.shown = std::move(text);
    p.have_shown = true;
}

long sysfs_serve(SysfsPosition &p, void *buf, std::size_t count)
{
    std::size_t from = p.pos < static_cast<long long>(p.shown.size())
                           ? static_cast<std::size_t>(p.pos)
                           : p.shown.size();
    std::size_t n = std::min(count, p.shown.size() - from);
    if (n > 0)
        std::memcpy(buf, p.shown.data() + from, n);
    p.pos += static_cast<long long>(n);
    return static_cast<long>(n);
}

long long sysfs_seek(SysfsPosition &p, long long offset, int whence)
{
    if (whence != SEEK_SET && whence != SEEK_CUR)
        return -EINVAL;
    long long target = whence == SEEK_SET ? offset : p.pos + offset;
    if (target < 0)
        return -EINVAL;
    // A seek to the start, or anywhere new, makes the next read show afresh.
    if (target != p.pos || target == 0)
        p.have_shown = false;
    p.pos = target;
    return target;
}

std::string_view sysfs_text(std::string_view bytes)
{
    auto nul = bytes.find('\0');
    if (nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.remove_suffix(1);
    return bytes;
}

bool sysfs_parse_long(std::string_view text, long &out)
{
    // kstrtol with base 0: optional sign, 0x for hex, leading 0 for octal,
    // nothing else around the digits.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    out = negative ? -value : value;
    return true;
}

} // namespace vorlix_sim
