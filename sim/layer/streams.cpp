// SPDX-License-Identifier: MIT
#include "streams.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "board.h"
#include "call_counts.h"
#include "descriptors.h"
#include "real_calls.h"

namespace vorlix_sim
{

namespace
{

// fopen on simulated files: a stream whose reads and writes come back here.
cookie_io_functions_t cookie_functions()
{
    cookie_io_functions_t io{};
    io.read = [](void *c, char *buf, size_t n) -> ssize_t {
        return layer_read(static_cast<int>(reinterpret_cast<intptr_t>(c)), buf, n);
    };
    io.write = [](void *c, const char *buf, size_t n) -> ssize_t {
        return layer_write(static_cast<int>(reinterpret_cast<intptr_t>(c)), buf, n);
    };
    io.seek = [](void *c, off64_t *pos, int whence) -> int {
        off64_t r = layer_lseek64(static_cast<int>(reinterpret_cast<intptr_t>(c)), *pos, whence);
        if (r < 0)
            return -1;
        *pos = r;
        return 0;
    };
    io.close = [](void *c) -> int {
        return layer_close(static_cast<int>(reinterpret_cast<intptr_t>(c)));
    };
    return io;
}

int fopen_flags(const char *mode)
{
    int flags = 0;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    if (std::strchr(mode, 'e'))
        flags |= O_CLOEXEC;
    return flags;
}

} // namespace

FILE *layer_fopen(const char *path, const char *mode, const FopenNext &next)
{
    real::resolve();
    // The stream of a file that is not the board's is the program's own.
    if (!path || !mode || !layer_active() || path[0] != '/') {
        const PassedOn program;
        return next(path, mode);
    }
    PathClass kind = classify(path);
    if (kind == PathClass::none) {
        const PassedOn program;
        return next(path, mode);
    }
    if (kind == PathClass::sandbox) {
        std::string redirected = sandbox_path(path);
        if (redirected.empty()) {
            errno = ENOENT;
            return nullptr;
        }
        const PassedOn program;
        return next(redirected.c_str(), mode);
    }
    int flags = fopen_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open_board_file(path, flags);
    if (fd < 0)
        return nullptr;
    FILE *f =
        fopencookie(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), mode, cookie_functions());
    if (!f)
        layer_close(fd);
    return f;
}

} // namespace vorlix_sim
