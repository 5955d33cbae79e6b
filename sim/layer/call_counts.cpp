// SPDX-License-Identifier: MIT
#include "call_counts.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace vorlix_sim
{

namespace
{

// One counter for each count of CallCounts, in the order of its fields.
// Constant-initialized and never destroyed: the heap calls count from before
// the layer's constructor to after the static destructors.
using Counter = std::atomic<std::uint64_t>;
constinit std::array<Counter, std::size(call_count_fields)> counters{};

// The counter of the count of that name, found when the layer is built: a
// name not in the list is no constant, and the build stops.
consteval std::size_t index_of(std::string_view name)
{
    std::size_t i = 0;
    while (call_count_fields[i].name != name)
        ++i;
    return i;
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
        add(counters[index_of("lseek")]);
        break;
    case Call::read:
        add(counters[index_of("read")]);
        break;
    case Call::write:
        add(counters[index_of("write")]);
        break;
    case Call::ioctl:
        add(counters[index_of("ioctl")]);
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
        add(result > 0    ? counters[index_of("select_ready")]
            : result == 0 ? counters[index_of("select_timeout")]
                          : counters[index_of("select_failed")]);
}

void LayerCall::count_ioctl_result(int result) const
{
    if (program_call_ && result < 0)
        add(counters[index_of("ioctl_failed")]);
}

void count_allocation(const void *p, std::size_t size)
{
    if (!p || !counting.load(std::memory_order_relaxed))
        return;
    if (!on_program_thread()) {
        add(counters[index_of("other_thread_allocations")]);
    } else if (depth > 0) {
        add(counters[index_of("layer_allocations")]);
    } else {
        add(counters[index_of("allocations")]);
        add(counters[index_of("allocated_bytes")], size);
    }
}

void count_free(const void *p)
{
    if (p && depth == 0 && counting.load(std::memory_order_relaxed) && on_program_thread())
        add(counters[index_of("frees")]);
}

} // namespace vorlix_sim
