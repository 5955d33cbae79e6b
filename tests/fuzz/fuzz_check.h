// SPDX-License-Identifier: MIT
// What the fuzz targets share: a failed check prints what went wrong and
// the input, then aborts, so that libFuzzer keeps the input as a crash (and
// the corpus replay in the normal builds fails).
#pragma once

#include <string>
#include <string_view>

namespace fuzz
{

[[noreturn]] void fail(std::string_view input, const std::string &what);

// The message is built only when the check fails: a target runs its checks
// tens of thousands of times a second.
#define FUZZ_CHECK(holds, input, what)                                                             \
    do {                                                                                           \
        if (!(holds))                                                                              \
            ::fuzz::fail((input), (what));                                                         \
    } while (false)

} // namespace fuzz
