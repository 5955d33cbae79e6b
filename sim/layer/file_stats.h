// SPDX-License-Identifier: MIT
// The stat family on the board's paths and descriptors. A path of the board
// shows the node the board has there (a sysfs folder or attribute file, a
// character device) or does not exist; a sandboxed path shows the file at
// its place under the sandbox root (and without a root does not exist);
// every other path and descriptor is the C library's. The calls are
// templates over the record, so that every layout the C library has (its
// stat, stat64 and 64-bit time records) is filled by its own field names.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

namespace vorlix_sim
{

// What stat shows of one of the board's nodes.
struct NodeStat {
    unsigned mode = 0; // type and permissions
    dev_t rdev = 0;    // a character device's number
    long long size = 0;
};

// Where a stat of a path or descriptor goes.
struct StatRoute {
    enum Kind { pass, board, sandbox, missing } kind = pass;
    NodeStat node;    // board
    std::string path; // sandbox: the file under the root
    int err = 0;      // missing: the errno
};
// An absolute path of the board (follow_links: as stat, otherwise as lstat).
StatRoute stat_route(const char *path, bool follow_links);
// A descriptor: board when it is one of the board's.
StatRoute fstat_route(int fd);

// How fstatat and statx take their path: an empty one with AT_EMPTY_PATH
// stands for the folder descriptor, an absolute one is looked at as stat
// (or lstat, with AT_SYMLINK_NOFOLLOW) takes it.
StatRoute fstatat_route(int dirfd, const char *path, int flags);

// The templates below are private to each file that includes them: a 32-bit
// file built with 64-bit time has a struct stat of another layout under the
// same name, and an instance shared between the two would fill one of them
// wrongly.
namespace
{

template <typename Stat> void fill_stat(const NodeStat &node, Stat &st)
{
    st = Stat{};
    st.st_mode = node.mode;
    st.st_nlink = S_ISDIR(node.mode) ? 2 : 1;
    st.st_rdev = node.rdev;
    st.st_size = node.size;
    st.st_blksize = 4096;
}

inline int stat_failed(int err)
{
    errno = err;
    return -1;
}

// The calls themselves; next is the C library's call of the same record (a
// reference to its slot in real_calls.h, read after the slots are filled).

// stat (follow_links) and lstat.
template <typename Stat, typename Next>
int layer_stat(const char *path, Stat *buf, bool follow_links, const Next &next)
{
    StatRoute route = stat_route(path, follow_links);
    switch (route.kind) {
    case StatRoute::board:
        fill_stat(route.node, *buf);
        return 0;
    case StatRoute::sandbox:
        return next(route.path.c_str(), buf);
    case StatRoute::missing:
        return stat_failed(route.err);
    case StatRoute::pass:
        break;
    }
    return next(path, buf);
}

template <typename Stat, typename Next> int layer_fstat(int fd, Stat *buf, const Next &next)
{
    StatRoute route = fstat_route(fd);
    if (route.kind != StatRoute::board)
        return next(fd, buf);
    fill_stat(route.node, *buf);
    return 0;
}

template <typename Stat, typename Next>
int layer_fstatat(int dirfd, const char *path, Stat *buf, int flags, const Next &next)
{
    StatRoute route = fstatat_route(dirfd, path, flags);
    switch (route.kind) {
    case StatRoute::board:
        fill_stat(route.node, *buf);
        return 0;
    case StatRoute::sandbox:
        return next(AT_FDCWD, route.path.c_str(), buf, flags);
    case StatRoute::missing:
        return stat_failed(route.err);
    case StatRoute::pass:
        break;
    }
    return next(dirfd, path, buf, flags);
}

} // namespace

using StatxNext = int (*)(int, const char *, int, unsigned int, struct statx *);
int layer_statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *buf,
                const StatxNext &next);

} // namespace vorlix_sim
