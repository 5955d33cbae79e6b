// SPDX-License-Identifier: MIT
#include "fuzz_check.h"

#include "conf_explain.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz
{

void fail(std::string_view input, const std::string &what)
{
    std::fprintf(stderr, "fuzz check failed: %s\ninput (%zu bytes): %s\n", what.c_str(),
                 input.size(), conf_quoted(input).c_str());
    std::abort();
}

} // namespace fuzz
