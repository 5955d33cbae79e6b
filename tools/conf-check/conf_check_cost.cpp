// SPDX-License-Identifier: MIT
// vorlix-conf-check-cost [--lines N[,N...]] [--repeat R] [--checker PATH]:
// how the time to read a mapping file grows with its mapping lines, for the
// daemon's reader alone (in this process: as the daemon calls it, and with
// the report the checker asks for) and for vorlix-conf-check run on the same
// file (a process of its own, its output thrown away; --checker: another
// build of it). A measurement to run by hand, not a test;
// docs/mapping-file.md has its figures.
#include "config/conf_report.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef VORLIX_CONF_CHECK
#define VORLIX_CONF_CHECK "vorlix-conf-check"
#endif

namespace
{

using Clock = std::chrono::steady_clock;

constexpr const char *key_words[] = {"KEY_UP",    "KEY_DOWN", "KEY_LEFT", "KEY_RIGHT",
                                     "KEY_ENTER", "KEY_ESC",  "KEY_TAB",  "KEY_SPACE",
                                     "KEY_A",     "KEY_B",    "KEY_MUTE", "KEY_VOLUMEUP"};

// The distinct chords of 1 to 12 of the sixteen pins: the most mapping lines
// a file can have, one chord each.
constexpr int most_lines = 65535 - (560 + 120 + 16 + 1); // less chords of 13 to 16 pins

// A file of all sixteen pins and `lines` mapping lines (1 to most_lines), each
// with a chord of its own (as in a real file), in a random order that is the
// same for every run, so that the reader's sort has work to do.
std::string mapping_file(int lines)
{
    std::vector<unsigned> chords;
    for (unsigned set = 1; set < (1u << 16); ++set) {
        if (std::popcount(set) <= 12)
            chords.push_back(set);
    }
    std::mt19937 random(1234);
    std::shuffle(chords.begin(), chords.end(), random);
    std::ostringstream out;
    out << "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n";
    for (int i = 0; i < lines; ++i) {
        const char *plus = "";
        for (int pin = 0; pin < 16; ++pin) {
            if ((chords[static_cast<std::size_t>(i)] >> pin) & 1u) {
                out << plus << pin;
                plus = "+";
            }
        }
        out << ",KEYBOARD," << key_words[random() % std::size(key_words)] << ",label " << i
            << ",mapping " << i << "\n";
    }
    return out.str();
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The reader as the daemon calls it (no report), or as the checker does.
double reader_seconds(const std::string &path, bool with_report)
{
    const auto start = Clock::now();
    conf_report report;
    mapping_node *list = nullptr;
    int count = 0;
    int *pins = nullptr;
    read_mapping_conf(path.c_str(), with_report ? &report : nullptr, &list, &count, &pins);
    const double seconds = seconds_since(start);
    free_mapping_list(list);
    return seconds;
}

const char *checker_path = VORLIX_CONF_CHECK;

// The checker's time, or -1 when it cannot be run.
double checker_seconds(const std::string &path)
{
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(checker_path, checker_path, path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return -1;
    return seconds_since(start);
}

// The least of `repeat` runs: the run least disturbed by the rest of the
// machine.
template <typename F> double least_of(int repeat, F run)
{
    double least = run();
    for (int i = 1; i < repeat; ++i)
        least = std::min(least, run());
    return least;
}

// The counts of a --lines list, or an empty list when one of them is no
// number from 1 to most_lines.
std::vector<int> parse_counts(const char *text)
{
    std::vector<int> counts;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, ',');) {
        char *end = nullptr;
        const long count = std::strtol(word.c_str(), &end, 10);
        if (word.empty() || *end != '\0' || count < 1 || count > most_lines)
            return {};
        counts.push_back(static_cast<int>(count));
    }
    return counts;
}

} // namespace

// The temporary file and its folder, removed when a signal ends the run
// (Ctrl-C, a timeout's SIGTERM), as they are when it ends by itself.
static char file_to_remove[PATH_MAX];
static char folder_to_remove[PATH_MAX];

static void remove_and_end(int sig)
{
    unlink(file_to_remove);
    rmdir(folder_to_remove);
    signal(sig, SIG_DFL);
    raise(sig);
}

int main(int argc, char **argv)
{
    std::vector<int> counts = {1000, 2000, 5000, 10000, 20000, 40000};
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
            counts = parse_counts(argv[++i]);
            if (counts.empty()) {
                std::fprintf(stderr, "vorlix-conf-check-cost: --lines takes counts from 1 to %d\n",
                             most_lines);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--checker") == 0 && i + 1 < argc) {
            checker_path = argv[++i];
        } else {
            std::fprintf(stderr, "usage: vorlix-conf-check-cost [--lines N[,N...]] [--repeat R] "
                                 "[--checker PATH]\n");
            return 2;
        }
    }
    std::string folder =
        (std::filesystem::temp_directory_path() / "vorlix-conf-check-cost.XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("vorlix-conf-check-cost: mkdtemp");
        return 1;
    }
    const std::string path = folder + "/mapping.conf";
    if (path.size() < sizeof file_to_remove) {
        std::memcpy(file_to_remove, path.c_str(), path.size() + 1);
        std::memcpy(folder_to_remove, folder.c_str(), folder.size() + 1);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            signal(sig, remove_and_end);
    }
    std::printf("%10s %12s %16s %12s %15s\n", "mappings", "reader s", "reader+report s",
                "checker s", "checker/reader");
    for (const int lines : counts) {
        std::ofstream(path) << mapping_file(lines);
        const double reader = least_of(repeat, [&] { return reader_seconds(path, false); });
        const double reported = least_of(repeat, [&] { return reader_seconds(path, true); });
        const double checker = least_of(repeat, [&] { return checker_seconds(path); });
        if (checker < 0) {
            std::fprintf(stderr, "vorlix-conf-check-cost: cannot run %s\n", checker_path);
            std::filesystem::remove_all(folder);
            return 1;
        }
        std::printf("%10d %12.4f %16.4f %12.4f %15.2f\n", lines, reader, reported, checker,
                    reader > 0 ? checker / reader : 0.0);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
