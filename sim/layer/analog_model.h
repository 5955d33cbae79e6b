// SPDX-License-Identifier: MIT
// The board's analog inputs, /sys/devices/ocp.2/helper.11/AIN0 to AIN7: read-only
// sysfs files that exist only when a test gives them a text (the daemon does
// not use them).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sysfs_file.h"

namespace vorlix_sim
{

struct AnalogFile {
    int input = -1;
    SysfsPosition at;
};

// All below expect the board lock to be held.
// 0 and the file, or an errno: ENOENT for an input without a text and for
// any other path under /sys/devices/ocp.2/, EACCES for a write open.
int analog_open(std::string_view path, int accmode, AnalogFile &out);
long analog_read(AnalogFile &f, void *buf, std::size_t count);
long long analog_seek(AnalogFile &f, long long offset, int whence);

void analog_reset();
// The text input n shows; nullopt: it does not exist.
void analog_set(int n, std::optional<std::string> text);

} // namespace vorlix_sim
