// SPDX-License-Identifier: MIT
// The heap calls of every program the layer is loaded into: passed on to the
// next allocator (the C library's, or a sanitizer's in front of it) and
// counted for the program while counting is on (call_counts.h).
// They are defined here rather than with the other entry points, each in one
// piece: one frame of the layer between the caller and the allocator.
// (Valgrind's memcheck takes over every heap call itself, these too: under
// it nothing is counted.)
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "call_counts.h"

namespace vorlix_sim
{

namespace
{

struct NextAllocator {
    void *(*malloc)(std::size_t);
    void *(*calloc)(std::size_t, std::size_t);
    void *(*realloc)(void *, std::size_t);
    void (*free)(void *);
    void *(*memalign)(std::size_t, std::size_t);
    void *(*aligned_alloc)(std::size_t, std::size_t);
    int (*posix_memalign)(void **, std::size_t, std::size_t);
    void *(*valloc)(std::size_t);
    void *(*pvalloc)(std::size_t);
};
constinit NextAllocator next_allocator{};

enum : int { unresolved, resolving, resolved };
constinit std::atomic<int> state{unresolved};

// What is asked for while the next allocator is being looked up (the lookup
// itself may allocate) comes from here, and is never given back.
constexpr std::size_t arena_size = 64 * 1024;
constexpr std::size_t arena_align = 16;
alignas(arena_align) char arena[arena_size];
constinit std::atomic<std::size_t> arena_used{0};

template <typename F> void look_up(F &slot, const char *name)
{
    slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True once the next allocator is known; false on the thread that is looking
// it up (or while another one is).
bool ready()
{
    int now = state.load(std::memory_order_acquire);
    if (now == resolved)
        return true;
    if (now == unresolved && state.compare_exchange_strong(now, resolving)) {
        NextAllocator next{};
        look_up(next.malloc, "malloc");
        look_up(next.calloc, "calloc");
        look_up(next.realloc, "realloc");
        look_up(next.free, "free");
        look_up(next.memalign, "memalign");
        look_up(next.aligned_alloc, "aligned_alloc");
        look_up(next.posix_memalign, "posix_memalign");
        look_up(next.valloc, "valloc");
        look_up(next.pvalloc, "pvalloc");
        next_allocator = next;
        state.store(resolved, std::memory_order_release);
        return true;
    }
    return false;
}

// A block of the arena: its size stands in the 16 bytes before it. Zeroed,
// as the arena starts.
void *arena_block(std::size_t size, std::size_t alignment = arena_align)
{
    if (alignment < arena_align)
        alignment = arena_align;
    const std::size_t need =
        (size + alignment + arena_align + arena_align - 1) & ~(arena_align - 1);
    const std::size_t at = arena_used.fetch_add(need);
    if (at + need > arena_size) {
        errno = ENOMEM;
        return nullptr;
    }
    auto start = reinterpret_cast<std::uintptr_t>(arena + at) + arena_align;
    start = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    std::memcpy(reinterpret_cast<char *>(start) - arena_align, &size, sizeof size);
    return reinterpret_cast<void *>(start);
}

bool in_arena(const void *p)
{
    return p >= static_cast<const void *>(arena) &&
           p < static_cast<const void *>(arena + arena_size);
}

std::size_t arena_block_size(const void *p)
{
    std::size_t size = 0;
    std::memcpy(&size, static_cast<const char *>(p) - arena_align, sizeof size);
    return size;
}

void *counted(void *p, std::size_t size)
{
    count_allocation(p, size);
    return p;
}

} // namespace

} // namespace vorlix_sim

using namespace vorlix_sim;

#define VORLIX_SIM_ENTRY extern "C" __attribute__((visibility("default")))

VORLIX_SIM_ENTRY void *malloc(std::size_t size)
{
    return counted(ready() ? next_allocator.malloc(size) : arena_block(size), size);
}

VORLIX_SIM_ENTRY void *calloc(std::size_t n, std::size_t size)
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(n, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return counted(ready() ? next_allocator.calloc(n, size) : arena_block(bytes), bytes);
}

VORLIX_SIM_ENTRY void *realloc(void *old, std::size_t size)
{
    if (in_arena(old)) {
        void *moved = malloc(size);
        if (moved) {
            const std::size_t had = arena_block_size(old);
            std::memcpy(moved, old, had < size ? had : size);
        }
        return moved;
    }
    if (!ready())
        return counted(arena_block(size), size);
    void *p = next_allocator.realloc(old, size);
    // Every block handed out is a heap call of the program's, moved or not;
    // a block that moved (or a size of 0) frees the old one.
    count_allocation(p, size);
    if (old != nullptr && p != old && (p != nullptr || size == 0))
        count_free(old);
    return p;
}

VORLIX_SIM_ENTRY void *reallocarray(void *old, std::size_t n, std::size_t size)
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(n, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, bytes);
}

VORLIX_SIM_ENTRY void free(void *p)
{
    if (!p || in_arena(p))
        return;
    count_free(p);
    if (ready())
        next_allocator.free(p);
}

VORLIX_SIM_ENTRY void *memalign(std::size_t alignment, std::size_t size)
{
    return counted(
        ready() ? next_allocator.memalign(alignment, size) : arena_block(size, alignment), size);
}

VORLIX_SIM_ENTRY void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return counted(ready() ? next_allocator.aligned_alloc(alignment, size)
                           : arena_block(size, alignment),
                   size);
}

VORLIX_SIM_ENTRY int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    if (!ready()) {
        *out = arena_block(size, alignment);
        return *out ? 0 : ENOMEM;
    }
    const int result = next_allocator.posix_memalign(out, alignment, size);
    if (result == 0)
        count_allocation(*out, size);
    return result;
}

VORLIX_SIM_ENTRY void *valloc(std::size_t size)
{
    return counted(ready() ? next_allocator.valloc(size) : arena_block(size, 4096), size);
}

VORLIX_SIM_ENTRY void *pvalloc(std::size_t size)
{
    return counted(ready() ? next_allocator.pvalloc(size) : arena_block(size, 4096), size);
}
