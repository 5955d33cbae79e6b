// Sysfs GPIO lines (/sys/class/gpio) as the kernel's sysfs interface shows them.
#pragma once

#include <string>
#include <string_view>

namespace vsim
{

enum class GpioAttr { export_ctl, unexport_ctl, direction, value, edge, active_low };

struct GpioFile {
    GpioAttr attr = GpioAttr::export_ctl;
    int line = -1;
    unsigned generation = 0; // export generation of the line when opened
};

inline constexpr int gpio_line_count = 256;

// All below expect the board lock to be held.
// 0 and the file, or an errno (ENOENT: no such file).
int gpio_lookup(std::string_view path, GpioFile &out);
// Permission of an open: EACCES for reading the write-only control files.
int gpio_open_check(const GpioFile &f, int accmode);
// The file still exists (its line was not unexported since it was opened).
bool gpio_file_alive(const GpioFile &f);
// A write of bytes: count accepted, or -errno.
long gpio_store(const GpioFile &f, std::string_view bytes);
// The text a read shows: 0, or an errno.
int gpio_show(const GpioFile &f, std::string &text);
// Notification counter of the file; an open file that has not read since it
// last changed reports an exceptional condition.
unsigned gpio_event(const GpioFile &f);

void gpio_reset();
void gpio_remove_line(int line);
// The level that the board drives onto an input line (an interrupt output).
void gpio_drive_input(int line, int level);

bool gpio_exported(int line);
int gpio_value(int line); // as the value file shows it; -1 for no such line
std::string gpio_edge(int line);
std::string gpio_direction(int line);

// Parsing shared by sysfs-like attributes: text up to the first NUL, one
// trailing newline dropped.
std::string_view sysfs_text(std::string_view bytes);
bool sysfs_parse_long(std::string_view text, long &out);

} // namespace vsim
