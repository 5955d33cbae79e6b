// SPDX-License-Identifier: MIT
// An input record of a type, code and value, its time left zero, filled by
// field name: the time's fields differ between 32-bit and 64-bit time.
#pragma once

#include <linux/input.h>

#include <cstdint>

namespace vorlix_sim_test
{

inline input_event record(int type, int code, int value)
{
    input_event e{};
    e.type = static_cast<std::uint16_t>(type);
    e.code = static_cast<std::uint16_t>(code);
    e.value = value;
    return e;
}

} // namespace vorlix_sim_test
