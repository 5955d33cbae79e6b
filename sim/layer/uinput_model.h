// SPDX-License-Identifier: MIT
// /dev/uinput and the input core behind it: each open is a device in the
// making; the created device's events as a reader of it would see them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vorlix_sim/board_types.h"

namespace vorlix_sim
{

using vorlix_sim::InputEvent;
using vorlix_sim::UinputDevice;

// All below expect the board lock to be held. Results: >= 0, or -errno.
int uinput_open(); // a new device slot; its id
long uinput_ioctl(int id, unsigned long request, unsigned long arg);
long uinput_write(int id, const void *buf, std::size_t count);
long uinput_read(int id, void *buf, std::size_t count);
short uinput_poll_mask(int id);
void uinput_close(int id);

void uinput_reset();
UinputDevice uinput_current(); // the device of the most recent open
std::vector<InputEvent> uinput_events();
std::size_t uinput_event_count();
void uinput_clear_events();
std::string uinput_request_name(unsigned long request); // "ioctl" when unknown
// The input core's key repeat for devices that declare EV_REP (off by
// default, so event streams do not depend on timing).
void uinput_set_autorepeat(bool on);
bool uinput_autorepeat();

} // namespace vorlix_sim
