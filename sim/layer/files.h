// The descriptors handed out for simulated files and what each refers to.
#pragma once

#include <poll.h>

#include <string>
#include <string_view>

#include "gpio_model.h"
#include "i2c_model.h"

namespace vsim
{

enum class FileKind { gpio, i2c, uinput };

struct OpenFile {
    FileKind kind = FileKind::gpio;
    std::string path;
    int accmode = 0; // O_RDONLY, O_WRONLY or O_RDWR
    int flags = 0;
    GpioFile gpio;
    I2cFile i2c;
    int uinput = -1;
    long long pos = 0;
    std::string shown; // the text of the last read from the start, as sysfs keeps it
    bool have_shown = false;
    unsigned seen_event = 0; // a fresh open has seen no notification yet
};

inline constexpr int max_sim_fd = 4096;

// Quick test without the lock: the descriptor is one of ours.
bool is_sim_fd(int fd);
// With the lock held: the file behind a descriptor, or nullptr.
OpenFile *sim_file(int fd);

// The operations behind the interposed calls, for simulated descriptors.
int sim_open(const char *path, int flags); // -2: not a simulated path
short sim_poll_mask(OpenFile &f);          // lock held

// The redirected path of a file the sandbox stands in for, or empty.
std::string sandbox_path(std::string_view path);
bool layer_active();

} // namespace vsim
