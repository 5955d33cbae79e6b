// SPDX-License-Identifier: MIT
#include "plain_commands.h"

#include <sstream>
#include <vector>

const char *const plain_help_text =
    "commands:\n"
    "  press P [P...]    hold expander pins (0-15), all in one instant: press 0, press 3 4\n"
    "  release P [P...]  let them go, all in one instant: release 3 4\n"
    "  release all       let every held pin go\n"
    "  chord P+P[+P...]  press two or more pins together, hold them 1.2 s, release them\n"
    "  tap P             press one pin, hold it 1.2 s, release it\n"
    "  power short|long  the power key\n"
    "  sleep MS          wait MS milliseconds before the next command\n"
    "  help              this text\n"
    "  quit              stop the daemon (so do Ctrl-C and the end of the input)\n";

namespace
{

constexpr int expander_pins = 16;
constexpr int longest_sleep_ms = 600000;

constexpr std::string_view press_forms = "press P [P...], pins 0 to 15: press 0, press 3 4";
constexpr std::string_view release_forms = "release P [P...] or release all: release 3 4";
constexpr std::string_view chord_forms = "chord P+P[+P...], two or more pins: chord 3+4";
constexpr std::string_view tap_forms = "tap P, one pin: tap 8";
constexpr std::string_view power_forms = "power short or power long";
constexpr std::string_view sleep_forms = "sleep MS, 0 to 600000 milliseconds: sleep 500";

plain_command of(plain_verb verb)
{
    return {verb, 0, 0, ""};
}

plain_command wrong(const std::string &what, std::string_view forms)
{
    return {plain_verb::wrong, 0, 0, what + "; accepted: " + std::string(forms)};
}

// A number of digits alone, at most `most`; -1 otherwise.
int number_of(std::string_view word, int most)
{
    if (word.empty() || word.size() > 7)
        return -1;
    int value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= most ? value : -1;
}

std::string pin_fault(std::string_view word)
{
    if (word.empty())
        return "a pin is missing";
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on
    // "..." + std::string (GCC bug 105329).
    std::string fault = "\"";
    fault += word;
    fault += "\" is no pin: pins are 0 to 15";
    return fault;
}

// Adds the pin of word to *pins; false, with *error, when it is none or
// stands twice.
bool add_pin(std::string_view word, uint16_t *pins, std::string *error)
{
    const int pin = number_of(word, expander_pins - 1);
    if (pin < 0) {
        *error = pin_fault(word);
        return false;
    }
    const auto bit = static_cast<uint16_t>(1u << pin);
    if (*pins & bit) {
        *error = "pin " + std::to_string(pin) + " stands twice";
        return false;
    }
    *pins = static_cast<uint16_t>(*pins | bit);
    return true;
}

std::vector<std::string> words_of(std::string_view line)
{
    std::istringstream in{std::string(line)};
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

plain_command pins_command(plain_verb verb, const std::vector<std::string> &words,
                           std::string_view forms)
{
    if (words.size() < 2)
        return wrong(words[0] + " needs a pin", forms);
    plain_command command = of(verb);
    std::string error;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!add_pin(words[i], &command.pins, &error))
            return wrong(words[0] + ": " + error, forms);
    }
    return command;
}

plain_command chord_command(const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return wrong(words.size() < 2 ? "chord needs its pins"
                                      : "chord takes one word, its pins joined by \"+\"",
                     chord_forms);
    plain_command command = of(plain_verb::chord);
    std::string_view rest = words[1];
    std::string error;
    int count = 0;
    for (;;) {
        const std::size_t plus = rest.find('+');
        if (!add_pin(rest.substr(0, plus), &command.pins, &error))
            return wrong("chord " + words[1] + ": " + error, chord_forms);
        ++count;
        if (plus == std::string_view::npos)
            break;
        rest.remove_prefix(plus + 1);
    }
    if (count < 2)
        return wrong("chord " + words[1] + ": one pin is no chord (tap " + words[1] +
                         " presses one)",
                     chord_forms);
    return command;
}

} // namespace

plain_command plain_parse(std::string_view line)
{
    const std::vector<std::string> words = words_of(line);
    if (words.empty())
        return of(plain_verb::none);
    const std::string &verb = words[0];
    if (verb == "press")
        return pins_command(plain_verb::press, words, press_forms);
    if (verb == "release" && words.size() == 2 && words[1] == "all")
        return of(plain_verb::release_all);
    if (verb == "release")
        return pins_command(plain_verb::release, words, release_forms);
    if (verb == "chord")
        return chord_command(words);
    if (verb == "tap") {
        if (words.size() != 2)
            return wrong(words.size() < 2 ? "tap needs a pin"
                                          : "tap takes one pin (chord "
                                            "presses more)",
                         tap_forms);
        return pins_command(plain_verb::tap, words, tap_forms);
    }
    if (verb == "power") {
        if (words.size() == 2 && words[1] == "short")
            return of(plain_verb::power_short);
        if (words.size() == 2 && words[1] == "long")
            return of(plain_verb::power_long);
        return wrong("power: which press?", power_forms);
    }
    if (verb == "sleep") {
        const int ms = words.size() == 2 ? number_of(words[1], longest_sleep_ms) : -1;
        if (ms < 0)
            return wrong("sleep: how many milliseconds?", sleep_forms);
        return {plain_verb::sleep, 0, ms, ""};
    }
    if ((verb == "help" || verb == "quit") && words.size() == 1)
        return of(verb == "help" ? plain_verb::help : plain_verb::quit);
    return {plain_verb::wrong, 0, 0,
            "unknown command \"" + std::string(line) + "\"; type help for the list"};
}
