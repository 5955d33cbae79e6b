// vorlix-conf-check run as a user runs it: its exit status, the file it
// names, the mappings it lists and the dropped lines it explains.
#include "conf_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace conf_test;
using namespace std::string_literals;

namespace
{

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the checker in dir with HOME set (or unset), killed after 30 s.
run_result run_checker(const std::vector<std::string> &args, const fs::path &dir,
                       const std::optional<std::string> &home)
{
    temp_dir io;
    const fs::path out = io.path() / "out", err = io.path() / "err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        if (home)
            setenv("HOME", home->c_str(), 1);
        else
            unsetenv("HOME");
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        // The emulator's words (cross builds only), then the checker.
        std::vector<std::string> words;
        std::istringstream emulator(VORLIX_CONF_CHECK_EMULATOR);
        for (std::string word; emulator >> word;)
            words.push_back(word);
        words.push_back(VORLIX_CONF_CHECK);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    run_result result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "vorlix-conf-check did not end within 30 s";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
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
    temp_dir work;
    const run_result r = run_checker({VORLIX_SAMPLE_MAPPING}, work.path(), work.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Dropped lines (0):\n  none\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(ConfCheck, ReportsEveryDroppedLineWithItsReason)
{
    temp_dir work;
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
    const run_result r = run_checker({"bad.conf"}, work.path(), work.path().string());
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
    temp_dir work;
    write_file(work.path() / "clean.conf", "1,2\n1+2,KEYBOARD,KEY_A\n");
    write_file(work.path() / "pin_dropped.conf", "1,2,00\n1+2,KEYBOARD,KEY_A\n");
    write_file(work.path() / "line_dropped.conf", "1,2\n1+2,KEYBOARD,KEY_Z \n");
    write_file(work.path() / "empty.conf", "");
    fs::create_directory(work.path() / "dir.conf");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"clean.conf"}, 0},       {{"empty.conf"}, 0},
        {{"pin_dropped.conf"}, 1}, {{"line_dropped.conf"}, 1},
        {{"missing.conf"}, 2},     {{"dir.conf"}, 2},
        {{"a", "b"}, 2},           {{"--help"}, 0},
    };
    for (const auto &c : cases) {
        const run_result r = run_checker(c.args, work.path(), work.path().string());
        EXPECT_EQ(r.status, c.status) << c.args.front() << "\n" << r.out << r.err;
    }
}

TEST(ConfCheck, ShowsTheFileTheDaemonWouldRead)
{
    temp_dir home;
    temp_dir work;
    const std::string home_conf = (home.path() / HOME_CONF_NAME).string();
    if (!etc_conf_exists()) {
        const run_result none = run_checker({}, work.path(), home.path().string());
        EXPECT_EQ(none.status, 2);
        EXPECT_EQ(none.err, home_conf + ": No such file or directory\n"
                                        "/etc/vorlix_gpio_mapping.conf: No such file or directory\n"
                                        "./vorlix_gpio_mapping.conf: No such file or directory\n");
        EXPECT_NE(none.out.find("No mapping file"), std::string::npos) << none.out;

        write_file(work.path() / CONF_NAME, "1\n1,KEYBOARD,KEY_A\n");
        const run_result cwd = run_checker({}, work.path(), std::nullopt);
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
    const run_result found = run_checker({}, work.path(), home.path().string());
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
    temp_dir work;
    for (int i = 0; i < 150; ++i) {
        std::string content;
        const int n = static_cast<int>(rng() % 200);
        for (int j = 0; j < n; ++j)
            content += rng() % 40 == 0 ? std::string(1, '\0') : parts[rng() % std::size(parts)];
        if (rng() % 10 == 0)
            content += std::string(600 + rng() % 2400, 'a');
        write_file(work.path() / "f.conf", content);
        const run_result r = run_checker({"f.conf"}, work.path(), work.path().string());
        ASSERT_TRUE(r.status == 0 || r.status == 1) << testing::PrintToString(content) << r.err;
        ASSERT_EQ(r.err, "") << testing::PrintToString(content);
        ASSERT_NE(r.out.find("Dropped lines ("), std::string::npos);
    }
}

TEST(ConfCheck, WarnsWhereTheFileIsReadOtherwiseThanItLooks)
{
    temp_dir work;
    const std::string prefix = "1,SHELL_COMMAND,";
    write_file(work.path() / "f.conf", "1,KEYBOARD,KEY_A\n" // taken as the pin line
                                       "1,KEYBOARD,KEY_B\n" +
                                           prefix + std::string(623 - prefix.size(), 'c') +
                                           "1,KEYBOARD,KEY_C\n"
                                           "+,KEYBOARD,KEY_D\n"
                                           "1,KEYBOARD,KEY_E,x\0y\n"s);
    const run_result r = run_checker({"f.conf"}, work.path(), work.path().string());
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
