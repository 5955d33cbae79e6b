// SPDX-License-Identifier: MIT
#include "gpio_model.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include <algorithm>
#include <array>

#include "board.h"
#include "sysfs_file.h"

namespace vorlix_sim
{

namespace
{

enum Edge { edge_none, edge_rising, edge_falling, edge_both };
constexpr std::array<const char *, 4> edge_names{"none", "rising", "falling", "both"};

struct Line {
    bool present = true;
    bool exported = false;
    unsigned generation = 0;
    bool output = false;
    int out_level = 0;
    int in_level = 0;
    bool active_low = false;
    Edge edge = edge_none;
    unsigned event = 1;    // the kernel starts a sysfs node's counter at 1
    int edges_to_miss = 0; // the next edges raise no event
};

std::array<Line, gpio_line_count> lines;

int physical(const Line &l)
{
    return l.output ? l.out_level : l.in_level;
}
int logical(const Line &l)
{
    return physical(l) ^ (l.active_low ? 1 : 0);
}

bool valid(int line)
{
    return line >= 0 && line < gpio_line_count;
}

} // namespace

int gpio_lookup(std::string_view path, GpioFile &out)
{
    constexpr std::string_view dir = "/sys/class/gpio/";
    if (path.substr(0, dir.size()) != dir)
        return ENOENT;
    std::string_view rest = path.substr(dir.size());
    if (rest == "export") {
        out = GpioFile{};
        out.attr = GpioAttr::export_ctl;
        return 0;
    }
    if (rest == "unexport") {
        out = GpioFile{};
        out.attr = GpioAttr::unexport_ctl;
        return 0;
    }
    if (rest.substr(0, 4) != "gpio")
        return ENOENT;
    rest.remove_prefix(4);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return ENOENT;
    std::string_view number = rest.substr(0, slash);
    std::string_view name = rest.substr(slash + 1);
    if (number.size() > 1 && number[0] == '0')
        return ENOENT;
    int line = -1;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), line);
    if (ec != std::errc() || end != number.data() + number.size() || !valid(line))
        return ENOENT;
    if (!lines[line].exported)
        return ENOENT;
    GpioAttr attr;
    if (name == "direction") {
        attr = GpioAttr::direction;
    } else if (name == "value") {
        attr = GpioAttr::value;
    } else if (name == "edge") {
        attr = GpioAttr::edge;
    } else if (name == "active_low") {
        attr = GpioAttr::active_low;
    } else {
        return ENOENT;
    }
    out = GpioFile{};
    out.attr = attr;
    out.line = line;
    out.generation = lines[line].generation;
    return 0;
}

int gpio_node_mode(std::string_view path, bool follow_links, unsigned &mode)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/sys/class/gpio") {
        mode = S_IFDIR | 0755;
        return 0;
    }
    constexpr std::string_view dir = "/sys/class/gpio/";
    const std::string_view name = path.substr(std::min(dir.size(), path.size()));
    if (name.find('/') == std::string_view::npos && name.substr(0, 4) == "gpio") {
        // A line's folder is there once the line is exported.
        GpioFile f;
        if (gpio_lookup(std::string(path) + "/value", f))
            return ENOENT;
        mode = follow_links ? S_IFDIR | 0755 : S_IFLNK | 0777;
        return 0;
    }
    GpioFile f;
    if (int err = gpio_lookup(path, f))
        return err;
    const bool control = f.attr == GpioAttr::export_ctl || f.attr == GpioAttr::unexport_ctl;
    mode = S_IFREG | (control ? 0200 : 0644);
    return 0;
}

int gpio_open_check(const GpioFile &f, int accmode)
{
    bool control = f.attr == GpioAttr::export_ctl || f.attr == GpioAttr::unexport_ctl;
    if (control && accmode != O_WRONLY)
        return EACCES;
    return 0;
}

static bool file_alive(const GpioFile &f)
{
    if (f.line < 0)
        return true;
    const Line &l = lines[f.line];
    return l.exported && l.generation == f.generation;
}

static long store_export(std::string_view text, std::size_t count, bool do_export)
{
    long number = 0;
    if (!sysfs_parse_long(text, number) || !valid(static_cast<int>(number)) ||
        number != static_cast<int>(number))
        return -EINVAL;
    Line &l = lines[number];
    if (!l.present)
        return -EINVAL;
    if (do_export) {
        if (l.exported)
            return -EBUSY;
        l.exported = true;
        ++l.generation;
        l.output = false;
        l.edge = edge_none;
        l.active_low = false;
        l.event = 1;
    } else {
        if (!l.exported)
            return -EINVAL;
        l.exported = false;
    }
    return static_cast<long>(count);
}

static long store(const GpioFile &f, std::string_view bytes)
{
    if (!file_alive(f))
        return -ENODEV;
    // sysfs hands an empty write to no attribute: it succeeds with 0 and
    // changes nothing, for the control files as for a line's own.
    if (bytes.empty())
        return 0;
    std::string_view text = sysfs_text(bytes);
    if (f.attr == GpioAttr::export_ctl)
        return store_export(text, bytes.size(), true);
    if (f.attr == GpioAttr::unexport_ctl)
        return store_export(text, bytes.size(), false);
    Line &l = lines[f.line];
    long number = 0;
    switch (f.attr) {
    case GpioAttr::direction:
        // A line with an edge is driven as any other; its edge stays set and
        // takes effect again once the line is an input.
        if (text == "in") {
            l.output = false;
        } else if (text == "out" || text == "low") {
            l.output = true;
            l.out_level = l.active_low ? 1 : 0;
        } else if (text == "high") {
            l.output = true;
            l.out_level = l.active_low ? 0 : 1;
        } else {
            return -EINVAL;
        }
        break;
    case GpioAttr::value:
        if (!l.output)
            return -EPERM;
        if (!sysfs_parse_long(text, number))
            return -EINVAL;
        l.out_level = (number != 0) ^ (l.active_low ? 1 : 0);
        break;
    case GpioAttr::edge: {
        const auto name = std::find(edge_names.begin(), edge_names.end(), text);
        if (name == edge_names.end())
            return -EINVAL;
        const auto edge = static_cast<Edge>(name - edge_names.begin());
        if (edge == l.edge)
            break;
        // A new edge lets the old one go first; an output takes none.
        l.edge = edge_none;
        if (edge != edge_none && l.output)
            return -EIO;
        l.edge = edge;
        break;
    }
    case GpioAttr::active_low:
        if (!sysfs_parse_long(text, number))
            return -EINVAL;
        l.active_low = number != 0;
        break;
    default:
        return -EINVAL;
    }
    return static_cast<long>(bytes.size());
}

// The text a read shows; empty with err set when there is none.
static std::string show(const GpioFile &f, int &err)
{
    err = 0;
    if (!file_alive(f)) {
        err = ENODEV;
        return {};
    }
    const Line *l = f.line < 0 ? nullptr : &lines[f.line];
    switch (l ? f.attr : GpioAttr::export_ctl) {
    case GpioAttr::direction:
        return l->output ? "out\n" : "in\n";
    case GpioAttr::value:
        return logical(*l) ? "1\n" : "0\n";
    case GpioAttr::edge:
        return std::string(edge_names[l->edge]) + "\n";
    case GpioAttr::active_low:
        return l->active_low ? "1\n" : "0\n";
    default:
        err = EIO; // the control files cannot be read
        return {};
    }
}

static unsigned event_count(const GpioFile &f)
{
    if (f.attr != GpioAttr::value || f.line < 0)
        return 1;
    return lines[f.line].event;
}

long gpio_read(GpioFile &f, void *buf, std::size_t count)
{
    if (!file_alive(f))
        return -ENODEV;
    if (sysfs_wants_text(f.at)) {
        int err = 0;
        std::string text = show(f, err);
        if (err)
            return -err;
        sysfs_take_text(f.at, std::move(text));
        f.seen_event = event_count(f); // reading consumes the notification
    }
    return sysfs_serve(f.at, buf, count);
}

long gpio_write(GpioFile &f, std::string_view bytes)
{
    long v = store(f, bytes);
    if (v > 0)
        f.at.pos += v;
    return v;
}

long long gpio_seek(GpioFile &f, long long offset, int whence)
{
    return sysfs_seek(f.at, offset, whence);
}

void gpio_take_notification(GpioFile &f)
{
    if (file_alive(f))
        f.seen_event = event_count(f);
}

short gpio_poll_mask(const GpioFile &f)
{
    constexpr short always = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
    if (!file_alive(f) || f.seen_event != event_count(f))
        return always | POLLERR | POLLPRI;
    return always;
}

void gpio_reset()
{
    for (Line &l : lines)
        l = Line{};
}

void gpio_remove_line(int line)
{
    if (!valid(line))
        return;
    // As when its chip goes (a driver unloaded): an exported line goes too,
    // and its open files fail with ENODEV.
    Line &l = lines[line];
    l.present = false;
    if (l.exported) {
        l.exported = false;
        board_changed();
    }
}

int gpio_unexport_line(int line)
{
    const std::string number = std::to_string(line);
    const long r = store_export(number, number.size(), false);
    if (r < 0)
        return static_cast<int>(-r);
    board_changed(); // its open value files are now ready, for good
    return 0;
}

void gpio_drive_input(int line, int level)
{
    if (!valid(line))
        return;
    Line &l = lines[line];
    int before = logical(l);
    l.in_level = level ? 1 : 0;
    int after = logical(l);
    if (before == after || !l.exported || l.output)
        return;
    bool rising = after == 1;
    if (l.edge == edge_both || (rising && l.edge == edge_rising) ||
        (!rising && l.edge == edge_falling)) {
        if (l.edges_to_miss > 0) {
            --l.edges_to_miss;
            return;
        }
        ++l.event;
        board_changed();
    }
}

void gpio_miss_edges(int line, int count)
{
    if (valid(line))
        lines[line].edges_to_miss = count;
}

bool gpio_exported(int line)
{
    return valid(line) && lines[line].exported;
}
int gpio_value(int line)
{
    return valid(line) ? logical(lines[line]) : -1;
}
std::string gpio_edge(int line)
{
    return valid(line) ? edge_names[lines[line].edge] : "";
}
std::string gpio_direction(int line)
{
    return valid(line) ? (lines[line].output ? "out" : "in") : "";
}

} // namespace vorlix_sim
