// SPDX-License-Identifier: MIT
// The mapping list operations and the mapping file reader: fixture files read
// through HOME or the working directory, the search and its error lines,
// hostile input, allocation failures, and a randomized comparison with a
// straightforward model of the file format.
#include "config/conf_report.h"

#include "conf_fixture.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace conf_test;
using namespace std::string_literals;

// Every allocation of the reader goes through malloc; the test binary is
// linked with --wrap=malloc so that one chosen allocation can fail.
static int malloc_failure_countdown = -1; // -1: every allocation succeeds
extern "C" void *__real_malloc(std::size_t size);
extern "C" void *__wrap_malloc(std::size_t size)
{
    if (malloc_failure_countdown >= 0 && malloc_failure_countdown-- == 0)
        return nullptr;
    return __real_malloc(size);
}

namespace
{

constexpr int KEY_A = 30, KEY_B = 48, KEY_C = 46, KEY_ENTER = 28;

NodeCopy kb(std::vector<int> pins, int key, std::optional<std::string> label = std::nullopt,
            std::optional<std::string> description = std::nullopt)
{
    NodeCopy n;
    n.pins = std::move(pins);
    n.type = MAPPING_KEYBOARD;
    n.key_code = key;
    n.label = std::move(label);
    n.description = std::move(description);
    return n;
}

NodeCopy sh(std::vector<int> pins, std::string command,
            std::optional<std::string> label = std::nullopt,
            std::optional<std::string> description = std::nullopt)
{
    NodeCopy n;
    n.pins = std::move(pins);
    n.type = MAPPING_SHELL_COMMAND;
    n.shell_command = std::move(command);
    n.label = std::move(label);
    n.description = std::move(description);
    return n;
}

mapping_node record_with(int nb_pins, int key)
{
    mapping_node r{};
    r.nb_pins = nb_pins;
    for (int i = 0; i < nb_pins; ++i)
        r.pin_idx[i] = i;
    r.key_code = key;
    return r;
}

std::vector<int> keys_of(const mapping_node *head)
{
    std::vector<int> keys;
    for (; head != nullptr; head = head->next)
        keys.push_back(head->key_code);
    return keys;
}

// ---- Mapping list -----------------------------------------------------------

TEST(MappingList, PushCopiesTheRecordToTheTail)
{
    mapping_node *head = nullptr;
    mapping_node first = record_with(1, KEY_A);
    first.next = &first; // whatever the caller's record holds there
    first.activated = 1;
    push(&head, &first);
    ASSERT_NE(head, nullptr);
    EXPECT_NE(head, &first);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(head->activated, 1); // copied unchanged
    EXPECT_EQ(first.next, &first); // the caller's record stays its own

    mapping_node second = record_with(2, KEY_B);
    push(&head, &second);
    mapping_node *old_head = head;
    EXPECT_EQ(head, old_head);
    EXPECT_EQ(keys_of(head), (std::vector<int>{KEY_A, KEY_B}));
    free_mapping_list(head);
}

TEST(MappingList, SwapExchangesRecordsAndKeepsTheNodes)
{
    mapping_node *head = nullptr;
    for (int key : {1, 2, 3}) {
        mapping_node r = record_with(key, key);
        push(&head, &r);
    }
    mapping_node *a = head, *b = head->next, *c = b->next;
    swap(a, b);
    EXPECT_EQ(head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(keys_of(head), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(a->nb_pins, 2);
    EXPECT_EQ(b->nb_pins, 1);
    free_mapping_list(head);
}

TEST(MappingList, BubbleSortOrdersByFallingPinsAndKeepsFileOrderOfEquals)
{
    struct SortCase {
        std::vector<int> nb_pins; // key code of each record: its position + 1
        std::vector<int> expected_keys;
    };
    const SortCase cases[] = {
        {{}, {}},
        {{2}, {1}},
        {{3, 1, 2, 2}, {1, 3, 4, 2}},
        {{0, 1, 0, 3}, {4, 2, 1, 3}},
        {{1, 1, 1, 1}, {1, 2, 3, 4}},
        {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
        {{2, 0, 2, 1, 2, 0, 1}, {1, 3, 5, 4, 7, 2, 6}},
    };
    for (const auto &c : cases) {
        mapping_node *head = nullptr;
        for (std::size_t i = 0; i < c.nb_pins.size(); ++i) {
            mapping_node r = record_with(c.nb_pins[i], static_cast<int>(i) + 1);
            push(&head, &r);
        }
        mapping_node *first = head;
        std::vector<mapping_node *> nodes;
        for (mapping_node *n = head; n != nullptr; n = n->next)
            nodes.push_back(n);
        bubbleSort(head);
        EXPECT_EQ(keys_of(head), c.expected_keys);
        EXPECT_EQ(head, first);
        std::vector<mapping_node *> after;
        for (mapping_node *n = head; n != nullptr; n = n->next)
            after.push_back(n);
        // The same nodes, none lost or doubled; the first stays the head.
        std::sort(nodes.begin(), nodes.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, nodes);
        free_mapping_list(head);
    }
}

// The reference order: a bubble sort that exchanges the records of
// neighbours with a strictly smaller nb_pins first, the nodes staying in
// place. The order it leaves is the order every user of the list expects.
void reference_bubble_sort(mapping_node *start)
{
    if (start == nullptr)
        return;
    mapping_node *end = nullptr;
    bool swapped = false;
    do {
        swapped = false;
        mapping_node *current = start;
        while (current->next != end) {
            mapping_node *successor = current->next;
            if (current->nb_pins < successor->nb_pins) {
                const mapping_node saved = *current;
                *current = *successor;
                *successor = saved;
                successor->next = current->next;
                current->next = successor;
                swapped = true;
            }
            current = current->next;
        }
        end = current;
    } while (swapped);
}

// A record as the sort must carry it: every field but the link.
struct SortedRecord {
    std::vector<int> pins;
    int nb_pins, type, key_code;
    const char *shell_command, *label, *description;
    int activated;
    bool operator==(const SortedRecord &) const = default;
};

std::vector<SortedRecord> records_of(const mapping_node *head)
{
    std::vector<SortedRecord> records;
    for (; head != nullptr; head = head->next)
        records.push_back({std::vector<int>(head->pin_idx, head->pin_idx + MAX_PINS_PER_MAPPING),
                           head->nb_pins, head->type, head->key_code, head->shell_command,
                           head->label, head->description, head->activated});
    return records;
}

TEST(MappingList, SortLeavesTheOrderOfTheBubbleSortItReplaced)
{
    std::mt19937 random(20270104);
    static char texts[3]; // distinct addresses that the records carry along
    // Every length up to a few runs of the merge, then long random ones; few
    // or many distinct pin counts, so that ties are common or rare.
    std::vector<int> lengths;
    for (int n = 0; n <= 70; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 40; ++i)
        lengths.push_back(std::uniform_int_distribution<int>(71, 2000)(random));
    for (const int length : lengths) {
        for (const int most_pins : {0, 1, 2, MAX_PINS_PER_MAPPING}) {
            std::uniform_int_distribution<int> pins_of(0, most_pins);
            mapping_node *head = nullptr;
            mapping_node *reference = nullptr;
            // push onto the last link: an append that walks nothing.
            mapping_node **head_end = &head;
            mapping_node **reference_end = &reference;
            for (int i = 0; i < length; ++i) {
                mapping_node r{};
                r.nb_pins = pins_of(random);
                for (int p = 0; p < MAX_PINS_PER_MAPPING; ++p)
                    r.pin_idx[p] = static_cast<int>(random() % 16);
                r.type = static_cast<int>(random() % 2);
                r.key_code = i + 1;
                r.shell_command = &texts[random() % 3];
                r.label = random() % 2 != 0 ? &texts[random() % 3] : nullptr;
                r.description = random() % 2 != 0 ? &texts[random() % 3] : nullptr;
                r.activated = static_cast<std::uint8_t>(random() % 2);
                push(head_end, &r);
                push(reference_end, &r);
                head_end = &(*head_end)->next;
                reference_end = &(*reference_end)->next;
            }
            mapping_node *const first = head;
            bubbleSort(head);
            reference_bubble_sort(reference);
            ASSERT_EQ(head, first) << "length " << length;
            ASSERT_EQ(records_of(head), records_of(reference))
                << "length " << length << ", pins 0 to " << most_pins;
            // The texts belong to the test, not to the list.
            for (mapping_node *list : {head, reference}) {
                while (list != nullptr) {
                    mapping_node *next = list->next;
                    std::free(list);
                    list = next;
                }
            }
        }
    }
}

TEST(PinTable, GetIdxPinFindsTheFirstEntry)
{
    const int pins[] = {3, 7, 3, 0, -2};
    EXPECT_EQ(get_idx_pin(pins, 5, 3), 0);
    EXPECT_EQ(get_idx_pin(pins, 5, 7), 1);
    EXPECT_EQ(get_idx_pin(pins, 5, 0), 3);
    EXPECT_EQ(get_idx_pin(pins, 5, -2), 4);
    EXPECT_EQ(get_idx_pin(pins, 5, 4), -1);
    EXPECT_EQ(get_idx_pin(pins, 3, 0), -1); // only the first count entries
    EXPECT_EQ(get_idx_pin(pins, 0, 3), -1);
}

TEST(DebugHooks, PrintNothing)
{
    mapping_node r = record_with(1, KEY_A);
    const int pins[] = {1};
    testing::internal::CaptureStdout();
    OutputCapture err(STDERR_FILENO);
    print_all_chained_list(&r);
    print_chained_list_node(&r);
    print_all_chained_list(nullptr);
    print_gpios(pins, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err.finish(), "");
}

// ---- The file format ------------------------------------------------------

struct FileCase {
    const char *name;
    std::string content;
    std::vector<int> pins;
    std::vector<NodeCopy> nodes;
};

std::string repeated(char c, std::size_t n)
{
    return std::string(n, c);
}

std::vector<FileCase> file_cases()
{
    const std::string cmd_prefix = "1,SHELL_COMMAND,";
    const std::string long_command = repeated('c', 623 - cmd_prefix.size());
    std::string twelve, thirteen, forty_pins;
    std::vector<int> twelve_idx;
    for (int i = 0; i < 13; ++i) {
        (i < 12 ? twelve : thirteen) += (i ? "+" : "") + std::to_string(i % 4);
        if (i < 12)
            twelve_idx.push_back(i % 4);
    }
    thirteen = twelve + "+" + thirteen.substr(0);
    std::vector<int> thirty_two;
    for (int i = 0; i < 40; ++i) {
        forty_pins += std::to_string(i + 100) + ",";
        if (i < 32)
            thirty_two.push_back(i + 100);
    }
    return {
        {"EmptyFile", "", {}, {}},
        {"CommentsAndEmptyLinesOnly", "# pins\n\n#1,2\n\n", {}, {}},
        {"PinLineEndingInZero", "3,2,1,0\n", {3, 2, 1, 0}, {}},
        {"PinLineTokens", " 5, 0,0 ,00,7x,-3,x,,\t4,9,", {5, 7, -3, 4, 9}, {}},
        {"PinLineWithoutNumbers", "a,b\n1,KEYBOARD,KEY_A\n", {}, {}},
        {"HugePinNumbersSaturate", "99999999999,-99999999999\n", {INT_MAX, INT_MIN}, {}},
        {"PinLineKeepsAtMost32",
         forty_pins + "\n100,KEYBOARD,KEY_A\n",
         thirty_two,
         {kb({0}, KEY_A)}},
        {"KeyboardAndShellLines",
         "0,1,2\n0,KEYBOARD,KEY_A,a,first\n1+2,SHELL_COMMAND,echo hi >> /tmp/x,b,second\n",
         {0, 1, 2},
         {sh({1, 2}, "echo hi >> /tmp/x", "b", "second"), kb({0}, KEY_A, "a", "first")}},
        {"SortedByPinsThenFileOrder",
         "1,2,3\n1+2+3,KEYBOARD,KEY_A\n1,KEYBOARD,KEY_B\n1+2,KEYBOARD,KEY_C\n2+3,KEYBOARD,KEY_"
         "ENTER\n",
         {1, 2, 3},
         {kb({0, 1, 2}, KEY_A), kb({0, 1}, KEY_C), kb({1, 2}, KEY_ENTER), kb({0}, KEY_B)}},
        {"DuplicatePinTakesFirstIndex", "1,2,1\n1,KEYBOARD,KEY_A\n", {1, 2, 1}, {kb({0}, KEY_A)}},
        {"ChordNamingOnePinTwice", "1,2\n1+1+2,KEYBOARD,KEY_A\n", {1, 2}, {kb({0, 0, 1}, KEY_A)}},
        {"ChordPinsInLineOrderWithBlanksAndTabs",
         "4,5,6\n6 + 4+\t5++,KEYBOARD,KEY_A\n\t4,KEYBOARD,KEY_B\n",
         {4, 5, 6},
         {kb({2, 0, 1}, KEY_A), kb({0}, KEY_B)}},
        {"ChordZeroPiece",
         "0,1\n0+1,KEYBOARD,KEY_A\n0 ,KEYBOARD,KEY_B\n00,KEYBOARD,KEY_C\n",
         {0, 1},
         {kb({0, 1}, KEY_A)}},
        {"ChordPinNotInTable",
         "1,2\n3,KEYBOARD,KEY_A\n1+3,KEYBOARD,KEY_B\nx,KEYBOARD,KEY_C\n",
         {1, 2},
         {}},
        {"EmptyChordsHaveNoPinsAndSortLast",
         "1\n+,KEYBOARD,KEY_A\n  ,KEYBOARD,KEY_B\n1,KEYBOARD,KEY_C\n",
         {1},
         {kb({0}, KEY_C), kb({}, KEY_A), kb({}, KEY_B)}},
        {"ChordOfTwelveAcceptedThirteenDropped",
         "0,1,2,3\n" + twelve + ",KEYBOARD,KEY_A\n" + thirteen + ",KEYBOARD,KEY_B\n",
         {0, 1, 2, 3},
         {kb(twelve_idx, KEY_A)}},
        {"CommasInARowVanish", "1\n,1,,KEYBOARD,,, KEY_B,,lbl\n", {1}, {kb({0}, KEY_B, "lbl")}},
        {"TypeWordExact",
         "1\n1,keyboard,KEY_A\n1,KEYBOARD ,KEY_A\n1,Shell_Command,ls\n1, KEYBOARD,KEY_B\n",
         {1},
         {kb({0}, KEY_B)}},
        {"KeyNameExact",
         "1\n1,KEYBOARD,KEY_A \n1,KEYBOARD,\tKEY_A\n1,KEYBOARD,key_a\n1,KEYBOARD,KEY_RESERVED\n"
         "1,KEYBOARD,LAST\n1,KEYBOARD,    KEY_C\n1,KEYBOARD,KEY_B",
         {1},
         {kb({0}, KEY_C), kb({0}, KEY_B)}},
        {"CommandCutAtComma",
         "1\n1,SHELL_COMMAND,echo a,b,c,d,e\n",
         {1},
         {sh({0}, "echo a", "b", "c")}},
        {"CommandKeepsTrailingBlanksAndTabs",
         "1\n1,SHELL_COMMAND,  \tls  ,lab  ,  desc \n",
         {1},
         {sh({0}, "\tls  ", "lab  ", "desc ")}},
        {"EmptyCommandIsStored", "1\n1,SHELL_COMMAND,   \n", {1}, {sh({0}, "")}},
        {"BlankLabelStoresNothingDescriptionStillRead",
         "1\n1,KEYBOARD,KEY_A,   ,desc\n",
         {1},
         {kb({0}, KEY_A, std::nullopt, "desc")}},
        {"SixthFieldIgnored",
         "1\n1,KEYBOARD,KEY_A,l,d,extra,more\n",
         {1},
         {kb({0}, KEY_A, "l", "d")}},
        {"MissingTypeOrActionIsInvalid",
         "1\n1\n1,KEYBOARD\n1,SHELL_COMMAND\n, ,\n,,,\n1,KEYBOARD,KEY_A\n",
         {1},
         {kb({0}, KEY_A)}},
        {"NoFieldInheritsFromAnEarlierLine",
         "1,2\n1,SHELL_COMMAND,ls,lab,desc\n2,KEYBOARD,KEY_B\n2,SHELL_COMMAND,x,,\n",
         {1, 2},
         {sh({0}, "ls", "lab", "desc"), kb({1}, KEY_B), sh({1}, "x")}},
        {"BlankThenHashIsNoComment", " # pins\n1,2\n1,KEYBOARD,KEY_A\n", {}, {}},
        {"BlankLineBecomesThePinLine", "  \n1,2\n1,KEYBOARD,KEY_A\n", {}, {}},
        {"HashAfterPinLineIsAnInvalidMapping",
         "1\n #1,KEYBOARD,KEY_A\n1,KEYBOARD,KEY_B\n",
         {1},
         {kb({0}, KEY_B)}},
        {"SingleCharacterLastLineSkipped", "1\n1,KEYBOARD,KEY_A\n1", {1}, {kb({0}, KEY_A)}},
        {"LongCommentRemainderIsALine",
         "1,2\n#" + repeated('a', 700) + "\n2,KEYBOARD,KEY_B\n",
         {1, 2},
         {kb({1}, KEY_B)}},
        {"LongCommentRemainderCanBecomeThePinLine",
         "#" + repeated('a', 622) + "1,2\n1,KEYBOARD,KEY_A\n",
         {1, 2},
         {kb({0}, KEY_A)}},
        {"LineOf623CharactersIsOnePiece",
         "1\n" + cmd_prefix + long_command + "\n",
         {1},
         {sh({0}, long_command)}},
        {"LineOf624CharactersIsTwoPieces",
         "1\n" + cmd_prefix + long_command + "2,KEYBOARD,KEY_A\n" + "1,KEYBOARD,KEY_B\n",
         {1},
         {sh({0}, long_command), kb({0}, KEY_B)}},
        {"CrLineEndsStayInTheLastField",
         "1,2\r\n1,KEYBOARD,KEY_A\r\n2,KEYBOARD,KEY_B,lbl,desc\r\n1,SHELL_COMMAND,ls\r\n",
         {1, 2},
         {kb({1}, KEY_B, "lbl", "desc\r"), sh({0}, "ls\r")}},
        {"NulByteEndsWhatTheReaderSees",
         "1,2\n1,KEYBOARD,KEY_A\0,junk\n2,KEYBOARD,KEY_B,x\0y\n\0,1,2\n"s,
         {1, 2},
         {kb({0}, KEY_A), kb({1}, KEY_B, "x")}},
        {"FreeTextsPassThroughByteForByte",
         "1\n1,KEYBOARD,KEY_A,\xc3\xa9t\xc3\xa9,\x01\xff\n",
         {1},
         {kb({0}, KEY_A, "\xc3\xa9t\xc3\xa9", "\x01\xff")}},
    };
}

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReaderFile : public testing::TestWithParam<FileCase>
{
};

TEST_P(ReaderFile, GivesThePinTableAndTheList)
{
    const FileCase &c = GetParam();
    const ConfResult result = read_text(c.content);
    EXPECT_TRUE(result.pins_pointer_set);
    EXPECT_EQ(result.pins, c.pins);
    EXPECT_EQ(result.nodes, c.nodes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderFile, testing::ValuesIn(file_cases()),
                         [](const testing::TestParamInfo<FileCase> &info) {
                             return std::string(info.param.name);
                         });

// The stream entry (a file in memory) reads exactly what the daemon's search
// reads from a file, and leaves the stream to its owner.
TEST_P(ReaderFile, StreamInMemoryGivesTheSameAsTheFile)
{
    const FileCase &c = GetParam();
    std::string content = c.content;
    FILE *stream = content.empty() ? std::fopen("/dev/null", "r")
                                   : fmemopen(content.data(), content.size(), "r");
    ASSERT_NE(stream, nullptr);
    conf_report report;
    mapping_node *list = nullptr;
    int count = -1;
    int *pins = nullptr;
    read_mapping_conf_stream(stream, &report, &list, &count, &pins);
    EXPECT_TRUE(report.found);
    EXPECT_EQ(std::fgetc(stream), EOF); // read to its end, still open
    std::fclose(stream);
    const ConfResult result = take_result(list, count, pins);
    EXPECT_EQ(result.pins, c.pins);
    EXPECT_EQ(result.nodes, c.nodes);
}

TEST(Reader, StaysSilentOnBadLines)
{
    testing::internal::CaptureStdout();
    OutputCapture err(STDERR_FILENO);
    const ConfResult result = read_text("1,x\n1,KEYBOARD,KEY_NOPE\n5,KEYBOARD,KEY_A\n1,FOO,x\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(result.pins, (std::vector<int>{1}));
    EXPECT_TRUE(result.nodes.empty());
}

TEST(Reader, HugeAndManyLines)
{
    std::string content = "1,2\n" + repeated('9', 100000) + "\n";
    for (int i = 0; i < 10000; ++i)
        content +=
            (i % 2 ? "1,KEYBOARD,KEY_A\n" : "2+1,SHELL_COMMAND,echo " + std::to_string(i) + "\n");
    content += repeated(',', 100000) + "1,KEYBOARD,KEY_B\n";
    const ConfResult result = read_text(content);
    ASSERT_EQ(result.nodes.size(), 10001u);
    EXPECT_EQ(result.nodes.front(), sh({1, 0}, "echo 0"));
    EXPECT_EQ(result.nodes[4999], sh({1, 0}, "echo 9998"));
    EXPECT_EQ(result.nodes[5000], kb({0}, KEY_A));
    // The 100,000 commas are read in pieces of 623: pieces of commas only
    // hold no field and are dropped, the last one holds the mapping after them.
    EXPECT_EQ(result.nodes.back(), kb({0}, KEY_B));
}

// Only a regular file is a mapping file: a directory, a FIFO (which would
// hold up the start until a writer came) or a device (/dev/zero never ends)
// found on the search is said under its name and passed over, and the search
// goes on. When nothing is left, each name has its line.
TEST(Reader, NoRegularFileIsPassedOverAndTheSearchGoesOn)
{
    if (etc_conf_exists())
        GTEST_SKIP() << ETC_CONF << " exists on this machine";
    const struct {
        const char *what;
        std::function<void(const fs::path &)> make;
        const char *reason;
    } cases[] = {
        {"directory", [](const fs::path &p) { fs::create_directory(p); },
         "a directory, not a regular file"},
        {"FIFO", [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "a FIFO (named pipe), not a regular file"},
        {"device behind a symlink", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); },
         "a device, not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        TempDir work;
        const fs::path home_conf = home.path() / HOME_CONF_NAME;
        c.make(home_conf);
        HomeGuard h(home.path().string());
        CwdGuard cwd(work.path());
        {
            OutputCapture err(STDERR_FILENO);
            const ConfResult none = read_as_daemon();
            EXPECT_TRUE(none.nodes.empty());
            EXPECT_EQ(err.finish(), home_conf.string() + ": " + c.reason +
                                        "\n/etc/vorlix_gpio_mapping.conf: No such file or "
                                        "directory\n./vorlix_gpio_mapping.conf: No such file or "
                                        "directory\n");
        }
        write_file(work.path() / CONF_NAME, "1\n1,KEYBOARD,KEY_A\n");
        OutputCapture err(STDERR_FILENO);
        const ConfResult found = read_as_daemon();
        EXPECT_EQ(found.nodes, (std::vector<NodeCopy>{kb({0}, KEY_A)}));
        EXPECT_EQ(err.finish(), home_conf.string() + ": " + c.reason + "; skipped\n");

        conf_report report;
        mapping_node *list = nullptr;
        int count = 0;
        int *pins = nullptr;
        read_mapping_conf(nullptr, &report, &list, &count, &pins);
        free_mapping_list(list);
        ASSERT_EQ(report.candidates.size(), 3u);
        EXPECT_TRUE(report.candidates[0].skipped);
        EXPECT_EQ(report.candidates[0].passed_over, c.reason);
        EXPECT_TRUE(report.found);
        EXPECT_EQ(err.finish(), home_conf.string() + ": " + c.reason + "; skipped\n")
            << "a watched reading prints nothing";
    }
}

// Reading stops at 65,536 lines or 4 MiB with one line saying so, and what
// was read counts; a file that ends right at a bound is read whole.
TEST(Reader, StopsAtItsBoundAndKeepsWhatItRead)
{
    const std::string mapping = "1\n1,KEYBOARD,KEY_A\n";
    std::string comments;
    for (long i = 3; i <= MAPPING_CONF_MAX_LINES; ++i)
        comments += "#\n";
    const struct {
        const char *what;
        std::string text;
        std::vector<NodeCopy> nodes;
        std::string said;
    } cases[] = {
        {"65,536 lines", mapping + comments, {kb({0}, KEY_A)}, ""},
        {"a line beyond them",
         mapping + comments + "1,KEYBOARD,KEY_B\n",
         {kb({0}, KEY_A)},
         ": read only the first 65536 lines; the rest of the file is ignored\n"},
        {"4 MiB",
         mapping + "#" + std::string(MAPPING_CONF_MAX_BYTES - mapping.size() - 1, 'x'),
         {kb({0}, KEY_A)},
         ""},
        {"a byte beyond them",
         mapping + "#" + std::string(MAPPING_CONF_MAX_BYTES - mapping.size(), 'x'),
         {kb({0}, KEY_A)},
         ": read only the first 4194304 bytes; the rest of the file is ignored\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OutputCapture err(STDERR_FILENO);
        EXPECT_EQ(read_text(c.text).nodes, c.nodes);
        const std::string said = err.finish();
        if (c.said.empty())
            EXPECT_EQ(said, "");
        else
            EXPECT_TRUE(said.size() > c.said.size() &&
                        said.compare(said.size() - c.said.size(), c.said.size(), c.said) == 0)
                << said;
    }
}

// Each allocation of a line is made to fail in turn: the line is dropped,
// nothing of it stays allocated (the sanitizer build checks for leaks), and
// every other line is read as usual.
TEST(Reader, FailedAllocationDropsOnlyItsLine)
{
    const std::string content = "1,2\n"
                                "1,KEYBOARD,KEY_A\n"            // node
                                "2,SHELL_COMMAND,ls,lab,desc\n" // command, label, description, node
                                "1+2,KEYBOARD,KEY_B,,a label\n"; // label, node
    const std::vector<NodeCopy> all = {kb({0, 1}, KEY_B, "a label"), kb({0}, KEY_A),
                                       sh({1}, "ls", "lab", "desc")};
    const int line_of_allocation[] = {0, 1, 1, 1, 1, 2, 2};
    for (int failing = 0; failing < 7; ++failing) {
        SCOPED_TRACE("failing allocation " + std::to_string(failing));
        TempDir home;
        write_file(home.path() / HOME_CONF_NAME, content);
        HomeGuard h(home.path().string());
        mapping_node *list = nullptr;
        int count = 0;
        int *pins = nullptr;
        malloc_failure_countdown = failing;
        get_mapping_from_conf_file(&list, &count, &pins);
        malloc_failure_countdown = -1;
        const ConfResult result = take_result(list, count, pins);
        std::vector<NodeCopy> expected = all;
        const int dropped_line = line_of_allocation[failing];
        const NodeCopy gone = dropped_line == 0 ? all[1] : dropped_line == 1 ? all[2] : all[0];
        std::erase(expected, gone);
        EXPECT_EQ(result.nodes, expected);
        EXPECT_EQ(result.pins, (std::vector<int>{1, 2}));
    }
}

// ---- Finding the file -----------------------------------------------------

TEST(Search, HomeComesFirstThenTheWorkingDirectory)
{
    TempDir home;
    TempDir work;
    write_file(work.path() / CONF_NAME, "2\n2,KEYBOARD,KEY_B\n");
    HomeGuard h(home.path().string());
    CwdGuard c(work.path());
    if (!etc_conf_exists()) {
        EXPECT_EQ(read_as_daemon().nodes, (std::vector<NodeCopy>{kb({0}, KEY_B)}));
    }
    write_file(home.path() / HOME_CONF_NAME, "1\n1,KEYBOARD,KEY_A\n");
    EXPECT_EQ(read_as_daemon().nodes, (std::vector<NodeCopy>{kb({0}, KEY_A)}));
}

TEST(Search, NothingFoundWritesThreeLinesAndGivesEmptyResults)
{
    if (etc_conf_exists())
        GTEST_SKIP() << ETC_CONF << " exists on this machine";
    TempDir home;
    TempDir work;
    HomeGuard h(home.path().string());
    CwdGuard c(work.path());
    OutputCapture err(STDERR_FILENO);
    const ConfResult result = read_as_daemon();
    EXPECT_EQ(err.finish(), home.path().string() +
                                "/.vorlix_gpio_mapping.conf: No such file or directory\n"
                                "/etc/vorlix_gpio_mapping.conf: No such file or directory\n"
                                "./vorlix_gpio_mapping.conf: No such file or directory\n");
    EXPECT_TRUE(result.pins_pointer_set);
    EXPECT_TRUE(result.pins.empty());
    EXPECT_TRUE(result.nodes.empty());
}

TEST(Search, ErrorLinesCarryTheLastAttemptsError)
{
    if (etc_conf_exists())
        GTEST_SKIP() << ETC_CONF << " exists on this machine";
    TempDir home;
    TempDir work;
    // HOME is a file: its candidate fails with ENOTDIR, the last one with ENOENT.
    write_file(work.path() / "plain", "");
    HomeGuard h((work.path() / "plain").string());
    CwdGuard c(work.path());
    OutputCapture err(STDERR_FILENO);
    read_as_daemon();
    EXPECT_EQ(err.finish(), (work.path() / "plain").string() +
                                "/.vorlix_gpio_mapping.conf: No such file or directory\n"
                                "/etc/vorlix_gpio_mapping.conf: No such file or directory\n"
                                "./vorlix_gpio_mapping.conf: No such file or directory\n");
}

TEST(Search, UnsetHomeIsSkippedAndSaysSo)
{
    TempDir work;
    HomeGuard h(std::nullopt);
    CwdGuard c(work.path());
    if (!etc_conf_exists()) {
        OutputCapture err(STDERR_FILENO);
        read_as_daemon();
        EXPECT_EQ(err.finish(), "$HOME/.vorlix_gpio_mapping.conf: HOME is not set\n"
                                "/etc/vorlix_gpio_mapping.conf: No such file or directory\n"
                                "./vorlix_gpio_mapping.conf: No such file or directory\n");
        write_file(work.path() / CONF_NAME, "1\n1,KEYBOARD,KEY_A\n");
        EXPECT_EQ(read_as_daemon().nodes, (std::vector<NodeCopy>{kb({0}, KEY_A)}));
    }
}

// The name buffer holds 79 characters: a HOME of 53 still fits, one of 54
// would be cut, so it is not tried at all.
TEST(Search, HomeTooLongForTheNameBufferIsNotTried)
{
    TempDir base;
    const std::string suffix = "/.vorlix_gpio_mapping.conf";
    ASSERT_EQ(suffix.size(), 26u);
    for (std::size_t length : {53u, 54u}) {
        SCOPED_TRACE("HOME of " + std::to_string(length) + " characters");
        std::string home = base.path().string() + "/";
        ASSERT_LT(home.size(), length);
        home += repeated('h', length - home.size());
        fs::create_directory(home);
        write_file(home + suffix, "1\n1,KEYBOARD,KEY_A\n");
        // A file where the cut name of the longer HOME would point.
        if (length == 54)
            write_file((home + suffix).substr(0, 79), "1\n1,KEYBOARD,KEY_B\n");
        TempDir work;
        HomeGuard h(home);
        CwdGuard c(work.path());
        if (length == 53) {
            EXPECT_EQ(read_as_daemon().nodes, (std::vector<NodeCopy>{kb({0}, KEY_A)}));
        } else if (!etc_conf_exists()) {
            OutputCapture err(STDERR_FILENO);
            EXPECT_TRUE(read_as_daemon().nodes.empty());
            EXPECT_EQ(
                err.finish(),
                "$HOME/.vorlix_gpio_mapping.conf: HOME is too long for a file name of at most 79 "
                "characters\n"
                "/etc/vorlix_gpio_mapping.conf: No such file or directory\n"
                "./vorlix_gpio_mapping.conf: No such file or directory\n");
        }
    }
}

// ---- Randomized comparison with a model of the format ----------------------

// The format read the plain way: the whole file in memory, pieces of at most
// 623 characters, strtok_r for both splits, strtol for numbers.
ConfResult model_read(const std::string &content)
{
    ConfResult result;
    result.pins_pointer_set = true;
    std::vector<std::pair<int, NodeCopy>> read; // nb_pins, node
    bool pin_line_read = false;
    std::size_t pos = 0;
    auto number = [](const char *token) {
        const long value = std::strtol(token, nullptr, 10);
        return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
    };
    while (pos < content.size()) {
        std::size_t end = std::min(pos + 623, content.size());
        const std::size_t newline = content.find('\n', pos);
        if (newline != std::string::npos && newline < end)
            end = newline + 1;
        std::string line = content.substr(pos, end - pos);
        pos = end;
        line = line.substr(0, line.find('\0'));
        if (line.size() <= 1 || line[0] == '#')
            continue;
        if (line.back() == '\n')
            line.pop_back();
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        char *outer = nullptr;
        if (!pin_line_read) {
            pin_line_read = true;
            for (char *t = strtok_r(buffer.data(), ",", &outer); t != nullptr;
                 t = strtok_r(nullptr, ",", &outer)) {
                const int value = number(t);
                if ((value != 0 || std::strcmp(t, "0") == 0) && result.pins.size() < 32)
                    result.pins.push_back(value);
            }
            continue;
        }
        NodeCopy node;
        bool valid = true;
        int fields = 0;
        for (char *f = strtok_r(buffer.data(), ",", &outer); f != nullptr && valid && fields < 5;
             f = strtok_r(nullptr, ",", &outer)) {
            ++fields;
            while (*f == ' ')
                ++f;
            if (fields == 1) {
                char *inner = nullptr;
                for (char *p = strtok_r(f, "+", &inner); p != nullptr && valid;
                     p = strtok_r(nullptr, "+", &inner)) {
                    const int value = number(p);
                    const auto at = std::find(result.pins.begin(), result.pins.end(), value);
                    valid = (value != 0 || std::strcmp(p, "0") == 0) && at != result.pins.end() &&
                            node.pins.size() < 12;
                    if (valid)
                        node.pins.push_back(static_cast<int>(at - result.pins.begin()));
                }
            } else if (fields == 2) {
                valid = std::strcmp(f, "KEYBOARD") == 0 || std::strcmp(f, "SHELL_COMMAND") == 0;
                node.type =
                    std::strcmp(f, "KEYBOARD") == 0 ? MAPPING_KEYBOARD : MAPPING_SHELL_COMMAND;
            } else if (fields == 3) {
                if (node.type == MAPPING_KEYBOARD) {
                    node.key_code = find_key(f);
                    valid = node.key_code != 0;
                } else {
                    node.shell_command = f;
                }
            } else if (*f != '\0') {
                (fields == 4 ? node.label : node.description) = f;
            }
        }
        if (valid && fields >= 3)
            read.emplace_back(static_cast<int>(node.pins.size()), node);
    }
    std::stable_sort(read.begin(), read.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto &entry : read)
        result.nodes.push_back(entry.second);
    return result;
}

std::string random_file(std::mt19937 &rng)
{
    auto pick = [&rng](const auto &options) { return options[rng() % std::size(options)]; };
    const char *numbers[] = {"0",  "1",  "2",  "3",  "5",  "8", "9",  "12", "15",
                             "16", " 4", "0 ", "00", "-1", "x", "7a", ""};
    const char *types[] = {"KEYBOARD", "SHELL_COMMAND", "KEYBOARD", "SHELL_COMMAND",
                           "keyboard", "KEYBOARD ",     "",         "SHELL"};
    const char *actions[] = {"KEY_A",
                             "KEY_ENTER",
                             " KEY_UP",
                             "KEY_A ",
                             "\tKEY_B",
                             "KEY_RESERVED",
                             "BTN_A",
                             "LAST",
                             "echo hi >> /tmp/x",
                             "logger -t vorlix",
                             "",
                             "  ",
                             "KEY_VOLUMEUP"};
    const char *texts[] = {"label", "", "   ", " desc ", "Volume up", "\t", "x"};
    const char *junk[] = {"\0", "\r", "\t", ",", "+", "#", " ", "\n", "\xff", "9"};

    std::string file;
    const int lines = 1 + static_cast<int>(rng() % 14);
    for (int l = 0; l < lines; ++l) {
        std::string line;
        const unsigned shape = rng() % 10;
        if (shape == 0) {
            line = "# comment";
        } else if (shape == 1 || l == 0) {
            const int n = static_cast<int>(rng() % 6);
            for (int i = 0; i < n; ++i)
                line += std::string(i ? "," : "") + pick(numbers);
        } else {
            const int pins = static_cast<int>(rng() % 4);
            for (int i = 0; i < pins; ++i)
                line += std::string(i ? "+" : "") + pick(numbers);
            const int fields = static_cast<int>(rng() % 6);
            if (fields > 0)
                line += std::string(",") + pick(types);
            if (fields > 1)
                line += std::string(",") + pick(actions);
            for (int i = 2; i < fields; ++i)
                line += std::string(",") + pick(texts);
        }
        if (rng() % 25 == 0)
            line += std::string(600 + rng() % 1400, static_cast<char>("a,+ 1"[rng() % 5]));
        file += line + (rng() % 12 == 0 ? "\r\n" : "\n");
    }
    const int mutations = static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations && !file.empty(); ++m) {
        const std::size_t at = rng() % file.size();
        switch (rng() % 3) {
        case 0:
            file.erase(at, 1);
            break;
        case 1:
            file.insert(at, 1, pick(junk)[0]);
            break;
        default:
            file[at] = static_cast<char>(rng() % 256);
            break;
        }
    }
    return file;
}

TEST(ReaderRandomized, AgreesWithTheModelAndWithItsOwnReport)
{
    std::mt19937 rng(20261222);
    TempDir home;
    TempDir work;
    HomeGuard h(home.path().string());
    CwdGuard c(work.path());
    const fs::path file = home.path() / HOME_CONF_NAME;
    for (int i = 0; i < 3000; ++i) {
        const std::string content = random_file(rng);
        write_file(file, content);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + testing::PrintToString(content));
        const ConfResult daemon = read_as_daemon();
        const ConfResult model = model_read(content);
        ASSERT_EQ(daemon.pins, model.pins);
        ASSERT_EQ(daemon.nodes, model.nodes);

        conf_report report;
        mapping_node *list = nullptr;
        int count = 0;
        int *pins = nullptr;
        read_mapping_conf(file.c_str(), &report, &list, &count, &pins);
        const ConfResult reported = take_result(list, count, pins);
        ASSERT_EQ(reported.nodes, daemon.nodes);
        ASSERT_EQ(reported.pins, daemon.pins);
        const auto accepted =
            std::count_if(report.lines.begin(), report.lines.end(), [](const conf_line_report &l) {
                return l.kind == conf_line_kind::mapping && l.verdict == conf_verdict::accepted;
            });
        ASSERT_EQ(static_cast<std::size_t>(accepted), daemon.nodes.size());
    }
}

} // namespace
