// SPDX-License-Identifier: MIT
// The wire format of the control language, written and read by the layer and
// by its client (and by the record a program leaves at its exit): command
// words, answer frames, and the board's records as text. Each record has one
// writer and one reader here, so the two sides cannot drift apart.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlix_sim/board_types.h"

namespace vorlix_sim::wire
{

// Bytes as printable text without blanks: newline "\n", backslash "\\",
// quote "\"", other control and non-ASCII bytes "\xNN"; unescape reverses it.
std::string escape(std::string_view bytes);
std::string unescape(std::string_view text);

// The words of a command line: separated by blanks; a word in double quotes
// holds blanks and escapes ("\x00", "\n"), and "" is an empty word.
std::vector<std::string> split_words(std::string_view line);
// One word, quoted when it would not survive split_words as it is.
std::string quote(std::string_view word);
// The commands of a settings text: separated by ';' or a line end, outside
// quotes; blank commands are left out.
std::vector<std::string> split_commands(std::string_view text);

// An answer: "ok N\n" or "err N\n", then N bytes of payload.
std::string frame_answer(bool ok, std::string_view payload);
struct AnswerHeader {
    bool ok = false;
    std::size_t header_size = 0; // the header line with its newline
    std::size_t payload_size = 0;
};
// The header at the start of what has arrived so far; nullopt while its line
// is incomplete. A malformed header throws std::runtime_error.
std::optional<AnswerHeader> parse_answer_header(std::string_view received);

// The board's records: one line each (trace, events) or one line a field
// (device, GPIO line).
std::string encode_trace(const std::vector<TraceEntry> &trace);
std::vector<TraceEntry> decode_trace(std::string_view text);
std::string encode_events(const std::vector<InputEvent> &events);
std::vector<InputEvent> decode_events(std::string_view text);
std::string encode_device(const UinputDevice &device);
UinputDevice decode_device(std::string_view text);
std::string encode_gpio_line(const GpioLine &line);
GpioLine decode_gpio_line(std::string_view text);
std::string encode_commands_run(const std::vector<CommandRun> &runs);
std::vector<CommandRun> decode_commands_run(std::string_view text);
std::string encode_calls(const CallCounts &counts);
CallCounts decode_calls(std::string_view text);

} // namespace vorlix_sim::wire
