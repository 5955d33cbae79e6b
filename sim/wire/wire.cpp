// SPDX-License-Identifier: MIT
#include "wire.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace vorlix_sim::wire
{

namespace
{

constexpr std::string_view blanks = " \t\r\n";

bool is_blank(char c)
{
    return blanks.find(c) != std::string_view::npos;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            throw std::runtime_error("bad hex in a record");
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

// Lines of a text, without their newlines; no empty last line.
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line, char sep)
{
    std::vector<std::string_view> out;
    for (;;) {
        auto end = line.find(sep);
        out.push_back(line.substr(0, end));
        if (end == std::string_view::npos)
            return out;
        line.remove_prefix(end + 1);
    }
}

template <typename T = long long> T number(std::string_view text)
{
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("bad number in a record: " + std::string(text));
    return v;
}

std::vector<int> numbers(std::string_view text)
{
    std::vector<int> out;
    for (const std::string &word : split_words(text))
        out.push_back(static_cast<int>(number(word)));
    return out;
}

std::string joined(const std::vector<int> &values)
{
    std::string out;
    for (int v : values) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(v);
    }
    return out;
}

// The quoted word that starts at text[at] (a '"'); at ends past its close.
std::string quoted_word(std::string_view text, std::size_t &at)
{
    std::size_t start = ++at;
    for (; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            std::string word = unescape(text.substr(start, at - start));
            ++at;
            return word;
        }
    }
    throw std::runtime_error("unterminated quote");
}

} // namespace

std::string escape(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) << 4 | hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> split_words(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && is_blank(line[at]))
            ++at;
        if (at >= line.size())
            return words;
        if (line[at] == '"') {
            words.push_back(quoted_word(line, at));
            if (at < line.size() && !is_blank(line[at]))
                throw std::runtime_error("a quoted word must end at a blank");
            continue;
        }
        std::size_t start = at;
        while (at < line.size() && !is_blank(line[at]))
            ++at;
        words.emplace_back(line.substr(start, at - start));
    }
}

std::string quote(std::string_view word)
{
    // A quote or a semicolon anywhere would also cut a command list in the
    // wrong place (split_commands), so such a word is quoted too.
    bool bare = !word.empty();
    for (unsigned char c : word)
        bare = bare && !is_blank(static_cast<char>(c)) && c >= 0x20 && c < 0x7f && c != '"' &&
               c != ';';
    if (bare)
        return std::string(word);
    std::string out = "\"";
    out += escape(word);
    out += '"';
    return out;
}

std::vector<std::string> split_commands(std::string_view text)
{
    std::vector<std::string> commands;
    std::string current;
    bool quoted = false;
    auto finish = [&] {
        if (current.find_first_not_of(blanks) != std::string::npos)
            commands.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!quoted && (c == ';' || c == '\n')) {
            finish();
            continue;
        }
        current += c;
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += text[++i];
        } else if (c == '"') {
            quoted = !quoted;
        }
    }
    finish();
    return commands;
}

std::string frame_answer(bool ok, std::string_view payload)
{
    std::string out = ok ? "ok " : "err ";
    out += std::to_string(payload.size());
    out += '\n';
    out += payload;
    return out;
}

std::optional<AnswerHeader> parse_answer_header(std::string_view received)
{
    auto nl = received.find('\n');
    if (nl == std::string_view::npos)
        return std::nullopt;
    auto words = split_words(received.substr(0, nl));
    if (words.size() != 2 || (words[0] != "ok" && words[0] != "err"))
        throw std::runtime_error("not an answer of the board: " +
                                 std::string(received.substr(0, nl)));
    long long size = number(words[1]);
    if (size < 0)
        throw std::runtime_error("not an answer of the board: negative size");
    return AnswerHeader{words[0] == "ok", nl + 1, static_cast<std::size_t>(size)};
}

std::string encode_trace(const std::vector<TraceEntry> &trace)
{
    std::string out;
    for (const auto &t : trace) {
        out += t.kind + '\t' + escape(t.path) + '\t' + t.op + '\t' + hex(t.data) + '\t' +
               std::to_string(t.addr) + '\t' + std::to_string(t.reg) + '\t' +
               std::to_string(t.value) + '\t' + std::to_string(t.request) + '\t' +
               std::to_string(t.type) + '\t' + std::to_string(t.code) + '\t' +
               std::to_string(t.result) + '\t' + std::to_string(t.error) + '\t' + escape(t.text) +
               '\t' + std::to_string(t.time_us) + '\n';
    }
    return out;
}

std::vector<TraceEntry> decode_trace(std::string_view text)
{
    std::vector<TraceEntry> out;
    for (std::string_view line : lines(text)) {
        auto f = fields(line, '\t');
        if (f.size() != 14)
            throw std::runtime_error("not a trace entry: " + std::string(line));
        TraceEntry t;
        t.kind = f[0];
        t.path = unescape(f[1]);
        t.op = f[2];
        t.data = unhex(f[3]);
        t.addr = static_cast<int>(number(f[4]));
        t.reg = static_cast<int>(number(f[5]));
        t.value = number(f[6]);
        t.request = number<unsigned long>(f[7]);
        t.type = static_cast<int>(number(f[8]));
        t.code = static_cast<int>(number(f[9]));
        t.result = number(f[10]);
        t.error = static_cast<int>(number(f[11]));
        t.text = unescape(f[12]);
        t.time_us = number(f[13]);
        out.push_back(std::move(t));
    }
    return out;
}

std::string encode_events(const std::vector<InputEvent> &events)
{
    std::string out;
    for (const auto &e : events)
        out += std::to_string(e.type) + ' ' + std::to_string(e.code) + ' ' +
               std::to_string(e.value) + ' ' + std::to_string(e.time_us) + ' ' +
               std::to_string(e.number) + '\n';
    return out;
}

std::vector<InputEvent> decode_events(std::string_view text)
{
    std::vector<InputEvent> out;
    for (std::string_view line : lines(text)) {
        auto f = split_words(line);
        if (f.size() != 5)
            throw std::runtime_error("not an input event: " + std::string(line));
        out.push_back({static_cast<std::uint16_t>(number(f[0])),
                       static_cast<std::uint16_t>(number(f[1])),
                       static_cast<std::int32_t>(number(f[2])), number(f[3]),
                       static_cast<std::uint64_t>(number(f[4]))});
    }
    return out;
}

namespace
{

// The device's capability lists, by the key of their line.
struct BitList {
    std::string_view key;
    std::vector<int> UinputDevice::*bits;
};
constexpr BitList bit_lists[] = {
    {"ev", &UinputDevice::evbits},   {"key", &UinputDevice::keybits},
    {"rel", &UinputDevice::relbits}, {"abs", &UinputDevice::absbits},
    {"msc", &UinputDevice::mscbits}, {"led", &UinputDevice::ledbits},
    {"snd", &UinputDevice::sndbits}, {"ff", &UinputDevice::ffbits},
    {"sw", &UinputDevice::swbits},   {"prop", &UinputDevice::propbits},
};

} // namespace

std::string encode_device(const UinputDevice &d)
{
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on
    // "text" + std::string (GCC bug 105329).
    std::string out = d.created ? "created 1\n" : "created 0\n";
    out += "name ";
    out += escape(d.name);
    out += "\nid ";
    out += joined({d.bustype, d.vendor, d.product, d.version});
    out += "\nff_effects_max ";
    out += std::to_string(d.ff_effects_max);
    out += '\n';
    for (const BitList &list : bit_lists) {
        out += list.key;
        out += ' ';
        out += joined(d.*list.bits);
        out += '\n';
    }
    return out;
}

UinputDevice decode_device(std::string_view text)
{
    UinputDevice d;
    for (std::string_view line : lines(text)) {
        auto space = line.find(' ');
        std::string_view key = line.substr(0, space);
        std::string_view value =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "created") {
            d.created = value == "1";
        } else if (key == "name") {
            d.name = unescape(value);
        } else if (key == "id") {
            auto n = numbers(value);
            if (n.size() != 4)
                throw std::runtime_error("not a device id: " + std::string(value));
            d.bustype = static_cast<std::uint16_t>(n[0]);
            d.vendor = static_cast<std::uint16_t>(n[1]);
            d.product = static_cast<std::uint16_t>(n[2]);
            d.version = static_cast<std::uint16_t>(n[3]);
        } else if (key == "ff_effects_max") {
            d.ff_effects_max = static_cast<std::uint32_t>(number(value));
        } else {
            for (const BitList &list : bit_lists)
                if (key == list.key)
                    d.*list.bits = numbers(value);
        }
    }
    return d;
}

std::string encode_gpio_line(const GpioLine &line)
{
    std::string out = line.exported ? "1 " : "0 ";
    out += std::to_string(line.value);
    out += ' ';
    out += line.edge.empty() ? "-" : line.edge;
    out += ' ';
    out += line.direction.empty() ? "-" : line.direction;
    return out;
}

GpioLine decode_gpio_line(std::string_view text)
{
    auto f = split_words(text);
    if (f.size() != 4)
        throw std::runtime_error("not a GPIO line: " + std::string(text));
    GpioLine line;
    line.exported = f[0] == "1";
    line.value = static_cast<int>(number(f[1]));
    line.edge = f[2] == "-" ? "" : f[2];
    line.direction = f[3] == "-" ? "" : f[3];
    return line;
}

std::string encode_commands_run(const std::vector<CommandRun> &runs)
{
    std::string out;
    for (const CommandRun &r : runs) {
        out += r.started ? "run " : "end ";
        out += std::to_string(r.pid);
        out += ' ';
        out += std::to_string(r.time_us);
        out += ' ';
        out += r.started ? quote(r.command) : std::to_string(r.status);
        out += '\n';
    }
    return out;
}

std::vector<CommandRun> decode_commands_run(std::string_view text)
{
    std::vector<CommandRun> out;
    for (std::string_view line : lines(text)) {
        auto f = split_words(line);
        if (f.size() != 4 || (f[0] != "run" && f[0] != "end"))
            throw std::runtime_error("not a command run: " + std::string(line));
        CommandRun r;
        r.started = f[0] == "run";
        r.pid = static_cast<long>(number(f[1]));
        r.time_us = number(f[2]);
        if (r.started)
            r.command = f[3];
        else
            r.status = static_cast<int>(number(f[3]));
        out.push_back(std::move(r));
    }
    return out;
}

std::string encode_calls(const CallCounts &counts)
{
    std::string out;
    for (const CallCountField &field : call_count_fields) {
        out += field.name;
        out += ' ';
        out += std::to_string(counts.*field.count);
        out += '\n';
    }
    return out;
}

CallCounts decode_calls(std::string_view text)
{
    CallCounts counts;
    for (std::string_view line : lines(text)) {
        auto f = split_words(line);
        const CallCountField *field = nullptr;
        for (const CallCountField &known : call_count_fields)
            if (f.size() == 2 && f[0] == known.name)
                field = &known;
        if (!field)
            throw std::runtime_error("not a call count: " + std::string(line));
        counts.*field->count = number<std::uint64_t>(f[1]);
    }
    return counts;
}

} // namespace vorlix_sim::wire
