// The board as a program in this process sees it, driven through the client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern "C" {
#include <i2c/smbus.h>
}

#include "vorlix_sim/client.h"

using namespace std::chrono_literals;
using vorlix_sim::Sim;

namespace
{

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

int write_text(const char *path, std::string_view text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return -errno;
    ssize_t n = write(fd, text.data(), text.size());
    int err = errno;
    close(fd);
    return n < 0 ? -err : static_cast<int>(n);
}

bool exceptional(int fd, int timeout_ms)
{
    fd_set ex;
    FD_ZERO(&ex);
    FD_SET(fd, &ex);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(fd + 1, nullptr, nullptr, &ex, &tv) == 1 && FD_ISSET(fd, &ex);
}

class Board : public ::testing::Test
{
  protected:
    Sim sim = Sim::in_process();
};

TEST_F(Board, ButtonPressRaisesExpanderInterruptOnGpio35)
{
    ASSERT_EQ(write_text("/sys/class/gpio/export", "35"), 2);
    ASSERT_EQ(write_text("/sys/class/gpio/gpio35/edge", std::string_view("both", 5)), 5);
    Fd value(open("/sys/class/gpio/gpio35/value", O_RDONLY | O_NONBLOCK));
    ASSERT_GE(value.fd, 0);
    EXPECT_TRUE(exceptional(value.fd, 0)) << "a fresh open reports once";
    char buf[2];
    ASSERT_EQ(lseek(value.fd, 0, SEEK_SET), 0);
    ASSERT_EQ(read(value.fd, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "1\n");
    EXPECT_FALSE(exceptional(value.fd, 0));

    Fd bus(open("/dev/i2c-0", O_RDWR));
    ASSERT_GE(bus.fd, 0);
    ASSERT_EQ(ioctl(bus.fd, I2C_SLAVE, 0x20), 0);
    ASSERT_EQ(i2c_smbus_write_word_data(bus.fd, 0x46, 0xffff), 0);
    ASSERT_EQ(i2c_smbus_write_word_data(bus.fd, 0x4a, 0x0000), 0);
    ASSERT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0xffff);

    std::thread presser([&] {
        std::this_thread::sleep_for(20ms);
        sim.press(3);
    });
    EXPECT_TRUE(exceptional(value.fd, 2000));
    presser.join();
    ASSERT_EQ(lseek(value.fd, 0, SEEK_SET), 0);
    ASSERT_EQ(read(value.fd, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "0\n");
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x4c), 0x0008);
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x00), 0xfff7);
    EXPECT_EQ(sim.gpio_value(35), 1) << "reading the input port releases the interrupt";
    EXPECT_EQ(i2c_smbus_read_word_data(bus.fd, 0x4c), 0);
}

TEST_F(Board, UinputKeyboardEvents)
{
    Fd ui(open("/dev/uinput", O_WRONLY | O_NONBLOCK));
    ASSERT_GE(ui.fd, 0);
    ASSERT_EQ(ioctl(ui.fd, UI_SET_EVBIT, EV_KEY), 0);
    ASSERT_EQ(ioctl(ui.fd, UI_SET_KEYBIT, KEY_Q), 0);
    uinput_setup setup{};
    setup.id = {BUS_USB, 1, 1, 1};
    std::strcpy(setup.name, "uinput-sample");
    ASSERT_EQ(ioctl(ui.fd, UI_DEV_SETUP, &setup), 0);
    ASSERT_EQ(ioctl(ui.fd, UI_DEV_CREATE), 0);
    input_event ev[2]{};
    ev[0].type = EV_KEY;
    ev[0].code = KEY_Q;
    ev[0].value = 1;
    ev[1].type = EV_SYN;
    ASSERT_EQ(write(ui.fd, ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    ASSERT_TRUE(sim.wait_events(2, 1s));
    auto events = sim.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (vorlix_sim::InputEvent{EV_KEY, KEY_Q, 1, 0}));
    auto dev = sim.uinput_device();
    EXPECT_TRUE(dev.created);
    EXPECT_EQ(dev.name, "uinput-sample");
    EXPECT_TRUE(dev.has_key(KEY_Q));
    auto trace = sim.trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().kind, "event");
}

} // namespace
