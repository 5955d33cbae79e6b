// SPDX-License-Identifier: MIT
// Soak of the daemon on the simulated handheld: a million random button
// changes on the sample mapping file, checked as they happen.
//   vorlix-bench-soak [--actions N] [--seed S] [--no-call-counts]
// The sample file's commands are replaced by harmless ones that append
// their chord to a file in HOME. The changes come in rounds: presses and
// releases of 1 to 3 pins in one instant (often the pins of one of the
// file's chords, so chords overlap), a power-key press now and then, each
// 0 to 5 ms after the one before; at the end of a round every button is
// let go and pin 0 is pressed and released, so that the daemon has read
// every pin (the masked ones too). Then the round's trace goes through the
// chord model (soak_model.h): every key record the daemon wrote must be the
// one the chord rules call for, in order, and the commands file must hold
// one line per shell activation. At the end a probe presses the chord of
// every mapping, pin by pin: each must activate afresh (no mapping stuck
// activated); every key must be up, the re-activation warnings on standard
// output must be as many as the model counted, and the daemon must stop
// with status 0. The simulated board counts its heap calls after start-up
// (none allowed); its descriptors (the same at the end) and the process's
// memory are taken at the first round, a tenth of the way and the last
// round. --no-call-counts leaves the count out (for a sanitized daemon, in
// which the simulator's own allocations pass the count by).
// Exit status 0 when every check held; the first failed check ends it.
#include "bench_daemon.h"
#include "soak_model.h"

#include "config/conf_report.h"

#include <linux/input-event-codes.h>

#include <bit>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using std::chrono::microseconds;

constexpr int flush_pin = 0; // raises an interrupt; in no chord of the sample
constexpr const char *commands_file = "soak-commands";
constexpr int max_held = 5;

// The sample with each command replaced by one that appends its chord.
std::string soak_mapping()
{
    std::ifstream in(VORLIX_BENCH_SAMPLE_MAPPING);
    if (!in)
        bench::fail("cannot read " + std::string(VORLIX_BENCH_SAMPLE_MAPPING));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::size_t type = line.find(",SHELL_COMMAND,");
        if (line.rfind('#', 0) != 0 && type != std::string::npos) {
            const std::size_t action = type + std::string(",SHELL_COMMAND,").size();
            const std::size_t end = line.find(',', action);
            const std::string chord = line.substr(0, type);
            line = line.substr(0, action) + "echo " + chord + " >>\"$HOME/" + commands_file + "\"" +
                   (end == std::string::npos ? "" : line.substr(end));
        }
        out += line + "\n";
    }
    return out;
}

// The daemon's own reader on that text: the pin table and the list in the
// order a press tries it.
soak::ChordModel model_of(const std::string &mapping)
{
    FILE *stream = fmemopen(const_cast<char *>(mapping.data()), mapping.size(), "r");
    if (stream == nullptr)
        bench::fail("fmemopen");
    mapping_node *list = nullptr;
    int count = 0;
    int *pins = nullptr;
    read_mapping_conf_stream(stream, nullptr, &list, &count, &pins);
    std::fclose(stream);
    std::vector<soak::Mapping> mappings;
    for (const mapping_node *n = list; n != nullptr; n = n->next) {
        soak::Mapping m;
        m.pins.assign(n->pin_idx, n->pin_idx + n->nb_pins);
        m.keyboard = n->type == MAPPING_KEYBOARD;
        m.key_code = n->key_code;
        m.name = n->description != nullptr ? n->description : "(no description)";
        mappings.push_back(m);
    }
    std::vector<int> table(pins, pins + count);
    free_mapping_list(list);
    return soak::ChordModel(table, mappings);
}

int descriptors_of(pid_t pid)
{
    int n = 0;
    for ([[maybe_unused]] const auto &e :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

struct Snapshot {
    int descriptors = 0;
    long long private_dirty_kb = 0, rss_kb = 0;
};

Snapshot snapshot_of(pid_t pid)
{
    const std::string rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    return {descriptors_of(pid), bench::proc_field(rollup, "Private_Dirty"),
            bench::proc_field(rollup, "Rss")};
}

class Soak
{
  public:
    Soak(vorlix_sim::Process &daemon, soak::ChordModel &model, unsigned seed)
        : sim_(daemon.sim()), model_(model), rng_(seed),
          commands_path_(daemon.root() + "/home/" + commands_file)
    {
        for (const soak::Mapping &m : model_.mappings()) {
            if (m.pins.size() >= 2)
                chords_.push_back(&m);
        }
    }

    long actions = 0, presses = 0, releases = 0, power_keys = 0, rounds = 0, key_events = 0;
    std::map<int, bool> key_down; // as a reader of the device sees it

    // Random changes until about `count` actions are done, then the round's end.
    void round(long count)
    {
        for (long i = 0; i < count; ++i) {
            step();
            std::this_thread::sleep_for(microseconds(rng_() % 5001));
        }
        while (held_ != 0)
            change(false);
        end_round();
    }

    // Every mapping's chord, pressed pin by pin: each must activate afresh.
    void probe()
    {
        for (std::size_t i = 0; i < model_.mappings().size(); ++i) {
            const soak::Mapping &m = model_.mappings()[i];
            const long activations = m.activations, warnings = model_.warnings;
            for (const int index : m.pins) {
                set(static_cast<std::uint16_t>(held_ | (1u << model_.pin_of(index))));
                wait_read_of(held_);
            }
            take_trace();
            if (m.activations != activations + 1 || model_.warnings != warnings)
                bench::fail("probe: mapping \"" + m.name + "\" did not activate afresh");
            while (held_ != 0)
                change(false);
            end_round();
        }
    }

  private:
    void set(std::uint16_t mask)
    {
        held_ = mask;
        sim_.set_buttons(mask);
        ++actions;
    }

    // Presses or releases 1 to 3 pins in one instant.
    void change(bool press)
    {
        std::vector<int> candidates;
        if (press && !chords_.empty() && rng_() % 2 == 0) {
            for (const int index : chords_[rng_() % chords_.size()]->pins)
                if (!(held_ & (1u << model_.pin_of(index))))
                    candidates.push_back(model_.pin_of(index));
        }
        if (candidates.empty()) {
            for (int pin = 0; pin < vorlix_sim::expander_pins; ++pin)
                if (static_cast<bool>(held_ & (1u << pin)) != press)
                    candidates.push_back(pin);
        }
        std::shuffle(candidates.begin(), candidates.end(), rng_);
        candidates.resize(std::min<std::size_t>(candidates.size(), 1 + rng_() % 3));
        std::uint16_t mask = held_;
        for (const int pin : candidates)
            mask = static_cast<std::uint16_t>(press ? mask | (1u << pin) : mask & ~(1u << pin));
        (press ? presses : releases) += 1;
        set(mask);
    }

    void step()
    {
        const int held = std::popcount(held_);
        if (rng_() % 40 == 0) {
            ++power_keys;
            if (rng_() % 2)
                sim_.power_key_short();
            else
                sim_.power_key_long();
        } else {
            change(held == 0 || (held < max_held && rng_() % 2 == 0));
        }
    }

    // Until the daemon has read the expander with exactly these buttons held.
    void wait_read_of(std::uint16_t mask)
    {
        const long want = static_cast<std::uint16_t>(~mask);
        const bool seen = sim_.wait_until(
            [&](vorlix_sim::Sim &s) {
                const auto trace = s.trace();
                for (auto e = trace.rbegin(); e != trace.rend(); ++e) {
                    if (e->kind == "i2c" && e->op == "read_word_data" &&
                        e->addr == vorlix_sim::expander_address && e->reg == 0x00 && e->result >= 0)
                        return e->value == want;
                }
                return false;
            },
            bench::step_timeout);
        if (!seen)
            bench::fail("the daemon did not read the buttons " + std::to_string(mask));
    }

    void wait_interrupt_served()
    {
        if (!sim_.wait_until([](vorlix_sim::Sim &s) { return !s.expander_irq_asserted(); },
                             bench::step_timeout))
            bench::fail("the expander's interrupt was not served");
    }

    // Every button is up; pin 0 pressed and released makes the daemon read
    // them all. Then the round's trace, events and commands are checked and
    // cleared: the daemon has nothing left to do but its idle poll.
    void end_round()
    {
        set(1u << flush_pin);
        wait_interrupt_served();
        set(0);
        wait_interrupt_served();
        if (!sim_.wait_until([](vorlix_sim::Sim &s) { return !s.axp209_irq_asserted(); },
                             bench::step_timeout))
            bench::fail("the power chip's interrupt was not served");
        take_trace();
        for (int i = 0; model_.writes_pending(); ++i) {
            if (i == 5000)
                bench::fail("the daemon did not write the records the rules call for");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            take_trace();
        }
        check_commands();
        for (const auto &e : sim_.events()) {
            if (e.type == EV_KEY && (e.value == 0 || e.value == 1)) {
                key_down[e.code] = e.value == 1;
                ++key_events;
            }
        }
        sim_.clear_events();
        sim_.clear_trace();
        seen_ = 0;
        model_.forget_pending_read();
        ++rounds;
    }

    // The entries not yet fed to the model.
    void take_trace()
    {
        const auto trace = sim_.trace();
        for (; seen_ < trace.size(); ++seen_) {
            if (auto error = model_.feed(trace[seen_])) {
                std::string context;
                for (std::size_t i = seen_ >= 30 ? seen_ - 30 : 0; i <= seen_; ++i)
                    context += "  " + trace[i].text + "\n";
                bench::fail("round " + std::to_string(rounds) + ": " + *error +
                            "\nlast trace entries:\n" + context);
            }
        }
    }

    // One line per shell activation; the file starts empty each round.
    void check_commands()
    {
        long lines = -1;
        for (int i = 0; i < 5000 && lines != model_.commands - commands_before_; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::ifstream in(commands_path_);
            lines = 0;
            for (std::string line; std::getline(in, line);)
                ++lines;
        }
        if (lines != model_.commands - commands_before_)
            bench::fail("round " + std::to_string(rounds) + ": " + std::to_string(lines) +
                        " commands ran, the rules call for " +
                        std::to_string(model_.commands - commands_before_));
        std::ofstream(commands_path_, std::ios::trunc);
        commands_before_ = model_.commands;
    }

    vorlix_sim::Sim &sim_;
    soak::ChordModel &model_;
    std::mt19937 rng_;
    std::string commands_path_;
    std::vector<const soak::Mapping *> chords_;
    std::uint16_t held_ = 0;
    std::size_t seen_ = 0;
    long commands_before_ = 0;
};

long count_of(const std::string &text, const std::string &what)
{
    long n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

static int run(int argc, char **argv)
{
    const long actions = bench::option_long(argc, argv, "--actions", 1000000);
    const auto seed = static_cast<unsigned>(bench::option_long(argc, argv, "--seed", 1));
    const bool counted = !bench::option_flag(argc, argv, "--no-call-counts");

    const std::string mapping = soak_mapping();
    soak::ChordModel model = model_of(mapping);
    vorlix_sim::DaemonOptions start = bench::daemon_options();
    start.mapping = mapping;
    start.time_warp = true;
    if (counted)
        bench::count_calls(start);
    auto daemon = vorlix_sim::start_daemon(start);
    bench::wait_watch_loop(daemon);

    Soak soak(daemon, model, seed);
    const auto began = std::chrono::steady_clock::now();
    soak.round(0);
    const Snapshot first = snapshot_of(daemon.pid());
    Snapshot settled = first;
    const vorlix_sim::CallCounts heap_start =
        counted ? daemon.sim().call_counts() : vorlix_sim::CallCounts{};
    std::mt19937 sizes(seed);
    while (soak.actions < actions) {
        const long before = soak.actions;
        soak.round(std::min<long>(actions - soak.actions, 20 + sizes() % 180));
        if (before < actions / 10 && soak.actions >= actions / 10)
            settled = snapshot_of(daemon.pid());
    }
    const Snapshot last = snapshot_of(daemon.pid());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    soak.probe();
    const vorlix_sim::CallCounts heap_end =
        counted ? daemon.sim().call_counts() : vorlix_sim::CallCounts{};
    const vorlix_sim::CallCounts heap = heap_end - heap_start;

    long stuck_keys = 0;
    for (const auto &[code, down] : soak.key_down)
        stuck_keys += down;
    long stuck_mappings = 0;
    for (const soak::Mapping &m : model.mappings())
        stuck_mappings += m.activated;

    daemon.kill(SIGINT);
    const auto status = daemon.wait(bench::step_timeout * 2);
    const long warnings =
        count_of(daemon.stdout_text(), "WARNING in find_and_call_mapping_function");

    std::printf("soak actions=%ld presses=%ld releases=%ld power_keys=%ld rounds=%ld seconds=%.0f "
                "seed=%u\n",
                soak.actions, soak.presses, soak.releases, soak.power_keys, soak.rounds, seconds,
                seed);
    std::printf("soak daemon expander_passes=%ld power_passes=%ld key_records=%ld "
                "key_events_seen=%ld commands=%ld warnings=%ld\n",
                model.passes, model.power_passes, model.key_records, soak.key_events,
                model.commands, warnings);
    std::printf("soak descriptors start=%d end=%d\n", first.descriptors, last.descriptors);
    for (const auto &[when, m] :
         {std::pair{"start", &first}, {"at_a_tenth", &settled}, {"end", &last}})
        std::printf("soak memory %s private_dirty_kb=%lld rss_kb=%lld\n", when, m->private_dirty_kb,
                    m->rss_kb);
    if (counted)
        std::printf("soak heap after_startup allocations=%llu bytes=%llu frees=%llu\n",
                    static_cast<unsigned long long>(heap.allocations),
                    static_cast<unsigned long long>(heap.allocated_bytes),
                    static_cast<unsigned long long>(heap.frees));
    const bool exited = status && status->exited && status->code == 0;
    std::printf("soak result stuck_keys=%ld stuck_mappings=%ld warnings_as_modelled=%s "
                "exit_status=%s\n",
                stuck_keys, stuck_mappings, warnings == model.warnings ? "yes" : "no",
                status && status->exited ? std::to_string(status->code).c_str() : "none");

    const bool ok = stuck_keys == 0 && stuck_mappings == 0 && warnings == model.warnings &&
                    exited && first.descriptors == last.descriptors &&
                    (!counted || heap.allocations == 0);
    return ok ? 0 : 1;
}

int main(int argc, char **argv)
try {
    return run(argc, argv);
} catch (const std::exception &e) {
    return bench::failed(e);
}
