// SPDX-License-Identifier: MIT
// The stat family's 64-bit time entry points of 32-bit C libraries
// (__stat64_time64 and its kin), which programs built with _TIME_BITS=64
// call. This file is built with 64-bit file offsets and time, so its
// struct stat is the record they fill. 64-bit systems have none of them.
#if !defined(__LP64__)
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#endif

#include <dlfcn.h>
#include <sys/stat.h>

#include "call_counts.h"
#include "file_stats.h"

#if !defined(__LP64__)

#define VORLIX_SIM_ENTRY extern "C" __attribute__((visibility("default")))

namespace
{

using namespace vorlix_sim;

// The C library's own entry point of that name, looked up at its first call.
template <typename F> F next_of(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using StatNext = int (*)(const char *, struct stat *);
using FstatNext = int (*)(int, struct stat *);
using FstatatNext = int (*)(int, const char *, struct stat *, int);

} // namespace

VORLIX_SIM_ENTRY int __stat64_time64(const char *path, struct stat *buf)
{
    const LayerCall call;
    static const StatNext next = next_of<StatNext>("__stat64_time64");
    return layer_stat(path, buf, true, next);
}

VORLIX_SIM_ENTRY int __lstat64_time64(const char *path, struct stat *buf)
{
    const LayerCall call;
    static const StatNext next = next_of<StatNext>("__lstat64_time64");
    return layer_stat(path, buf, false, next);
}

VORLIX_SIM_ENTRY int __fstat64_time64(int fd, struct stat *buf)
{
    const LayerCall call;
    static const FstatNext next = next_of<FstatNext>("__fstat64_time64");
    return layer_fstat(fd, buf, next);
}

VORLIX_SIM_ENTRY int __fstatat64_time64(int dirfd, const char *path, struct stat *buf, int flags)
{
    const LayerCall call;
    static const FstatatNext next = next_of<FstatatNext>("__fstatat64_time64");
    return layer_fstatat(dirfd, path, buf, flags, next);
}

#endif
