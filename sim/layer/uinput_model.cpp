// SPDX-License-Identifier: MIT
#include "uinput_model.h"

#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "faults.h"
#include "trace.h"
#include "wire/names.h"
#include "wire/wire.h"

namespace vorlix_sim
{

namespace
{

enum class State { fresh, setup_complete, created };

struct Device {
    State state = State::fresh;
    bool open = true;
    std::string name, phys;
    input_id id{};
    unsigned ff_effects_max = 0;
    int number = 0;
    std::bitset<EV_CNT> ev;
    std::bitset<KEY_CNT> key, key_down;
    std::bitset<REL_CNT> rel;
    std::bitset<ABS_CNT> abs;
    std::bitset<MSC_CNT> msc;
    std::bitset<LED_CNT> led, led_on;
    std::bitset<SND_CNT> snd, snd_on;
    std::bitset<FF_CNT> ff;
    std::bitset<SW_CNT> sw, sw_on;
    std::bitset<INPUT_PROP_CNT> prop;
    int abs_value[ABS_CNT] = {};
    int rep[REP_CNT] = {};
    std::vector<InputEvent> packet; // events waiting for their report
    bool was_created = false;
    UinputDevice last;   // as it was while it existed, for observers after its end
    int repeat_key = -1; // the key the input core repeats: the last one pressed
    std::int64_t next_repeat_us = 0;
};

std::vector<Device> devices;
int current = -1;
int next_number = 0;
std::vector<InputEvent> stream;
std::uint64_t next_event_number = 0;
bool autorepeat = false;

void append(InputEvent e)
{
    e.number = next_event_number++;
    stream.push_back(e);
}

// The input core's soft repeat, produced when someone looks: every repeat
// that fell due up to now, stamped with its own time.
void catch_up_repeats(std::int64_t now)
{
    if (!autorepeat)
        return;
    for (Device &d : devices) {
        if (d.state != State::created || d.repeat_key < 0 || !d.ev.test(EV_REP) ||
            d.rep[REP_PERIOD] <= 0)
            continue;
        while (d.next_repeat_us <= now) {
            append({EV_KEY, static_cast<std::uint16_t>(d.repeat_key), 2, d.next_repeat_us});
            append({EV_SYN, SYN_REPORT, 1, d.next_repeat_us});
            d.next_repeat_us += static_cast<std::int64_t>(d.rep[REP_PERIOD]) * 1000;
        }
    }
}

void clear_device(Device &d)
{
    bool open = d.open;
    d = Device{};
    d.open = open;
}

template <std::size_t N>
long set_bit(Device &d, std::bitset<N> &bits, unsigned long arg, unsigned long max)
{
    if (d.state == State::created || arg > max)
        return -EINVAL;
    bits.set(arg);
    return 0;
}

template <std::size_t N> std::vector<int> list(const std::bitset<N> &bits)
{
    std::vector<int> out;
    for (std::size_t i = 0; i < N; ++i)
        if (bits.test(i))
            out.push_back(static_cast<int>(i));
    return out;
}

void deliver(Device &d, std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    InputEvent e{type, code, value, now_us()};
    if (type == EV_SYN && code == SYN_REPORT) {
        // The input core passes a report only with events before it.
        if (d.packet.empty())
            return;
        catch_up_repeats(e.time_us);
        for (const InputEvent &waiting : d.packet)
            append(waiting);
        append(e);
        d.packet.clear();
        board_changed();
        return;
    }
    d.packet.push_back(e);
}

// The input core's filter: what of one written event reaches readers.
void input_core_event(Device &d, std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    if (type >= EV_CNT || !d.ev.test(type))
        return;
    switch (type) {
    case EV_SYN:
        if (code == SYN_REPORT || code == SYN_CONFIG || code == SYN_MT_REPORT)
            deliver(d, type, code, value);
        return;
    case EV_KEY:
        if (code >= KEY_CNT || !d.key.test(code))
            return;
        if (value == 2) {
            deliver(d, type, code, value); // auto-repeat leaves the state alone
        } else if (d.key_down.test(code) != (value != 0)) {
            // The repeats that fell due before this change come before it,
            // whether or not someone looked in between.
            catch_up_repeats(now_us());
            d.key_down.flip(code);
            deliver(d, type, code, value);
            if (value != 0) {
                d.repeat_key = code;
                d.next_repeat_us = now_us() + static_cast<std::int64_t>(d.rep[REP_DELAY]) * 1000;
            } else {
                d.repeat_key = -1; // any release ends the repeat
            }
        }
        return;
    case EV_REL:
        if (code < REL_CNT && d.rel.test(code) && value != 0)
            deliver(d, type, code, value);
        return;
    case EV_ABS:
        if (code < ABS_CNT && d.abs.test(code) && d.abs_value[code] != value) {
            d.abs_value[code] = value;
            deliver(d, type, code, value);
        }
        return;
    case EV_MSC:
        if (code < MSC_CNT && d.msc.test(code))
            deliver(d, type, code, value);
        return;
    case EV_LED:
        if (code < LED_CNT && d.led.test(code) && d.led_on.test(code) != (value != 0)) {
            d.led_on.flip(code);
            deliver(d, type, code, value);
        }
        return;
    case EV_SND:
        if (code < SND_CNT && d.snd.test(code) && d.snd_on.test(code) != (value != 0)) {
            d.snd_on.flip(code);
            deliver(d, type, code, value);
        }
        return;
    case EV_SW:
        if (code < SW_CNT && d.sw.test(code) && d.sw_on.test(code) != (value != 0)) {
            d.sw_on.flip(code);
            deliver(d, type, code, value);
        }
        return;
    case EV_REP:
        if (code < REP_CNT && value >= 0 && d.rep[code] != value) {
            d.rep[code] = value;
            deliver(d, type, code, value);
        }
        return;
    default:
        return;
    }
}

long create(Device &d)
{
    if (d.state != State::setup_complete)
        return -EINVAL;
    if (d.ev.test(EV_FF) && d.ff_effects_max == 0)
        return -EINVAL;
    // As the input core registers a device: EV_SYN always, KEY_RESERVED
    // never, and no codes of types that are not declared.
    d.ev.set(EV_SYN);
    d.key.reset(KEY_RESERVED);
    if (!d.ev.test(EV_KEY))
        d.key.reset();
    if (!d.ev.test(EV_REL))
        d.rel.reset();
    if (!d.ev.test(EV_ABS))
        d.abs.reset();
    if (!d.ev.test(EV_MSC))
        d.msc.reset();
    if (!d.ev.test(EV_LED))
        d.led.reset();
    if (!d.ev.test(EV_SND))
        d.snd.reset();
    if (!d.ev.test(EV_FF))
        d.ff.reset();
    if (!d.ev.test(EV_SW))
        d.sw.reset();
    if (d.ev.test(EV_REP)) {
        d.rep[REP_DELAY] = 250;
        d.rep[REP_PERIOD] = 33;
    }
    d.number = next_number++;
    d.state = State::created;
    board_changed();
    return 0;
}

UinputDevice describe(const Device &d);

void destroy(Device &d)
{
    if (d.state == State::created) {
        d.last = describe(d);
        d.last.created = false;
        catch_up_repeats(now_us());
        d.repeat_key = -1;
        // Unregistering releases the keys still held, in one report.
        bool any = false;
        d.packet.clear();
        for (std::size_t code = 0; code < KEY_CNT; ++code) {
            if (d.key_down.test(code)) {
                deliver(d, EV_KEY, static_cast<std::uint16_t>(code), 0);
                any = true;
            }
        }
        if (any)
            deliver(d, EV_SYN, SYN_REPORT, 1);
    }
    UinputDevice last = d.last;
    bool was_created = d.was_created || d.state == State::created;
    clear_device(d);
    d.last = std::move(last);
    d.was_created = was_created;
    board_changed();
}

long setup(Device &d, unsigned long arg)
{
    if (d.state == State::created)
        return -EINVAL;
    auto *s = reinterpret_cast<const uinput_setup *>(arg);
    if (!s)
        return -EFAULT;
    if (!s->name[0])
        return -EINVAL;
    d.id = s->id;
    d.ff_effects_max = s->ff_effects_max;
    d.name.assign(s->name, strnlen(s->name, UINPUT_MAX_NAME_SIZE));
    d.state = State::setup_complete;
    return 0;
}

long setup_legacy(Device &d, const void *buf, std::size_t count)
{
    if (count != sizeof(uinput_user_dev))
        return -EINVAL;
    uinput_user_dev u;
    std::memcpy(&u, buf, sizeof u);
    if (!u.name[0])
        return -EINVAL;
    d.id = u.id;
    d.ff_effects_max = u.ff_effects_max;
    d.name.assign(u.name, strnlen(u.name, UINPUT_MAX_NAME_SIZE));
    d.state = State::setup_complete;
    return static_cast<long>(count);
}

void trace_request(unsigned long request, unsigned long arg, long result, std::string data = {})
{
    TraceEntry t;
    t.kind = "uinput";
    t.path = "/dev/uinput";
    t.op = uinput_request_name(request);
    t.request = request;
    bool takes_int = _IOC_TYPE(request) == UINPUT_IOCTL_BASE && _IOC_NR(request) >= 100 &&
                     _IOC_NR(request) <= 110 && request != UI_SET_PHYS;
    t.value = takes_int ? static_cast<long long>(arg) : -1;
    t.data = std::move(data);
    t.result = result < 0 ? -1 : result;
    t.error = result < 0 ? static_cast<int>(-result) : 0;
    char text[200];
    std::snprintf(text, sizeof text, "uinput %s", t.op.c_str());
    t.text = text;
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict
    // on " " + std::string (GCC bug 105329).
    if (takes_int) {
        t.text += ' ';
        t.text += std::to_string(arg);
    }
    if (!t.data.empty())
        t.text += " \"" + vorlix_sim::wire::escape(t.data) + "\"";
    t.text += " -> " + std::to_string(t.result);
    if (t.error)
        t.text += std::string(" ") + std::strerror(t.error);
    trace_add(std::move(t));
}

} // namespace

std::string uinput_request_name(unsigned long request)
{
    std::string_view name =
        vorlix_sim::wire::name_of(vorlix_sim::wire::uinput_request_names(), request);
    return name.empty() ? "ioctl" : std::string(name);
}

int uinput_open()
{
    devices.emplace_back();
    current = static_cast<int>(devices.size()) - 1;
    return current;
}

long uinput_ioctl(int id, unsigned long request, unsigned long arg)
{
    Device &d = devices.at(id);
    std::string data;
    if (request == UI_DEV_SETUP && arg)
        data.assign(reinterpret_cast<const char *>(arg), sizeof(uinput_setup));
    long r;
    if (int err = fault_uinput_request_take(request)) {
        r = -err;
    } else {
        switch (request) {
        case UI_GET_VERSION: {
            auto *out = reinterpret_cast<unsigned int *>(arg);
            if (!out) {
                r = -EFAULT;
            } else {
                *out = UINPUT_VERSION;
                r = 0;
            }
            break;
        }
        case UI_DEV_CREATE:
            r = create(d);
            break;
        case UI_DEV_DESTROY:
            destroy(d);
            r = 0;
            break;
        case UI_DEV_SETUP:
            r = setup(d, arg);
            break;
        case UI_SET_EVBIT:
            r = set_bit(d, d.ev, arg, EV_MAX);
            break;
        case UI_SET_KEYBIT:
            r = set_bit(d, d.key, arg, KEY_MAX);
            break;
        case UI_SET_RELBIT:
            r = set_bit(d, d.rel, arg, REL_MAX);
            break;
        case UI_SET_ABSBIT:
            r = set_bit(d, d.abs, arg, ABS_MAX);
            break;
        case UI_SET_MSCBIT:
            r = set_bit(d, d.msc, arg, MSC_MAX);
            break;
        case UI_SET_LEDBIT:
            r = set_bit(d, d.led, arg, LED_MAX);
            break;
        case UI_SET_SNDBIT:
            r = set_bit(d, d.snd, arg, SND_MAX);
            break;
        case UI_SET_FFBIT:
            r = set_bit(d, d.ff, arg, FF_MAX);
            break;
        case UI_SET_SWBIT:
            r = set_bit(d, d.sw, arg, SW_MAX);
            break;
        case UI_SET_PROPBIT:
            r = set_bit(d, d.prop, arg, INPUT_PROP_MAX);
            break;
        case UI_SET_PHYS:
            if (d.state == State::created) {
                r = -EINVAL;
            } else if (!arg) {
                r = -EFAULT;
            } else {
                d.phys.assign(reinterpret_cast<const char *>(arg),
                              strnlen(reinterpret_cast<const char *>(arg), 1024));
                r = 0;
            }
            break;
        default:
            if ((request & ~(static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT)) ==
                UI_GET_SYSNAME(0)) {
                if (d.state != State::created) {
                    r = -ENOENT;
                } else {
                    std::string sysname = "input" + std::to_string(d.number);
                    std::size_t len = _IOC_SIZE(request);
                    if (len < sysname.size() + 1) {
                        r = -ENOBUFS;
                    } else {
                        std::memcpy(reinterpret_cast<char *>(arg), sysname.c_str(),
                                    sysname.size() + 1);
                        r = static_cast<long>(sysname.size() + 1);
                    }
                }
            } else {
                r = -EINVAL;
            }
            break;
        }
    }
    trace_request(request, arg, r, std::move(data));
    return r;
}

long uinput_write(int id, const void *buf, std::size_t count)
{
    Device &d = devices.at(id);
    auto refuse = [&](long r, const char *op) {
        TraceEntry t;
        t.kind = "uinput";
        t.path = "/dev/uinput";
        t.op = op;
        t.value = static_cast<long long>(count);
        t.result = r < 0 ? -1 : r;
        t.error = r < 0 ? static_cast<int>(-r) : 0;
        t.text = std::string("uinput ") + op + " " + std::to_string(count) + " bytes -> " +
                 std::to_string(t.result);
        if (t.error)
            t.text += std::string(" ") + std::strerror(t.error);
        trace_add(std::move(t));
        return r;
    };
    if (auto fault = fault_uinput_write_take()) {
        if (fault->err)
            return refuse(-fault->err, "write");
        // A short write: nothing of the record reaches the device.
        long half = static_cast<long>(count / 2);
        return refuse(fault->taken < 0 ? half : std::min(fault->taken, static_cast<long>(count)),
                      "write_short");
    }
    if (d.state != State::created)
        return refuse(setup_legacy(d, buf, count), "write_setup");
    constexpr std::size_t size = sizeof(struct input_event);
    if (count != 0 && count < size)
        return refuse(-EINVAL, "write");
    std::size_t done = 0;
    const char *bytes = static_cast<const char *>(buf);
    // Whole records only; a trailing part of a record is left unwritten.
    std::size_t whole = count / size * size;
    while (done + size <= count) {
        struct input_event ev;
        std::memcpy(&ev, bytes + done, size);
        TraceEntry t;
        t.kind = "event";
        t.path = "/dev/uinput";
        t.op = "write";
        t.type = ev.type;
        t.code = ev.code;
        t.value = ev.value;
        t.result = static_cast<long long>(whole);
        t.text = "event type=" + std::to_string(ev.type) + " code=" + std::to_string(ev.code) +
                 " value=" + std::to_string(ev.value);
        trace_add(std::move(t));
        input_core_event(d, ev.type, ev.code, ev.value);
        done += size;
    }
    return static_cast<long>(done);
}

long uinput_read(int id, void *, std::size_t)
{
    Device &d = devices.at(id);
    if (d.state != State::created)
        return -ENODEV;
    return -EAGAIN; // no force-feedback requests are ever queued
}

short uinput_poll_mask(int)
{
    return POLLOUT | POLLWRNORM;
}

void uinput_close(int id)
{
    Device &d = devices.at(id);
    destroy(d);
    d.open = false;
}

void uinput_reset()
{
    // Slots of open descriptors stay valid; they start afresh.
    for (Device &d : devices)
        clear_device(d);
    stream.clear();
    next_number = 0;
    autorepeat = false;
}

UinputDevice uinput_current()
{
    if (current < 0)
        return {};
    const Device &d = devices[current];
    if (d.state == State::fresh && d.was_created)
        return d.last;
    return describe(d);
}

namespace
{
UinputDevice describe(const Device &d)
{
    UinputDevice out;
    out.created = d.state == State::created;
    out.name = d.name;
    out.bustype = d.id.bustype;
    out.vendor = d.id.vendor;
    out.product = d.id.product;
    out.version = d.id.version;
    out.ff_effects_max = d.ff_effects_max;
    out.evbits = list(d.ev);
    out.keybits = list(d.key);
    out.relbits = list(d.rel);
    out.absbits = list(d.abs);
    out.mscbits = list(d.msc);
    out.ledbits = list(d.led);
    out.sndbits = list(d.snd);
    out.ffbits = list(d.ff);
    out.swbits = list(d.sw);
    out.propbits = list(d.prop);
    return out;
}
} // namespace

std::vector<InputEvent> uinput_events()
{
    catch_up_repeats(now_us());
    return stream;
}

std::size_t uinput_event_count()
{
    catch_up_repeats(now_us());
    return stream.size();
}

void uinput_set_autorepeat(bool on)
{
    catch_up_repeats(now_us());
    autorepeat = on;
    // Repeats start counting from now, not from a press made while it was off.
    std::int64_t now = now_us();
    for (Device &d : devices)
        if (d.next_repeat_us < now)
            d.next_repeat_us = now + static_cast<std::int64_t>(d.rep[REP_DELAY]) * 1000;
}

bool uinput_autorepeat()
{
    return autorepeat;
}
void uinput_clear_events()
{
    stream.clear();
}

} // namespace vorlix_sim
