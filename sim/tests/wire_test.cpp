// SPDX-License-Identifier: MIT
// The wire format read back as it was written: whatever bytes a record or a
// command word holds, the other side gets the same.
#include <gtest/gtest.h>
#include <linux/uinput.h>

#include <cerrno>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "wire/names.h"
#include "wire/wire.h"

using namespace std::string_literals;
namespace wire = vorlix_sim::wire;

namespace
{

// Texts that a line- or blank-based format could lose.
const std::vector<std::string> awkward = {
    "",
    "plain",
    "two words",
    "tab\tnewline\nreturn\r",
    "quote \" and backslash \\",
    "\"starts with a quote",
    "a\"quote;inside",
    "/a;b",
    "\\x41 is not an escape here",
    "nul \0 inside"s,
    "\x01\x7f\x80\xff",
    "both\n\n",
};

std::string all_bytes()
{
    std::string bytes;
    for (int c = 0; c < 256; ++c)
        bytes += static_cast<char>(c);
    return bytes;
}

TEST(WireEscape, EveryByteComesBackAndTheTextIsOneLineWithoutTabs)
{
    for (const std::string &text : awkward)
        EXPECT_EQ(wire::unescape(wire::escape(text)), text);
    std::string escaped = wire::escape(all_bytes());
    EXPECT_EQ(wire::unescape(escaped), all_bytes());
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    EXPECT_EQ(escaped.find('\t'), std::string::npos);
    EXPECT_EQ(wire::escape("both\n"), "both\\n") << "readable in the trace";
    // An escape cut short at the end of the text is taken as it stands,
    // whatever follows the text in memory.
    EXPECT_EQ(wire::unescape(std::string_view("\\x41", 3)), "x4");
    EXPECT_EQ(wire::unescape("\\x"), "x");
    EXPECT_EQ(wire::unescape("a\\"), "a\\");
}

TEST(WireWords, AQuotedWordSurvivesTheSplitWhateverItHolds)
{
    for (const std::string &word : awkward) {
        SCOPED_TRACE(word);
        EXPECT_EQ(wire::split_words(wire::quote(word)), std::vector<std::string>{word});
        EXPECT_EQ(wire::split_words("cmd " + wire::quote(word) + " 5"),
                  (std::vector<std::string>{"cmd", word, "5"}));
        EXPECT_EQ(wire::split_commands("cmd " + wire::quote(word) + ";ping"),
                  (std::vector<std::string>{"cmd " + wire::quote(word), "ping"}))
            << "nor does it end a command list early";
    }
    EXPECT_EQ(wire::split_words(wire::quote(all_bytes())), std::vector<std::string>{all_bytes()});
    EXPECT_EQ(wire::quote("/dev/i2c-0"), "/dev/i2c-0") << "plain words stay as they are";
}

TEST(WireWords, BlanksSeparateAndBadQuotesAreRefused)
{
    EXPECT_EQ(wire::split_words("  press\t3  4\r\n"),
              (std::vector<std::string>{"press", "3", "4"}));
    EXPECT_TRUE(wire::split_words(" \t ").empty());
    EXPECT_EQ(wire::split_words(R"(a\b)"), std::vector<std::string>{R"(a\b)"})
        << "a bare word is taken as it is";
    EXPECT_THROW(wire::split_words(R"(root "open)"), std::runtime_error);
    EXPECT_THROW(wire::split_words(R"("a"b)"), std::runtime_error);
}

TEST(WireCommands, SemicolonsAndLineEndsSeparateOutsideQuotes)
{
    EXPECT_EQ(wire::split_commands("time-warp 1;fail i2c 0x20 3\n\n ; \r\nroot \"/a;b\"\n"),
              (std::vector<std::string>{"time-warp 1", "fail i2c 0x20 3", "root \"/a;b\""}));
    EXPECT_EQ(wire::split_commands(R"(replace read /x "\";")"),
              std::vector<std::string>{R"(replace read /x "\";")"});
    EXPECT_TRUE(wire::split_commands("").empty());
}

TEST(WireAnswer, HeaderAndPayloadComeApartAgain)
{
    for (bool ok : {true, false}) {
        for (const std::string &payload : awkward) {
            std::string frame = wire::frame_answer(ok, payload);
            auto header = wire::parse_answer_header(frame);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->ok, ok);
            EXPECT_EQ(frame.substr(header->header_size), payload);
            EXPECT_EQ(header->payload_size, payload.size());
        }
    }
    EXPECT_FALSE(wire::parse_answer_header("ok 12")) << "header line not complete yet";
    EXPECT_THROW(wire::parse_answer_header("maybe 3\nabc"), std::runtime_error);
    EXPECT_THROW(wire::parse_answer_header("ok x\n"), std::runtime_error);
}

TEST(WireRecords, TraceEntriesReadBackFieldByField)
{
    vorlix_sim::TraceEntry odd;
    odd.kind = "write";
    odd.path = "/sys/class/gpio/gpio35/edge\twith\ttabs\n";
    odd.op = "write_word_data";
    odd.data = all_bytes();
    odd.addr = 0x34;
    odd.reg = 0x4a;
    odd.value = -1;
    odd.request = ULONG_MAX;
    odd.type = 1;
    odd.code = 30;
    odd.result = -1;
    odd.error = EREMOTEIO;
    odd.text = "write \"both\\0\" -> -1\n second line";
    odd.time_us = 1234567890123;
    std::vector<vorlix_sim::TraceEntry> trace = {odd, vorlix_sim::TraceEntry{}, odd};
    trace[1].kind = "close";
    EXPECT_EQ(wire::decode_trace(wire::encode_trace(trace)), trace);
    EXPECT_TRUE(wire::decode_trace("").empty());
    EXPECT_THROW(wire::decode_trace("open\t/dev/uinput\n"), std::runtime_error);
}

TEST(WireRecords, EventsDeviceAndGpioLinesReadBack)
{
    std::vector<vorlix_sim::InputEvent> events = {{1, 30, 1, 5, 0},
                                                  {0, 0, 0, 5, 1},
                                                  {1, 30, 2, 250005, 17},
                                                  {2, 0, -7, INT64_MAX, std::uint64_t{1} << 40}};
    auto back = wire::decode_events(wire::encode_events(events));
    ASSERT_EQ(back.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(back[i], events[i]);
        EXPECT_EQ(back[i].time_us, events[i].time_us);
        EXPECT_EQ(back[i].number, events[i].number);
    }

    vorlix_sim::UinputDevice d;
    d.created = true;
    d.name = "uinput-sample \"two\"\nlines";
    d.bustype = 3;
    d.vendor = 0xffff;
    d.product = 1;
    d.version = 2;
    d.ff_effects_max = 16;
    d.evbits = {0, 1, 2, 20};
    d.keybits = {1, 255, 272};
    d.propbits = {0};
    auto dev = wire::decode_device(wire::encode_device(d));
    EXPECT_EQ(dev.created, d.created);
    EXPECT_EQ(dev.name, d.name);
    EXPECT_EQ(dev.bustype, d.bustype);
    EXPECT_EQ(dev.vendor, d.vendor);
    EXPECT_EQ(dev.product, d.product);
    EXPECT_EQ(dev.version, d.version);
    EXPECT_EQ(dev.ff_effects_max, d.ff_effects_max);
    EXPECT_EQ(dev.evbits, d.evbits);
    EXPECT_EQ(dev.keybits, d.keybits);
    EXPECT_TRUE(dev.relbits.empty());
    EXPECT_EQ(dev.propbits, d.propbits);

    for (const vorlix_sim::GpioLine &line :
         {vorlix_sim::GpioLine{true, 0, "both", "in"},
          vorlix_sim::GpioLine{false, 1, "none", "out"}, vorlix_sim::GpioLine{false, -1, "", ""}})
        EXPECT_EQ(wire::decode_gpio_line(wire::encode_gpio_line(line)), line);
}

TEST(WireRecords, CommandsRunAndCallCountsReadBack)
{
    std::vector<vorlix_sim::CommandRun> runs;
    for (const std::string &command : awkward)
        runs.push_back({true, 42, command, 0, 7});
    runs.push_back({false, 42, "", 3 << 8, INT64_MAX});
    runs.push_back({true, -1, "", 0, 0}); // an empty command line, from system
    runs.push_back({false, -1, "", 9, 1});
    EXPECT_EQ(wire::decode_commands_run(wire::encode_commands_run(runs)), runs);
    EXPECT_THROW(wire::decode_commands_run("stop 42 7 0\n"), std::runtime_error);

    vorlix_sim::CallCounts counts{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, UINT64_MAX};
    EXPECT_EQ(wire::decode_calls(wire::encode_calls(counts)), counts);
    EXPECT_EQ((counts - vorlix_sim::CallCounts{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
              (vorlix_sim::CallCounts{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, UINT64_MAX - 1}));
}

TEST(WireNames, EachNameStandsForOneNumberBothWays)
{
    for (auto table : {wire::errno_names(), wire::uinput_request_names()}) {
        std::set<std::string_view> names;
        for (const auto &n : table) {
            EXPECT_TRUE(names.insert(n.name).second) << n.name << " twice";
            EXPECT_EQ(wire::number_named(table, n.name), n.value);
            EXPECT_EQ(wire::name_of(table, n.value), n.name);
        }
        EXPECT_FALSE(wire::number_named(table, "NOT_A_NAME"));
    }
    EXPECT_EQ(wire::number_named(wire::errno_names(), "EIO"), static_cast<unsigned long>(EIO));
    EXPECT_EQ(wire::name_of(wire::uinput_request_names(), UI_DEV_CREATE), "UI_DEV_CREATE");
    EXPECT_EQ(wire::name_of(wire::uinput_request_names(), UI_GET_SYSNAME(64)), "");
}

} // namespace
