// SPDX-License-Identifier: MIT
#include "key_name.h"

#include "config/keydefs.h"

std::string key_name(int code)
{
    for (const key_def &key : key_names) {
        if (key.code < 0)
            break;
        if (key.code == code)
            return key.name;
    }
    return "code " + std::to_string(code);
}
