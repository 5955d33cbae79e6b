// SPDX-License-Identifier: MIT
#include "fake_list_dump.h"

#include <utility>

namespace
{

std::function<void(const mapping_node &)> recorder;

} // namespace

void fake_list_dump::set_recorder(std::function<void(const mapping_node &)> r)
{
    recorder = std::move(r);
}

void print_chained_list_node(mapping_node *node)
{
    if (recorder)
        recorder(*node);
}
