// SPDX-License-Identifier: MIT
// A read stream over another that ends after a number of lines or bytes, so
// that the checker's report, which keeps every line, stays bounded on a file
// that never ends (/dev/zero, /dev/urandom, a pipe).
#pragma once

#include <cstdio>

struct bounded_stream_limits {
    long lines; // newline characters delivered at most
    long bytes; // bytes delivered at most
};

// What became of the reading, for the message after it.
struct bounded_stream_state {
    long lines = 0;        // newlines delivered
    long bytes = 0;        // bytes delivered
    bool cut = false;      // a limit was reached and the source had more
    bool line_cut = false; // it was the line limit
};

// A stream that reads from source (which stays the caller's to close) until a
// limit is reached; *state is updated as it goes and must outlive the
// stream. Null when the stream cannot be made.
FILE *bounded_stream_open(FILE *source, bounded_stream_limits limits, bounded_stream_state *state);
