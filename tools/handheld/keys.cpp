// SPDX-License-Identifier: MIT
#include "keys.h"

#include <array>

#include <curses.h>

namespace
{

constexpr int key_escape = 27;
constexpr int key_ctrl_c = 3;

constexpr std::array<KeysHelpEntry, 6> help = {{
    {"0-9 a-f", "hold/release pin"},
    {"+ pins Enter", "chord"},
    {"Space", "release all"},
    {"p", "power short"},
    {"l", "power long"},
    {"q", "quit"},
}};

bool chord_open = false;
uint16_t chord_marked = 0;

// The pin of a pin key, or -1. Letters are taken in both cases so that Caps
// Lock does not turn the buttons off.
int pin_of_key(int key)
{
    if (key >= '0' && key <= '9')
        return key - '0';
    if (key >= 'a' && key <= 'f')
        return key - 'a' + 10;
    if (key >= 'A' && key <= 'F')
        return key - 'A' + 10;
    return -1;
}

KeysAction chord_key(int key)
{
    int pin = pin_of_key(key);
    if (pin >= 0) {
        chord_marked ^= static_cast<uint16_t>(1u << pin);
        return {};
    }
    if (key == '\n' || key == '\r' || key == KEY_ENTER) {
        uint16_t pins = chord_marked;
        keys_reset();
        if (pins == 0)
            return {};
        return {KeysActionKind::toggle_pins, pins};
    }
    if (key == key_escape || key == '+') {
        keys_reset();
        return {};
    }
    // Anything else ends the chord entry and does what it does outside it, so
    // that quitting and the power key never get stuck behind a forgotten '+'.
    keys_reset();
    return keys_translate(key);
}

} // namespace

KeysAction keys_translate(int key)
{
    if (chord_open)
        return chord_key(key);
    int pin = pin_of_key(key);
    if (pin >= 0)
        return {KeysActionKind::toggle_pins, static_cast<uint16_t>(1u << pin)};
    switch (key) {
    case '+':
        chord_open = true;
        chord_marked = 0;
        return {};
    case ' ':
        return {KeysActionKind::release_all, 0};
    case 'p':
    case 'P':
        return {KeysActionKind::power_short, 0};
    case 'l':
    case 'L':
        return {KeysActionKind::power_long, 0};
    case 'q':
    case 'Q':
    case key_ctrl_c:
        return {KeysActionKind::quit, 0};
    default:
        return {};
    }
}

namespace
{

std::string pin_words(uint16_t pins)
{
    std::string words;
    for (int pin = 0; pin < 16; ++pin) {
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict
        // on " " + std::string (GCC bug 105329).
        if ((pins >> pin) & 1u) {
            words += ' ';
            words += std::to_string(pin);
        }
    }
    return words;
}

} // namespace

std::string keys_line(const KeysAction &action, uint16_t held)
{
    switch (action.kind) {
    case KeysActionKind::toggle_pins: {
        const auto after = static_cast<uint16_t>(held ^ action.pins);
        const auto pressed = static_cast<uint16_t>(after & ~held);
        const auto released = static_cast<uint16_t>(held & ~after);
        if (pressed != 0 && released != 0)
            return "hold" + pin_words(after);
        return pressed != 0 ? "press" + pin_words(pressed) : "release" + pin_words(released);
    }
    case KeysActionKind::release_all:
        return "release all";
    case KeysActionKind::power_short:
        return "power short";
    case KeysActionKind::power_long:
        return "power long";
    case KeysActionKind::quit:
    case KeysActionKind::none:
        break;
    }
    return {};
}

bool keys_chord_entry_open()
{
    return chord_open;
}

uint16_t keys_chord_marked()
{
    return chord_marked;
}

void keys_reset()
{
    chord_open = false;
    chord_marked = 0;
}

char keys_pin_key(int pin)
{
    return static_cast<char>(pin < 10 ? '0' + pin : 'a' + pin - 10);
}

std::span<const KeysHelpEntry> keys_help()
{
    return help;
}
