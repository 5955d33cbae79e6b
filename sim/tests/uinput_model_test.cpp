// SPDX-License-Identifier: MIT
// The uinput device and the input core behind it: what a reader of the
// created device sees of the records a program writes, and the key repeat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <vorlix_test/support.h>
#include "input_record.h"
#include "vorlix_sim/client.h"

using namespace std::chrono_literals;
using vorlix_sim::InputEvent;
using vorlix_sim_test::record;
using vorlix_test::Fd;

namespace
{

// A device of these event types and key codes, set up and created.
void create_device(const Fd &ui, std::initializer_list<int> types, std::initializer_list<int> keys)
{
    ASSERT_GE(ui.fd, 0);
    for (int type : types)
        ASSERT_EQ(ioctl(ui.fd, UI_SET_EVBIT, type), 0) << "type " << type;
    for (int key : keys)
        ASSERT_EQ(ioctl(ui.fd, UI_SET_KEYBIT, key), 0) << "key " << key;
    uinput_setup setup{};
    setup.id = {BUS_USB, 1, 1, 1};
    std::strcpy(setup.name, "uinput-sample");
    ASSERT_EQ(ioctl(ui.fd, UI_DEV_SETUP, &setup), 0);
    ASSERT_EQ(ioctl(ui.fd, UI_DEV_CREATE), 0);
}

// A keyboard with two keys; with declares_repeat it declares EV_REP, as the
// daemon's does.
void create_keyboard(const Fd &ui, bool declares_repeat)
{
    if (declares_repeat) {
        create_device(ui, {EV_KEY, EV_REP}, {KEY_Q, KEY_W});
    } else {
        create_device(ui, {EV_KEY}, {KEY_Q, KEY_W});
    }
}

void send_key(const Fd &ui, int code, int value)
{
    const input_event ev[2] = {record(EV_KEY, code, value), record(EV_SYN, SYN_REPORT, 0)};
    ASSERT_EQ(write(ui.fd, ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
}

class Uinput : public ::testing::Test
{
  protected:
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();
};

TEST_F(Uinput, ReadersSeeWhatTheInputCoreLetsThrough)
{
    Fd ui(open("/dev/uinput", O_WRONLY | O_NONBLOCK));
    ASSERT_EQ(ioctl(ui.fd, UI_SET_RELBIT, REL_X), 0);
    create_device(ui, {EV_KEY, EV_REL}, {0, KEY_Q, KEY_ENTER});
    auto dev = sim.uinput_device();
    EXPECT_TRUE(dev.created);
    EXPECT_EQ(dev.name, "uinput-sample");
    EXPECT_EQ(dev.bustype, BUS_USB);
    EXPECT_EQ(dev.vendor, 1);
    EXPECT_EQ(dev.version, 1);
    EXPECT_FALSE(dev.has_key(0)) << "KEY_RESERVED never";
    EXPECT_TRUE(dev.has_key(KEY_Q));
    EXPECT_TRUE(dev.has_ev(EV_SYN)) << "EV_SYN always";

    const input_event in[] = {
        record(EV_SYN, SYN_REPORT, 0),                                // empty report: dropped
        record(EV_KEY, BTN_A, 1),      record(EV_SYN, SYN_REPORT, 0), // undeclared: dropped
        record(EV_KEY, KEY_Q, 1),      record(EV_SYN, SYN_REPORT, 0), // passes
        record(EV_KEY, KEY_Q, 1),      record(EV_SYN, SYN_REPORT, 0), // no change: dropped
        record(EV_REL, REL_X, 0),      record(EV_SYN, SYN_REPORT, 0), // no motion: dropped
        record(EV_REL, REL_Y, 5),      record(EV_SYN, SYN_REPORT, 0), // undeclared axis
        record(EV_ABS, ABS_X, 5),      record(EV_SYN, SYN_REPORT, 0), // undeclared type
        record(EV_KEY, KEY_ENTER, 1),  record(EV_SYN, SYN_REPORT, 0), // held at destroy
    };
    sim.clear_trace();
    ASSERT_EQ(write(ui.fd, in, sizeof in), static_cast<long>(sizeof in));
    // The trace shows every record the program wrote, dropped or not.
    std::size_t traced = 0;
    for (const auto &t : sim.trace())
        traced += t.kind == "event";
    EXPECT_EQ(traced, std::size(in));

    // Destroying the device releases the keys still held, in one report.
    ASSERT_EQ(ioctl(ui.fd, UI_DEV_DESTROY), 0);
    const std::vector<InputEvent> want = {{EV_KEY, KEY_Q, 1, 0},     {EV_SYN, SYN_REPORT, 0, 0},
                                          {EV_KEY, KEY_ENTER, 1, 0}, {EV_SYN, SYN_REPORT, 0, 0},
                                          {EV_KEY, KEY_Q, 0, 0},     {EV_KEY, KEY_ENTER, 0, 0},
                                          {EV_SYN, SYN_REPORT, 1, 0}};
    EXPECT_EQ(sim.events(), want);
    EXPECT_FALSE(sim.uinput_device().created);
    EXPECT_EQ(sim.uinput_device().name, "uinput-sample") << "destroyed, still known";
}

// Every event handed to readers has the next number; forgetting the events
// ("clear events", "reset") keeps the count, so a follower that took events up
// to one number takes exactly those after it.
TEST_F(Uinput, EventNumbersGoOnAcrossForgetting)
{
    Fd ui(open("/dev/uinput", O_WRONLY | O_NONBLOCK));
    create_keyboard(ui, false);
    send_key(ui, KEY_Q, 1);
    std::vector<InputEvent> seen = sim.events();
    ASSERT_EQ(seen.size(), 2U);
    const std::uint64_t first = seen[0].number;
    EXPECT_EQ(seen[1].number, first + 1);

    sim.clear_events();
    EXPECT_TRUE(sim.events().empty());
    send_key(ui, KEY_Q, 0);
    send_key(ui, KEY_W, 1);
    seen = sim.events();
    ASSERT_EQ(seen.size(), 4U);
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].number, first + 2 + i) << "event " << i;
    EXPECT_EQ(seen[0], (InputEvent{EV_KEY, KEY_Q, 0, 0}));
}

std::int64_t time_of(const std::vector<InputEvent> &events, int code, int value)
{
    for (const auto &e : events) {
        if (e.type == EV_KEY && e.code == code && e.value == value)
            return e.time_us;
    }
    ADD_FAILURE() << "no event " << code << " " << value;
    return 0;
}

// The input core's repeat: the key pressed last and still held repeats 250 ms
// after its press, then every 33 ms; any release ends it. Each repeat comes
// with a report of value 1, stamped with the time it fell due.
TEST_F(Uinput, HeldKeyRepeatsAfterTheDelayAtThePeriodUntilAnyRelease)
{
    sim.set_autorepeat(true);
    Fd ui(open("/dev/uinput", O_WRONLY | O_NONBLOCK));
    create_keyboard(ui, true);
    send_key(ui, KEY_Q, 1);
    std::this_thread::sleep_for(150ms);
    send_key(ui, KEY_W, 1);
    std::this_thread::sleep_for(450ms);
    send_key(ui, KEY_Q, 0);
    std::this_thread::sleep_for(300ms);

    const auto events = sim.events();
    const std::int64_t pressed = time_of(events, KEY_W, 1);
    const std::int64_t released = time_of(events, KEY_Q, 0);
    std::vector<InputEvent> repeats;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].value != 2)
            continue;
        repeats.push_back(events[i]);
        ASSERT_LT(i + 1, events.size());
        EXPECT_EQ(events[i + 1], (InputEvent{EV_SYN, SYN_REPORT, 1, events[i].time_us}));
    }
    // Held 450 ms after the delay of 250: about six repeats, of KEY_W alone.
    ASSERT_GE(repeats.size(), 4u);
    EXPECT_NEAR(static_cast<double>(repeats.size()),
                static_cast<double>((released - pressed - 250000) / 33000 + 1), 1.0);
    for (std::size_t n = 0; n < repeats.size(); ++n) {
        EXPECT_EQ(repeats[n].code, KEY_W);
        EXPECT_NEAR(static_cast<double>(repeats[n].time_us - pressed),
                    250000.0 + 33000.0 * static_cast<double>(n), 1000.0);
        EXPECT_LE(repeats[n].time_us, released);
    }
}

TEST_F(Uinput, NoRepeatWithoutTheSettingOrOnADeviceWithoutEvRep)
{
    for (const bool setting : {false, true}) {
        sim.reset();
        sim.set_autorepeat(setting);
        Fd ui(open("/dev/uinput", O_WRONLY | O_NONBLOCK));
        create_keyboard(ui, !setting);
        send_key(ui, KEY_Q, 1);
        std::this_thread::sleep_for(350ms);
        for (const auto &e : sim.events())
            EXPECT_NE(e.value, 2) << "setting " << setting;
    }
}

} // namespace
