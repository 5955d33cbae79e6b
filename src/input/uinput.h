// SPDX-License-Identifier: MIT
// The virtual keyboard "uinput-sample" on Linux uinput.
#pragma once

int init_uinput();
int sendKey(int key_code, int value);
int sendKeyAndStopKey(int key_code);
int sendRel(int dx, int dy);
int sendSync();
int close_uinput();
[[noreturn]] void test_uinput();
