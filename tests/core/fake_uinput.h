// SPDX-License-Identifier: MIT
// A fake of the virtual keyboard (src/input/uinput.h) for the tests of the
// chord matcher and the watch loop. Linked in place of the input library, it
// creates no device: each key the matcher sends goes to the recorder the
// test has set, at the moment it is sent.
#pragma once

#include <functional>

namespace fake_uinput
{

// One send: sendKey(key_code, value), a press (value 1) or a release (0), or
// sendKeyAndStopKey(key_code), a press and its release in one (stroke).
struct KeySent {
    int key_code;
    int value;   // 1 or 0; 1 for a stroke
    bool stroke; // sendKeyAndStopKey
};

// Sets the recorder of every later send; an empty one drops them. Each send
// succeeds (returns 0).
void set_recorder(std::function<void(const KeySent &)> recorder);

} // namespace fake_uinput
