// SPDX-License-Identifier: MIT
#include "fake_uinput.h"

#include "input/uinput.h"

#include <utility>

namespace
{

std::function<void(const fake_uinput::KeySent &)> recorder;

int record(const fake_uinput::KeySent &key)
{
    if (recorder)
        recorder(key);
    return 0;
}

} // namespace

void fake_uinput::set_recorder(std::function<void(const KeySent &)> r)
{
    recorder = std::move(r);
}

int sendKey(int key_code, int value)
{
    return record({key_code, value, false});
}

int sendKeyAndStopKey(int key_code)
{
    return record({key_code, 1, true});
}
