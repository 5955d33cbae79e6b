// SPDX-License-Identifier: MIT
// The chord rules of the daemon's matcher, written out for the soak
// benchmark: fed the board's trace in order, it takes each chip read the
// daemon made as the input of one pass, works out which mappings the pass
// activates and deactivates, and holds every key record the daemon writes
// against the records those actions call for. Shell commands and
// re-activation warnings are counted for the benchmark to compare.
#pragma once

#include <vorlix_sim/client.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace soak
{

struct Mapping {
    std::vector<int> pins; // pin indices
    bool keyboard = true;
    int key_code = 0;
    std::string name; // the description, for messages
    bool activated = false;
    long activations = 0;
};

struct Record {
    int type, code, value;
    bool operator==(const Record &) const = default;
};

class ChordModel
{
  public:
    // The pin table and the mapping list as the daemon tries it.
    ChordModel(std::vector<int> pin_table, std::vector<Mapping> mappings);

    // One trace entry, in trace order. An error text when the daemon wrote
    // other than the rules call for, or read a chip before it had written
    // what the previous pass called for.
    std::optional<std::string> feed(const vorlix_sim::TraceEntry &entry);
    // After the trace was cleared: an interrupt word read before the clear
    // belongs to no pass seen here.
    void forget_pending_read();

    bool writes_pending() const { return !expected_.empty(); }
    const std::vector<Mapping> &mappings() const { return mappings_; }
    int pin_of(int index) const { return pins_[static_cast<std::size_t>(index)]; }

    long passes = 0;       // expander passes (an input-port read)
    long power_passes = 0; // bank-3 reads of the power chip
    long key_records = 0;  // key records written and checked
    long commands = 0;     // shell activations
    long warnings = 0;     // re-activations of an activated mapping

  private:
    void expander_pass(std::uint16_t interrupts, std::uint16_t input);
    void walk(int changed, const std::vector<std::uint8_t> &states, bool pressed);
    void activate(Mapping &m);
    void deactivate(Mapping &m);
    void expect_key(int code, int value);

    std::vector<int> pins_;
    std::vector<Mapping> mappings_;
    std::vector<std::uint8_t> states_; // per pin index, as the last expander read found it
    std::optional<std::uint16_t> interrupts_;
    std::deque<Record> expected_;
};

} // namespace soak
