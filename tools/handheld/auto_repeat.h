// The kernel's auto-repeat of a held key on a device that declares EV_REP,
// for a board that delivers no repeat events itself: from the key events and
// their times, the times at which a reader of the device would see repeats.
#pragma once

#include <vector>

inline constexpr double auto_repeat_delay = 0.250; // the input core's defaults
inline constexpr double auto_repeat_period = 0.033;

struct auto_repeat_event {
    int code;
    double seconds;
};

// Off until the device is known to declare EV_REP.
void auto_repeat_enable(bool on);

// The repeats due up to and including `seconds`, oldest first; each once.
std::vector<auto_repeat_event> auto_repeat_due(double seconds);

// A key event of the device (value 1 press, 0 release, 2 repeat). Call
// auto_repeat_due with its time first. A press starts the repeat of that key,
// any release stops it; a repeat from the board itself turns this off.
void auto_repeat_key(double seconds, int code, int value);
