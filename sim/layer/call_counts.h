// SPDX-License-Identifier: MIT
// The counts of the program's own calls (vorlix_sim::CallCounts), for the
// benchmarks, while counting is on: its heap calls (heap.h counts them) and
// the platform calls its thread makes through the entry points. A call of
// the program's thread made inside one of the layer's entry points (the C
// library's allocation within an interposed fopen, say) is the layer's, and
// the calls of other threads (the control socket's) are counted apart. None
// of this takes the board's lock.
#pragma once

#include <cstddef>

#include "vorlix_sim/board_types.h"

namespace vorlix_sim
{

using vorlix_sim::call_count_fields;
using vorlix_sim::CallCounts;

void counting_set(bool on);
CallCounts counting_snapshot();
void counting_reset();
// The calling thread is the program's: the one that loads the layer.
void counting_take_thread();

// The platform calls counted, as the program makes them.
enum class Call { lseek, read, write, ioctl };

// One call into the layer, for its whole length: what the C library and the
// layer do meanwhile is the layer's. The call itself counts as the
// program's when it is one: on the program's thread, not made from inside
// the layer.
class LayerCall
{
  public:
    LayerCall();
    explicit LayerCall(Call call);
    ~LayerCall();
    LayerCall(const LayerCall &) = delete;
    LayerCall &operator=(const LayerCall &) = delete;

    // A select counted as it returns, by its result; an ioctl that failed.
    void count_select(int result) const;
    void count_ioctl_result(int result) const;

  private:
    bool program_call_;
};

// While one lives, the calling thread is out of the layer again: the layer
// hands the program's own call on to the C library as it stands (an fopen
// of a file that is not the board's), and what the C library allocates for
// it is the program's, as it would be without the simulator.
class PassedOn
{
  public:
    PassedOn();
    ~PassedOn();
    PassedOn(const PassedOn &) = delete;
    PassedOn &operator=(const PassedOn &) = delete;

  private:
    int saved_;
};

// Heap calls, after they are made (p: the block handed out; null: none).
void count_allocation(const void *p, std::size_t size);
void count_free(const void *p);

} // namespace vorlix_sim
