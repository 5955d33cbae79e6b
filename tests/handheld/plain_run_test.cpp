// SPDX-License-Identifier: MIT
// The plain run of vorlix-handheld as a user runs it: lines typed on stdin
// (on a pipe: no terminal, so the plain run without asking), the daemon's
// key events, commands and output on stdout; every way of ending it (Ctrl-C,
// SIGTERM, SIGHUP, quit, the end of the input, the terminal closing), each
// checked in the process table and the temporary folder afterwards; bad
// input explained; the dropped lines of the mapping file at start; a
// recorded try-out replayed with --replay, and what a replay that differs
// says.
#include <gtest/gtest.h>
#include <vorlix_test/support.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using vorlix_test::Child;
using vorlix_test::Finished;
using vorlix_test::StandardError;
using vorlix_test::TempDir;

// The words that start a program of the build: under an emulator (the cross
// build) it runs through it.
std::vector<std::string> command_of(const std::string &program)
{
    const char *emulator = std::getenv("VORLIX_SIM_EMULATOR");
    std::vector<std::string> words = vorlix_test::words_of(emulator != nullptr ? emulator : "");
    words.push_back(program);
    return words;
}

// The environment of this process, with TMPDIR set.
std::vector<std::string> environment_with_tmpdir(const fs::path &tmpdir)
{
    return vorlix_test::environment_with({{"TMPDIR", tmpdir.string()}});
}

// The processes of a session that still run (zombies waiting for their
// reaper do not count): the daemon leads one, and each of its commands runs
// in a process group of its own within it.
std::vector<pid_t> live_members(pid_t session)
{
    std::vector<pid_t> members;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ends meanwhile reads as empty.
        const std::string stat = vorlix_test::read_text(entry.path() / "stat");
        const std::size_t comm_end = stat.rfind(')');
        if (comm_end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(comm_end + 2));
        char state = 0;
        long parent = 0, pgrp = 0, sid = 0;
        fields >> state >> parent >> pgrp >> sid;
        if (sid == session && state != 'Z')
            members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

// What a finished run must leave: no daemon, no command of its process group,
// nothing in the temporary folder the front end was given.
void expect_nothing_left(pid_t daemon, const fs::path &tmpdir)
{
    ASSERT_GT(daemon, 0) << "the daemon's pid was not shown";
    EXPECT_EQ(live_members(daemon), std::vector<pid_t>{})
        << "processes of the daemon's session outlive the front end";
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(tmpdir))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "left in " << tmpdir;
}

// The tool with a pipe on its stdin and one on its stdout (stderr joined),
// its temporary folders under a TMPDIR of its own.
class PlainRun
{
  public:
    explicit PlainRun(const std::vector<std::string> &args)
        : child_({words_with(args),
                  environment_with_tmpdir(tmpdir_.path()),
                  {},
                  StandardError::Joined})
    {
    }
    // A run that a failed check left running: SIGTERM stops the front end
    // and its daemon in order; what still runs after that is killed, the
    // daemon's process group with it, so no daemon outlives the test.
    ~PlainRun()
    {
        if (!ended_) {
            child_.stop();
            const pid_t daemon = daemon_pid();
            if (daemon > 0)
                for (const pid_t left : live_members(daemon))
                    kill(left, SIGKILL);
        }
    }
    PlainRun(const PlainRun &) = delete;
    PlainRun &operator=(const PlainRun &) = delete;

    void type(const std::string &line) { ASSERT_TRUE(child_.write_input(line + "\n")) << line; }
    void close_input() { child_.close_input(); }
    void signal(int sig) { kill(child_.pid(), sig); }

    // Reads until the output holds text; false on timeout or end of output.
    bool wait_for(const std::string &text, milliseconds timeout = milliseconds(10000))
    {
        const auto end = Clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            if (!child_.read_output(output_, end))
                return false;
        }
        return true;
    }

    // Reads to the end of the output; the tool's exit status, -1 if it did
    // not end in time or not by exit.
    int wait_exit()
    {
        const auto end = Clock::now() + milliseconds(30000);
        while (child_.read_output(output_, end)) {
        }
        const auto status =
            child_.wait(std::chrono::duration_cast<milliseconds>(end - Clock::now()));
        if (!status)
            return -1;
        ended_ = true;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // The daemon's pid, from the first line of the output.
    pid_t daemon_pid() const
    {
        const std::size_t at = output_.find("(pid ");
        return at == std::string::npos ? -1 : static_cast<pid_t>(std::atol(&output_[at + 5]));
    }

    const std::string &output() const { return output_; }
    const fs::path &tmpdir() const { return tmpdir_.path(); }

  private:
    static std::vector<std::string> words_with(const std::vector<std::string> &args)
    {
        std::vector<std::string> words = command_of(VORLIX_HANDHELD);
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }

    TempDir tmpdir_;
    Child child_;
    bool ended_ = false;
    std::string output_;
};

std::string write_mapping(const TempDir &dir, const std::string &text)
{
    const std::string path = (dir.path() / "mapping.conf").string();
    vorlix_test::write_file(path, text);
    return path;
}

// A program run to its end in dir (empty: here), its standard error joined
// to its output.
Finished run_to_end(std::vector<std::string> words, const fs::path &dir = {})
{
    return vorlix_test::run({std::move(words), std::nullopt, dir, StandardError::Joined}, {},
                            std::chrono::seconds(110));
}

void expect_in_order(const std::string &out, const std::vector<std::string> &lines)
{
    std::size_t from = 0;
    for (const std::string &line : lines) {
        const std::size_t at = out.find(line, from);
        ASSERT_NE(at, std::string::npos) << "no \"" << line << "\" (in order) in\n" << out;
        from = at + line.size();
    }
}

// The command a recording's head names for its replay, run as it says: from
// the repository's top folder.
Finished replay_by_its_head(const std::string &scenario)
{
    const std::string mark = " --replay ";
    const std::size_t at = scenario.find(mark);
    if (at == std::string::npos)
        return {-1, "no replay command in the head", "", true};
    const std::size_t begin = scenario.rfind("#   ", at) + 4;
    const std::string command = scenario.substr(begin, scenario.find('\n', at) - begin);
    std::string emulated; // under an emulator (the cross build) it runs through it
    for (const std::string &w : command_of(""))
        if (!w.empty())
            emulated += w + " ";
    return run_to_end({"/bin/sh", "-c", emulated + command}, VORLIX_SOURCE_DIR);
}

TEST(PlainRun, ShowsKeysCommandsOutputAndTheOrderlyStop)
{
    TempDir dir;
    const std::string mapping =
        write_mapping(dir, "0,1\n"
                           "0,KEYBOARD,KEY_A,a,A\n"
                           "1,SHELL_COMMAND,echo hello from the command,cmd,C\n");
    PlainRun run({mapping});
    ASSERT_TRUE(run.wait_for("-- the daemon watches its buttons\n")) << run.output();
    run.type("press 0");
    EXPECT_TRUE(run.wait_for("key    | KEY_A down\n")) << run.output();
    run.type("release 0");
    EXPECT_TRUE(run.wait_for("key    | KEY_A up\n")) << run.output();
    run.type("tap 1");
    EXPECT_TRUE(run.wait_for("run    | echo hello from the command\n")) << run.output();
    EXPECT_TRUE(run.wait_for("stdout | hello from the command\n")) << run.output();
    run.type("power long");
    EXPECT_TRUE(run.wait_for("key    | KEY_ENTER up\n")) << run.output();
    run.type("hold 3");
    run.type("held");
    EXPECT_TRUE(run.wait_for("board  | 8\n")) << "a look shows its answer\n" << run.output();

    run.signal(SIGINT);
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
    expect_in_order(run.output(), {"-- SIGINT (Ctrl-C): stopping the daemon\n", "-- SIGINT sent\n",
                                   "stdout | Ctrl-C pressed, cleaning up and exiting..\n",
                                   "-- daemon ended, exit status 0\n"});
    EXPECT_EQ(run.output().find("board  | ok"), std::string::npos)
        << "an act's acknowledgement is no line of its own\n"
        << run.output();
}

// A way of ending the plain run, and what it says when it stops the daemon.
struct Ending {
    const char *name;
    void (*end)(PlainRun &);
    const char *said;
};

void PrintTo(const Ending &ending, std::ostream *out)
{
    *out << ending.name;
}

class PlainRunEnding : public ::testing::TestWithParam<Ending>
{
};

// Each way of ending stops the daemon in order, releases the key still held
// and takes along a command that the daemon left running in the background.
TEST_P(PlainRunEnding, StopsTheDaemonInOrderAndLeavesNothing)
{
    TempDir dir;
    const std::string mapping =
        write_mapping(dir, "0,1\n0,KEYBOARD,KEY_A\n1,SHELL_COMMAND,sleep 60 &,bg,background\n");
    PlainRun run({mapping});
    ASSERT_TRUE(run.wait_for("-- the daemon watches its buttons\n")) << run.output();
    run.type("press 1");
    ASSERT_TRUE(run.wait_for("run    | sleep 60 &\n")) << run.output();
    ASSERT_TRUE(run.wait_for("run    | (ended: exit 0)\n")) << run.output();
    run.type("release 1");
    run.type("press 0");
    ASSERT_TRUE(run.wait_for("key    | KEY_A down\n")) << run.output();
    GetParam().end(run);
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
    expect_in_order(run.output(),
                    {GetParam().said, "-- SIGINT sent\n",
                     "stdout | Ctrl-C pressed, cleaning up and exiting..\n",
                     // Released by the keyboard's destruction.
                     "key    | KEY_A up\n",
                     "-- commands still running after the daemon's end: stopped (SIGTERM)\n",
                     "-- daemon ended, exit status 0\n"});
    expect_nothing_left(run.daemon_pid(), run.tmpdir());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PlainRunEnding,
    ::testing::Values(
        Ending{"SIGINT", [](PlainRun &r) { r.signal(SIGINT); }, "-- SIGINT (Ctrl-C): stopping"},
        Ending{"SIGTERM", [](PlainRun &r) { r.signal(SIGTERM); }, "-- SIGTERM: stopping"},
        Ending{"SIGHUP", [](PlainRun &r) { r.signal(SIGHUP); },
               "-- SIGHUP (the terminal went away): stopping"},
        Ending{"quit", [](PlainRun &r) { r.type("quit"); }, "-- quit: stopping"},
        Ending{"end_of_input", [](PlainRun &r) { r.close_input(); }, "-- end of input: stopping"}),
    [](const ::testing::TestParamInfo<Ending> &info) { return std::string(info.param.name); });

// The terminal closes under the plain run: it gets SIGHUP, its input ends and
// its output goes nowhere, and it still stops the daemon in order.
TEST(PlainRun, TheTerminalClosing)
{
    TempDir dir;
    TempDir tmpdir;
    const std::string mapping = write_mapping(dir, "0\n0,KEYBOARD,KEY_A\n");
    // A terminal: the plain run is asked for.
    std::vector<std::string> words = command_of(VORLIX_HANDHELD);
    words.push_back("--plain");
    words.push_back(mapping);
    std::vector<std::string> env = environment_with_tmpdir(tmpdir.path());
    std::vector<char *> argv, envp;
    for (std::string &w : words)
        argv.push_back(w.data());
    for (std::string &e : env)
        envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    vorlix_test::Child front_end(pid);
    std::string shown;
    const auto end = Clock::now() + milliseconds(15000);
    while (shown.find("-- the daemon watches its buttons") == std::string::npos &&
           Clock::now() < end) {
        pollfd pfd{terminal, POLLIN, 0};
        char buf[1024];
        if (poll(&pfd, 1, 100) > 0) {
            const ssize_t n = read(terminal, buf, sizeof buf);
            if (n <= 0)
                break;
            shown.append(buf, static_cast<std::size_t>(n));
        }
    }
    ASSERT_NE(shown.find("-- the daemon watches its buttons"), std::string::npos) << shown;
    const std::size_t at = shown.find("(pid ");
    const pid_t daemon =
        at == std::string::npos ? -1 : static_cast<pid_t>(std::atol(&shown[at + 5]));
    ASSERT_EQ(write(terminal, "press 0\n", 8), 8);
    usleep(300 * 1000);
    close(terminal);

    const auto status = front_end.wait(milliseconds(30000));
    ASSERT_TRUE(status) << "the plain run did not end after its terminal closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the daemon did not stop in order: status " << *status;
    expect_nothing_left(daemon, tmpdir.path());
}

TEST(PlainRun, BadInputIsExplainedWithTheAcceptedForms)
{
    TempDir dir;
    PlainRun run({write_mapping(dir, "0\n0,KEYBOARD,KEY_A\n")});
    ASSERT_TRUE(run.wait_for("-- the daemon watches its buttons\n")) << run.output();
    run.type("press x");
    EXPECT_TRUE(run.wait_for("-- press: \"x\" is no pin: pins are 0 to 15; accepted: press P "
                             "[P...], pins 0 to 15: press 0, press 3 4\n"))
        << run.output();
    run.type("chord 3+");
    EXPECT_TRUE(run.wait_for("-- chord 3+: a pin is missing; accepted: chord P+P[+P...]"))
        << run.output();
    // Accepted, and nothing held: nothing happens.
    run.type("release all");
    run.type("frobnicate");
    EXPECT_TRUE(run.wait_for("-- unknown command \"frobnicate\"; type help for the list\n"))
        << run.output();
    EXPECT_EQ(run.output().find("-- release"), std::string::npos) << run.output();
    run.close_input();
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
}

// The lines the daemon drops show at start, and the checker's command line
// shown there runs and explains them.
TEST(PlainRun, ShowsTheDroppedLinesAndTheCheckerAtStart)
{
    PlainRun run({VORLIX_MISSPELT_MAPPING});
    ASSERT_TRUE(run.wait_for("-- the daemon watches its buttons\n")) << run.output();
    run.close_input();
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
    expect_in_order(run.output(),
                    {"-- The daemon drops 5 lines of the mapping file:\n",
                     "--   line 9: unknown key name \"KEY_LEFTT\"\n",
                     "--   line 14: unknown type word \"KEYBAORD\"\n",
                     "--   line 18: unknown key name \"KEY_ESC \"\n", "--   ... and 2 more\n",
                     "-- Every dropped line, with its reason and a hint where a "
                     "typo is likely:\n--   "});
    const std::string &out = run.output();
    const std::size_t from = out.find("likely:\n--   ") + 13;
    std::istringstream command(out.substr(from, out.find('\n', from) - from));
    std::vector<std::string> words;
    for (std::string w; command >> w;)
        words.push_back(w);
    ASSERT_EQ(words.size(), 2u) << out;
    EXPECT_EQ(words[1], VORLIX_MISSPELT_MAPPING);
    std::vector<std::string> checker = command_of(words[0]);
    checker.push_back(words[1]);
    const Finished check = run_to_end(checker);
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("15 mappings, 5 lines dropped"), std::string::npos) << check.out;
}

// A short try-out recorded, then replayed by the command its head names; its
// command uses HOME and the working folder, which the replay gives the same.
TEST(PlainRun, RecordingReplaysByTheCommandOfItsHead)
{
    TempDir dir;
    const std::string mapping =
        write_mapping(dir, "# a try-out\n0,3,4,8\n"
                           "0,KEYBOARD,KEY_A,a,A\n"
                           "3+4,KEYBOARD,KEY_C,c,three and four\n"
                           "8,SHELL_COMMAND,echo start from $HOME in $PWD,s,Start\n");
    const std::string record = (dir.path() / "tryout.scn").string();
    {
        PlainRun run({"--record", record, mapping});
        for (const char *line : {"press 0", "sleep 400", "release 0", "sleep 400", "press 3 4",
                                 "sleep 400", "release all", "sleep 400", "tap 8", "sleep 400",
                                 "power short", "sleep 400", "press 0"})
            run.type(line);
        run.close_input();
        EXPECT_EQ(run.wait_exit(), 0) << run.output();
        EXPECT_NE(run.output().find("-- try-out recorded in " + record + "\n"), std::string::npos)
            << run.output();
    }
    const std::string scenario = vorlix_test::read_text(record);
    // The actions in order, and the key events in order (which action each
    // follows depends on how fast the daemon answers), then the stop.
    expect_in_order(scenario, {"config\n# a try-out\n0,3,4,8\n", "end\nstart\n", "press 0\n",
                               "release 0\n", "press 3 4\n", "release all\n", "tap 8\n",
                               "power short\n", "press 0\n", "sigint\n"});
    expect_in_order(scenario,
                    {"start\n", "KEY_A down", "KEY_A up", "KEY_C down", "KEY_C up",
                     "KEY_Q down KEY_Q up", "KEY_A down", "sigint\n", "exit 0\n",
                     "expect KEY_A up\n", "commands\necho start from $HOME in $PWD\nend\n",
                     "stdout\nWARNING in find_and_call_mapping_function - Activating "
                     "already activated mapping three and four\nstart from {HOME} in {ROOT}\n"});

    const Finished replay = replay_by_its_head(scenario);
    EXPECT_EQ(replay.status, 0) << replay.out << "\n--- the recording:\n" << scenario;
    EXPECT_NE(replay.out.find("the daemon did the same"), std::string::npos) << replay.out;
}

// "clear events" makes the board forget the events so far; the key events
// after it are shown, recorded and replayed all the same.
TEST(PlainRun, KeyEventsAfterClearEventsAreShownRecordedAndReplayed)
{
    TempDir dir;
    const std::string mapping =
        write_mapping(dir, "0,3\n0,KEYBOARD,KEY_A,a,A\n3,KEYBOARD,KEY_B,b,B\n");
    const std::string record = (dir.path() / "tryout.scn").string();
    {
        PlainRun run({"--record", record, mapping});
        for (const char *line : {"press 0", "release 0", "press 3", "release 3", "sleep 300",
                                 "clear events", "press 0", "release 0", "press 3"})
            run.type(line);
        run.close_input();
        EXPECT_EQ(run.wait_exit(), 0) << run.output();
        expect_in_order(run.output(),
                        {"key    | KEY_A down\nkey    | KEY_A up\nkey    | KEY_B down\n"
                         "key    | KEY_B up\n",
                         "key    | KEY_A down\nkey    | KEY_A up\nkey    | KEY_B down\n",
                         "-- end of input"});
    }
    const std::string scenario = vorlix_test::read_text(record);
    expect_in_order(scenario, {"clear events\n", "press 0\n", "expect KEY_A down", "KEY_A up",
                               "press 3\n", "expect KEY_B down", "exit 0\n", "expect KEY_B up\n"});
    const Finished replay = replay_by_its_head(scenario);
    EXPECT_EQ(replay.status, 0) << replay.out << "\n--- the recording:\n" << scenario;
}

// Pins 8 and 9 of the sample file raise no interrupt: given within one poll
// period, the daemon sees them at once. The front end says so, the head
// names them, and the unedited recording replays every time.
TEST(PlainRun, MaskedPinsWithinOnePollReplayEveryTime)
{
    TempDir dir;
    const std::string record = (dir.path() / "tryout.scn").string();
    {
        PlainRun run({"--record", record, VORLIX_SOURCE_DIR "/examples/vorlix_gpio_mapping.conf"});
        for (const char *line : {"tap 0", "chord 10+11", "press 8", "press 9", "sleep 1500",
                                 "release all", "sleep 1500", "press 5", "sleep 1300", "release 5"})
            run.type(line);
        run.close_input();
        EXPECT_EQ(run.wait_exit(), 0) << run.output();
        EXPECT_NE(run.output().find("-- press 9, right after press 8: given before the daemon"),
                  std::string::npos)
            << run.output();
    }
    const std::string scenario = vorlix_test::read_text(record);
    EXPECT_NE(scenario.find("\n#   press 9, right after press 8\n"), std::string::npos) << scenario;
    expect_in_order(scenario, {"press 8\npress 9\nwait-poll\n", "release all\nwait-poll\n",
                               "press 5\nwait-poll\n", "release 5\nwait-poll\n"});
    // Ten replays at once, each on a board of its own.
    std::vector<std::thread> replays;
    std::vector<Finished> results(10);
    for (Finished &result : results)
        replays.emplace_back([&result, &scenario] { result = replay_by_its_head(scenario); });
    for (std::thread &t : replays)
        t.join();
    for (const Finished &result : results)
        EXPECT_EQ(result.status, 0) << result.out << "\n--- the recording:\n" << scenario;
}

// The front end's replay of a scenario file.
std::vector<std::string> replay_command(const std::string &file)
{
    std::vector<std::string> words = command_of(VORLIX_HANDHELD);
    words.insert(words.end(), {"--replay", file});
    return words;
}

// A replay that does not match names each key event that differs, with the
// line that expects it or the time it came; a file it cannot play is named
// with the reason.
TEST(PlainRun, AReplayNamesWhatDiffers)
{
    TempDir dir;
    const std::string head =
        "config\n0,3\n0,KEYBOARD,KEY_A,a,A\n3,KEYBOARD,KEY_B,b,B\nend\nstart\n";
    const struct {
        const char *what;
        std::string body;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"all as expected",
         "press 0\nexpect KEY_A down\nrelease 0\nexpect KEY_A up\n",
         0,
         {"the daemon did the same"}},
        {"missing and extra",
         "press 0\nexpect KEY_B down\nrelease 0\nexpect KEY_A up\n",
         1,
         {"key events: line 8: KEY_B down missing: it never came",
          "key events: extra: KEY_A down at "}},
        {"out of order",
         "press 0\nsleep 200\nrelease 0\nsleep 200\npress 3\nsleep 200\nrelease 3\n"
         "expect KEY_A down KEY_B down KEY_A up KEY_B up\n",
         1,
         {"out of order: it came at "}},
        {"unexpected at the end",
         "press 0\nexpect KEY_A down\n",
         1,
         {"key events: extra: KEY_A up at ", "expected by no line"}},
        {"a board refusal", "press 99\n", 1, {"line 7 (press 99): the board refuses it"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = (dir.path() / "case.scn").string();
        vorlix_test::write_file(file, head + c.body);
        const Finished replay = run_to_end(replay_command(file));
        EXPECT_EQ(replay.status, c.status) << replay.out;
        for (const std::string &text : c.said)
            EXPECT_NE(replay.out.find(text), std::string::npos) << replay.out;
    }
    const Finished missing = run_to_end(replay_command((dir.path() / "no such.scn").string()));
    EXPECT_EQ(missing.status, 2) << missing.out;
    EXPECT_NE(missing.out.find("no such.scn: No such file or directory"), std::string::npos)
        << missing.out;
    const Finished folder = run_to_end(replay_command(dir.path().string()));
    EXPECT_EQ(folder.status, 2) << folder.out;
    EXPECT_NE(folder.out.find(": Is a directory"), std::string::npos) << folder.out;
}

// A mapping file that cannot be read is refused, before anything starts,
// with the reason the checker gives.
TEST(PlainRun, AMappingFileThatCannotBeReadIsRefusedWithTheReason)
{
    TempDir dir;
    const std::string unreadable = write_mapping(dir, "0\n0,KEYBOARD,KEY_A\n");
    fs::permissions(unreadable, fs::perms::none);
    // Root reads any file: it is asked without its right to override
    // permissions.
    const std::string as_user =
        getuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";
    const struct {
        std::string file, reason;
    } cases[] = {
        {dir.path().string(), "Is a directory"},
        {(dir.path() / "missing.conf").string(), "No such file or directory"},
        {unreadable, "Permission denied"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = vorlix_test::words_of(as_user);
        for (const std::string &w : command_of(VORLIX_HANDHELD))
            words.push_back(w);
        words.push_back(c.file);
        const Finished run = run_to_end(words);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.out.find("vorlix-handheld: " + c.file + ": " + c.reason + "\n"),
                  std::string::npos)
            << run.out;
    }
}

// A file that holds nothing the daemon could drop says so in those words,
// without the count of dropped lines or the checker's command for them.
TEST(PlainRun, AnEmptyFileOrOneWithoutAPinLineIsSaidSo)
{
    const struct {
        const char *text, *said;
    } cases[] = {
        {"", "-- The mapping file is empty: the daemon maps no button.\n"},
        {"# a comment\n\n# another\n", "-- The mapping file has no pin line, only empty lines "
                                       "and comments: the daemon maps no button.\n"},
        {"0,1\n# no mapping\n", "-- The mapping file has a pin line and no mapping line: the "
                                "daemon maps no button.\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        PlainRun run({write_mapping(dir, c.text)});
        ASSERT_TRUE(run.wait_for("-- the daemon watches its buttons\n")) << run.output();
        run.close_input();
        EXPECT_EQ(run.wait_exit(), 0) << run.output();
        EXPECT_NE(run.output().find(c.said), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("drops"), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("vorlix-conf-check"), std::string::npos) << run.output();
    }
}

// Not in a cross build: the holder is a tracer, which cannot trace the
// daemon under the emulator.
#if !defined(VORLIX_CROSS_BUILD)
// The daemon's main thread held in its start-up's pause by hold_thread (its
// board answering on), until release() or the end of this.
class HeldStart
{
  public:
    explicit HeldStart(pid_t daemon)
        : helper_({{VORLIX_HOLD_THREAD, std::to_string(daemon)},
                   std::nullopt,
                   {},
                   StandardError::Inherited})
    {
        const auto end = Clock::now() + milliseconds(20000);
        while (said_.find('\n') == std::string::npos && helper_.read_output(said_, end)) {
        }
    }
    ~HeldStart() { release(); }
    HeldStart(const HeldStart &) = delete;
    HeldStart &operator=(const HeldStart &) = delete;

    bool held() const { return said_ == "held\n"; }
    void release()
    {
        helper_.close_input();
        helper_.wait(milliseconds(30000));
    }

  private:
    Child helper_;
    std::string said_;
};

// A start-up that takes long is told, with the count of mappings, and "quit"
// then stops the daemon without waiting for it to watch its buttons; nothing
// of the run is left. The daemon's start-up takes long here because it is
// held (SIGSTOP) in its pause after making its keyboard, until "quit" has
// been answered; it then reads its file and stops.
TEST(PlainRun, ASlowStartUpIsToldAndQuitStopsIt)
{
    TempDir dir;
    std::string text = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n";
    constexpr int mappings = 60000;
    for (int i = 0; i < mappings; ++i)
        text += std::to_string(i % 16) + "+" + std::to_string((i + 1) % 16) + ",KEYBOARD,KEY_A\n";
    PlainRun run({write_mapping(dir, text)});
    ASSERT_TRUE(run.wait_for("(pid ")) << run.output();
    const pid_t daemon = run.daemon_pid();
    HeldStart hold(daemon);
    ASSERT_TRUE(hold.held()) << "the daemon's start-up could not be held\n" << run.output();
    ASSERT_TRUE(run.wait_for("-- the daemon is reading its mapping file (60000 mappings)\n",
                             milliseconds(20000)))
        << run.output();
    run.type("quit");
    EXPECT_TRUE(run.wait_for("-- quit: stopping the daemon\n-- SIGINT sent\n")) << run.output();
    hold.release();
    // It stops once it has read the file, or is killed at the front end's
    // deadline; the front end ends either way, with a status of its own.
    EXPECT_NE(run.wait_exit(), -1) << "the front end did not end by itself\n" << run.output();
    EXPECT_NE(run.output().find("-- daemon ended, "), std::string::npos) << run.output();
    EXPECT_EQ(run.output().find("the daemon watches its buttons"), std::string::npos)
        << run.output();
    expect_nothing_left(daemon, run.tmpdir());
}
#endif

} // namespace
