// SPDX-License-Identifier: MIT
// A word as the shell takes it literally: as it is when it holds nothing the
// shell would read, otherwise in single quotes. For the command lines the
// front end shows (the checker's, the replay of a recording).
#pragma once

#include <string>
#include <string_view>

std::string shell_word(std::string_view word);
