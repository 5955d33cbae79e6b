// SPDX-License-Identifier: MIT
// The virtual keyboard "uinput-sample" on Linux uinput.
#pragma once

// The key codes the virtual keyboard declares besides BTN_LEFT: 0 to 255. The
// kernel drops events of any other code.
inline constexpr int uinput_declared_key_codes = 256;

int init_uinput();
int sendKey(int key_code, int value);
int sendKeyAndStopKey(int key_code);
int sendRel(int dx, int dy);
int sendSync();
int close_uinput();
[[noreturn]] void test_uinput();
