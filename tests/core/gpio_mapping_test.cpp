// SPDX-License-Identifier: MIT
// Chord matcher, mapping actions and descriptor-set helpers of gpio_mapping.
#include "core/gpio_mapping.h"
#include "core/gpio_mapping_internal.h"
#include "fake_list_dump.h"
#include "fake_uinput.h"

#include <gtest/gtest.h>
#include <vorlix_sim/client.h>
#include <vorlix_test/support.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <deque>
#include <memory>
#include <optional>

#include <sys/time.h>
#include <unistd.h>

namespace
{

// ---------------------------------------------------------------------------
// Descriptor set

struct FdCase {
    const char *what;
    std::vector<int> set; // descriptors added, in order
    std::vector<int> clr; // then cleared, in order
    std::vector<int> in;  // expected members afterwards
    int max;              // expected kept maximum
};

TEST(SafeFdSet, KeepsMembersAndMaximum)
{
    const std::vector<FdCase> cases = {
        {"one descriptor", {5}, {}, {5}, 5},
        {"maximum only rises", {7, 3}, {}, {3, 7}, 7},
        {"clearing the highest lowers the maximum by one", {4, 6}, {6}, {4}, 5},
        {"clearing a lower one keeps the maximum", {4, 6}, {4}, {6}, 6},
        {"negative descriptor left out", {-1}, {}, {}, 0},
        {"1024 left out", {3, 1024}, {}, {3}, 3},
        {"1023 is the last accepted", {1023}, {}, {1023}, 1023},
        {"clearing out of range changes nothing", {9}, {-1, 1024}, {9}, 9},
        {"clearing twice lowers twice", {2, 8}, {8, 7}, {2}, 6},
        {"descriptor 0", {0}, {}, {0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fd_set set;
        FD_ZERO(&set);
        int max = 0;
        for (int fd : c.set) {
            EXPECT_EQ(safe_fd_set(fd, &set, &max), 0);
        }
        for (int fd : c.clr) {
            EXPECT_EQ(safe_fd_clr(fd, &set, &max), 0);
        }
        EXPECT_EQ(max, c.max);
        for (int fd = 0; fd < FD_SETSIZE; fd++) {
            const bool expected = std::find(c.in.begin(), c.in.end(), fd) != c.in.end();
            EXPECT_EQ(FD_ISSET(fd, &set) != 0, expected) << "descriptor " << fd;
        }
    }
}

// ---------------------------------------------------------------------------
// Shell commands

using vorlix_test::read_text;
using vorlix_test::TempDir;

mapping_node command_mapping(std::string &command, std::vector<int> chord = {0})
{
    mapping_node m{};
    m.nb_pins = static_cast<int32_t>(chord.size());
    for (size_t i = 0; i < chord.size(); i++) {
        m.pin_idx[i] = chord[i];
    }
    m.type = MAPPING_SHELL_COMMAND;
    m.shell_command = command.data();
    return m;
}

std::atomic<int> sigint_seen{0};
void count_sigint(int)
{
    sigint_seen++;
}

// A stop request sent to the daemon while a command runs must be kept: the
// handler runs during the wait, the command still runs to its end, and the
// call returns only after it.
TEST(ShellCommand, SigintDuringCommandIsKeptAndCommandFinishes)
{
    TempDir dir;
    const std::string out = dir.file("out");
    std::string command = "kill -INT $PPID; sleep 0.3; echo finished >> '" + out + "'";
    mapping_node m = command_mapping(command);

    struct sigaction handler = {};
    handler.sa_handler = count_sigint;
    sigemptyset(&handler.sa_mask);
    struct sigaction saved = {};
    sigaction(SIGINT, &handler, &saved);
    sigint_seen = 0;

    apply_mapping_activation(&m);

    EXPECT_EQ(read_text(out), "finished\n");
    EXPECT_EQ(sigint_seen.load(), 1);
    EXPECT_EQ(m.activated, 1);
    sigaction(SIGINT, &saved, nullptr);
}

unsigned long long status_mask(const std::string &status, const std::string &field)
{
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    ADD_FAILURE() << field << " missing in " << status;
    return 0;
}

unsigned long long bit(int sig)
{
    return 1ull << (sig - 1);
}

// The command starts with the caller's dispositions and mask (the SIGINT
// handler reset by exec, SIGQUIT not ignored, SIGCHLD not blocked), while the
// caller has its own restored afterwards.
TEST(ShellCommand, CommandStartsWithCallersSignalState)
{
    TempDir dir;
    const std::string out = dir.file("status");
    std::string command = "exec cat /proc/self/status > '" + out + "'";
    mapping_node m = command_mapping(command);

    struct sigaction handler = {};
    handler.sa_handler = count_sigint;
    sigemptyset(&handler.sa_mask);
    struct sigaction saved_int = {};
    sigaction(SIGINT, &handler, &saved_int);
    struct sigaction saved_quit = {};
    sigaction(SIGQUIT, nullptr, &saved_quit);
    sigset_t before;
    sigprocmask(SIG_SETMASK, nullptr, &before);

    apply_mapping_activation(&m);

    const std::string status = read_text(out);
    ASSERT_FALSE(status.empty());
    const unsigned long long ignored = status_mask(status, "SigIgn");
    const unsigned long long blocked = status_mask(status, "SigBlk");
    EXPECT_EQ(ignored & bit(SIGINT), 0ull);
    EXPECT_EQ(ignored & bit(SIGQUIT), 0ull);
    EXPECT_EQ(blocked & bit(SIGCHLD), 0ull);

    struct sigaction quit_after = {};
    sigaction(SIGQUIT, nullptr, &quit_after);
    EXPECT_EQ(quit_after.sa_handler, saved_quit.sa_handler);
    struct sigaction int_after = {};
    sigaction(SIGINT, nullptr, &int_after);
    EXPECT_EQ(int_after.sa_handler, count_sigint);
    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGCHLD), sigismember(&before, SIGCHLD));

    sigaction(SIGINT, &saved_int, nullptr);
}

// The command runs through /bin/sh with the whole line (pipes, quoting), once
// per activation; a failing command changes nothing for the mapping.
TEST(ShellCommand, RunsThroughShellOncePerActivation)
{
    TempDir dir;
    const std::string out = dir.file("out");
    std::string command = "printf '%s\\n' \"a b\" | tr a-z A-Z >> '" + out + "'; false";
    mapping_node m = command_mapping(command);

    apply_mapping_activation(&m);
    EXPECT_EQ(read_text(out), "A B\n");
    EXPECT_EQ(m.activated, 1);

    apply_mapping_desactivation(&m);
    EXPECT_EQ(m.activated, 0);
    EXPECT_EQ(read_text(out), "A B\n") << "a command mapping's release runs nothing";

    apply_mapping_activation(&m);
    EXPECT_EQ(read_text(out), "A B\nA B\n");
}

// ---------------------------------------------------------------------------
// Chord matcher
//
// The key events and the debug dumps reach the fakes of the keyboard and of
// the dump hook, linked into this test instead of the input and configuration
// libraries. Their recorders write them, like the commands of command
// mappings, to one action log, so their order shows.

std::string action_log_path;
// The list under test, so a key event can note the flags as they stand when
// it is sent.
const struct MappingList *observed_list = nullptr;
std::string flags_when_key_sent;

void log_action(const std::string &line)
{
    std::ofstream out(action_log_path, std::ios::app);
    out << line << '\n';
}

std::string key_name(int code)
{
    switch (code) {
    case 30:
        return "KEY_A";
    case 48:
        return "KEY_B";
    case 46:
        return "KEY_C";
    case 16:
        return "KEY_Q";
    case 28:
        return "KEY_ENTER";
    default:
        return "key " + std::to_string(code);
    }
}

constexpr int KEY_A_CODE = 30, KEY_B_CODE = 48, KEY_C_CODE = 46;

// A list as the configuration reader hands it out (already sorted), owning
// its texts.
struct MappingList {
    MappingList &key(const std::string &name, std::vector<int> chord, int key_code)
    {
        add(name, std::move(chord), MAPPING_KEYBOARD, key_code, "");
        return *this;
    }
    MappingList &command(const std::string &name, std::vector<int> chord, const std::string &cmd)
    {
        add(name, std::move(chord), MAPPING_SHELL_COMMAND, 0, cmd);
        return *this;
    }
    mapping_node *head() { return nodes.empty() ? nullptr : &nodes.front(); }
    std::string flags() const
    {
        std::string f;
        for (const auto &n : nodes) {
            f += n.activated ? '1' : '0';
        }
        return f;
    }

    void add(const std::string &name, std::vector<int> chord, int32_t type, int key_code,
             const std::string &cmd)
    {
        mapping_node m{};
        m.nb_pins = static_cast<int32_t>(chord.size());
        std::copy(chord.begin(), chord.end(), m.pin_idx);
        m.type = type;
        m.key_code = key_code;
        texts.push_back(std::make_unique<std::string>(cmd));
        m.shell_command = texts.back()->data();
        if (!name.empty()) {
            texts.push_back(std::make_unique<std::string>(name));
            m.description = texts.back()->data();
        }
        nodes.push_back(m);
        // A deque keeps its elements in place, so the links stay valid.
        if (nodes.size() > 1) {
            nodes[nodes.size() - 2].next = &nodes.back();
        }
    }
    std::deque<mapping_node> nodes;
    std::vector<std::unique_ptr<std::string>> texts;
};

void record_key(const fake_uinput::KeySent &key)
{
    if (key.stroke) {
        log_action(key_name(key.key_code) + " stroke");
        return;
    }
    log_action(key_name(key.key_code) + (key.value ? " down" : " up"));
    if (observed_list != nullptr) {
        flags_when_key_sent = observed_list->flags();
    }
}

void record_dump(const mapping_node &node)
{
    log_action(std::string("dump ") + (node.description ? node.description : "?"));
}

} // namespace

// Heap allocations of the daemon's modules are caught at the link (--wrap
// for the C library's malloc, calloc and realloc): counted while counting is
// on, and calloc made to fail on request.
namespace
{
bool counting_allocations = false;
int allocations = 0;
bool fail_calloc = false;
int calloc_calls = 0;
} // namespace

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void *__real_realloc(void *p, size_t size);

extern "C" void *__wrap_malloc(size_t size)
{
    allocations += counting_allocations ? 1 : 0;
    return __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    allocations += counting_allocations ? 1 : 0;
    calloc_calls++;
    return fail_calloc ? nullptr : __real_calloc(count, size);
}

extern "C" void *__wrap_realloc(void *p, size_t size)
{
    allocations += counting_allocations ? 1 : 0;
    return __real_realloc(p, size);
}

namespace
{

// One call of the matcher: changed pin index, the states handed over (one
// character per pin index), pressed or released; then what must happen, in
// order ("<mapping> <effect>", "<mapping> -" for a release of a command
// mapping, which has no effect), and the activated flags afterwards.
struct MatcherStep {
    int pin;
    const char *states;
    bool pressed;
    std::vector<std::string> actions;
    const char *flags;
};

constexpr bool press = true, release = false;

class Matcher : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        action_log_path = dir_.file("actions");
        fake_uinput::set_recorder(record_key);
        fake_list_dump::set_recorder(record_dump);
    }
    void TearDown() override
    {
        fake_uinput::set_recorder({});
        fake_list_dump::set_recorder({});
        observed_list = nullptr;
    }

    // The log as "<mapping> <effect>" lines: each effect joined to the dump
    // that must come just before it.
    std::vector<std::string> take_actions()
    {
        std::vector<std::string> actions;
        std::ifstream in(action_log_path);
        bool pending_dump = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("dump ", 0) == 0) {
                actions.push_back(line.substr(5) + " -");
                pending_dump = true;
            } else if (pending_dump) {
                actions.back().resize(actions.back().size() - 1);
                actions.back() += line;
                pending_dump = false;
            } else {
                actions.push_back("(no dump before) " + line);
            }
        }
        std::filesystem::remove(action_log_path);
        return actions;
    }

    // Runs the steps in order on the list; returns what went to stdout.
    std::string run(MappingList &list, const std::vector<MatcherStep> &steps)
    {
        std::string printed;
        for (size_t s = 0; s < steps.size(); s++) {
            const auto &step = steps[s];
            SCOPED_TRACE("step " + std::to_string(s + 1));
            std::array<uint8_t, 32> states{};
            for (size_t i = 0; step.states[i] != '\0'; i++) {
                states[i] = step.states[i] == '1';
            }
            ::testing::internal::CaptureStdout();
            find_and_call_mapping_function(step.pin, list.head(), states.data(), step.pressed);
            printed += ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(take_actions(), step.actions);
            EXPECT_EQ(list.flags(), step.flags);
        }
        return printed;
    }

    std::string cmd_log(const std::string &tag)
    {
        return "echo run " + tag + " >> '" + action_log_path + "'";
    }

    TempDir dir_;
};

const std::string warning_prefix =
    "WARNING in find_and_call_mapping_function - Activating already activated mapping ";

// Buttons A (pin index 0) and B (1); M1 = A+B -> KEY_C, M2 = A -> KEY_A,
// M3 = B -> KEY_B, in list order.
void worked_example(MappingList &l)
{
    l.key("M1", {0, 1}, KEY_C_CODE).key("M2", {0}, KEY_A_CODE).key("M3", {1}, KEY_B_CODE);
}

TEST_F(Matcher, WorkedExampleHoldAThenAddB)
{
    MappingList l;
    worked_example(l);
    const std::string printed = run(l, {
                                           {0, "10", press, {"M2 KEY_A down"}, "010"},
                                           {1, "11", press, {"M1 KEY_C down"}, "110"},
                                           {1, "11", release, {"M1 KEY_C up"}, "010"},
                                           {0, "10", release, {"M2 KEY_A up"}, "000"},
                                       });
    EXPECT_EQ(printed, "");
}

TEST_F(Matcher, WorkedExampleHoldBThenAddA)
{
    MappingList l;
    worked_example(l);
    run(l, {
               {1, "01", press, {"M3 KEY_B down"}, "001"},
               {0, "11", press, {"M1 KEY_C down"}, "101"},
               {0, "11", release, {"M1 KEY_C up"}, "001"},
               {1, "01", release, {"M3 KEY_B up"}, "000"},
           });
}

TEST_F(Matcher, WorkedExampleBothInOneInstant)
{
    MappingList l;
    worked_example(l);
    const std::string printed = run(l, {
                                           {0, "11", press, {"M1 KEY_C down"}, "100"},
                                           {1, "11", press, {"M1 KEY_C down"}, "100"},
                                           {0, "11", release, {"M1 KEY_C up"}, "000"},
                                           {1, "11", release, {}, "000"},
                                       });
    EXPECT_EQ(printed, warning_prefix + "M1\n");
}

// A held pin reported as pressed again while the other is held too: the
// longer chord fires, then the shorter one still in force is withdrawn.
TEST_F(Matcher, PressAgainWithOtherHeldWithdrawsShorterChord)
{
    MappingList l;
    worked_example(l);
    const std::string printed =
        run(l, {
                   {0, "10", press, {"M2 KEY_A down"}, "010"},
                   {0, "11", press, {"M1 KEY_C down", "M2 KEY_A up"}, "100"},
               });
    EXPECT_EQ(printed, "");
}

TEST_F(Matcher, NothingHappens)
{
    MappingList l;
    worked_example(l);
    l.key("M4", {}, KEY_B_CODE);
    const std::string printed =
        run(l, {
                   {2, "111", press, {}, "0000"},  // no chord contains pin index 2
                   {1, "00", release, {}, "0000"}, // nothing complete in the states handed over
                   {0, "01", press, {}, "0000"},  // the changed pin released in the states: nothing
                                                  // complete
                   {-1, "11", press, {}, "0000"}, // a mapping without pins never matches
               });
    EXPECT_EQ(printed, "");
    MappingList empty;
    EXPECT_EQ(run(empty, {{0, "1", press, {}, ""}, {0, "1", release, {}, ""}}), "");
}

// The pins of a chord count in any order; a complete chord that does not
// contain the changed pin is not touched.
TEST_F(Matcher, ChordOrderAndContainment)
{
    MappingList l;
    l.key("BA", {1, 0}, KEY_C_CODE).key("C", {2}, KEY_A_CODE);
    run(l, {
               {0, "11", press, {"BA KEY_C down"}, "10"},
               {2, "111", press, {"C KEY_A down"}, "11"},
               {2, "111", release, {"C KEY_A up"}, "10"},
               {1, "11", release, {"BA KEY_C up"}, "00"},
           });
}

// Two mappings with the same chord: the earlier one fires, the later one is
// only ever withdrawn.
TEST_F(Matcher, SameChordTwice)
{
    MappingList l;
    l.key("first", {0}, KEY_A_CODE).key("second", {0}, KEY_B_CODE);
    run(l, {
               {0, "1", press, {"first KEY_A down"}, "10"},
               {0, "1", release, {"first KEY_A up"}, "00"},
           });
    l.nodes[1].activated = 1;
    const std::string printed =
        run(l, {
                   {0, "1", press, {"first KEY_A down", "second KEY_B up"}, "10"},
                   {0, "1", press, {"first KEY_A down"}, "10"},
               });
    EXPECT_EQ(printed, warning_prefix + "first\n");
    l.nodes[1].activated = 1;
    run(l, {{0, "1", release, {"first KEY_A up", "second KEY_B up"}, "00"}});
}

TEST_F(Matcher, CommandRunsOncePerActivation)
{
    MappingList l;
    l.command("cmd", {0, 1}, cmd_log("cmd")).key("A", {0}, KEY_A_CODE);
    const std::string printed =
        run(l, {
                   {0, "11", press, {"cmd run cmd"}, "10"},
                   {1, "11", press, {"cmd run cmd"}, "10"}, // pressed again: warned and run again
                   {1, "11", release, {"cmd -"}, "00"},     // a release runs nothing
                   {1, "11", press, {"cmd run cmd"}, "10"},
                   {0, "10", press, {"A KEY_A down"}, "11"},
               });
    EXPECT_EQ(printed, warning_prefix + "cmd\n");
}

// The warning names a mapping without description by its label, else by a
// placeholder.
TEST_F(Matcher, WarningWithoutDescription)
{
    MappingList l;
    l.key("", {0}, KEY_A_CODE).key("", {1}, KEY_B_CODE);
    std::string label = "the label";
    l.nodes[0].label = label.data();
    l.nodes[0].activated = 1;
    l.nodes[1].activated = 1;
    const std::string printed = run(l, {
                                           {0, "11", press, {"? KEY_A down"}, "11"},
                                           {1, "11", press, {"? KEY_B down"}, "11"},
                                       });
    EXPECT_EQ(printed, warning_prefix + "the label\n" + warning_prefix + "(no description)\n");
}

// The flag changes before the effect: a key event already sees it.
TEST_F(Matcher, FlagChangesBeforeEffect)
{
    MappingList l;
    l.key("A", {0}, KEY_A_CODE);
    observed_list = &l;
    flags_when_key_sent.clear();
    find_and_call_mapping_function(0, l.head(), std::array<uint8_t, 32>{1}.data(), press);
    EXPECT_EQ(flags_when_key_sent, "1");
    find_and_call_mapping_function(0, l.head(), std::array<uint8_t, 32>{1}.data(), release);
    EXPECT_EQ(flags_when_key_sent, "0");
    take_actions();
}

// ---------------------------------------------------------------------------
// Watch loop, pass by pass, on the simulated board linked into this test

class WatchLoop : public Matcher
{
  protected:
    void SetUp() override
    {
        Matcher::SetUp();
        sim_.emplace(vorlix_sim::Sim::in_process());
        list_.key("A", {0}, KEY_A_CODE).key("B", {1}, KEY_B_CODE);
    }
    void TearDown() override
    {
        sim_.reset();
        Matcher::TearDown();
    }

    // Runs passes until one reads the expander (the first after the set-up
    // finds both lines ready, later ones wake on an edge); returns the actions.
    std::vector<std::string> pass()
    {
        EXPECT_EQ(listen_gpios_interrupts(), 0);
        return take_actions();
    }

    std::array<int, 2> pins_{0, 1};
    MappingList list_;
    std::optional<vorlix_sim::Sim> sim_;
};

// Without memory for the state array the buttons still work.
TEST_F(WatchLoop, StateArrayFallbackWhenAllocationFails)
{
    fail_calloc = true;
    calloc_calls = 0;
    EXPECT_EQ(init_mapping_gpios(pins_.data(), 2, list_.head()), 0);
    fail_calloc = false;
    EXPECT_GE(calloc_calls, 1);
    pass();
    sim_->press(1);
    EXPECT_EQ(pass(), (std::vector<std::string>{"B KEY_B down"}));
    sim_->release(1);
    EXPECT_EQ(pass(), (std::vector<std::string>{"B KEY_B up"}));
    EXPECT_EQ(deinit_mapping_gpios(), 0);
}

// A pass that reads and dispatches allocates nothing on the heap; a wait
// interrupted by a signal ends the pass with -1 and its report; the
// tear-down closes both lines' value files and leaves them exported.
TEST_F(WatchLoop, PassAllocatesNothingAndReportsInterruptedWait)
{
    EXPECT_EQ(init_mapping_gpios(pins_.data(), 2, list_.head()), 0);
    pass();

    sim_->press(0);
    allocations = 0;
    counting_allocations = true;
    const int result = listen_gpios_interrupts();
    counting_allocations = false;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(take_actions(), (std::vector<std::string>{"A KEY_A down"}));
    // The expander's interrupt output going back up is an edge too.
    EXPECT_EQ(pass(), (std::vector<std::string>{}));

    struct sigaction alarm_handler = {};
    alarm_handler.sa_handler = [](int) {};
    sigemptyset(&alarm_handler.sa_mask);
    struct sigaction saved = {};
    sigaction(SIGALRM, &alarm_handler, &saved);
    itimerval in_100ms{};
    in_100ms.it_value.tv_usec = 100 * 1000;
    setitimer(ITIMER_REAL, &in_100ms, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(listen_gpios_interrupts(), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "select: Interrupted system call\n");
    sigaction(SIGALRM, &saved, nullptr);

    // The held button was not lost: its release is still matched.
    sim_->release(0);
    EXPECT_EQ(pass(), (std::vector<std::string>{"A KEY_A up"}));

    sim_->clear_trace();
    EXPECT_EQ(deinit_mapping_gpios(), 0);
    size_t closed = 0;
    for (const auto &e : sim_->trace()) {
        closed += e.kind == "close" && e.path.find("/value") != std::string::npos;
    }
    EXPECT_EQ(closed, 2u);
    EXPECT_TRUE(sim_->gpio_exported(35));
    EXPECT_TRUE(sim_->gpio_exported(37));
}

// ---------------------------------------------------------------------------
// Watch loop with a chip that fails

// What the trace shows of the chips' reads and the waits between them:
// "power ok|fail" (the status read), "expander ok|fail" (the interrupt
// word, the first read of an expander service), "wait <ms>" for a wait that
// timed out, "wait <ms> woken" for one an edge ended.
std::vector<std::string> reads_and_waits(const std::vector<vorlix_sim::TraceEntry> &trace)
{
    std::vector<std::string> seen;
    for (const auto &e : trace) {
        const std::string outcome = e.result < 0 ? "fail" : "ok";
        if (e.kind == "i2c" && e.op == "read_byte_data" && e.addr == vorlix_sim::axp209_address &&
            e.reg == 0x4A) {
            seen.push_back("power " + outcome);
        } else if (e.kind == "i2c" && e.op == "read_word_data" &&
                   e.addr == vorlix_sim::expander_address && e.reg == 0x4C) {
            seen.push_back("expander " + outcome);
        } else if (e.kind == "wait") {
            seen.push_back("wait " + std::to_string(e.value / 1000) +
                           (e.result > 0 ? " woken" : ""));
        }
    }
    return seen;
}

std::vector<std::string> repeated(const std::string &what, int n)
{
    return std::vector<std::string>(static_cast<size_t>(n), what);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FailingChip : public WatchLoop
{
  protected:
    void SetUp() override
    {
        WatchLoop::SetUp();
        ASSERT_EQ(init_mapping_gpios(pins_.data(), 2, list_.head()), 0);
        pass(); // both lines signal once opened: both chips read, nothing held
        sim_->clear_trace();
    }
    void TearDown() override
    {
        deinit_mapping_gpios();
        WatchLoop::TearDown();
    }

    // Passes until one sends a key (at most `limit`); its actions.
    std::vector<std::string> passes_until_key(int limit = 40)
    {
        for (int i = 0; i < limit; i++) {
            auto actions = pass();
            if (!actions.empty()) {
                return actions;
            }
        }
        ADD_FAILURE() << "no key after " << limit << " passes";
        return {};
    }
};

// Up to three failed reads in a row are retried by the next pass at once,
// with no wait between; from the fourth the next pass waits 10 ms, then 20,
// 40, ... A failure seen on either chip follows the same rule, and no press
// is lost.
TEST_F(FailingChip, RetriedAtOnceThreeTimesThenAfterGrowingWaits)
{
    struct Case {
        const char *chip;
        int failures;
        std::vector<std::string> expected; // after the wait the press ends
    };
    const auto fails = [](const char *chip, int n) {
        return repeated(std::string(chip) + " fail", n);
    };
    const std::vector<Case> cases = {
        {"power", 1, fails("power", 1) + std::vector<std::string>{"power ok"}},
        {"power", 2, fails("power", 2) + std::vector<std::string>{"power ok"}},
        {"power", 3, fails("power", 3) + std::vector<std::string>{"power ok"}},
        {"power", 4, fails("power", 4) + std::vector<std::string>{"wait 10", "power ok"}},
        {"power", 6,
         fails("power", 4) + std::vector<std::string>{"wait 10", "power fail", "wait 20",
                                                      "power fail", "wait 40", "power ok"}},
        {"expander", 1, fails("expander", 1) + std::vector<std::string>{"expander ok"}},
        {"expander", 3, fails("expander", 3) + std::vector<std::string>{"expander ok"}},
        {"expander", 5,
         fails("expander", 4) +
             std::vector<std::string>{"wait 10", "expander fail", "wait 20", "expander ok"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " failing " + std::to_string(c.failures) + " times");
        const bool power = std::string(c.chip) == "power";
        sim_->fail_i2c(power ? vorlix_sim::axp209_address : vorlix_sim::expander_address,
                       c.failures, EIO, vorlix_sim::I2cDirection::read);
        if (power) {
            sim_->power_key_short();
        } else {
            sim_->press(0);
        }
        EXPECT_EQ(
            passes_until_key(),
            (std::vector<std::string>{power ? "(no dump before) KEY_Q stroke" : "A KEY_A down"}));
        EXPECT_EQ(reads_and_waits(sim_->trace()),
                  std::vector<std::string>{"wait 1000 woken"} + c.expected);
        if (!power) {
            sim_->release(0);
            EXPECT_EQ(passes_until_key(), (std::vector<std::string>{"A KEY_A up"}));
            // The expander's interrupt line rises after its read: one more edge.
            EXPECT_EQ(pass(), (std::vector<std::string>{}));
        }
        sim_->clear_trace();
    }
}

// A power chip that keeps failing: the delay doubles up to the poll period
// and stays there. A shorter wait that times out only retries the chip; a
// wait of the whole period is also the poll of the buttons. Once the chip
// answers, the next failure is retried at once again.
TEST_F(FailingChip, DelayDoublesUpToThePollPeriodAndASuccessResetsIt)
{
    sim_->fail_i2c(vorlix_sim::axp209_address, -1, EIO, vorlix_sim::I2cDirection::read);
    sim_->power_key_short();
    for (int i = 0; i < 13; i++) {
        pass();
    }
    std::vector<std::string> expected = {"wait 1000 woken"};
    expected = expected + repeated("power fail", 4);
    for (int delay : {10, 20, 40, 80, 160, 320, 640}) {
        expected =
            expected + std::vector<std::string>{"wait " + std::to_string(delay), "power fail"};
    }
    expected = expected + std::vector<std::string>{"wait 1000", "power fail", "expander ok",
                                                   "wait 1000", "power fail", "expander ok"};
    EXPECT_EQ(reads_and_waits(sim_->trace()), expected);

    // The chip answers: its pending short press arrives at the next retry.
    sim_->clear_faults();
    sim_->clear_trace();
    EXPECT_EQ(passes_until_key(3), (std::vector<std::string>{"(no dump before) KEY_Q stroke"}));
    EXPECT_EQ(reads_and_waits(sim_->trace()),
              (std::vector<std::string>{"wait 1000", "power ok", "expander ok"}));

    sim_->clear_trace();
    sim_->fail_i2c(vorlix_sim::axp209_address, 4, EIO, vorlix_sim::I2cDirection::read);
    sim_->power_key_long();
    EXPECT_EQ(passes_until_key(), (std::vector<std::string>{"(no dump before) KEY_ENTER stroke"}));
    const std::vector<std::string> fourth_failure_waits =
        std::vector<std::string>{"wait 1000 woken"} + repeated("power fail", 4) +
        std::vector<std::string>{"wait 10", "power ok"};
    EXPECT_EQ(reads_and_waits(sim_->trace()), fourth_failure_waits);
}

// A power chip that keeps failing is still serviced first in every pass,
// and the pass goes on to the buttons.
TEST_F(FailingChip, FailingPowerChipDoesNotHoldUpTheButtons)
{
    sim_->fail_i2c(vorlix_sim::axp209_address, -1, EIO, vorlix_sim::I2cDirection::read);
    sim_->power_key_short();
    pass();
    sim_->press(1);
    EXPECT_EQ(passes_until_key(), (std::vector<std::string>{"B KEY_B down"}));
    auto seen = reads_and_waits(sim_->trace());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
              (std::vector<std::string>{"wait 10 woken", "power fail", "expander ok"}));
    sim_->release(1);
    EXPECT_EQ(passes_until_key(), (std::vector<std::string>{"B KEY_B up"}));
}

// A pin count beyond the 32 entries a pin table can have is cut to 32: the
// pass never looks past its fixed arrays, and pin indices from 32 on never
// take part.
TEST_F(WatchLoop, PinCountCutToTheLargestTable)
{
    std::array<int, 40> pins{}; // every index on expander pin 2
    pins.fill(2);
    MappingList l;
    l.key("beyond", {35}, KEY_C_CODE).key("last", {31}, KEY_B_CODE);
    EXPECT_EQ(init_mapping_gpios(pins.data(), static_cast<int>(pins.size()), l.head()), 0);
    pass();
    sim_->press(2);
    EXPECT_EQ(pass(), (std::vector<std::string>{"last KEY_B down"}));
    sim_->release(2);
    EXPECT_EQ(pass(), (std::vector<std::string>{"last KEY_B up"}));
    EXPECT_EQ(deinit_mapping_gpios(), 0);
}

} // namespace
