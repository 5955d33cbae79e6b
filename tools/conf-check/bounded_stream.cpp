// SPDX-License-Identifier: MIT
#include "bounded_stream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

namespace
{

struct bounded_source {
    FILE *source;
    bounded_stream_limits limits;
    bounded_stream_state *state;
    // Read ahead from the source; what lies beyond a limit is never handed on.
    std::array<char, 4096> buffer{};
    std::size_t start = 0;
    std::size_t end = 0;
};

bool fill(bounded_source &s)
{
    if (s.start < s.end)
        return true;
    s.start = 0;
    s.end = std::fread(s.buffer.data(), 1, s.buffer.size(), s.source);
    return s.end > 0;
}

// Whether the source holds anything past the limit reached.
void note_limit(bounded_source &s)
{
    if (!s.state->cut && fill(s)) {
        s.state->cut = true;
        s.state->line_cut = s.state->lines >= s.limits.lines;
    }
}

ssize_t bounded_read(void *cookie, char *out, std::size_t size)
{
    auto &s = *static_cast<bounded_source *>(cookie);
    bounded_stream_state &state = *s.state;
    if (state.lines >= s.limits.lines || state.bytes >= s.limits.bytes) {
        note_limit(s);
        return 0;
    }
    if (!fill(s)) {
        if (std::ferror(s.source)) {
            // fread left errno as the failed read set it.
            return -1;
        }
        return 0;
    }
    std::size_t n =
        std::min({size, s.end - s.start, static_cast<std::size_t>(s.limits.bytes - state.bytes)});
    const char *from = s.buffer.data() + s.start;
    for (std::size_t i = 0; i < n; ++i) {
        if (from[i] == '\n' && ++state.lines == s.limits.lines) {
            n = i + 1;
            break;
        }
    }
    std::memcpy(out, from, n);
    s.start += n;
    state.bytes += static_cast<long>(n);
    return static_cast<ssize_t>(n);
}

int bounded_close(void *cookie)
{
    delete static_cast<bounded_source *>(cookie);
    return 0;
}

} // namespace

FILE *bounded_stream_open(FILE *source, bounded_stream_limits limits, bounded_stream_state *state)
{
    *state = {};
    auto *cookie = new (std::nothrow) bounded_source{source, limits, state};
    if (cookie == nullptr)
        return nullptr;
    cookie_io_functions_t functions{};
    functions.read = bounded_read;
    functions.close = bounded_close;
    FILE *stream = fopencookie(cookie, "r", functions);
    if (stream == nullptr)
        delete cookie;
    return stream;
}
