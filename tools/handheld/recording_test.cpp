// SPDX-License-Identifier: MIT
// The scenario a recorded try-out becomes: the actions with their pauses, the
// key events after the action they follow, the releases after the exit, the
// commands and the output with the sandbox paths as placeholders, and blocks
// whose text holds "end" or lacks its last newline.
#include "recording.h"

#include <gtest/gtest.h>

namespace
{

DaemonNews key(double seconds, int code, int value)
{
    return {DaemonNewsKind::key, seconds, code, value, false, ""};
}

DaemonNews output(double seconds, std::string text, bool error_stream = false)
{
    return {DaemonNewsKind::output, seconds, 0, 0, error_stream, std::move(text)};
}

DaemonNews command(double seconds, std::string text)
{
    return {DaemonNewsKind::command_started, seconds, 0, 0, false, std::move(text)};
}

constexpr int KEY_A = 30, KEY_B = 48, KEY_Q = 16;

TEST(Recording, ActionsPausesAndWhatCameOut)
{
    Recording r("3,4\n3,KEYBOARD,KEY_A\n", "vorlix-handheld --plain", "build/x/vorlix-handheld");
    r.ready(1.0);
    r.action(1.5, "press 3");
    r.news(key(1.52, KEY_A, 1));
    r.news(key(1.60, KEY_A, 2)); // the kernel's repeat: not the daemon's doing
    r.action(2.0, "hold 4");     // 3 up and 4 down in one instant
    r.news(key(2.01, KEY_A, 0));
    r.news(key(2.02, KEY_B, 1));
    r.action(3.0, "power short");
    r.news(command(3.005, "echo hi >> /tmp/h.XYZ/log"));
    r.news(key(3.01, KEY_Q, 1));
    r.news(key(3.01, KEY_Q, 0));
    r.news(output(3.02, "hi from /tmp/h.XYZ\n"));
    r.news(output(3.03, "err in /tmp/root.ABC\n", true));
    r.stop(4.25);
    r.news(key(6.3, KEY_B, 0)); // released by the keyboard's destruction
    r.news(output(6.3, "Ctrl-C pressed, cleaning up and exiting..\n"));

    EXPECT_EQ(r.scenario(0, "exit status 0", "/tmp/h.XYZ", "/tmp/root.ABC", "/tmp/try out.scn"),
              "# A try-out recorded by vorlix-handheld --plain: the board's lines given, with the "
              "pauses\n"
              "# in between, then what the daemon did. Replay it from the repository's\n"
              "# top folder:\n"
              "#   build/x/vorlix-handheld --replay '/tmp/try out.scn'\n"
              "config\n"
              "3,4\n"
              "3,KEYBOARD,KEY_A\n"
              "end\n"
              "start\n"
              "sleep 500\n"
              "press 3\n"
              "expect KEY_A down\n"
              "sleep 480\n" // from the press's last key event
              "hold 4\n"
              "expect KEY_A up KEY_B down\n"
              "sleep 980\n"
              "power short\n"
              "expect KEY_Q down KEY_Q up\n"
              "sleep 1240\n"
              "sigint\n"
              "exit 0\n"
              "expect KEY_B up\n"
              "commands\n"
              "echo hi >> {HOME}/log\n"
              "end\n"
              "stdout\n"
              "hi from {HOME}\n"
              "Ctrl-C pressed, cleaning up and exiting..\n"
              "end\n"
              "stderr\n"
              "err in {ROOT}\n"
              "end\n");
}

TEST(Recording, BlocksKeepTheirTextExactly)
{
    Recording r("1\nend\n1,KEYBOARD,KEY_A", "vorlix-handheld", "vorlix-handheld");
    r.news(output(0.5, "no line end"));
    const std::string scenario = r.scenario(0, "exit status 0", "/h", "/r", "f.scn");
    EXPECT_NE(scenario.find("config <<end2 noeol\n1\nend\n1,KEYBOARD,KEY_A\nend2\n"),
              std::string::npos)
        << scenario;
    EXPECT_NE(scenario.find("stdout noeol\nno line end\nend\n"), std::string::npos) << scenario;
    EXPECT_NE(scenario.find("commands\nend\nstdout"), std::string::npos) << scenario;
}

TEST(Recording, ADaemonThatDidNotExitHasNoExitToCheck)
{
    Recording r("1\n", "vorlix-handheld", "vorlix-handheld");
    r.ready(1.0);
    r.stop(2.0);
    r.news(key(3.0, KEY_A, 0));
    const std::string scenario = r.scenario(-1, "killed by signal 9 (Killed)", "/h", "/r", "f.scn");
    EXPECT_NE(scenario.find("start\nsleep 1000\nsigint\n# The daemon did not exit by itself: "
                            "killed by signal 9 (Killed)\ncommands\n"),
              std::string::npos)
        << scenario;
    EXPECT_EQ(scenario.find("exit"), scenario.find("exit by itself")) << scenario;
}

// Only the first ready and the first stop count: the replay starts from the
// set-up and ends at the one SIGINT.
TEST(Recording, TheFirstReadyAndStopCount)
{
    Recording r("1\n", "vorlix-handheld", "vorlix-handheld");
    r.ready(1.0);
    r.ready(5.0);
    r.action(1.5, "press 1");
    r.stop(2.0);
    r.stop(9.0);
    EXPECT_NE(r.scenario(0, "exit status 0", "/h", "/r", "f.scn")
                  .find("start\nsleep 500\npress 1\nsleep 500\nsigint\n"),
              std::string::npos)
        << r.scenario(0, "exit status 0", "/h", "/r", "f.scn");
}

// A masked pin's change is seen at the daemon's next read of the buttons:
// the replay waits for that read where the daemon read them before the next
// line, and gives the next line at once where it did not, which the head
// names.
TEST(Recording, AMaskedPinKeepsItsPlaceBeforeOrAfterTheDaemonsRead)
{
    struct Case {
        const char *what;
        bool read_after_first;
        const char *body;
        const char *note; // nullptr: none
    };
    const Case cases[] = {
        {"read before the next line", true,
         "start\nsleep 500\npress 8\nwait-poll\nexpect KEY_A down\nsleep 1400\npress 9\n"
         "wait-poll\nsleep 1000\nsigint\n",
         nullptr},
        {"next line before the read", false,
         "start\nsleep 500\npress 8\npress 9\nwait-poll\nexpect KEY_A down\nsleep 600\n"
         "sigint\n",
         "#   press 9, right after press 8\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recording r("8,9\n8,KEYBOARD,KEY_A\n", "vorlix-handheld", "vorlix-handheld");
        r.ready(1.0);
        r.action(1.5, "press 8", true);
        if (c.read_after_first) {
            r.buttons_read();
            r.news(key(2.1, KEY_A, 1));
        }
        r.action(3.5, "press 9", true);
        if (!c.read_after_first)
            r.news(key(3.9, KEY_A, 1));
        r.buttons_read();
        r.stop(4.5);
        const std::string scenario = r.scenario(0, "exit status 0", "/h", "/r", "f.scn");
        EXPECT_NE(scenario.find(c.body), std::string::npos) << scenario;
        if (c.note)
            EXPECT_NE(scenario.find(c.note), std::string::npos) << scenario;
        else
            EXPECT_EQ(scenario.find("right after"), std::string::npos) << scenario;
        EXPECT_EQ(r.poll_notes().empty(), c.note == nullptr);
    }
}

} // namespace
