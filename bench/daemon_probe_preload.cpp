// SPDX-License-Identifier: MIT
// Preloaded into the daemon before the simulated board: counts the heap
// calls of the daemon's own code and the platform calls its thread makes,
// into the shared counter file of daemon_probe.h.
//
// The simulated board lives in the same process and allocates too (its
// trace, its control thread, the vectors of its select). Those are not the
// daemon's: a call counts only on the daemon's thread (the process's first)
// and only when no frame of its stack lies in the layer's library.
#include "daemon_probe.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
}

namespace
{

bench::ProbeCounters *counters = nullptr;
pthread_t main_thread{};
bool main_thread_known = false;
// Set while the probe itself runs on the daemon's thread: backtrace() and
// dladdr() may allocate, and those calls are the probe's.
bool in_probe = false;

constexpr const char *layer_name = "libvorlix_sim";

bool on_main_thread()
{
    return main_thread_known && pthread_equal(pthread_self(), main_thread);
}

bool stack_passes_layer()
{
    void *frames[48];
    const int n = backtrace(frames, 48);
    for (int i = 1; i < n; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) && info.dli_fname && std::strstr(info.dli_fname, layer_name)) {
            return true;
        }
    }
    return false;
}

void count_allocation(const void *p, size_t size)
{
    if (!counters || !p) {
        return;
    }
    if (!on_main_thread()) {
        counters->other_thread_allocations.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (in_probe) {
        return;
    }
    in_probe = true;
    const bool layer = stack_passes_layer();
    in_probe = false;
    if (layer) {
        counters->layer_allocations.fetch_add(1, std::memory_order_relaxed);
    } else {
        counters->allocations.fetch_add(1, std::memory_order_relaxed);
        counters->allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    }
}

void count_free(const void *p)
{
    if (!counters || !p || !on_main_thread() || in_probe) {
        return;
    }
    in_probe = true;
    const bool layer = stack_passes_layer();
    in_probe = false;
    if (!layer) {
        counters->frees.fetch_add(1, std::memory_order_relaxed);
    }
}

void count_call(bench::ProbeCounters::Counter bench::ProbeCounters::*which)
{
    if (counters && on_main_thread()) {
        (counters->*which).fetch_add(1, std::memory_order_relaxed);
    }
}

template <typename F> F next_symbol(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Raw system calls: the simulated board interposes open, and this runs
// before anything else of the process.
bench::ProbeCounters *map_counters()
{
    const char *path = std::getenv(bench::env_probe_file);
    if (!path) {
        return nullptr;
    }
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    void *p = mmap(nullptr, sizeof(bench::ProbeCounters), PROT_READ | PROT_WRITE, MAP_SHARED,
                   static_cast<int>(fd), 0);
    syscall(SYS_close, fd);
    return p == MAP_FAILED ? nullptr : static_cast<bench::ProbeCounters *>(p);
}

__attribute__((constructor)) void probe_load()
{
    // backtrace() loads the unwinder on its first call, which allocates.
    in_probe = true;
    void *frames[4];
    backtrace(frames, 4);
    in_probe = false;
    main_thread = pthread_self();
    main_thread_known = true;
    // Only the program started under the probe counts, not the shells of
    // its commands (they inherit the preload and the variable).
    if (std::getenv("VORLIX_BENCH_PROBE_TAKEN")) {
        return;
    }
    setenv("VORLIX_BENCH_PROBE_TAKEN", "1", 1);
    counters = map_counters();
    if (counters) {
        counters->ready.store(1);
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void *malloc(size_t size)
{
    void *p = __libc_malloc(size);
    count_allocation(p, size);
    return p;
}

__attribute__((visibility("default"))) void *calloc(size_t n, size_t size)
{
    void *p = __libc_calloc(n, size);
    count_allocation(p, n * size);
    return p;
}

__attribute__((visibility("default"))) void *realloc(void *old, size_t size)
{
    void *p = __libc_realloc(old, size);
    if (p && p != old) {
        count_allocation(p, size);
    }
    return p;
}

__attribute__((visibility("default"))) void *reallocarray(void *old, size_t n, size_t size)
{
    size_t bytes = 0;
    if (__builtin_mul_overflow(n, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, bytes);
}

__attribute__((visibility("default"))) void free(void *p)
{
    count_free(p);
    __libc_free(p);
}

__attribute__((visibility("default"))) void *memalign(size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    count_allocation(p, size);
    return p;
}

__attribute__((visibility("default"))) void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void *p = memalign(alignment, size);
    if (!p) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

__attribute__((visibility("default"))) void *valloc(size_t size)
{
    void *p = __libc_valloc(size);
    count_allocation(p, size);
    return p;
}

__attribute__((visibility("default"))) void *pvalloc(size_t size)
{
    void *p = __libc_pvalloc(size);
    count_allocation(p, size);
    return p;
}

__attribute__((visibility("default"))) int select(int nfds, fd_set *rs, fd_set *ws, fd_set *es,
                                                  struct timeval *tv)
{
    static auto next = next_symbol<int (*)(int, fd_set *, fd_set *, fd_set *, timeval *)>("select");
    const int r = next(nfds, rs, ws, es, tv);
    const int saved = errno;
    using C = bench::ProbeCounters;
    count_call(r > 0 ? &C::select_ready : r == 0 ? &C::select_timeout : &C::select_failed);
    errno = saved;
    return r;
}

__attribute__((visibility("default"))) off_t lseek(int fd, off_t offset, int whence)
{
    static auto next = next_symbol<off_t (*)(int, off_t, int)>("lseek");
    count_call(&bench::ProbeCounters::lseek);
    return next(fd, offset, whence);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t count)
{
    static auto next = next_symbol<ssize_t (*)(int, void *, size_t)>("read");
    count_call(&bench::ProbeCounters::read);
    return next(fd, buf, count);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buf, size_t count)
{
    static auto next = next_symbol<ssize_t (*)(int, const void *, size_t)>("write");
    count_call(&bench::ProbeCounters::write);
    return next(fd, buf, count);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    static auto next = next_symbol<int (*)(int, unsigned long, unsigned long)>("ioctl");
    va_list ap;
    va_start(ap, request);
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    count_call(&bench::ProbeCounters::ioctl);
    const int r = next(fd, request, arg);
    if (r < 0) {
        const int saved = errno;
        count_call(&bench::ProbeCounters::ioctl_failed);
        errno = saved;
    }
    return r;
}

} // extern "C"
