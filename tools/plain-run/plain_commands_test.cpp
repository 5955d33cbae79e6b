// SPDX-License-Identifier: MIT
// The plain run's command lines: what each accepted form asks for, and for
// bad input what was wrong with the forms that are accepted.
#include "plain_commands.h"

#include <gtest/gtest.h>

namespace
{

TEST(PlainCommands, AcceptedForms)
{
    const struct {
        const char *line;
        plain_verb verb;
        uint16_t pins;
        int milliseconds;
    } cases[] = {
        {"", plain_verb::none, 0, 0},
        {"   ", plain_verb::none, 0, 0},
        {"press 0", plain_verb::press, 0x0001, 0},
        {"press 3 4", plain_verb::press, 0x0018, 0},
        {"  press   15  ", plain_verb::press, 0x8000, 0},
        {"release 3 4", plain_verb::release, 0x0018, 0},
        {"release all", plain_verb::release_all, 0, 0},
        {"chord 10+11", plain_verb::chord, 0x0C00, 0},
        {"chord 10+11+4", plain_verb::chord, 0x0C10, 0},
        {"tap 8", plain_verb::tap, 0x0100, 0},
        {"power short", plain_verb::power_short, 0, 0},
        {"power long", plain_verb::power_long, 0, 0},
        {"sleep 500", plain_verb::sleep, 0, 500},
        {"sleep 0", plain_verb::sleep, 0, 0},
        {"help", plain_verb::help, 0, 0},
        {"quit", plain_verb::quit, 0, 0},
    };
    for (const auto &c : cases) {
        const plain_command command = plain_parse(c.line);
        EXPECT_EQ(command.verb, c.verb) << c.line << ": " << command.error;
        EXPECT_EQ(command.pins, c.pins) << c.line;
        EXPECT_EQ(command.milliseconds, c.milliseconds) << c.line;
    }
}

TEST(PlainCommands, BadInputSaysWhatIsWrongAndWhatIsAccepted)
{
    const struct {
        const char *line;
        const char *error;
    } cases[] = {
        {"press x", "press: \"x\" is no pin: pins are 0 to 15; accepted: press P [P...], pins 0 "
                    "to 15: press 0, press 3 4"},
        {"press 16", "press: \"16\" is no pin: pins are 0 to 15; accepted: press P [P...], pins "
                     "0 to 15: press 0, press 3 4"},
        {"press -1", "press: \"-1\" is no pin: pins are 0 to 15; accepted: press P [P...], pins "
                     "0 to 15: press 0, press 3 4"},
        {"press", "press needs a pin; accepted: press P [P...], pins 0 to 15: press 0, press 3 4"},
        {"press 3 3", "press: pin 3 stands twice; accepted: press P [P...], pins 0 to 15: press "
                      "0, press 3 4"},
        {"release x", "release: \"x\" is no pin: pins are 0 to 15; accepted: release P [P...] or "
                      "release all: release 3 4"},
        {"release all 3", "release: \"all\" is no pin: pins are 0 to 15; accepted: release P "
                          "[P...] or release all: release 3 4"},
        {"chord 3+", "chord 3+: a pin is missing; accepted: chord P+P[+P...], two or more pins: "
                     "chord 3+4"},
        {"chord +3", "chord +3: a pin is missing; accepted: chord P+P[+P...], two or more pins: "
                     "chord 3+4"},
        {"chord 3++4", "chord 3++4: a pin is missing; accepted: chord P+P[+P...], two or more "
                       "pins: chord 3+4"},
        {"chord 3", "chord 3: one pin is no chord (tap 3 presses one); accepted: chord "
                    "P+P[+P...], two or more pins: chord 3+4"},
        {"chord 3+3", "chord 3+3: pin 3 stands twice; accepted: chord P+P[+P...], two or more "
                      "pins: chord 3+4"},
        {"chord 3 4", "chord takes one word, its pins joined by \"+\"; accepted: chord "
                      "P+P[+P...], two or more pins: chord 3+4"},
        {"tap 3 4", "tap takes one pin (chord presses more); accepted: tap P, one pin: tap 8"},
        {"tap", "tap needs a pin; accepted: tap P, one pin: tap 8"},
        {"power", "power: which press?; accepted: power short or power long"},
        {"power medium", "power: which press?; accepted: power short or power long"},
        {"sleep x", "sleep: how many milliseconds?; accepted: sleep MS, 0 to 600000 "
                    "milliseconds: sleep 500"},
        {"sleep 600001", "sleep: how many milliseconds?; accepted: sleep MS, 0 to 600000 "
                         "milliseconds: sleep 500"},
        {"jump 3", "unknown command \"jump 3\"; type help for the list"},
        {"quit now", "unknown command \"quit now\"; type help for the list"},
    };
    for (const auto &c : cases) {
        const plain_command command = plain_parse(c.line);
        EXPECT_EQ(command.verb, plain_verb::wrong) << c.line;
        EXPECT_EQ(command.error, c.error) << c.line;
    }
}

} // namespace
