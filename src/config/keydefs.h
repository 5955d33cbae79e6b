// SPDX-License-Identifier: MIT
// The key names a KEYBOARD mapping may use, with their Linux input event codes.
#pragma once

#include <cstddef>
#include <cstdint>

struct key_def {
    char name[32]; // NUL-terminated, NUL-filled to 32 bytes
    int32_t code;  // negative only in the end record
};

inline constexpr std::size_t KEY_NAMES_COUNT = 296; // 295 names and the end record "LAST"/-1

extern const key_def key_names[KEY_NAMES_COUNT];
