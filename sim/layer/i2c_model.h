// SPDX-License-Identifier: MIT
// Bus 0 with i2c-dev semantics: SMBus transfers, I2C_RDWR messages and plain
// reads and writes reach the chip at the bound address.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstddef>
#include <string>

namespace vorlix_sim
{

struct I2cFile {
    int bus = 0;
    int addr = 0; // bound with I2C_SLAVE; 0 until then, as in i2c-dev
    bool tenbit = false;
    bool pec = false;
};

// All below expect the board lock to be held; each returns 0 (or a byte
// count) or -errno, and records the transfer in the trace.
long i2c_ioctl(I2cFile &f, const std::string &path, unsigned long request, unsigned long arg);
long i2c_read(I2cFile &f, const std::string &path, void *buf, std::size_t count);
long i2c_write(I2cFile &f, const std::string &path, const void *buf, std::size_t count);

} // namespace vorlix_sim
