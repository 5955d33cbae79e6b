// SPDX-License-Identifier: MIT
// The mapping file as a whole: whether it is a text file at all, and the
// byte-order mark an editor may put at its start. The checker says so once,
// about the file, instead of line by line.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// How much of the file's start is looked at: all of any real mapping file
// (tens of lines), and enough of any other file to tell.
inline constexpr std::size_t CONF_TEXT_LOOK_BYTES = 8192;

// The UTF-8 byte-order mark, which some editors write at the start of a file.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xef\xbb\xbf";

struct ConfTextLook {
    std::size_t looked_at = 0;  // bytes looked at, CONF_TEXT_LOOK_BYTES at most
    std::size_t control = 0;    // of those, control bytes that are no white space (NUL among them)
    int first_control_line = 0; // the line of the first of them, 0 without
    bool utf16_mark = false;    // the file starts with a UTF-16 byte-order mark (FF FE or FE FF)
};

// Looks at the bytes of a file's start.
ConfTextLook conf_look_at_text(std::string_view start);

// The start of the regular file name, looked at; nothing when it cannot be
// read or is no regular file (it is opened without blocking, and never read
// then).
std::optional<ConfTextLook> conf_look_at_file(const char *name);

// A text file, in whatever encoding (the daemon reads bytes: UTF-8 and 8-bit
// encodings such as Latin-1 read alike), holds no control bytes but white
// space: tab, newline, vertical tab, form feed, carriage return. Programs,
// archives, images and UTF-16 text hold many: compressed data about one byte
// in nine, a program or UTF-16 text (a NUL beside each ASCII character) far
// more. The file is taken as no text file when more than one byte in twenty
// of its start is such a byte; a stray NUL or escape byte in a text file
// stays below that and is shown with its line.
bool conf_not_text(const ConfTextLook &look);
