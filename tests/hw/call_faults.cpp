// Wraps open, read, write and ioctl in front of the simulated board's own wrappers: the
// test executable's definitions come first in symbol lookup, and RTLD_NEXT
// leads on to the board.
// The wrappers below must be the only definitions of these names here.
#undef _FORTIFY_SOURCE

#include "call_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

namespace
{

struct Fault {
    bool armed = false;
    int fd = -1;
    unsigned long request = 0;
    int spared = 0;
    int err = 0;
};

Fault write_fault;
Fault ioctl_fault;
Fault read_replacement;
std::string replacement_bytes;
std::string redirect_from, redirect_to;

bool take(Fault &f, int fd, unsigned long request)
{
    if (!f.armed || (f.fd >= 0 && f.fd != fd) || f.request != request)
        return false;
    if (f.spared > 0) {
        --f.spared;
        return false;
    }
    f.armed = false;
    errno = f.err;
    return true;
}

template <typename Fn> Fn next_definition(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace vorlix_test
{

void fail_write_after(int fd, int spared, int err)
{
    write_fault = {true, fd, 0, spared, err};
}

void fail_ioctl_after(int fd, unsigned long request, int spared, int err)
{
    ioctl_fault = {true, fd, request, spared, err};
}

void replace_next_read(int fd, const std::string &bytes)
{
    read_replacement = {true, fd, 0, 0, 0};
    replacement_bytes = bytes;
}

void redirect_open(const std::string &from, const std::string &to)
{
    redirect_from = from;
    redirect_to = to;
}

} // namespace vorlix_test

extern "C" int open(const char *path, int flags, ...)
{
    static auto next = next_definition<int (*)(const char *, int, ...)>("open");
    unsigned mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, unsigned);
        va_end(ap);
    }
    if (!redirect_from.empty() && redirect_from == path)
        path = redirect_to.c_str();
    return next(path, flags, mode);
}

extern "C" ssize_t read(int fd, void *buf, size_t count)
{
    static auto next = next_definition<ssize_t (*)(int, void *, size_t)>("read");
    if (!take(read_replacement, fd, 0))
        return next(fd, buf, count);
    size_t n = replacement_bytes.size() < count ? replacement_bytes.size() : count;
    std::memcpy(buf, replacement_bytes.data(), n);
    return static_cast<ssize_t>(n);
}

extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    static auto next = next_definition<ssize_t (*)(int, const void *, size_t)>("write");
    if (take(write_fault, fd, 0))
        return -1;
    return next(fd, buf, count);
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    static auto next = next_definition<int (*)(int, unsigned long, ...)>("ioctl");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (take(ioctl_fault, fd, request))
        return -1;
    return next(fd, request, arg);
}
