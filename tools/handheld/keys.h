// SPDX-License-Identifier: MIT
// The PC keyboard of the simulated handheld: which terminal key presses which
// button, the power key, and quitting; and the line of the board's language
// that each key's action becomes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class KeysActionKind {
    none,        // a key that means nothing here
    toggle_pins, // flip every pin of `pins` in the same instant
    release_all, // release every held pin in the same instant
    power_short, // the power key, short press
    power_long,  // the power key, long press
    quit,        // stop the daemon and leave
};

struct KeysAction {
    KeysActionKind kind = KeysActionKind::none;
    uint16_t pins = 0; // pin word (bit n: expander pin n), for toggle_pins
};

// One terminal key (an ncurses key code or a character) into an action.
// Between '+' and Enter the pin keys only mark pins; Enter then flips all
// marked pins at once, Escape forgets them.
KeysAction keys_translate(int key);

// The board's line for an action ("press 3", "release 3 4", "hold 4 10",
// "release all", "power short"), given the pins held now; empty for none
// and quit. Toggled pins that go down and up in the same instant make the
// board hold exactly those wanted.
std::string keys_line(const KeysAction &action, uint16_t held);

// Pins marked since '+', while a chord is being entered.
bool keys_chord_entry_open();
uint16_t keys_chord_marked();

// Forget any chord being entered.
void keys_reset();

// The terminal key of an expander pin: '0'..'9', 'a'..'f'.
char keys_pin_key(int pin);

struct KeysHelpEntry {
    std::string_view keys;
    std::string_view what;
};

// The key list shown on the screen, in display order.
std::span<const KeysHelpEntry> keys_help();
