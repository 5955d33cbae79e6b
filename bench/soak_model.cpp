// SPDX-License-Identifier: MIT
#include "soak_model.h"

#include <linux/input-event-codes.h>

#include <algorithm>

namespace soak
{

namespace
{

constexpr int reg_input_port = 0x00;
constexpr int reg_interrupt_status = 0x4C;
constexpr int reg_power_status_3 = 0x4A;
constexpr int power_short_bit = 2, power_long_bit = 1;

bool is_read(const vorlix_sim::TraceEntry &e, const char *op, int addr, int reg)
{
    return e.kind == "i2c" && e.op == op && e.addr == addr && e.reg == reg && e.result >= 0;
}

std::string record_text(const Record &r)
{
    return "type " + std::to_string(r.type) + " code " + std::to_string(r.code) + " value " +
           std::to_string(r.value);
}

} // namespace

ChordModel::ChordModel(std::vector<int> pin_table, std::vector<Mapping> mappings)
    : pins_(std::move(pin_table)), mappings_(std::move(mappings)), states_(pins_.size(), 0)
{
}

void ChordModel::forget_pending_read()
{
    interrupts_.reset();
}

std::optional<std::string> ChordModel::feed(const vorlix_sim::TraceEntry &e)
{
    if (e.kind == "event") {
        const Record got{e.type, e.code, static_cast<int>(e.value)};
        if (expected_.empty())
            return "the daemon wrote " + record_text(got) + " where the rules call for nothing";
        const Record want = expected_.front();
        expected_.pop_front();
        if (!(got == want))
            return "the daemon wrote " + record_text(got) + " where the rules call for " +
                   record_text(want);
        key_records += got.type == EV_KEY;
        return std::nullopt;
    }
    const bool expander_word =
        is_read(e, "read_word_data", vorlix_sim::expander_address, reg_interrupt_status) ||
        is_read(e, "read_word_data", vorlix_sim::expander_address, reg_input_port);
    const bool power_status =
        is_read(e, "read_byte_data", vorlix_sim::axp209_address, reg_power_status_3);
    if ((expander_word || power_status) && !expected_.empty())
        return "the daemon read a chip before writing " + record_text(expected_.front()) +
               " (and " + std::to_string(expected_.size() - 1) + " more records)";
    if (is_read(e, "read_word_data", vorlix_sim::expander_address, reg_interrupt_status)) {
        interrupts_ = static_cast<std::uint16_t>(e.value);
    } else if (is_read(e, "read_word_data", vorlix_sim::expander_address, reg_input_port)) {
        expander_pass(interrupts_.value_or(0), static_cast<std::uint16_t>(e.value));
        interrupts_.reset();
    } else if (power_status) {
        ++power_passes;
        // The short press comes first, each a press and its release.
        for (const auto &[bit, key] :
             {std::pair{power_short_bit, KEY_Q}, {power_long_bit, KEY_ENTER}}) {
            if (e.value & bit) {
                expect_key(key, 1);
                expect_key(key, 0);
            }
        }
    }
    return std::nullopt;
}

void ChordModel::expander_pass(std::uint16_t interrupts, std::uint16_t input)
{
    ++passes;
    const auto pressed = static_cast<std::uint16_t>(~input); // a held button reads low
    const std::vector<std::uint8_t> before = states_;
    std::vector<bool> changed(pins_.size(), false);
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        const int pin = pins_[i];
        const std::uint16_t bit = pin >= 0 && pin < 16 ? static_cast<std::uint16_t>(1u << pin) : 0;
        states_[i] = (pressed & bit) ? 1 : 0;
        changed[i] = (interrupts & bit) != 0 || states_[i] != before[i];
    }
    // Presses against the new states, releases against the old ones, in
    // ascending pin index.
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        if (changed[i])
            walk(static_cast<int>(i), states_[i] ? states_ : before, states_[i] == 1);
    }
}

void ChordModel::walk(int changed, const std::vector<std::uint8_t> &states, bool pressed)
{
    bool matched = false;
    for (Mapping &m : mappings_) {
        const bool contains = std::find(m.pins.begin(), m.pins.end(), changed) != m.pins.end();
        const bool complete = std::all_of(m.pins.begin(), m.pins.end(), [&](int p) {
            return states[static_cast<std::size_t>(p)] == 1;
        });
        if (!contains || !complete)
            continue;
        if (pressed && !matched) {
            warnings += m.activated;
            activate(m);
        } else if (m.activated) {
            deactivate(m);
        }
        matched = true;
    }
}

void ChordModel::activate(Mapping &m)
{
    m.activated = true;
    ++m.activations;
    if (m.keyboard)
        expect_key(m.key_code, 1);
    else
        ++commands;
}

void ChordModel::deactivate(Mapping &m)
{
    m.activated = false;
    if (m.keyboard)
        expect_key(m.key_code, 0);
}

void ChordModel::expect_key(int code, int value)
{
    expected_.push_back({EV_KEY, code, value});
    expected_.push_back({EV_SYN, SYN_REPORT, 0});
}

} // namespace soak
