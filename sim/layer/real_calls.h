// The C library's own entry points behind the interposed ones.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/types.h>
#include <time.h>

namespace vsim::real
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

// Looks every entry point up once; safe to call again from any thread.
void resolve();

} // namespace vsim::real
