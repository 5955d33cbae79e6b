// SPDX-License-Identifier: MIT
#include "call_counts.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace vsim
{

namespace
{

// Constant-initialized and never destroyed: the heap calls count from before
// the layer's constructor to after the static destructors.
struct Counters {
    using Counter = std::atomic<std::uint64_t>;
    Counter allocations{0}, allocated_bytes{0}, frees{0}, layer_allocations{0},
        other_thread_allocations{0}, select_ready{0}, select_timeout{0}, select_failed{0}, lseek{0},
        read{0}, write{0}, ioctl{0}, ioctl_failed{0};
};
constinit Counters counters;
constinit std::atomic<bool> counting{false};
constinit std::atomic<bool> thread_known{false};
pthread_t program_thread;

// How deep the calling thread is in the layer's entry points. Initial-exec:
// the layer is loaded with the program, and a heap call must not allocate
// the variable's storage.
thread_local int depth __attribute__((tls_model("initial-exec"))) = 0;

bool on_program_thread()
{
    return thread_known.load(std::memory_order_acquire) &&
           pthread_equal(pthread_self(), program_thread);
}

void add(Counters::Counter &counter, std::uint64_t n = 1)
{
    counter.fetch_add(n, std::memory_order_relaxed);
}

} // namespace

void counting_set(bool on)
{
    counting.store(on);
}

CallCounts counting_snapshot()
{
    const Counters &c = counters;
    return {c.allocations.load(),
            c.allocated_bytes.load(),
            c.frees.load(),
            c.layer_allocations.load(),
            c.other_thread_allocations.load(),
            c.select_ready.load(),
            c.select_timeout.load(),
            c.select_failed.load(),
            c.lseek.load(),
            c.read.load(),
            c.write.load(),
            c.ioctl.load(),
            c.ioctl_failed.load()};
}

void counting_reset()
{
    for (Counters::Counter *c :
         {&counters.allocations, &counters.allocated_bytes, &counters.frees,
          &counters.layer_allocations, &counters.other_thread_allocations, &counters.select_ready,
          &counters.select_timeout, &counters.select_failed, &counters.lseek, &counters.read,
          &counters.write, &counters.ioctl, &counters.ioctl_failed})
        c->store(0);
}

void counting_take_thread()
{
    program_thread = pthread_self();
    thread_known.store(true, std::memory_order_release);
}

LayerCall::LayerCall()
    : program_call_(depth == 0 && counting.load(std::memory_order_relaxed) && on_program_thread())
{
    ++depth;
}

LayerCall::LayerCall(Call call) : LayerCall()
{
    if (!program_call_)
        return;
    switch (call) {
    case Call::lseek:
        add(counters.lseek);
        break;
    case Call::read:
        add(counters.read);
        break;
    case Call::write:
        add(counters.write);
        break;
    case Call::ioctl:
        add(counters.ioctl);
        break;
    }
}

LayerCall::~LayerCall()
{
    --depth;
}

PassedOn::PassedOn() : saved_(depth)
{
    depth = 0;
}

PassedOn::~PassedOn()
{
    depth = saved_;
}

void LayerCall::count_select(int result) const
{
    if (program_call_)
        add(result > 0    ? counters.select_ready
            : result == 0 ? counters.select_timeout
                          : counters.select_failed);
}

void LayerCall::count_ioctl_result(int result) const
{
    if (program_call_ && result < 0)
        add(counters.ioctl_failed);
}

void count_allocation(const void *p, std::size_t size)
{
    if (!p || !counting.load(std::memory_order_relaxed))
        return;
    if (!on_program_thread()) {
        add(counters.other_thread_allocations);
    } else if (depth > 0) {
        add(counters.layer_allocations);
    } else {
        add(counters.allocations);
        add(counters.allocated_bytes, size);
    }
}

void count_free(const void *p)
{
    if (p && depth == 0 && counting.load(std::memory_order_relaxed) && on_program_thread())
        add(counters.frees);
}

} // namespace vsim
