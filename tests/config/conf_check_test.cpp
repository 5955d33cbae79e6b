// SPDX-License-Identifier: MIT
// vorlix-conf-check run as a user runs it: its exit status, the file it
// names, the mappings it lists and the dropped lines it explains.
#include "conf_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sys/stat.h>
#include <thread>

using namespace conf_test;
using namespace std::string_literals;

namespace
{

using vorlix_test::Finished;

// Runs the checker in dir with HOME set (or unset), killed after 30 s.
Finished run_checker(const std::vector<std::string> &args, const fs::path &dir,
                     const std::optional<std::string> &home)
{
    // The emulator's words (cross builds only), then the checker.
    std::vector<std::string> words = vorlix_test::words_of(VORLIX_CONF_CHECK_EMULATOR);
    words.push_back(VORLIX_CONF_CHECK);
    words.insert(words.end(), args.begin(), args.end());
    Finished result =
        vorlix_test::run({words, vorlix_test::environment_with({{"HOME", home}}), dir});
    if (!result.in_time)
        ADD_FAILURE() << "vorlix-conf-check did not end within 30 s";
    return result;
}

std::string section(const std::string &out, const std::string &title)
{
    const std::size_t begin = out.find(title);
    if (begin == std::string::npos)
        return "";
    const std::size_t end = out.find("\n\n", begin);
    return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
}

TEST(ConfCheck, SampleFilePasses)
{
    TempDir work;
    const Finished r = run_checker({VORLIX_SAMPLE_MAPPING}, work.path(), work.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Dropped lines (0):\n  none\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(ConfCheck, ReportsEveryDroppedLineWithItsReason)
{
    TempDir work;
    write_file(work.path() / "bad.conf", "# pins\n"
                                         "3,4,x,5\n"
                                         "3+4,KEYBOARD,KEY_A,lab,desc\n"
                                         "3,keyboard,KEY_B\n"
                                         "4,KEYBOARD,KEY_B \n"
                                         "5,KEYBOARD,KEY_ENTRE\n"
                                         "9,KEYBOARD,KEY_A\n"
                                         "  # no comment\n"
                                         "3\n"
                                         "3,SHELL_COMMAND\n"
                                         "0 ,KEYBOARD,KEY_A\n"
                                         "3+3+3+3+3+3+3+3+3+3+3+3+3,KEYBOARD,KEY_A\n"
                                         "3,KEYBOARD,KEY_A\r\n"
                                         "5,SHELL_COMMAND,echo hi >> /tmp/x\n");
    const Finished r = run_checker({"bad.conf"}, work.path(), work.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(section(r.out, "Dropped lines"),
              "Dropped lines (10):\n"
              "  line 4: \"3,keyboard,KEY_B\"\n"
              "    unknown type word \"keyboard\"\n"
              "    hint: type words are upper case: did you mean KEYBOARD?\n"
              "  line 5: \"4,KEYBOARD,KEY_B \"\n"
              "    unknown key name \"KEY_B \"\n"
              "    hint: a blank after the key name is part of it\n"
              "  line 6: \"5,KEYBOARD,KEY_ENTRE\"\n"
              "    unknown key name \"KEY_ENTRE\"\n"
              "    hint: did you mean KEY_ENTER?\n"
              "  line 7: \"9,KEYBOARD,KEY_A\"\n"
              "    pin \"9\" is not in the pin table (3, 4, 5)\n"
              "  line 8: \"  # no comment\"\n"
              "    chord piece \"# no comment\" is not a pin number\n"
              "    hint: a chord is pin numbers joined by \"+\", for example 3+4\n"
              "    hint: \"#\" starts a comment only in the very first column\n"
              "  line 9: \"3\"\n"
              "    missing type: the line ends before KEYBOARD or SHELL_COMMAND\n"
              "  line 10: \"3,SHELL_COMMAND\"\n"
              "    missing key name or command: the line ends after the type\n"
              "  line 11: \"0 ,KEYBOARD,KEY_A\"\n"
              "    chord piece \"0 \" is not a pin number\n"
              "    hint: a zero counts only when written exactly \"0\", with nothing around it\n"
              "  line 12: \"3+3+3+3+3+3+3+3+3+3+3+3+3,KEYBOARD,KEY_A\"\n"
              "    chord too long: a mapping holds at most 12 pins\n"
              "  line 13: \"3,KEYBOARD,KEY_A\\r\"\n"
              "    unknown key name \"KEY_A\\r\"\n"
              "    hint: the line ends with a carriage return (a DOS line end), which stays part "
              "of the last field\n");
    EXPECT_EQ(
        section(r.out, "Mappings"),
        "Mappings, in the order a button press tries them (2):\n"
        "   1. line 3   chord 3+4: KEYBOARD KEY_A (code 30), label \"lab\", description \"desc\"\n"
        "   2. line 14  chord 5: SHELL_COMMAND \"echo hi >> /tmp/x\"\n");
    EXPECT_NE(r.out.find("  ignored \"x\": not a pin number\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 mappings, 10 lines dropped, 1 pin number ignored.\n"),
              std::string::npos)
        << r.out;
}

TEST(ConfCheck, ExitStatus)
{
    TempDir work;
    write_file(work.path() / "clean.conf", "1,2\n1+2,KEYBOARD,KEY_A\n");
    write_file(work.path() / "pin_dropped.conf", "1,2,00\n1+2,KEYBOARD,KEY_A\n");
    write_file(work.path() / "line_dropped.conf", "1,2\n1+2,KEYBOARD,KEY_Z \n");
    write_file(work.path() / "empty.conf", "");
    write_file(work.path() / "comments.conf", "# nothing but comments\n\n#\n");
    write_file(work.path() / "pins_only.conf", "1,2\n");
    write_file(work.path() / "never_fires.conf", "1,2\n1+2,KEYBOARD,KEY_A\n+,KEYBOARD,KEY_B\n");
    write_file(work.path() / "-x", "1,2\n1+2,KEYBOARD,KEY_A\n");
    fs::create_directory(work.path() / "dir.conf");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"clean.conf"}, 0},
        {{"--strict", "clean.conf"}, 0},
        {{"--strict", VORLIX_SAMPLE_MAPPING}, 0},
        // No mapping at all: the daemon would map no button.
        {{"empty.conf"}, 1},
        {{"comments.conf"}, 1},
        {{"pins_only.conf"}, 1},
        // Only a regular file is a mapping file, for the daemon as for the check.
        {{"/dev/null"}, 2},
        {{"pin_dropped.conf"}, 1},
        {{"line_dropped.conf"}, 1},
        // A mapping that can never fire: a warning, a failure under --strict.
        {{"never_fires.conf"}, 0},
        {{"--strict", "never_fires.conf"}, 1},
        {{"missing.conf"}, 2},
        {{"dir.conf"}, 2},
        {{"a", "b"}, 2},
        {{"-x"}, 2},
        {{"--", "-x"}, 0},
        {{"--home"}, 2},
        {{"--as-service", "clean.conf"}, 2},
        {{"--as-service", "--home", "/"}, 2},
        {{"--help"}, 0},
        {{"--version"}, 0},
    };
    for (const auto &c : cases) {
        const Finished r = run_checker(c.args, work.path(), work.path().string());
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << "\n" << r.out << r.err;
    }
}

TEST(ConfCheck, CommandLine)
{
    TempDir work;
    const Finished unknown = run_checker({"-x"}, work.path(), work.path().string());
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err.substr(0, unknown.err.find('\n', unknown.err.find('\n') + 1) + 1),
              "vorlix-conf-check: unknown option -x\n"
              "usage: vorlix-conf-check [--strict] [--] [FILE]\n");
    const Finished version = run_checker({"--version"}, work.path(), work.path().string());
    EXPECT_EQ(version.out, "vorlix-conf-check " VORLIX_VERSION "\n");
    const Finished help = run_checker({"--help"}, work.path(), work.path().string());
    for (const char *option : {"--strict", "--as-service", "--home DIR", "--cwd DIR", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
}

TEST(ConfCheck, NoMappingIsSaidInALine)
{
    TempDir work;
    // The sentences the front end says too, and the checker's own when lines
    // are dropped.
    const struct {
        std::string content;
        std::string pin_table;
        std::string said;
    } cases[] = {
        {"", "Pin table: empty (the file is empty)",
         "The mapping file is empty: the daemon maps no button."},
        {"# a comment\n\n#\n", "Pin table: empty (the file has no pin line)",
         "The mapping file has no pin line, only empty lines and comments: the daemon maps no "
         "button."},
        {"1,2\n", "Pin table (line 1, 2 pins):",
         "The mapping file has a pin line and no mapping line: the daemon maps no button."},
        {"1,2\n1,KEYBOARD,KEY_NOSUCH\n", "Pin table (line 1, 2 pins):",
         "No mapping: the file yields no mapping, so the daemon would map no button."},
    };
    for (const auto &c : cases) {
        write_file(work.path() / "f.conf", c.content);
        const Finished r = run_checker({"f.conf"}, work.path(), work.path().string());
        EXPECT_EQ(r.status, 1) << c.content;
        EXPECT_NE(r.out.find("\n" + c.pin_table + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n" + c.said + "\n"), std::string::npos) << r.out;
    }
}

// A file that does not exist ends with where the sample is installed and the
// command that copies it there; another fault gives no such advice.
TEST(ConfCheck, AMissingFileEndsWithTheSampleToCopy)
{
    TempDir home;
    TempDir work;
    fs::create_directory(work.path() / "dir.conf");
    const std::string sample = VORLIX_SAMPLE_INSTALLED;
    const std::string ends = "No mapping file: the daemon would run without mappings.\n"
                             "The sample mapping file is installed as " +
                             sample + ". To start from it:\n";
    const auto ends_with = [](const std::string &text, const std::string &end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    const Finished missing = run_checker({"missing.conf"}, work.path(), home.path().string());
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(ends_with(missing.out, ends + "  cp " + sample + " missing.conf\n")) << missing.out;

    const Finished dir = run_checker({"dir.conf"}, work.path(), home.path().string());
    EXPECT_EQ(dir.status, 2);
    EXPECT_TRUE(ends_with(dir.out, "No mapping file: the daemon would run without mappings.\n"))
        << dir.out;

    if (!etc_conf_exists()) {
        const Finished none = run_checker({}, work.path(), home.path().string());
        EXPECT_EQ(none.status, 2);
        EXPECT_TRUE(ends_with(none.out, ends + "  cp " + sample + " " +
                                            (home.path() / HOME_CONF_NAME).string() + "\n  cp " +
                                            sample +
                                            " /etc/vorlix_gpio_mapping.conf   (as root, for the "
                                            "service)\n"))
            << none.out;
    }
}

TEST(ConfCheck, ShowsTheFileTheDaemonWouldRead)
{
    TempDir home;
    TempDir work;
    const std::string home_conf = (home.path() / HOME_CONF_NAME).string();
    if (!etc_conf_exists()) {
        const Finished none = run_checker({}, work.path(), home.path().string());
        EXPECT_EQ(none.status, 2);
        EXPECT_EQ(none.err, "") << "the search is the report's, not the reader's own lines";
        EXPECT_NE(none.out.find("  tried    " + home_conf + ": No such file or directory\n"),
                  std::string::npos)
            << none.out;
        EXPECT_NE(none.out.find("No mapping file"), std::string::npos) << none.out;

        write_file(work.path() / CONF_NAME, "1\n1,KEYBOARD,KEY_A\n");
        const Finished cwd = run_checker({}, work.path(), std::nullopt);
        EXPECT_EQ(cwd.status, 0);
        EXPECT_EQ(cwd.err, "");
        EXPECT_EQ(cwd.out.substr(0, cwd.out.find("\n\n") + 1),
                  "The daemon searches, in this order:\n"
                  "  skipped  $HOME/.vorlix_gpio_mapping.conf: HOME is not set\n"
                  "  tried    /etc/vorlix_gpio_mapping.conf: No such file or directory\n"
                  "  opens    ./vorlix_gpio_mapping.conf\n"
                  "Mapping file: ./vorlix_gpio_mapping.conf\n");
    }
    write_file(home_conf, "1\n1,KEYBOARD,KEY_A\n");
    const Finished found = run_checker({}, work.path(), home.path().string());
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out.substr(0, found.out.find("\n\n") + 1),
              "The daemon searches, in this order:\n"
              "  opens    " +
                  home_conf +
                  "\n"
                  "Mapping file: " +
                  home_conf + "\n");
}

// Hints look inside the fields of bad lines: any bytes must give a report and
// one of the three exit statuses, never a crash (the sanitizer build checks).
TEST(ConfCheck, SurvivesHostileFiles)
{
    const char *parts[] = {
        "0",        "1",     "3",    "+",         ",",        "KEYBOARD", "SHELL_COMMAND",
        "keyboard", "KEY_A", "KEY_", "key_enter", " ",        "\t",       "\r",
        "\n",       "#",     "\xff", "x",         "volumeup", "00",       "KEY_RESERVED"};
    std::mt19937 rng(5150);
    TempDir work;
    for (int i = 0; i < 150; ++i) {
        std::string content;
        const int n = static_cast<int>(rng() % 200);
        for (int j = 0; j < n; ++j)
            content += rng() % 40 == 0 ? std::string(1, '\0') : parts[rng() % std::size(parts)];
        if (rng() % 10 == 0)
            content += std::string(600 + rng() % 2400, 'a');
        write_file(work.path() / "f.conf", content);
        const Finished r = run_checker({"f.conf"}, work.path(), work.path().string());
        ASSERT_TRUE(r.status == 0 || r.status == 1) << testing::PrintToString(content) << r.err;
        ASSERT_EQ(r.err, "") << testing::PrintToString(content);
        ASSERT_NE(r.out.find("Dropped lines ("), std::string::npos);
    }
}

TEST(ConfCheck, WarnsWhereTheFileIsReadOtherwiseThanItLooks)
{
    TempDir work;
    const std::string prefix = "1,SHELL_COMMAND,";
    write_file(work.path() / "f.conf", "1,KEYBOARD,KEY_A\n" // taken as the pin line
                                       "1,KEYBOARD,KEY_B\n" +
                                           prefix + std::string(623 - prefix.size(), 'c') +
                                           "1,KEYBOARD,KEY_C\n"
                                           "+,KEYBOARD,KEY_D\n"
                                           "1,KEYBOARD,KEY_E,x\0y\n"s);
    const Finished r = run_checker({"f.conf"}, work.path(), work.path().string());
    EXPECT_EQ(r.status, 1) << r.out; // "KEYBOARD" and "KEY_A" are no pin numbers
    for (const char *expected : {
             "  warning: the pin line \"1,KEYBOARD,KEY_A\" looks like a mapping line",
             "   4. line 5   chord 1: KEYBOARD KEY_E (code 18), label \"x\"\n"
             "      warning: the line holds a NUL byte; what follows it is ignored\n",
             "line 3 (piece 2) chord 1: KEYBOARD KEY_C (code 46)\n"
             "      warning: this is the rest of a line longer than 623 characters",
             "chord (no pin): KEYBOARD KEY_D (code 32)\n"
             "      warning: a mapping without pins never fires\n",
         })
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n---\n" << r.out;
}

} // namespace

// Each hint names the fault that is there: the tab, the blank, the case, the
// blank chord piece, the zero, the carriage return.
TEST(ConfCheck, HintsNameTheRealFault)
{
    const struct {
        std::string line;
        std::string hints; // the hint lines the checker prints under the reason
    } cases[] = {
        {"1,\tKEYBOARD ,KEY_A", "    hint: a tab before the type word is not skipped, only blanks "
                                "are\n    hint: a blank after the type word is part of it\n"},
        {"1,keyboard\t,KEY_A", "    hint: type words are upper case: did you mean KEYBOARD?\n"
                               "    hint: a tab after the type word is part of it\n"},
        {"1,KEYBAORD,KEY_A", "    hint: did you mean KEYBOARD?\n"},
        {"1,KEYBOARD,\tKEY_A ", "    hint: a tab before the key name is not skipped, only blanks "
                                "are\n    hint: a blank after the key name is part of it\n"},
        {"1,KEYBOARD,KEY_LEFTT", "    hint: did you mean KEY_LEFT?\n"},
        {"1,KEYBOARD,enter", "    hint: did you mean KEY_ENTER?\n"},
        {"1,KEYBOARD,KEY_A\r", "    hint: the line ends with a carriage return (a DOS line end), "
                               "which stays part of the last field\n"},
        {"1+ ,KEYBOARD,KEY_A", "    hint: a chord piece of nothing but blanks or tabs is no pin "
                               "number: write the pins joined by \"+\" alone, for example 3+4\n"},
        {"1+\t+2,KEYBOARD,KEY_A", "    hint: a chord piece of nothing but blanks or tabs is no "
                                  "pin number: write the pins joined by \"+\" alone, for example "
                                  "3+4\n"},
        {"1+-0,KEYBOARD,KEY_A",
         "    hint: a zero counts only when written exactly \"0\", with nothing around it\n"},
        {"00,KEYBOARD,KEY_A",
         "    hint: a zero counts only when written exactly \"0\", with nothing around it\n"},
        {"1+x,KEYBOARD,KEY_A",
         "    hint: a chord is pin numbers joined by \"+\", for example 3+4\n"},
    };
    TempDir work;
    for (const auto &c : cases) {
        write_file(work.path() / "f.conf", "0,1,2\n" + c.line + "\n");
        const Finished r = run_checker({"f.conf"}, work.path(), work.path().string());
        const std::string dropped = section(r.out, "Dropped lines");
        // The hints follow the line and its reason.
        const std::size_t reason = dropped.find('\n', dropped.find("  line 2: ")) + 1;
        const std::size_t hints = dropped.find('\n', reason) + 1;
        EXPECT_EQ(dropped.substr(hints), c.hints) << testing::PrintToString(c.line) << "\n"
                                                  << r.out;
    }
}

TEST(ConfCheck, PinTableNamesEachFaultOfAPin)
{
    TempDir work;
    write_file(work.path() / "f.conf", "1,20,20,-0, ,\t,0\r\n1,KEYBOARD,KEY_A\n");
    const Finished r = run_checker({"f.conf"}, work.path(), work.path().string());
    EXPECT_EQ(section(r.out, "Pin table"),
              "Pin table (line 1, 3 pins):\n"
              "  index  0: pin 1\n"
              "  index  1: pin 20\n"
              "      warning: the expander has pins 0 to 15 only: this pin never reads as pressed\n"
              "  index  2: pin 20\n"
              "      warning: the expander has pins 0 to 15 only: this pin never reads as pressed\n"
              "      warning: pin 20 repeats index 1: chords naming it use index 1\n"
              "  ignored \"-0\": not a pin number: a zero counts only when written exactly \"0\", "
              "with nothing around it\n"
              "  ignored \" \": not a pin number: an entry of nothing but blanks or tabs is no pin "
              "number\n"
              "  ignored \"\\t\": not a pin number: an entry of nothing but blanks or tabs is no "
              "pin number\n"
              "  ignored \"0\\r\": not a pin number: a zero counts only when written exactly "
              "\"0\", with nothing around it\n");
}

// Mappings that the daemon keeps but that will not do what their lines say;
// --strict fails on those, not on the advice to make a command repeatable.
TEST(ConfCheck, WarnsAboutMappingsThatCannotWorkAsWritten)
{
    const std::string long_command = "echo " + std::string(640, 'x');
    TempDir work;
    write_file(work.path() / "f.conf",
               "0,1,8,9,3,20\n"
               "0,KEYBOARD,KEY_UP,Up,D-pad up\r\n" // line 2
               "1,SHELL_COMMAND,touch /tmp/x\r\n"  // line 3
               "3+20,KEYBOARD,KEY_A\n"             // line 4
               "3,KEYBOARD,BTN_TRIGGER\n"          // line 5
               "1,SHELL_COMMAND," +
                   long_command + "\n" +                               // line 6
                   "8+9,SHELL_COMMAND,echo start+select >> /tmp/log\n" // line 7
                   "3+8,SHELL_COMMAND,echo start >> /tmp/log\n"        // line 8
                   "0+1,SHELL_COMMAND,echo both >> /tmp/log\n");       // line 9
    const Finished r = run_checker({"f.conf"}, work.path(), work.path().string());
    EXPECT_EQ(r.status, 1) << r.out; // the rest of line 6 is dropped
    for (const char *expected : {
             "line 2   chord 0: KEYBOARD KEY_UP (code 103), label \"Up\", description \"D-pad "
             "up\\r\"\n      warning: the description keeps a carriage return (a DOS line end)",
             "line 3   chord 1: SHELL_COMMAND \"touch /tmp/x\\r\"\n      warning: the command "
             "keeps a carriage return (a DOS line end), which the shell takes as part of its "
             "last word\n",
             "chord 3+20: KEYBOARD KEY_A (code 30)\n      warning: pin 20 is no expander pin (0 "
             "to 15): the chord is never complete, so the mapping never fires\n",
             "chord 3: KEYBOARD BTN_JOYSTICK (code 288)\n      warning: the virtual keyboard does "
             "not declare code 288: the kernel drops its events, so this mapping has no effect\n",
             "\n      warning: the line is longer than 623 characters: the daemon runs the command "
             "cut where its first read ends, and reads the rest (line 6 (piece 2)) as a line of "
             "its own\n",
             "chord 8+9: SHELL_COMMAND \"echo start+select >> /tmp/log\"\n      warning: pins 8 "
             "and 9 raise no interrupt and are seen at the daemon's next read of the buttons, "
             "within a second: pins of this chord pressed within that second change in one pass, "
             "and the command then runs once for each of them (up to 2 times); make it safe to "
             "repeat\n",
             "chord 3+8: SHELL_COMMAND \"echo start >> /tmp/log\"\n      warning: pin 8 raises no "
             "interrupt and is seen",
             "chord 0+1: SHELL_COMMAND \"echo both >> /tmp/log\"\n   ",
         })
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n---\n" << r.out;

    // Without the long line nothing is dropped: the statuses come from the
    // warnings alone.
    write_file(work.path() / "g.conf", "0,8,9\n0,KEYBOARD,KEY_UP,Up,D-pad up\r\n");
    EXPECT_EQ(run_checker({"g.conf"}, work.path(), work.path().string()).status, 0);
    const Finished strict = run_checker({"--strict", "g.conf"}, work.path(), work.path().string());
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.out.find("--strict: 1 warning about mappings that cannot work as written.\n"),
              std::string::npos)
        << strict.out;
    write_file(work.path() / "h.conf", "0,8,9\n8+9,SHELL_COMMAND,true\n");
    EXPECT_EQ(run_checker({"--strict", "h.conf"}, work.path(), work.path().string()).status, 0);
}

TEST(ConfCheck, SearchesAsTheServiceOrWithTheHomeAndFolderGiven)
{
    TempDir home;
    TempDir folder;
    TempDir work;
    write_file(folder.path() / CONF_NAME, "1\n1,KEYBOARD,KEY_A\n");
    const std::string home_conf = (home.path() / HOME_CONF_NAME).string();
    const Finished r =
        run_checker({"--home", home.path().string(), "--cwd", folder.path().string()}, work.path(),
                    work.path().string());
    const std::string head = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_EQ(head, "The daemon, started with HOME=" + home.path().string() +
                        " and working directory " + folder.path().string() +
                        ", searches, in this order:\n");
    EXPECT_NE(r.out.find("  tried    " + home_conf + ": No such file or directory\n"),
              std::string::npos)
        << r.out;
    if (!etc_conf_exists()) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("  opens    ./vorlix_gpio_mapping.conf\n"), std::string::npos)
            << r.out;
    }

    const Finished service = run_checker({"--as-service"}, work.path(), work.path().string());
    EXPECT_EQ(service.err, "") << "the search is the report's, not the reader's own lines";
    EXPECT_EQ(service.out.substr(0, service.out.find('\n') + 1),
              "The daemon, started as the service (HOME=/root, working directory /), searches, in "
              "this order:\n");
    EXPECT_NE(service.out.find("/root/.vorlix_gpio_mapping.conf"), std::string::npos)
        << service.out;

    const Finished no_folder =
        run_checker({"--cwd", (work.path() / "none").string()}, work.path(), work.path().string());
    EXPECT_EQ(no_folder.status, 2);
    EXPECT_NE(no_folder.err.find("cannot change to"), std::string::npos) << no_folder.err;
}

// A file without end is no regular file and is not read at all; a regular
// file is read up to the daemon's bounds, and the check says where it stopped.
TEST(ConfCheck, StopsOnAFileWithoutEnd)
{
    const Finished zero = run_checker({"/dev/zero"}, "/", "/");
    EXPECT_EQ(zero.status, 2);
    EXPECT_NE(zero.out.find("a device, not a regular file"), std::string::npos) << zero.out;

    TempDir work;
    write_file(work.path() / "huge.conf",
               "1\n1,KEYBOARD,KEY_A\n#" + std::string(5 * 1024 * 1024, 'x'));
    const Finished huge = run_checker({"huge.conf"}, work.path(), work.path().string());
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, "") << "the cut is the report's, not the reader's own line";
    EXPECT_NE(huge.out.find("Stopped reading after 4194304 bytes: the daemon reads at most "
                            "65536 lines or 4194304 bytes of a mapping file"),
              std::string::npos)
        << huge.out.substr(0, 2000);

    std::string lines;
    for (int i = 0; i < 70000; ++i)
        lines += "#\n";
    write_file(work.path() / "long.conf", "1\n1,KEYBOARD,KEY_A\n" + lines);
    const Finished r = run_checker({"long.conf"}, work.path(), work.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Stopped reading after 65536 lines"), std::string::npos) << r.out;
    // A file that big is said while it is read, once.
    EXPECT_EQ(r.err, "vorlix-conf-check: long.conf: a big file, 10000 lines read so far; reading "
                     "on, up to the daemon's bound of 65536 lines or 4194304 bytes\n");

    // Exactly at the limit, the file has been read whole.
    write_file(work.path() / "full.conf", "1\n1,KEYBOARD,KEY_A\n" + lines.substr(0, 2 * 65534));
    const Finished full = run_checker({"full.conf"}, work.path(), work.path().string());
    EXPECT_EQ(full.status, 0) << full.out.substr(full.out.size() - 300);
}

// A name that is no regular file, given as FILE or met by the search, is said
// at once with its reason and not read; nothing reaches standard error, and
// the status says no file when nothing readable is left.
TEST(ConfCheck, NoRegularFileIsSaidAtOnce)
{
    TempDir work;
    ASSERT_EQ(mkfifo((work.path() / "fifo.conf").c_str(), 0600), 0);
    fs::create_directory(work.path() / "dir.conf");
    TempDir fifo_home;
    const std::string fifo_home_conf = (fifo_home.path() / HOME_CONF_NAME).string();
    ASSERT_EQ(mkfifo(fifo_home_conf.c_str(), 0600), 0);
    TempDir dir_home;
    const std::string dir_home_conf = (dir_home.path() / HOME_CONF_NAME).string();
    fs::create_directory(dir_home_conf);
    const std::string fifo = "a FIFO (named pipe), not a regular file";
    const struct {
        std::vector<std::string> args;
        std::string home;
        std::string said;
    } cases[] = {
        {{"fifo.conf"},
         work.path().string(),
         "Mapping file: fifo.conf (given on the command line)\n  cannot read it: " + fifo + "\n"},
        {{"dir.conf"}, work.path().string(), "  cannot read it: a directory, not a regular file\n"},
        {{"/dev/zero"}, work.path().string(), "  cannot read it: a device, not a regular file\n"},
        {{}, fifo_home.path().string(), "  skipped  " + fifo_home_conf + ": " + fifo + "\n"},
        {{},
         dir_home.path().string(),
         "  skipped  " + dir_home_conf + ": a directory, not a regular file\n"},
    };
    for (const auto &c : cases) {
        const bool search = c.args.empty();
        if (search && etc_conf_exists())
            continue; // the search would end there
        const Finished r = run_checker(c.args, work.path(), c.home);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args) << "\n" << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.said << "\n---\n" << r.out;
        EXPECT_NE(r.out.find("No mapping file: the daemon would run without mappings.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
    }

    // Passed over, the search goes on to the next name.
    if (!etc_conf_exists()) {
        write_file(work.path() / CONF_NAME, "1\n1,KEYBOARD,KEY_A\n");
        const Finished r = run_checker({}, work.path(), fifo_home.path().string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 1),
                  "The daemon searches, in this order:\n"
                  "  skipped  " +
                      fifo_home_conf + ": " + fifo +
                      "\n"
                      "  tried    /etc/vorlix_gpio_mapping.conf: No such file or directory\n"
                      "  opens    ./vorlix_gpio_mapping.conf\n"
                      "Mapping file: ./vorlix_gpio_mapping.conf\n");
        EXPECT_EQ(r.err, "");
    }
}

// A FIFO named as the file is not opened: a writer waiting on it stays
// waiting.
TEST(ConfCheck, LeavesAFifoUnopened)
{
    TempDir work;
    const fs::path fifo = work.path() / "fifo.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The shell's open for writing returns once a reader opens the FIFO.
    vorlix_test::Child writer({{"/bin/sh", "-c", ": >\"$0\"", fifo.string()}});
    // Until the writer sleeps in its open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::string line =
            vorlix_test::read_text("/proc/" + std::to_string(writer.pid()) + "/stat");
        const std::size_t state = line.rfind(") ");
        if (state != std::string::npos && line.compare(state + 2, 1, "S") == 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer never waited";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Finished r = run_checker({"fifo.conf"}, work.path(), work.path().string());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_FALSE(writer.wait(std::chrono::milliseconds(0))) << "the check opened the FIFO";
}

// A file that is no text file gets one diagnosis, what it is and what to do,
// instead of its pin-line entries and dropped lines; the mappings the daemon
// would keep are still listed. Control bytes that stay at one in twenty
// leave the file a text file.
TEST(ConfCheck, SaysOnceThatAFileIsNoText)
{
    const std::string mapping = "0,1\n0,KEYBOARD,KEY_A\n1,KEYBOARD,KEY_B,\x1b\x1b"; // 40 bytes
    std::string utf16 = "\xff\xfe";
    for (const char c : mapping.substr(0, 21))
        utf16 += {c, '\0'};
    std::string noise(4096, '\0');
    std::mt19937 rng(1);
    for (char &c : noise)
        c = static_cast<char>(rng());
    const std::string plain_text =
        "  A mapping file is plain text, as a text editor writes it: is this the file you "
        "meant?\n";
    const struct {
        const char *what;
        std::string content;
        int status;
        std::string said;      // empty: a text file
        std::string kept = {}; // a mapping the report lists
    } cases[] = {
        {"a program",
         "\x7f"
         "ELF" +
             std::string(60, '\0') + mapping,
         1,
         "\nNot a text file: 63 of its first 104 bytes are NUL or other control bytes (the first "
         "on line 1).\n" +
             plain_text},
        {"compressed data", noise, 1, "\nNot a text file: "},
        {"UTF-16 text", utf16, 1,
         "\nNot a text file: UTF-16 text (it starts with a UTF-16 byte-order mark), of which the "
         "daemon takes every byte for a character.\n"
         "  Save it as UTF-8: iconv -f UTF-16 -t UTF-8 f.conf > f.conf.new && mv f.conf.new "
         "f.conf\n"},
        {"a file ending in NUL bytes", mapping + "\n" + std::string(1000, '\0'), 1,
         "\nNot a text file: 1002 of its first 1041 bytes are NUL or other control bytes (the "
         "first on line 3).\n" +
             plain_text,
         "   2. line 3   chord 1: KEYBOARD KEY_B (code 48), label \"\\x1b\\x1b\"\n"},
        {"one control byte in twenty", mapping, 0, ""},
        {"a little more", mapping + "\x1b", 1,
         "\nNot a text file: 3 of its first 41 bytes are NUL or other control bytes (the first "
         "on line 3).\n" +
             plain_text},
    };
    TempDir work;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(work.path() / "f.conf", c.content);
        const Finished r = run_checker({"f.conf"}, work.path(), work.path().string());
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.err, "");
        if (c.said.empty()) {
            EXPECT_EQ(r.out.find("Not a text file"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.said << "\n---\n" << r.out;
        EXPECT_NE(r.out.find("): not listed, as the file is no text file\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.kept), std::string::npos) << c.kept << "\n---\n" << r.out;
        for (const char *listing : {"\nPin table", "  ignored ", "\n  line "})
            EXPECT_EQ(r.out.find(listing), std::string::npos) << listing << "\n---\n" << r.out;
    }
}

// A UTF-8 byte-order mark at the start of the file makes line 1 the pin line
// and is part of its first entry: the hint names the mark and the command
// that removes it from that file. A file of DOS line ends gets its command
// for that file too.
TEST(ConfCheck, FileWideFaultsGetTheCommandThatMendsThatFile)
{
    const std::string bom = "\xef\xbb\xbf";
    const std::string remove = "; remove it with: sed -i '1s/^\\xEF\\xBB\\xBF//' ";
    const std::string hint = "  hint: the file starts with a UTF-8 byte-order mark (bytes EF BB "
                             "BF), which the daemon reads as part of this entry";
    TempDir home;
    const std::string home_conf = (home.path() / HOME_CONF_NAME).string();
    const struct {
        std::vector<std::string> args; // empty: the search finds HOME's file
        std::string content;
        std::string said; // empty: no hint about a byte-order mark
    } cases[] = {
        {{"f.conf"},
         bom + "0,1\n0,KEYBOARD,KEY_A\n",
         "  ignored \"\\xef\\xbb\\xbf0\": not a pin number\n" + hint + remove + "f.conf\n"},
        {{"--", "-my buttons.conf"},
         bom + "# buttons\n0,1\n0,KEYBOARD,KEY_A\n",
         "  ignored \"\\xef\\xbb\\xbf# buttons\": not a pin number\n" + hint +
             "; without it, line 1 is a comment" + remove + "'./-my buttons.conf'\n"},
        {{}, bom + "0,1\n0,KEYBOARD,KEY_A\n", hint + remove + home_conf + "\n"},
        // The same bytes anywhere else are not the mark.
        {{"f.conf"}, "# buttons\n" + bom + "0,1\n0,KEYBOARD,KEY_A\n", ""},
    };
    TempDir work;
    for (const auto &c : cases) {
        const bool search = c.args.empty();
        write_file(search ? fs::path(home_conf) : work.path() / c.args.back(), c.content);
        const Finished r = run_checker(c.args, work.path(), home.path().string());
        EXPECT_EQ(r.status, 1) << r.out;
        if (c.said.empty())
            EXPECT_EQ(r.out.find("byte-order mark"), std::string::npos) << r.out;
        else
            EXPECT_NE(r.out.find(c.said), std::string::npos) << c.said << "\n---\n" << r.out;
        if (search)
            fs::remove(home_conf);
    }

    write_file(work.path() / "Jo's file.conf", "1,2\r\n1,KEYBOARD,KEY_A\r\n");
    const Finished dos = run_checker({"Jo's file.conf"}, work.path(), work.path().string());
    EXPECT_NE(dos.out.find("convert the file with: sed -i 's/\\r$//' 'Jo'\\''s file.conf'\n"),
              std::string::npos)
        << dos.out;
}
