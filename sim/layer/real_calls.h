// SPDX-License-Identifier: MIT
// The C library's own entry points behind the interposed ones.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "time64.h"

namespace vorlix_sim::real
{

extern int (*open)(const char *, int, ...);
extern int (*open64)(const char *, int, ...);
extern int (*openat)(int, const char *, int, ...);
extern int (*openat64)(int, const char *, int, ...);
extern int (*close)(int);
extern ssize_t (*read)(int, void *, size_t);
extern ssize_t (*write)(int, const void *, size_t);
extern off_t (*lseek)(int, off_t, int);
extern off64_t (*lseek64)(int, off64_t, int);
extern int (*ioctl)(int, unsigned long, ...);
extern int (*select)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
extern int (*pselect)(int, fd_set *, fd_set *, fd_set *, const struct timespec *, const sigset_t *);
extern int (*poll)(struct pollfd *, nfds_t, int);
extern int (*ppoll)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
extern FILE *(*fopen)(const char *, const char *);
extern FILE *(*fopen64)(const char *, const char *);
extern unsigned int (*sleep)(unsigned int);
extern int (*usleep)(useconds_t);
extern int (*nanosleep)(const struct timespec *, struct timespec *);
extern int (*clock_nanosleep)(clockid_t, int, const struct timespec *, struct timespec *);
extern int (*posix_spawn)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                          const posix_spawnattr_t *, char *const[], char *const[]);
extern int (*posix_spawnp)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                           const posix_spawnattr_t *, char *const[], char *const[]);
extern pid_t (*waitpid)(pid_t, int *, int);
extern int (*system)(const char *);
extern int (*stat)(const char *, struct stat *);
extern int (*lstat)(const char *, struct stat *);
extern int (*fstat)(int, struct stat *);
extern int (*fstatat)(int, const char *, struct stat *, int);
extern int (*stat64)(const char *, struct stat64 *);
extern int (*lstat64)(const char *, struct stat64 *);
extern int (*fstat64)(int, struct stat64 *);
extern int (*fstatat64)(int, const char *, struct stat64 *, int);
extern int (*statx)(int, const char *, int, unsigned int, struct statx *);

#if !defined(__LP64__)
extern int (*select64)(int, fd_set *, fd_set *, fd_set *, timeval64 *);
extern int (*pselect64)(int, fd_set *, fd_set *, fd_set *, const timespec64 *, const sigset_t *);
extern int (*ppoll64)(struct pollfd *, nfds_t, const timespec64 *, const sigset_t *);
extern int (*ioctl_time64)(int, unsigned long, ...);
extern int (*nanosleep64)(const timespec64 *, timespec64 *);
extern int (*clock_nanosleep64)(clockid_t, int, const timespec64 *, timespec64 *);
#endif

// Looks every entry point up once; safe to call again from any thread.
void resolve();

} // namespace vorlix_sim::real
