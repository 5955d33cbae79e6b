// SPDX-License-Identifier: MIT
#include "call_counts.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>

namespace vsim
{

namespace
{

// One counter for each count of CallCounts, in the order of its fields.
// Constant-initialized and never destroyed: the heap calls count from before
// the layer's constructor to after the static destructors.
using Counter = std::atomic<std::uint64_t>;
constinit std::array<Counter, std::size(call_count_fields)> counters{};

consteval std::size_t index_of(std::uint64_t CallCounts::*count)
{
    std::size_t i = 0;
    while (call_count_fields[i].count != count)
        ++i; // past the end for a count not in the list: no constant, no build
    return i;
}

// The counter of a count: counter<&CallCounts::lseek>().
template <std::uint64_t CallCounts::*Count> Counter &counter()
{
    return counters[index_of(Count)];
}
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

void add(Counter &counter, std::uint64_t n = 1)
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
    CallCounts counts;
    for (std::size_t i = 0; i < counters.size(); ++i)
        counts.*call_count_fields[i].count = counters[i].load();
    return counts;
}

void counting_reset()
{
    for (Counter &c : counters)
        c.store(0);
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
        add(counter<&CallCounts::lseek>());
        break;
    case Call::read:
        add(counter<&CallCounts::read>());
        break;
    case Call::write:
        add(counter<&CallCounts::write>());
        break;
    case Call::ioctl:
        add(counter<&CallCounts::ioctl>());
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
        add(result > 0    ? counter<&CallCounts::select_ready>()
            : result == 0 ? counter<&CallCounts::select_timeout>()
                          : counter<&CallCounts::select_failed>());
}

void LayerCall::count_ioctl_result(int result) const
{
    if (program_call_ && result < 0)
        add(counter<&CallCounts::ioctl_failed>());
}

void count_allocation(const void *p, std::size_t size)
{
    if (!p || !counting.load(std::memory_order_relaxed))
        return;
    if (!on_program_thread()) {
        add(counter<&CallCounts::other_thread_allocations>());
    } else if (depth > 0) {
        add(counter<&CallCounts::layer_allocations>());
    } else {
        add(counter<&CallCounts::allocations>());
        add(counter<&CallCounts::allocated_bytes>(), size);
    }
}

void count_free(const void *p)
{
    if (p && depth == 0 && counting.load(std::memory_order_relaxed) && on_program_thread())
        add(counter<&CallCounts::frees>());
}

} // namespace vsim
