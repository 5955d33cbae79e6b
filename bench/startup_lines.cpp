// SPDX-License-Identifier: MIT
// Start-up against the mapping lines: how the time to read a mapping file
// grows with its lines, from 1,000 to the reader's bound of 65,536, for two
// files, and the growth exponent of each series (the slope of log time
// against log lines, least squares).
//   vorlix-bench-startup-lines [--benchmark_filter=...] [google benchmark options]
// The files: a pin line of the sixteen expander pins and mapping lines of
//  - same-chord: one identical one-pin KEYBOARD line, again and again;
//  - worst-order: twelve equal groups of chords of 1, 2 ... 12 pins, in
//    rising pin count, the order in which every later line sorts before every
//    earlier one of fewer pins.
// reader/...: the daemon's reader in this process, as the daemon calls it.
// daemon/...: the daemon itself on the simulated handheld, pauses skipped,
// from its start to its first wait (its set-up is over then).
#include "bench_daemon.h"

#include "config/read_conf_file.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{

enum class FileOrder { same_chord, worst_order };

// A mapping file of `lines` lines: the pin line and lines - 1 mapping lines.
std::string mapping_text(long lines, FileOrder order)
{
    std::string text = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n";
    const long mappings = lines - 1;
    for (long i = 0; i < mappings; ++i) {
        if (order == FileOrder::same_chord) {
            text += "0,KEYBOARD,KEY_A\n";
            continue;
        }
        const long pins = 1 + i * MAX_PINS_PER_MAPPING / mappings;
        std::string chord = "0";
        for (long pin = 1; pin < pins; ++pin) {
            chord += '+';
            chord += std::to_string(pin);
        }
        text += chord + ",KEYBOARD,KEY_A,label " + std::to_string(i) + ",mapping " +
                std::to_string(i) + "\n";
    }
    return text;
}

// The files, written once into a folder of their own, removed at the end.
class MappingFiles
{
  public:
    MappingFiles()
    {
        folder_ = (std::filesystem::temp_directory_path() / "vorlix-startup-lines.XXXXXX").string();
        if (mkdtemp(folder_.data()) == nullptr)
            bench::fail("mkdtemp failed");
    }
    ~MappingFiles() { std::filesystem::remove_all(folder_); }
    MappingFiles(const MappingFiles &) = delete;
    MappingFiles &operator=(const MappingFiles &) = delete;

    const std::string &path(long lines, FileOrder order)
    {
        const auto key = std::make_pair(lines, order);
        auto found = paths_.find(key);
        if (found == paths_.end()) {
            const std::string path = folder_ + "/" +
                                     (order == FileOrder::same_chord ? "same-" : "worst-") +
                                     std::to_string(lines) + ".conf";
            std::ofstream(path) << mapping_text(lines, order);
            found = paths_.emplace(key, path).first;
        }
        return found->second;
    }

    const std::string &text(long lines, FileOrder order)
    {
        const auto key = std::make_pair(lines, order);
        auto found = texts_.find(key);
        if (found == texts_.end())
            found = texts_.emplace(key, mapping_text(lines, order)).first;
        return found->second;
    }

  private:
    std::string folder_;
    std::map<std::pair<long, FileOrder>, std::string> paths_;
    std::map<std::pair<long, FileOrder>, std::string> texts_;
};

MappingFiles *files = nullptr;

void reader(benchmark::State &state, FileOrder order)
{
    const long lines = state.range(0);
    const std::string &path = files->path(lines, order);
    long mappings = 0;
    for (auto _ : state) {
        mapping_node *list = nullptr;
        int count = 0;
        int *pins = nullptr;
        read_mapping_conf_watched(path.c_str(), nullptr, &list, &count, &pins);
        state.PauseTiming();
        mappings = 0;
        for (const mapping_node *n = list; n != nullptr; n = n->next)
            ++mappings;
        free_mapping_list(list);
        state.ResumeTiming();
    }
    if (mappings != lines - 1)
        state.SkipWithError("the reader did not keep every mapping line");
    state.SetComplexityN(lines);
}

void daemon_first_wait(benchmark::State &state, FileOrder order)
{
    const long lines = state.range(0);
    vorlix_sim::DaemonOptions options = bench::daemon_options();
    options.mapping = files->text(lines, order);
    options.time_warp = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto daemon = vorlix_sim::start_daemon(options);
        const vorlix_sim::DaemonWait set_up =
            vorlix_sim::wait_daemon_set_up(daemon.sim(), std::chrono::minutes(2));
        const auto end = std::chrono::steady_clock::now();
        if (!set_up) {
            state.SkipWithError(set_up.message.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        daemon.kill(SIGINT);
        daemon.wait(bench::step_timeout * 2);
    }
    state.SetComplexityN(lines);
}

// Whether a run ended in an error: Google Benchmark 1.7 (Debian 12) says so
// in error_occurred, 1.8 (Debian 13) in skipped.
template <typename R> bool run_failed(const R &run)
{
    if constexpr (requires { run.error_occurred; })
        return run.error_occurred;
    else
        return static_cast<unsigned>(run.skipped) != 0;
}

// The console's table, and then the growth exponent of each series.
class ExponentReporter : public benchmark::ConsoleReporter
{
  public:
    // In colour on a terminal only.
    ExponentReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run_failed(run))
                continue;
            series_[run.run_name.function_name].emplace_back(static_cast<double>(run.complexity_n),
                                                             run.GetAdjustedRealTime());
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-28s %10s %10s\n", "series", "points", "exponent");
        for (const auto &[name, points] : series_) {
            if (points.size() < 2)
                continue;
            double mean_x = 0, mean_y = 0;
            for (const auto &[n, t] : points) {
                mean_x += std::log(n);
                mean_y += std::log(t);
            }
            mean_x /= static_cast<double>(points.size());
            mean_y /= static_cast<double>(points.size());
            double sxy = 0, sxx = 0;
            for (const auto &[n, t] : points) {
                sxy += (std::log(n) - mean_x) * (std::log(t) - mean_y);
                sxx += (std::log(n) - mean_x) * (std::log(n) - mean_x);
            }
            std::printf("%-28s %10zu %10.2f\n", name.c_str(), points.size(), sxy / sxx);
        }
        std::fflush(stdout);
    }

  private:
    std::map<std::string, std::vector<std::pair<double, double>>> series_;
};

void register_all()
{
    const std::vector<long> reader_lines = {1000, 2000, 4096, 8192, 16384, 32768, 65536};
    const std::vector<long> daemon_lines = {1000, 4096, 16384, 65536};
    for (const auto &[name, order] : {std::pair{"same-chord", FileOrder::same_chord},
                                      std::pair{"worst-order", FileOrder::worst_order}}) {
        auto *r = benchmark::RegisterBenchmark(
            (std::string("reader/") + name).c_str(),
            [order = order](benchmark::State &state) { reader(state, order); });
        for (const long lines : reader_lines)
            r->Arg(lines);
        r->Unit(benchmark::kMillisecond)->Complexity();
        auto *d = benchmark::RegisterBenchmark(
            (std::string("daemon/") + name).c_str(),
            [order = order](benchmark::State &state) { daemon_first_wait(state, order); });
        for (const long lines : daemon_lines)
            d->Arg(lines);
        d->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
    }
}

} // namespace

int main(int argc, char **argv)
try {
    MappingFiles owned;
    files = &owned;
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    ExponentReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
} catch (const std::exception &e) {
    return bench::failed(e);
}
