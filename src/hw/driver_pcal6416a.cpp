// SPDX-License-Identifier: MIT
// NXP PCAL6416A I/O expander: all 16 pins inputs with pull-ups, 13 of them
// raising the interrupt on GPIO 35. Each 16-bit quantity is a register pair
// that one SMBus word transfer moves, port 0 in the low byte. A chip that
// lost power comes back with its power-on registers (no pulls, every pin
// masked); the caller checks for that, and the set-up goes out again.
#include "hw/driver_pcal6416a.h"

#include <linux/i2c-dev.h>

extern "C" {
#include <i2c/smbus.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// -1 until set-up: no read may reach another module's descriptor.
static int fd_i2c_expander = -1;
// A set-up write failed, or the chip lost its set-up: the chip is set up
// again before its next read.
static bool setup_pending = false;
// The set-up's failure has been said and its success not yet.
static bool setup_failing = false;
// This driver's own copy: the slave address binds to a descriptor, so the
// power chip's driver opens the same bus for itself.
static const char i2c0_sysfs_filename[] = "/dev/i2c-0";
static_assert(sizeof i2c0_sysfs_filename == 11);

namespace
{

constexpr unsigned long expander_address = 0x20;
constexpr uint8_t reg_input_port = 0x00;
constexpr uint8_t reg_interrupt_status = 0x4C;
constexpr uint8_t reg_pull_enable = 0x46;
constexpr uint16_t pull_enable_all = 0xFFFF;

struct RegisterWrite {
    uint8_t command;
    uint16_t value;
};

constexpr RegisterWrite setup_writes[] = {
    {0x06, 0xFFFF},                     // configuration: every pin an input
    {0x44, 0x0000},                     // input latch: nothing latched
    {reg_pull_enable, pull_enable_all}, // pull-up/pull-down enable: every pin
    {0x48, 0xFFFF},                     // pull-up/pull-down selection: pull-ups
    // interrupt mask: the masked pins raise no interrupt
    {0x4A, pcal6416a_masked_pins},
};

// The set-up writes, all of them even after a failed one, so as much as
// possible is set up; 0, or the error of the first that failed, whose
// register goes to failed_command.
int write_setup(uint8_t *failed_command)
{
    int first_error = 0;
    for (const RegisterWrite &w : setup_writes) {
        const int result = i2c_smbus_write_word_data(fd_i2c_expander, w.command, w.value);
        if (result < 0 && first_error == 0) {
            first_error = result;
            *failed_command = w.command;
        }
    }
    return first_error;
}

// The whole set-up, remembered as pending until it has gone out whole. Its
// failure is said once, when it starts failing (the first write that failed
// and its error), and its success once, when it goes out after that.
int send_setup()
{
    uint8_t failed_command = 0;
    const int error = write_setup(&failed_command);
    setup_pending = error < 0;
    if (error < 0 && !setup_failing) {
        printf("PCAL6416A set-up failed: write of register 0x%02X: %s; its buttons are not read "
               "until it goes out\n",
               failed_command, strerror(-error));
        setup_failing = true;
    } else if (error == 0 && setup_failing) {
        puts("PCAL6416A set up; its buttons are read again");
        setup_failing = false;
    }
    return error;
}

} // namespace

int pcal6416a_init()
{
    fd_i2c_expander = open(i2c0_sysfs_filename, O_RDWR | O_CLOEXEC);
    if (fd_i2c_expander < 0) {
        printf("Failed to open the I2C bus %s", i2c0_sysfs_filename);
        // No line end, so line buffering would hold it until whatever comes
        // next: a service manager's log gets it now.
        fflush(stdout);
        return 0;
    }
    if (ioctl(fd_i2c_expander, I2C_SLAVE, expander_address) < 0) {
        puts("Failed to acquire bus access and/or talk to slave.");
        return 0;
    }
    // A write the chip refuses would leave that register at its power-on
    // value (every pin masked, say) for the whole run: it is remembered, and
    // the next read sets the chip up again first.
    send_setup();
    return 1;
}

bool pcal6416a_setup_pending()
{
    return setup_pending;
}

int pcal6416a_read_mask_interrupts()
{
    // Until the set-up has gone out whole, a read sets the chip up again
    // first; a failed write fails the read, so the caller's retries and its
    // back-off apply to the set-up too.
    if (setup_pending) {
        if (const int error = send_setup(); error < 0)
            return error;
    }
    int word = i2c_smbus_read_word_data(fd_i2c_expander, reg_interrupt_status);
    if (word < 0)
        return word;
    return word & 0xFFFF;
}

int pcal6416a_read_mask_active_GPIOs()
{
    int word = i2c_smbus_read_word_data(fd_i2c_expander, reg_input_port);
    if (word < 0)
        return word;
    // A pull-up holds a released button high: a low pin is a pressed one.
    return ~word & 0xFFFF;
}

int pcal6416a_check_setup()
{
    const int word = i2c_smbus_read_word_data(fd_i2c_expander, reg_pull_enable);
    if (word < 0)
        return word;
    if ((word & 0xFFFF) == pull_enable_all)
        return 1;
    printf("PCAL6416A lost its set-up (pull-up enable 0x%04X); setting it up again\n",
           static_cast<unsigned>(word & 0xFFFF));
    setup_pending = true;
    return 0;
}

int pcal6416a_deinit()
{
    close(fd_i2c_expander);
    fd_i2c_expander = -1;
    setup_pending = false;
    setup_failing = false;
    return 1;
}
