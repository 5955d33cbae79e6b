#include "auto_repeat.h"

namespace
{

bool enabled = false;
int held_code = -1;
double pressed_at = 0;
long repeats_given = 0;

double repeat_time(long n)
{
    return pressed_at + auto_repeat_delay + n * auto_repeat_period;
}

} // namespace

void auto_repeat_enable(bool on)
{
    enabled = on;
    held_code = -1;
}

std::vector<auto_repeat_event> auto_repeat_due(double seconds)
{
    std::vector<auto_repeat_event> due;
    if (!enabled || held_code < 0)
        return due;
    while (repeat_time(repeats_given) <= seconds) {
        due.push_back({held_code, repeat_time(repeats_given)});
        ++repeats_given;
    }
    return due;
}

void auto_repeat_key(double seconds, int code, int value)
{
    if (value == 2) {
        enabled = false;
        return;
    }
    if (value == 1) {
        held_code = code;
        pressed_at = seconds;
        repeats_given = 0;
    } else {
        // The input core stops the repeat at the release of any key.
        held_code = -1;
    }
}
