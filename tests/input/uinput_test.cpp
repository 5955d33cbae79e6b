// SPDX-License-Identifier: MIT
// The virtual keyboard on the simulated board: the creation requests in
// order, the records written one per write, the pauses around creation and
// destruction, and every failure with its perror line. The module keeps its
// descriptor in private state and creates its device once per run, so each
// case runs in a child process of its own.
#include "input/uinput.h"

#include "../hw/hw_test_support.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <linux/uinput.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/time.h>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using vorlix_sim::InputEvent;
using vorlix_sim::Sim;
using vorlix_sim::TraceEntry;
using vorlix_test::entries_of;
using vorlix_test::OutputCapture;
using vorlix_test::run_in_child;
using vorlix_test::trace_text;

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Request {
    std::string op;
    long long value; // the int argument; -1 for the requests without one
    friend bool operator==(const Request &, const Request &) = default;
};

std::ostream &operator<<(std::ostream &os, const Request &r)
{
    return os << "{" << r.op << " " << r.value << "}";
}

// The requests of the creation, in their order.
std::vector<Request> creation_requests()
{
    std::vector<Request> r = {
        {"UI_SET_EVBIT", EV_KEY}, {"UI_SET_EVBIT", EV_REP}, {"UI_SET_KEYBIT", BTN_LEFT},
        {"UI_SET_EVBIT", EV_REL}, {"UI_SET_RELBIT", REL_X}, {"UI_SET_RELBIT", REL_Y},
    };
    for (int code = 0; code < 256; ++code)
        r.push_back({"UI_SET_KEYBIT", code});
    r.push_back({"UI_DEV_SETUP", -1});
    r.push_back({"UI_DEV_CREATE", -1});
    return r;
}

std::vector<Request> requests(const std::vector<TraceEntry> &trace)
{
    std::vector<Request> out;
    for (const auto &e : entries_of(trace, "uinput")) {
        if (e.op != "write")
            out.push_back({e.op, e.value});
    }
    return out;
}

struct Record {
    int type;
    int code;
    long long value;
    friend bool operator==(const Record &, const Record &) = default;
};

std::ostream &operator<<(std::ostream &os, const Record &r)
{
    return os << "{" << r.type << " " << r.code << " " << r.value << "}";
}

// The records that reached the device, each checked to have been a write of
// exactly one whole record.
std::vector<Record> records(const std::vector<TraceEntry> &trace)
{
    std::vector<Record> out;
    for (const auto &e : entries_of(trace, "event", "/dev/uinput")) {
        EXPECT_EQ(e.result, static_cast<long long>(sizeof(input_event))) << e.text;
        out.push_back({e.type, e.code, e.value});
    }
    return out;
}

// Writes refused by the device (injected faults).
size_t refused_writes(const std::vector<TraceEntry> &trace)
{
    size_t n = 0;
    for (const auto &e : entries_of(trace, "uinput"))
        n += e.op == "write" && e.result < 0;
    return n;
}

const Record sync_report{EV_SYN, SYN_REPORT, 0};

Record key(int code, int value)
{
    return {EV_KEY, code, value};
}

// The set-up record as the kernel expects it: identity, name, effects.
std::string expected_setup_bytes()
{
    std::string b(92, '\0');
    auto put16 = [&](size_t at, unsigned v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    put16(0, BUS_USB);
    put16(2, 1);
    put16(4, 1);
    put16(6, 1);
    std::memcpy(&b[8], "uinput-sample", 13);
    return b; // ff_effects_max, bytes 88-91, stays 0
}

// Creates the device without waiting out its pause; gives its descriptor.
int create_fast(Sim &sim)
{
    sim.set_time_warp(true);
    EXPECT_EQ(init_uinput(), 0);
    auto opens = entries_of(sim.trace(), "open", "/dev/uinput");
    sim.clear_trace();
    sim.clear_events();
    return opens.empty() ? -1 : static_cast<int>(opens.front().result);
}

long long elapsed_ms(Clock::time_point since)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// Standard input replaced by an empty file: after a failed creation nothing
// may be written to descriptor 0.
struct StdinWatch {
    StdinWatch()
    {
        char path[] = "/tmp/uinput_test_stdin_XXXXXX";
        int fd = mkstemp(path);
        unlink(path);
        dup2(fd, 0);
        close(fd);
    }
    off_t size() const
    {
        struct stat st = {};
        fstat(0, &st);
        return st.st_size;
    }
};

// The line close_uinput prints when no device was ever created: EBADF on
// the device (the emulated one may refuse the request first).
std::string destroy_without_device_text()
{
    int err = vorlix_test::error_of_request_without_descriptor(UI_DEV_DESTROY);
    return std::string("error: ioctl: ") + std::strerror(err) + "\n";
}

} // namespace

TEST(UinputInit, CreatesTheDeclaredDevice)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        sim.set_time_warp(true);
        OutputCapture err(2);
        EXPECT_EQ(init_uinput(), 0);
        EXPECT_EQ(err.finish(), "");

        auto dev = sim.uinput_device();
        EXPECT_TRUE(dev.created);
        EXPECT_EQ(dev.name, "uinput-sample");
        EXPECT_EQ(dev.bustype, BUS_USB);
        EXPECT_EQ(dev.vendor, 1);
        EXPECT_EQ(dev.product, 1);
        EXPECT_EQ(dev.version, 1);
        EXPECT_EQ(dev.ff_effects_max, 0u);
        for (int type : {EV_KEY, EV_REP, EV_REL})
            EXPECT_TRUE(dev.has_ev(type)) << type;
        EXPECT_FALSE(dev.has_ev(EV_ABS));
        // Code 0 is requested too, but the input core never declares
        // KEY_RESERVED on a registered device.
        std::vector<int> keys;
        for (int code = 1; code < 256; ++code)
            keys.push_back(code);
        keys.push_back(BTN_LEFT);
        EXPECT_EQ(dev.keybits, keys);
        EXPECT_EQ(dev.relbits, (std::vector<int>{REL_X, REL_Y}));
        EXPECT_TRUE(dev.absbits.empty());
    });
}

TEST(UinputInit, SendsTheRequestsInOrderOnAWriteOnlyNonBlockingDescriptor)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        sim.set_time_warp(true);
        ASSERT_EQ(init_uinput(), 0);
        auto trace = sim.trace();

        auto opens = entries_of(trace, "open", "/dev/uinput");
        ASSERT_EQ(opens.size(), 1u) << trace_text(trace);
        EXPECT_EQ(opens.front().value & O_ACCMODE, O_WRONLY);
        EXPECT_TRUE(opens.front().value & O_NONBLOCK);
        EXPECT_TRUE(opens.front().value & O_CLOEXEC) << "a command would hold the keyboard";

        EXPECT_EQ(requests(trace), creation_requests());
        for (const auto &e : entries_of(trace, "uinput")) {
            if (e.op == "UI_DEV_SETUP") {
                EXPECT_EQ(e.data, expected_setup_bytes());
            }
        }
        EXPECT_TRUE(entries_of(trace, "event").empty());
    });
}

TEST(UinputPauses, CreationAndDestructionWaitOnTheRealClock)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        auto start = Clock::now();
        ASSERT_EQ(init_uinput(), 0);
        EXPECT_GE(elapsed_ms(start), 1000);
        EXPECT_TRUE(sim.uinput_device().created);

        // The device stays for the first two seconds of close_uinput, so a
        // reader can take the last release; it is gone when the call returns.
        std::atomic<bool> closed{false};
        start = Clock::now();
        std::thread closer([&] {
            EXPECT_EQ(close_uinput(), 0);
            closed = true;
        });
        std::this_thread::sleep_for(milliseconds(1000));
        EXPECT_FALSE(closed.load());
        EXPECT_TRUE(sim.uinput_device().created);
        closer.join();
        EXPECT_GE(elapsed_ms(start), 2000);
        EXPECT_FALSE(sim.uinput_device().created);
    });
}

void ignore_signal(int) {}

// Signals that arrive during a pause (a stop request to the daemon) do not
// cut it short: readers rely on the whole time.
TEST(UinputPauses, SignalsDoNotShortenThePauses)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        struct sigaction handler = {};
        handler.sa_handler = ignore_signal; // no SA_RESTART: each signal ends a plain sleep
        sigemptyset(&handler.sa_mask);
        sigaction(SIGALRM, &handler, nullptr);
        const itimerval every_300ms{{0, 300000}, {0, 300000}};
        const itimerval off{};

        setitimer(ITIMER_REAL, &every_300ms, nullptr);
        auto start = Clock::now();
        ASSERT_EQ(init_uinput(), 0);
        setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_GE(elapsed_ms(start), 1000);

        setitimer(ITIMER_REAL, &every_300ms, nullptr);
        start = Clock::now();
        EXPECT_EQ(close_uinput(), 0);
        setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_GE(elapsed_ms(start), 2000);
        EXPECT_FALSE(sim.uinput_device().created);
    });
}

TEST(UinputInit, MissingDeviceFileFailsAndLaterCallsTouchNoDescriptor)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        sim.remove_path("/dev/uinput");
        StdinWatch stdin_watch;
        OutputCapture err(2);
        EXPECT_EQ(init_uinput(), 1);
        EXPECT_EQ(err.finish(), "/dev/uinput: No such file or directory\n");

        OutputCapture send_err(2);
        EXPECT_EQ(sendKey(KEY_A, 1), 1);
        EXPECT_EQ(sendKeyAndStopKey(KEY_Q), 0);
        EXPECT_EQ(sendRel(10, 1), 1);
        EXPECT_EQ(send_err.finish(), "error: write: Bad file descriptor\n"
                                     "error: write: Bad file descriptor\n"
                                     "error: write: Bad file descriptor\n"
                                     "error: write: Bad file descriptor\n");
        EXPECT_EQ(stdin_watch.size(), 0);
        EXPECT_TRUE(entries_of(sim.trace(), "event").empty());

        // close_uinput still waits its two seconds, then fails.
        OutputCapture close_err(2);
        auto start = Clock::now();
        EXPECT_EQ(close_uinput(), 1);
        EXPECT_GE(elapsed_ms(start), 2000);
        EXPECT_EQ(close_err.finish(), destroy_without_device_text());
    });
}

TEST(UinputInit, RefusedRequestAtAnyStepEndsCreationAtOnce)
{
    struct Case {
        int nth; // the request that is refused, counting from 1
        const char *what;
    };
    const std::vector<Case> cases = {
        {1, "UI_SET_EVBIT EV_KEY"}, {2, "UI_SET_EVBIT EV_REP"},     {3, "UI_SET_KEYBIT BTN_LEFT"},
        {4, "UI_SET_EVBIT EV_REL"}, {5, "UI_SET_RELBIT REL_X"},     {6, "UI_SET_RELBIT REL_Y"},
        {7, "UI_SET_KEYBIT 0"},     {7 + 128, "UI_SET_KEYBIT 128"}, {7 + 255, "UI_SET_KEYBIT 255"},
        {263, "UI_DEV_SETUP"},      {264, "UI_DEV_CREATE"},
    };
    const auto all = creation_requests();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run_in_child([&] {
            Sim sim = Sim::in_process(); // real clock: no pause may follow
            sim.fail_uinput_request(c.nth, EINVAL);
            StdinWatch stdin_watch;
            OutputCapture err(2);
            auto start = Clock::now();
            EXPECT_EQ(init_uinput(), 1);
            EXPECT_LT(elapsed_ms(start), 900);
            EXPECT_EQ(err.finish(), "error: ioctl: Invalid argument\n");

            auto trace = sim.trace();
            auto sent = requests(trace);
            ASSERT_EQ(sent.size(), static_cast<size_t>(c.nth)) << trace_text(trace);
            EXPECT_EQ(sent, std::vector<Request>(all.begin(), all.begin() + c.nth));
            EXPECT_FALSE(sim.uinput_device().created);
            // The half-made device's descriptor was given back.
            EXPECT_EQ(entries_of(trace, "close", "/dev/uinput").size(), 1u) << trace_text(trace);

            OutputCapture send_err(2);
            EXPECT_EQ(sendKey(KEY_A, 1), 1);
            EXPECT_EQ(send_err.finish(), "error: write: Bad file descriptor\n");
            EXPECT_EQ(stdin_watch.size(), 0);
            EXPECT_TRUE(entries_of(sim.trace(), "event").empty());

            sim.set_time_warp(true);
            OutputCapture close_err(2);
            EXPECT_EQ(close_uinput(), 1);
            EXPECT_EQ(close_err.finish(), destroy_without_device_text());
        });
    }
}

TEST(UinputSendKey, WritesTheKeyRecordThenASyncReport)
{
    struct Case {
        int code;
        int value;
        Record written;
        bool seen_by_readers; // the device declares the code
    };
    const std::vector<Case> cases = {
        {KEY_A, 1, key(KEY_A, 1), true},
        {KEY_ENTER, 1, key(KEY_ENTER, 1), true},
        {BTN_LEFT, 1, key(BTN_LEFT, 1), true},
        {0x10000 + KEY_Q, 1, key(KEY_Q, 1), true}, // only the low 16 bits travel
        {KEY_A, 2, key(KEY_A, 2), true},           // values pass unchanged
        {BTN_0, 1, key(BTN_0, 1), false},          // 256: not declared
        {BTN_A, 1, key(BTN_A, 1), false},          // above 272: not declared
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        run_in_child([&] {
            Sim sim = Sim::in_process();
            create_fast(sim);
            OutputCapture err(2);
            EXPECT_EQ(sendKey(c.code, c.value), 0);
            EXPECT_EQ(err.finish(), "");
            EXPECT_EQ(records(sim.trace()), (std::vector<Record>{c.written, sync_report}));
            auto seen = sim.events();
            if (c.seen_by_readers) {
                ASSERT_FALSE(seen.empty());
                EXPECT_EQ(seen.front().type, EV_KEY);
                EXPECT_EQ(seen.front().code, c.written.code);
            } else {
                for (const InputEvent &e : seen)
                    EXPECT_NE(e.type, EV_KEY) << e.code;
            }
        });
    }
}

TEST(UinputSendKey, FailedKeyWriteSendsNoSyncAndFails)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        create_fast(sim);
        sim.fail_uinput_writes(1, EIO);
        OutputCapture err(2);
        EXPECT_EQ(sendKey(KEY_A, 1), 1);
        EXPECT_EQ(err.finish(), "error: write: Input/output error\n");
        auto trace = sim.trace();
        EXPECT_EQ(refused_writes(trace), 1u) << trace_text(trace);
        EXPECT_TRUE(records(trace).empty()) << trace_text(trace);
    });
}

TEST(UinputSendKey, FailedSyncReportIsReportedButTheKeyCounts)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        ASSERT_GE(create_fast(sim), 0);
        sim.fail_uinput_writes(1, EIO, 1); // the sync report after the key record
        OutputCapture err(2);
        EXPECT_EQ(sendKey(KEY_A, 1), 0);
        EXPECT_EQ(err.finish(), "error: sendSync - write: Input/output error\n");
        EXPECT_EQ(records(sim.trace()), std::vector<Record>{key(KEY_A, 1)});
    });
}

// A record the device takes only in part is a failed write, reported as an
// input/output error whatever errno an earlier call left behind.
TEST(UinputSendKey, ShortWriteOfARecordIsReportedAsAnInputOutputError)
{
    struct Case {
        const char *what;
        int spared; // writes that go through before the short one
        std::function<int()> send;
        int result;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"key record", 0, [] { return sendKey(KEY_A, 1); }, 1,
         "error: write: Input/output error\n"},
        {"sync report after the key", 1, [] { return sendKey(KEY_A, 1); }, 0,
         "error: sendSync - write: Input/output error\n"},
        {"sync report alone", 0, [] { return sendSync(); }, 1,
         "error: sendSync - write: Input/output error\n"},
        {"motion record", 1, [] { return sendRel(10, 1); }, 1,
         "error: write: Input/output error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (long taken : {0L, 1L, static_cast<long>(sizeof(input_event)) - 1}) {
            SCOPED_TRACE(taken);
            run_in_child([&] {
                Sim sim = Sim::in_process();
                ASSERT_GE(create_fast(sim), 0);
                sim.short_uinput_writes(1, c.spared, taken);
                OutputCapture err(2);
                errno = ENOENT;
                EXPECT_EQ(c.send(), c.result);
                EXPECT_EQ(err.finish(), c.report);
            });
        }
    }
}

TEST(UinputSendSync, WritesAnAllZeroReportOrReportsItsFailure)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        create_fast(sim);
        EXPECT_EQ(sendSync(), 0);
        EXPECT_EQ(records(sim.trace()), std::vector<Record>{sync_report});

        sim.clear_trace();
        sim.fail_uinput_writes(1, EIO);
        OutputCapture err(2);
        EXPECT_EQ(sendSync(), 1);
        EXPECT_EQ(err.finish(), "error: sendSync - write: Input/output error\n");
        EXPECT_EQ(refused_writes(sim.trace()), 1u);
    });
}

TEST(UinputSendKeyAndStopKey, PressesAndReleasesInFourRecords)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        create_fast(sim);
        EXPECT_EQ(sendKeyAndStopKey(KEY_Q), 0);
        EXPECT_EQ(records(sim.trace()),
                  (std::vector<Record>{key(KEY_Q, 1), sync_report, key(KEY_Q, 0), sync_report}));
        auto seen = sim.events();
        std::vector<InputEvent> keys;
        for (const InputEvent &e : seen) {
            if (e.type == EV_KEY)
                keys.push_back(e);
        }
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].value, 1);
        EXPECT_EQ(keys[1].value, 0);
    });
}

TEST(UinputSendKeyAndStopKey, ReleaseIsWrittenEvenAfterAFailedPress)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        create_fast(sim);
        sim.fail_uinput_writes(1, EIO);
        OutputCapture err(2);
        EXPECT_EQ(sendKeyAndStopKey(KEY_ENTER), 0);
        EXPECT_EQ(err.finish(), "error: write: Input/output error\n");
        EXPECT_EQ(records(sim.trace()), (std::vector<Record>{key(KEY_ENTER, 0), sync_report}));

        // Every write failing: still 0, one line per failed key record.
        sim.clear_trace();
        sim.fail_uinput_writes(-1, EIO);
        OutputCapture err_all(2);
        EXPECT_EQ(sendKeyAndStopKey(KEY_ENTER), 0);
        EXPECT_EQ(err_all.finish(),
                  "error: write: Input/output error\nerror: write: Input/output error\n");
        EXPECT_EQ(refused_writes(sim.trace()), 2u);
    });
}

TEST(UinputSendRel, WritesBothAxesThenASyncReport)
{
    struct Case {
        int dx, dy;
    };
    for (const Case &c : std::vector<Case>{{10, 1}, {0, 0}, {-5, 0}, {0, -7}}) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        run_in_child([&] {
            Sim sim = Sim::in_process();
            create_fast(sim);
            EXPECT_EQ(sendRel(c.dx, c.dy), 0);
            EXPECT_EQ(
                records(sim.trace()),
                (std::vector<Record>{{EV_REL, REL_X, c.dx}, {EV_REL, REL_Y, c.dy}, sync_report}));
        });
    }
}

TEST(UinputSendRel, FailedMotionWriteStopsAtOnce)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        ASSERT_GE(create_fast(sim), 0);
        sim.fail_uinput_writes(1, EIO);
        OutputCapture err(2);
        EXPECT_EQ(sendRel(10, 1), 1);
        EXPECT_EQ(err.finish(), "error: write: Input/output error\n");
        EXPECT_EQ(refused_writes(sim.trace()), 1u);
        EXPECT_TRUE(records(sim.trace()).empty());

        // A failed vertical step: the horizontal one is out, no sync follows.
        sim.clear_trace();
        sim.fail_uinput_writes(1, EIO, 1);
        OutputCapture err_y(2);
        EXPECT_EQ(sendRel(10, 1), 1);
        EXPECT_EQ(err_y.finish(), "error: write: Input/output error\n");
        EXPECT_EQ(records(sim.trace()), (std::vector<Record>{{EV_REL, REL_X, 10}}));

        // A failed sync report alone does not fail the motion.
        sim.clear_trace();
        sim.fail_uinput_writes(1, EIO, 2);
        OutputCapture err_sync(2);
        EXPECT_EQ(sendRel(3, 4), 0);
        EXPECT_EQ(err_sync.finish(), "error: sendSync - write: Input/output error\n");
        EXPECT_EQ(records(sim.trace()),
                  (std::vector<Record>{{EV_REL, REL_X, 3}, {EV_REL, REL_Y, 4}}));
    });
}

TEST(UinputClose, DestroysTheDeviceThenClosesItsDescriptor)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        create_fast(sim);
        OutputCapture err(2);
        EXPECT_EQ(close_uinput(), 0);
        EXPECT_EQ(err.finish(), "");
        EXPECT_FALSE(sim.uinput_device().created);
        auto trace = sim.trace();
        ASSERT_EQ(trace.size(), 2u) << trace_text(trace);
        EXPECT_EQ(trace[0].kind, "uinput");
        EXPECT_EQ(trace[0].op, "UI_DEV_DESTROY");
        EXPECT_EQ(trace[1].kind, "close");
        EXPECT_EQ(trace[1].path, "/dev/uinput");
    });
}

TEST(UinputClose, RefusedDestructionFailsAndKeepsTheDescriptor)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        create_fast(sim);
        sim.fail_uinput_request_code(UI_DEV_DESTROY, EINVAL, 1);
        OutputCapture err(2);
        EXPECT_EQ(close_uinput(), 1);
        EXPECT_EQ(err.finish(), "error: ioctl: Invalid argument\n");
        EXPECT_TRUE(entries_of(sim.trace(), "close").empty()) << trace_text(sim.trace());
        EXPECT_TRUE(sim.uinput_device().created);
        // The descriptor is still the device's: keys still arrive.
        sim.clear_trace();
        EXPECT_EQ(sendKey(KEY_A, 1), 0);
        EXPECT_EQ(records(sim.trace()).size(), 2u);
    });
}

TEST(UinputSelfTest, SendsAReleaseThenTwentyMovesPerPass)
{
    run_in_child([] {
        Sim sim = Sim::in_process();
        create_fast(sim);
        std::thread([] { test_uinput(); }).detach(); // never returns
        constexpr size_t pass = 2 + 20 * 3;
        ASSERT_TRUE(sim.wait_trace(2 * pass));
        auto got = records(sim.trace());
        ASSERT_GE(got.size(), 2 * pass);
        std::vector<Record> one_pass = {key(32, 0), sync_report};
        for (int i = 0; i < 20; ++i) {
            one_pass.push_back({EV_REL, REL_X, 10});
            one_pass.push_back({EV_REL, REL_Y, 1});
            one_pass.push_back(sync_report);
        }
        EXPECT_EQ(std::vector<Record>(got.begin(), got.begin() + pass), one_pass);
        EXPECT_EQ(std::vector<Record>(got.begin() + pass, got.begin() + 2 * pass), one_pass);
        // The child ends here with the self-test still running.
    });
}
