// SPDX-License-Identifier: MIT
#include "wiring.h"

#include "analog_model.h"
#include "axp209_model.h"
#include "board.h"
#include "call_counts.h"
#include "faults.h"
#include "gpio_model.h"
#include "pcal6416a_model.h"
#include "spawns.h"
#include "trace.h"
#include "uinput_model.h"

namespace vorlix_sim
{

void board_reset()
{
    gpio_reset();
    analog_reset();
    pcal6416a_reset();
    axp209_reset();
    uinput_reset();
    trace_clear();
    spawns_reset();
    counting_reset();
    faults_clear();
    board_update_irq_lines();
    board_changed();
}

void board_update_irq_lines()
{
    // Both interrupt outputs are active low, open drain with a pull-up.
    gpio_drive_input(vorlix_sim::expander_irq_gpio, pcal6416a_irq_asserted() ? 0 : 1);
    gpio_drive_input(vorlix_sim::axp209_irq_gpio, axp209_irq_asserted() ? 0 : 1);
}

} // namespace vorlix_sim
