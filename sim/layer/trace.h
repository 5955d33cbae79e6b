// SPDX-License-Identifier: MIT
// The record of every platform call on a simulated file, in order.
#pragma once

#include <cstddef>
#include <vector>

#include "vorlix_sim/board_types.h"

namespace vorlix_sim
{

using vorlix_sim::TraceEntry;

// All below expect the board lock to be held. Off, nothing is recorded: a
// program that makes millions of calls would otherwise fill the memory.
void set_tracing(bool on);
// Stamps the entry with the time and wakes the control socket's waiters.
void trace_add(TraceEntry entry);
std::vector<TraceEntry> trace_snapshot();
std::size_t trace_size();
void trace_clear();

} // namespace vorlix_sim
