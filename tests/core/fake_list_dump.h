// SPDX-License-Identifier: MIT
// A fake of the mapping list's debug dump hook, print_chained_list_node
// (src/core/mapping_node.h; the configuration reader's module defines the
// real one, which is silent), for the tests of the chord matcher. Linked in
// place of the configuration library, it hands each mapping the matcher is
// about to apply or withdraw to the recorder the test has set.
#pragma once

#include "core/mapping_node.h"

#include <functional>

namespace fake_list_dump
{

// Sets the recorder of every later dump; an empty one drops them.
void set_recorder(std::function<void(const mapping_node &)> recorder);

} // namespace fake_list_dump
