// SPDX-License-Identifier: MIT
#include "i2c_model.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "axp209_model.h"
#include "faults.h"
#include "pcal6416a_model.h"
#include "trace.h"

namespace vorlix_sim
{

namespace
{

const ChipOps *chip_at(int bus, int addr)
{
    if (bus != 0)
        return nullptr;
    if (addr == vorlix_sim::expander_address)
        return &pcal6416a_ops();
    if (addr == vorlix_sim::axp209_address)
        return &axp209_ops();
    return nullptr;
}

int read_next(const ChipOps &c)
{
    int v = c.read(*c.pointer);
    *c.pointer = c.next(*c.pointer);
    return v;
}

void write_next(const ChipOps &c, int v)
{
    c.write(*c.pointer, v);
    *c.pointer = c.next(*c.pointer);
}

void record(const std::string &path, const char *op, int addr, int reg, long long value,
            long long result)
{
    TraceEntry t;
    t.kind = "i2c";
    t.path = path;
    t.op = op;
    t.addr = addr;
    t.reg = reg;
    t.value = value;
    t.result = result;
    t.error = result < 0 ? static_cast<int>(-result) : 0;
    char text[160];
    int n = std::snprintf(text, sizeof text, "i2c 0x%02x %s", addr, op);
    if (reg >= 0 && n > 0 && n < static_cast<int>(sizeof text))
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " reg=0x%02x", reg);
    if (value >= 0 && n > 0 && n < static_cast<int>(sizeof text))
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " value=0x%llx",
                           static_cast<unsigned long long>(value));
    if (n > 0 && n < static_cast<int>(sizeof text))
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " -> %lld%s%s", result,
                      result < 0 ? " " : "",
                      result < 0 ? std::strerror(static_cast<int>(-result)) : "");
    t.text = text;
    trace_add(std::move(t));
}

const char *smbus_op_name(int rw, unsigned size)
{
    bool rd = rw == I2C_SMBUS_READ;
    switch (size) {
    case I2C_SMBUS_QUICK:
        return "quick";
    case I2C_SMBUS_BYTE:
        return rd ? "read_byte" : "write_byte";
    case I2C_SMBUS_BYTE_DATA:
        return rd ? "read_byte_data" : "write_byte_data";
    case I2C_SMBUS_WORD_DATA:
        return rd ? "read_word_data" : "write_word_data";
    case I2C_SMBUS_PROC_CALL:
        return "process_call";
    case I2C_SMBUS_BLOCK_DATA:
        return rd ? "read_block_data" : "write_block_data";
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA:
        return rd ? "read_i2c_block" : "write_i2c_block";
    case I2C_SMBUS_BLOCK_PROC_CALL:
        return "block_process_call";
    default:
        return "smbus";
    }
}

long smbus(I2cFile &f, const std::string &path, const i2c_smbus_ioctl_data &req)
{
    const unsigned size = req.size;
    const int rw = req.read_write;
    // i2c-dev's own argument checks come before any bus activity.
    switch (size) {
    case I2C_SMBUS_QUICK:
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL:
        break;
    default:
        return -EINVAL;
    }
    if (rw != I2C_SMBUS_READ && rw != I2C_SMBUS_WRITE)
        return -EINVAL;
    bool no_data = size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && rw == I2C_SMBUS_WRITE);
    if (!no_data && req.data == nullptr)
        return -EINVAL;

    const char *op = smbus_op_name(rw, size);
    const int addr = f.addr;
    const bool rd = rw == I2C_SMBUS_READ;
    int reg = (size == I2C_SMBUS_QUICK || size == I2C_SMBUS_BYTE) ? -1 : req.command;
    if (size == I2C_SMBUS_BYTE && !rd)
        reg = req.command;
    long long written = -1;
    if (!rd && req.data) {
        if (size == I2C_SMBUS_BYTE_DATA)
            written = req.data->byte;
        if (size == I2C_SMBUS_WORD_DATA)
            written = req.data->word;
    }
    if (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_DATA ||
        size == I2C_SMBUS_BLOCK_PROC_CALL) {
        record(path, op, addr, reg, written, -EOPNOTSUPP);
        return -EOPNOTSUPP;
    }
    if ((size == I2C_SMBUS_I2C_BLOCK_DATA || size == I2C_SMBUS_I2C_BLOCK_BROKEN) && !rd &&
        (req.data->block[0] == 0 || req.data->block[0] > I2C_SMBUS_BLOCK_MAX)) {
        record(path, op, addr, reg, written, -EINVAL);
        return -EINVAL;
    }
    const ChipOps *chip = chip_at(f.bus, addr);
    if (!chip) {
        // Nobody acknowledges the address.
        record(path, op, addr, reg, written, -ENXIO);
        return -ENXIO;
    }
    if (int err = fault_i2c_take(addr, rd)) {
        record(path, op, addr, reg, written, -err);
        return -err;
    }
    const ChipOps &c = *chip;
    long long value = written;
    switch (size) {
    case I2C_SMBUS_QUICK:
        break;
    case I2C_SMBUS_BYTE:
        if (rd) {
            req.data->byte = static_cast<__u8>(read_next(c));
            value = req.data->byte;
        } else {
            *c.pointer = req.command;
        }
        break;
    case I2C_SMBUS_BYTE_DATA:
        *c.pointer = req.command;
        if (rd) {
            req.data->byte = static_cast<__u8>(read_next(c));
            value = req.data->byte;
        } else {
            write_next(c, req.data->byte);
        }
        break;
    case I2C_SMBUS_WORD_DATA:
        *c.pointer = req.command;
        if (rd) {
            int lo = read_next(c);
            int hi = read_next(c);
            req.data->word = static_cast<__u16>(lo | (hi << 8));
            value = req.data->word;
        } else {
            write_next(c, req.data->word & 0xff);
            write_next(c, req.data->word >> 8);
        }
        break;
    default: { // I2C block
        *c.pointer = req.command;
        int n = req.data->block[0];
        if (rd) {
            if (size == I2C_SMBUS_I2C_BLOCK_BROKEN || n == 0 || n > I2C_SMBUS_BLOCK_MAX)
                n = I2C_SMBUS_BLOCK_MAX;
            req.data->block[0] = static_cast<__u8>(n);
            for (int i = 1; i <= n; ++i)
                req.data->block[i] = static_cast<__u8>(read_next(c));
        } else {
            for (int i = 1; i <= n; ++i)
                write_next(c, req.data->block[i]);
        }
        value = n;
        break;
    }
    }
    record(path, op, addr, reg, value, 0);
    return 0;
}

// One raw message: a write sets the pointer with its first byte and writes
// the rest; a read continues from the pointer.
long raw_message(int bus, int addr, bool rd, unsigned char *buf, std::size_t len,
                 const std::string &path)
{
    const ChipOps *chip = chip_at(bus, addr);
    if (!chip) {
        record(path, rd ? "read" : "write", addr, -1, static_cast<long long>(len), -ENXIO);
        return -ENXIO;
    }
    if (int err = fault_i2c_take(addr, rd)) {
        record(path, rd ? "read" : "write", addr, -1, static_cast<long long>(len), -err);
        return -err;
    }
    const ChipOps &c = *chip;
    int reg = -1;
    if (rd) {
        reg = *c.pointer;
        for (std::size_t i = 0; i < len; ++i)
            buf[i] = static_cast<unsigned char>(read_next(c));
    } else if (len > 0) {
        reg = buf[0];
        *c.pointer = buf[0];
        for (std::size_t i = 1; i < len; ++i)
            write_next(c, buf[i]);
    }
    record(path, rd ? "read" : "write", addr, reg, static_cast<long long>(len),
           static_cast<long long>(len));
    return static_cast<long>(len);
}

} // namespace

long i2c_ioctl(I2cFile &f, const std::string &path, unsigned long request, unsigned long arg)
{
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        unsigned long limit = f.tenbit ? 0x3ff : 0x7f;
        long result = 0;
        if (arg > limit) {
            result = -EINVAL;
        } else if (request == I2C_SLAVE && fault_i2c_is_busy(static_cast<int>(arg))) {
            result = -EBUSY;
        } else {
            f.addr = static_cast<int>(arg);
        }
        record(path, request == I2C_SLAVE ? "slave" : "slave_force", static_cast<int>(arg), -1,
               static_cast<long long>(arg), result);
        return result;
    }
    case I2C_TENBIT:
        f.tenbit = arg != 0;
        return 0;
    case I2C_PEC:
        f.pec = arg != 0;
        return 0;
    case I2C_FUNCS: {
        auto *out = reinterpret_cast<unsigned long *>(arg);
        if (!out)
            return -EFAULT;
        *out = I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
               I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;
        return 0;
    }
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        return 0;
    case I2C_SMBUS: {
        auto *req = reinterpret_cast<i2c_smbus_ioctl_data *>(arg);
        if (!req)
            return -EFAULT;
        return smbus(f, path, *req);
    }
    case I2C_RDWR: {
        auto *rdwr = reinterpret_cast<i2c_rdwr_ioctl_data *>(arg);
        if (!rdwr || !rdwr->msgs)
            return -EFAULT;
        if (rdwr->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS)
            return -EINVAL;
        for (__u32 i = 0; i < rdwr->nmsgs; ++i) {
            const i2c_msg &m = rdwr->msgs[i];
            if (m.len > 8192)
                return -EINVAL;
            long r = raw_message(f.bus, m.addr, (m.flags & I2C_M_RD) != 0, m.buf, m.len, path);
            if (r < 0)
                return r;
        }
        return static_cast<long>(rdwr->nmsgs);
    }
    default:
        return -ENOTTY;
    }
}

long i2c_read(I2cFile &f, const std::string &path, void *buf, std::size_t count)
{
    if (count > 8192)
        count = 8192;
    return raw_message(f.bus, f.addr, true, static_cast<unsigned char *>(buf), count, path);
}

long i2c_write(I2cFile &f, const std::string &path, const void *buf, std::size_t count)
{
    if (count > 8192)
        count = 8192;
    std::string copy(static_cast<const char *>(buf), count);
    return raw_message(f.bus, f.addr, false, reinterpret_cast<unsigned char *>(copy.data()), count,
                       path);
}

} // namespace vorlix_sim
