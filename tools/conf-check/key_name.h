// SPDX-License-Identifier: MIT
// The name of a key code, as the checker, the front ends of the simulated
// handheld and the tests show it: from the daemon's own key table.
#pragma once

#include <string>

// The table's first name for the code (an alias follows the name it shares
// its code with), or "code N" for a code the table does not name, the end
// record's among them.
std::string key_name(int code);
