// SPDX-License-Identifier: MIT
// X-Powers AXP209 power-management chip: only the power key's short and
// long press may raise its interrupt on GPIO 37; bank 3's status tells which.
#include "hw/driver_axp209.h"

#include <linux/i2c-dev.h>

extern "C" {
#include <i2c/smbus.h>
}

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// -1 until set-up: no read may reach another module's descriptor.
static int fd_axp209 = -1;
// An enable write failed: the chip is set up again before its next read.
static bool setup_pending = false;
// This driver's own copy: the slave address binds to a descriptor, so the
// expander's driver opens the same bus for itself.
static const char i2c0_sysfs_filename[] = "/dev/i2c-0";
static_assert(sizeof i2c0_sysfs_filename == 11);

namespace
{

constexpr unsigned long axp209_address = 0x34;
constexpr uint8_t reg_irq_status_3 = 0x4A;
constexpr uint8_t clear_all_status = 0xFF; // writing 1 clears a status bit

struct IrqEnableWrite {
    uint8_t reg;
    uint8_t value;
    const char *failure;
};

constexpr IrqEnableWrite irq_enable_writes[] = {
    {0x40, 0x00, "ERROR initializing interrupts 1 for AXP209"},
    {0x41, 0x00, "ERROR initializing interrupts 2 for AXP209"},
    {0x42, 0x03, "ERROR initializing interrupts 3 for AXP209"}, // power key long, short
    {0x43, 0x00, "ERROR initializing interrupts 4 for AXP209"},
    {0x44, 0x00, "ERROR initializing interrupts 5 for AXP209"},
};

// The five enable writes, all of them even after a failed one; each failure
// says its line when report is set. 0, or the error of the first that failed.
int write_irq_enables(bool report)
{
    int first_error = 0;
    for (const IrqEnableWrite &w : irq_enable_writes) {
        const int result = i2c_smbus_write_byte_data(fd_axp209, w.reg, w.value);
        if (result < 0) {
            if (report)
                puts(w.failure);
            if (first_error == 0)
                first_error = result;
        }
    }
    return first_error;
}

} // namespace

int axp209_init()
{
    fd_axp209 = open(i2c0_sysfs_filename, O_RDWR | O_CLOEXEC);
    if (fd_axp209 < 0) {
        printf("In axp209_init - Failed to open the I2C bus %s", i2c0_sysfs_filename);
        // No line end, so line buffering would hold it until whatever comes
        // next: a service manager's log gets it now.
        fflush(stdout);
        return 0;
    }
    if (ioctl(fd_axp209, I2C_SLAVE, axp209_address) < 0) {
        puts("In axp209_init - Failed to acquire bus access and/or talk to slave.");
        return 0;
    }
    // A failed write would leave that bank's sources at their power-on
    // enables for the whole run (one of them could hold the line low, and no
    // power-key press would signal again): it is remembered, and the next
    // read sets the chip up again first.
    setup_pending = write_irq_enables(true) < 0;
    return 1;
}

bool axp209_setup_pending()
{
    return setup_pending;
}

int axp209_read_interrupt_bank_3()
{
    // Until the enables have gone out whole, a read writes them all again
    // first, quietly (their failure was said at the start); a failed write
    // fails the read, so the caller's retries and back-off apply.
    if (setup_pending) {
        if (const int error = write_irq_enables(false); error < 0)
            return error;
        setup_pending = false;
        puts("AXP209 interrupts initialized");
    }
    int status = i2c_smbus_read_byte_data(fd_axp209, reg_irq_status_3);
    if (status < 0)
        return status; // nothing was read, so nothing is cleared
    // The byte is handed over only once the chip has cleared it: after an
    // error the next pass reads the still-set status again, so each press is
    // serviced exactly once.
    int cleared = i2c_smbus_write_byte_data(fd_axp209, reg_irq_status_3, clear_all_status);
    if (cleared < 0)
        return cleared;
    return status;
}

int axp209_deinit()
{
    close(fd_axp209);
    fd_axp209 = -1;
    setup_pending = false;
    return 1;
}
