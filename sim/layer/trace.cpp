// SPDX-License-Identifier: MIT
#include "trace.h"

#include <atomic>

#include "board.h"

namespace vorlix_sim
{

namespace
{

// Never destroyed: the control thread may still read it while static
// destructors run.
std::vector<TraceEntry> &entries()
{
    static auto *trace = new std::vector<TraceEntry>;
    return *trace;
}

std::atomic<bool> tracing{true};

} // namespace

void set_tracing(bool on)
{
    tracing.store(on);
}

void trace_add(TraceEntry entry)
{
    if (!tracing.load(std::memory_order_relaxed))
        return;
    entry.time_us = now_us();
    entries().push_back(std::move(entry));
    board_cv().notify_all();
}

std::vector<TraceEntry> trace_snapshot()
{
    return entries();
}

std::size_t trace_size()
{
    return entries().size();
}

void trace_clear()
{
    entries().clear();
}

} // namespace vorlix_sim
