// SPDX-License-Identifier: MIT
// Sysfs GPIO lines (/sys/class/gpio) as the kernel's sysfs interface shows them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sysfs_file.h"
#include "vorlix_sim/board_types.h"

namespace vorlix_sim
{

using vorlix_sim::gpio_line_count;

enum class GpioAttr { export_ctl, unexport_ctl, direction, value, edge, active_low };

// An open file of a line (or a control file) with its read position.
struct GpioFile {
    GpioAttr attr = GpioAttr::export_ctl;
    int line = -1;
    unsigned generation = 0; // export generation of the line when opened
    SysfsPosition at;
    unsigned seen_event = 0; // a fresh open has seen no notification yet
};

// All below expect the board lock to be held.
// 0 and the file, or an errno (ENOENT: no such file).
int gpio_lookup(std::string_view path, GpioFile &out);
// What stat shows of a path under /sys/class/gpio: 0 and its type and
// permissions (the folder, the write-only control files, a line's folder,
// which lstat shows as the class's link to it, and its attribute files), or
// ENOENT.
int gpio_node_mode(std::string_view path, bool follow_links, unsigned &mode);
// Permission of an open: EACCES for reading the write-only control files.
int gpio_open_check(const GpioFile &f, int accmode);
// Reads from the file position (see sysfs_file.h). Byte count, or -errno.
long gpio_read(GpioFile &f, void *buf, std::size_t count);
// A write of bytes: count accepted, or -errno.
long gpio_write(GpioFile &f, std::string_view bytes);
// The new position, or -errno (SEEK_SET and SEEK_CUR only).
long long gpio_seek(GpioFile &f, long long offset, int whence);
// What poll reports: always readable and writable; an exceptional condition
// after an edge the file has not read since (and once right after the open).
short gpio_poll_mask(const GpioFile &f);
// A read that fails still takes the pending notification, as kernfs takes it
// before it asks the attribute for its text: a file whose reads fail is not
// reported ready again until the next edge.
void gpio_take_notification(GpioFile &f);

void gpio_reset();
// The board has no such line (any more): its export fails with EINVAL; an
// exported one goes as by an unexport.
void gpio_remove_line(int line);
// Another program unexports the line (writes its number to unexport): its
// files go, and descriptors opened before fail with ENODEV and stay ready.
// 0, or the errno the unexport file gives (EINVAL: not exported).
int gpio_unexport_line(int line);
// The level that the board drives onto an input line (an interrupt output).
void gpio_drive_input(int line, int level);
// The next count edges of the line raise no event: its value changes, and
// nothing waiting on it wakes (an edge lost across a sleep, or while another
// program had the edge set to "none").
void gpio_miss_edges(int line, int count);

bool gpio_exported(int line);
int gpio_value(int line); // as the value file shows it; -1 for no such line
std::string gpio_edge(int line);
std::string gpio_direction(int line);

} // namespace vorlix_sim
