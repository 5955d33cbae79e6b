// SPDX-License-Identifier: MIT
#include "file_stats.h"

#include <sys/sysmacros.h>

#include <cstdint>

#include "analog_model.h"
#include "board.h"
#include "descriptors.h"
#include "faults.h"
#include "gpio_model.h"
#include "real_calls.h"

namespace vorlix_sim
{

namespace
{

// The size the kernel's sysfs gives every attribute file: one page.
constexpr long long sysfs_attribute_size = 4096;

constexpr unsigned i2c_major = 89;
constexpr unsigned misc_major = 10, uinput_minor = 223;

// The node at a path of the board, with the lock held; an errno when there is none.
int board_node(std::string_view path, PathClass kind, bool follow_links, NodeStat &node)
{
    if (kind == PathClass::absent || fault_path_missing(path))
        return ENOENT;
    switch (kind) {
    case PathClass::gpio:
        if (int err = gpio_node_mode(path, follow_links, node.mode))
            return err;
        if (S_ISREG(node.mode))
            node.size = sysfs_attribute_size;
        return 0;
    case PathClass::analog: {
        AnalogFile file;
        if (int err = analog_open(path, O_RDONLY, file))
            return err;
        node.mode = S_IFREG | 0444;
        node.size = sysfs_attribute_size;
        return 0;
    }
    case PathClass::i2c:
        node.mode = S_IFCHR | 0600;
        node.rdev = makedev(i2c_major, 0);
        return 0;
    case PathClass::uinput:
        node.mode = S_IFCHR | 0600;
        node.rdev = makedev(misc_major, uinput_minor);
        return 0;
    default:
        return ENOENT;
    }
}

} // namespace

StatRoute stat_route(const char *path, bool follow_links)
{
    real::resolve();
    StatRoute route;
    if (!path || path[0] != '/' || !layer_active())
        return route;
    const PathClass kind = classify(path);
    if (kind == PathClass::none)
        return route;
    if (kind == PathClass::sandbox) {
        route.path = sandbox_path(path);
        route.kind = route.path.empty() ? StatRoute::missing : StatRoute::sandbox;
        route.err = ENOENT;
        return route;
    }
    Lock lock(board_mutex());
    route.err = board_node(path, kind, follow_links, route.node);
    route.kind = route.err ? StatRoute::missing : StatRoute::board;
    return route;
}

StatRoute fstat_route(int fd)
{
    real::resolve();
    StatRoute route;
    const std::string path = board_fd_path(fd);
    if (path.empty())
        return route;
    Lock lock(board_mutex());
    route.kind = StatRoute::board;
    // An open file stays what it was when its node goes (an unexported
    // line's attribute, a removed path).
    if (board_node(path, classify(path), true, route.node) != 0) {
        route.node.mode = S_IFREG | 0644;
        route.node.size = sysfs_attribute_size;
    }
    return route;
}

StatRoute fstatat_route(int dirfd, const char *path, int flags)
{
    if (path && path[0] == '\0' && (flags & AT_EMPTY_PATH))
        return fstat_route(dirfd);
    return stat_route(path, !(flags & AT_SYMLINK_NOFOLLOW));
}

int layer_statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *buf,
                const StatxNext &next)
{
    StatRoute route = fstatat_route(dirfd, path, flags);
    switch (route.kind) {
    case StatRoute::board:
        *buf = {};
        buf->stx_mask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_SIZE;
        buf->stx_mode = static_cast<std::uint16_t>(route.node.mode);
        buf->stx_nlink = S_ISDIR(route.node.mode) ? 2 : 1;
        buf->stx_size = static_cast<std::uint64_t>(route.node.size);
        buf->stx_blksize = 4096;
        buf->stx_rdev_major = major(route.node.rdev);
        buf->stx_rdev_minor = minor(route.node.rdev);
        return 0;
    case StatRoute::sandbox:
        return next(AT_FDCWD, route.path.c_str(), flags, mask, buf);
    case StatRoute::missing:
        return stat_failed(route.err);
    case StatRoute::pass:
        break;
    }
    return next(dirfd, path, flags, mask, buf);
}

} // namespace vorlix_sim
