// SPDX-License-Identifier: MIT
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz
{

std::string shown(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void fail(std::string_view input, const std::string &what)
{
    std::fprintf(stderr, "fuzz check failed: %s\ninput (%zu bytes): %s\n", what.c_str(),
                 input.size(), shown(input).c_str());
    std::abort();
}

} // namespace fuzz
