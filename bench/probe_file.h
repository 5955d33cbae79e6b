// SPDX-License-Identifier: MIT
// The benchmark's side of the daemon probe: a counter file that the probe
// maps, and snapshots of its counters.
#pragma once

#include "daemon_probe.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace bench
{

struct ProbeSnapshot {
    std::uint64_t allocations = 0, allocated_bytes = 0, frees = 0, layer_allocations = 0,
                  other_thread_allocations = 0, select_ready = 0, select_timeout = 0,
                  select_failed = 0, lseek = 0, read = 0, write = 0, ioctl = 0, ioctl_failed = 0;
    ProbeSnapshot operator-(const ProbeSnapshot &base) const;
};

// A counter file in a temporary folder, mapped here too; removed with it.
class ProbeFile
{
  public:
    ProbeFile();
    ~ProbeFile();
    ProbeFile(const ProbeFile &) = delete;
    ProbeFile &operator=(const ProbeFile &) = delete;

    // The preload list and the variable that name this file to the probe.
    std::string preload() const;
    std::pair<std::string, std::string> env() const;
    bool wait_ready() const; // until the probe in the daemon has mapped the file
    ProbeSnapshot snapshot() const;

  private:
    std::string dir_, path_;
    ProbeCounters *counters_ = nullptr;
};

} // namespace bench
