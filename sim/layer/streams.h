// SPDX-License-Identifier: MIT
// fopen of the board's files: a stdio stream whose reads and writes reach
// the board, and the sandboxed mapping file.
#pragma once

#include <stdio.h>

namespace vorlix_sim
{

using FopenNext = FILE *(*)(const char *, const char *);
FILE *layer_fopen(const char *path, const char *mode, const FopenNext &next);

} // namespace vorlix_sim
