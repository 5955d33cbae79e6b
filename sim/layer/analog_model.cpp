// SPDX-License-Identifier: MIT
#include "analog_model.h"

#include <fcntl.h>

#include <array>
#include <cerrno>

#include "vorlix_sim/board_types.h"

namespace vorlix_sim
{

namespace
{

constexpr std::string_view prefix = "/sys/devices/ocp.2/helper.11/AIN";

std::array<std::optional<std::string>, vorlix_sim::analog_input_count> texts;

} // namespace

int analog_open(std::string_view path, int accmode, AnalogFile &out)
{
    if (path.substr(0, prefix.size()) != prefix || path.size() != prefix.size() + 1)
        return ENOENT;
    int n = path.back() - '0';
    if (n < 0 || n >= vorlix_sim::analog_input_count || !texts[n])
        return ENOENT;
    if (accmode != O_RDONLY)
        return EACCES;
    out = AnalogFile{};
    out.input = n;
    return 0;
}

long analog_read(AnalogFile &f, void *buf, std::size_t count)
{
    if (sysfs_wants_text(f.at)) {
        if (!texts[f.input])
            return -ENODEV;
        sysfs_take_text(f.at, *texts[f.input]);
    }
    return sysfs_serve(f.at, buf, count);
}

long long analog_seek(AnalogFile &f, long long offset, int whence)
{
    return sysfs_seek(f.at, offset, whence);
}

void analog_reset()
{
    texts.fill(std::nullopt);
}

void analog_set(int n, std::optional<std::string> text)
{
    if (n >= 0 && n < vorlix_sim::analog_input_count)
        texts[n] = std::move(text);
}

} // namespace vorlix_sim
