// SPDX-License-Identifier: MIT
// Names of error numbers and uinput requests, as the control language takes
// them in fault commands and the trace shows them.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vorlix_sim::wire
{

struct NamedNumber {
    std::string_view name;
    unsigned long value;
};

std::span<const NamedNumber> errno_names();
// The requests the uinput device knows by number (UI_GET_SYSNAME, whose
// number carries its buffer's size, is not among them).
std::span<const NamedNumber> uinput_request_names();

std::optional<unsigned long> number_named(std::span<const NamedNumber> table,
                                          std::string_view name);
// The name of a number; empty when the table has none.
std::string_view name_of(std::span<const NamedNumber> table, unsigned long value);

} // namespace vorlix_sim::wire
