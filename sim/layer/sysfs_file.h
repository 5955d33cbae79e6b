// SPDX-License-Identifier: MIT
// What sysfs attribute files share: the read position (the text is made
// when a read starts at offset 0 and the rest of it is served from there,
// until a seek), and the reading of written text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlix_sim
{

struct SysfsPosition {
    long long pos = 0;
    std::string shown; // the text of the last read from the start, as sysfs keeps it
    bool have_shown = false;
};

// The next read makes the text afresh (it starts at 0, or follows a seek).
bool sysfs_wants_text(const SysfsPosition &p);
void sysfs_take_text(SysfsPosition &p, std::string text);
// Bytes of the kept text from the position on; the count.
long sysfs_serve(SysfsPosition &p, void *buf, std::size_t count);
// SEEK_SET and SEEK_CUR only; the new position, or -errno.
long long sysfs_seek(SysfsPosition &p, long long offset, int whence);

// Written text as an attribute sees it: up to the first NUL, one trailing
// newline dropped.
std::string_view sysfs_text(std::string_view bytes);
// A number as the kernel's kstrtol reads it (base 0), nothing around it.
bool sysfs_parse_long(std::string_view text, long &out);

} // namespace vorlix_sim
