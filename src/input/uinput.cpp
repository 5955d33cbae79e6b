// SPDX-License-Identifier: MIT
// The virtual keyboard "uinput-sample": created once at start, fed one
// input_event record per write, destroyed at exit.
#include "input/uinput.h"

#include <linux/input.h>
#include <linux/uinput.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The request numbers are part of the device's contract with the kernel; a
// header that disagrees would build a device nobody can talk to.
static_assert(UI_SET_EVBIT == 0x40045564);
static_assert(UI_SET_KEYBIT == 0x40045565);
static_assert(UI_SET_RELBIT == 0x40045566);
static_assert(UI_DEV_SETUP == 0x405c5503);
static_assert(UI_DEV_CREATE == 0x5501);
static_assert(UI_DEV_DESTROY == 0x5502);
static_assert(sizeof(uinput_setup) == 92);
// Time stamp of two longs (also with a 64-bit time_t on 32-bit ARM, where the
// header switches to __sec/__usec), then type, code and value: 24 bytes on
// x86_64, 16 on 32-bit ARM.
static_assert(sizeof(input_event) == 2 * sizeof(long) + 8);

// -1 until the device exists: a send after a failed creation must fail,
// never land on whatever descriptor happens to carry a small number.
static int uidev_fd = -1;
static input_event uidev_ev;

namespace
{

struct SetupRequest {
    unsigned long request;
    unsigned long arg;
};

// What the device declares, in the order it is asked for once /dev/uinput is
// open: key events, the kernel's key repeat, the left button, relative
// motion and its two axes. The 256 key bits, the set-up record and the
// creation itself follow in init_uinput.
constexpr SetupRequest capability_requests[] = {
    {UI_SET_EVBIT, EV_KEY}, {UI_SET_EVBIT, EV_REP}, {UI_SET_KEYBIT, BTN_LEFT},
    {UI_SET_EVBIT, EV_REL}, {UI_SET_RELBIT, REL_X}, {UI_SET_RELBIT, REL_Y},
};

input_event make_event(int type, int code, int value)
{
    input_event ev{};
    ev.input_event_sec = 0;
    ev.input_event_usec = 0;
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code); // only the low 16 bits travel
    ev.value = value;
    return ev;
}

bool write_event(const input_event &ev)
{
    const ssize_t written = write(uidev_fd, &ev, sizeof ev);
    if (written == static_cast<ssize_t>(sizeof ev)) {
        return true;
    }
    // A short write sets no errno: the report would name whatever error an
    // earlier call left behind.
    if (written >= 0) {
        errno = EIO;
    }
    return false;
}

// The whole time, even when signals arrive meanwhile (a stop request during
// start-up or a second one during shut-down): a plain sleep would end early.
void pause_seconds(time_t seconds)
{
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Gives up the half-made device: without this the descriptor would stay
// open for the whole run with nothing owning it.
int fail_creation(int fd)
{
    perror("error: ioctl");
    close(fd);
    return 1;
}

} // namespace

int init_uinput()
{
    // Close-on-exec: a mapping's command (and whatever it leaves running)
    // must not hold the device, or it would outlive the daemon.
    int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror("/dev/uinput");
        return 1;
    }

    for (const SetupRequest &step : capability_requests) {
        if (ioctl(fd, step.request, step.arg) < 0)
            return fail_creation(fd);
    }
    for (unsigned long code = 0; code < uinput_declared_key_codes; ++code) {
        if (ioctl(fd, UI_SET_KEYBIT, code) < 0)
            return fail_creation(fd);
    }

    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 1;
    setup.id.product = 1;
    setup.id.version = 1;
    // A copy of a fixed name into the cleared record (strncpy would pull
    // several of the C library's variants into a static daemon).
    static constexpr char device_name[] = "uinput-sample";
    static_assert(sizeof device_name <= sizeof setup.name);
    std::memcpy(setup.name, device_name, sizeof device_name);
    setup.ff_effects_max = 0;
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0)
        return fail_creation(fd);
    if (ioctl(fd, UI_DEV_CREATE) < 0)
        return fail_creation(fd);

    uidev_fd = fd;
    // Readers of the new device need a moment to find and open it before
    // the first key arrives.
    pause_seconds(1);
    return 0;
}

int sendSync()
{
    if (!write_event(make_event(EV_SYN, SYN_REPORT, 0))) {
        perror("error: sendSync - write");
        return 1;
    }
    return 0;
}

int sendKey(int key_code, int value)
{
    if (!write_event(make_event(EV_KEY, key_code, value))) {
        perror("error: write");
        return 1;
    }
    sendSync();
    return 0;
}

int sendKeyAndStopKey(int key_code)
{
    sendKey(key_code, 1);
    sendKey(key_code, 0);
    return 0;
}

int sendRel(int dx, int dy)
{
    uidev_ev = make_event(EV_REL, REL_X, dx);
    if (!write_event(uidev_ev)) {
        perror("error: write");
        return 1;
    }
    uidev_ev = make_event(EV_REL, REL_Y, dy);
    if (!write_event(uidev_ev)) {
        perror("error: write");
        return 1;
    }
    sendSync();
    return 0;
}

int close_uinput()
{
    // Readers get time to take the last release before the device vanishes.
    pause_seconds(2);
    if (ioctl(uidev_fd, UI_DEV_DESTROY) < 0) {
        perror("error: ioctl");
        return 1;
    }
    close(uidev_fd);
    uidev_fd = -1;
    return 0;
}

void test_uinput()
{
    for (;;) {
        sendKey(32, 0);
        for (int i = 0; i < 20; ++i) {
            sendRel(10, 1);
            usleep(15000);
        }
        sleep(10);
    }
}
