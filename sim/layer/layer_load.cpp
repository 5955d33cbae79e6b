// SPDX-License-Identifier: MIT
// The layer's life in a process: when it loads, it takes the board or leaves
// it to its owner, applies the start-up settings and opens the control
// socket; across a fork the board is copied whole; at the exit its record
// (trace, events, device, commands run, call counts) is left in files for
// the tests to read.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "call_counts.h"
#include "commands.h"
#include "control_socket.h"
#include "real_calls.h"
#include "spawns.h"
#include "trace.h"
#include "uinput_model.h"
#include "wire/wire.h"
#include "wiring.h"

namespace vorlix_sim
{

namespace
{

void run_settings(std::string_view text)
{
    std::vector<std::string> commands;
    try {
        commands = vorlix_sim::wire::split_commands(text);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vorlix_sim: settings: %s\n", e.what());
        return;
    }
    for (const std::string &cmd : commands) {
        bool ok = false;
        std::string answer = control_run(cmd, ok);
        if (!ok)
            std::fprintf(stderr, "vorlix_sim: setting \"%s\": %s\n", cmd.c_str(), answer.c_str());
    }
}

std::string read_file(const char *path)
{
    std::string out;
    int fd = real::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "vorlix_sim: settings file %s: %s\n", path, std::strerror(errno));
        return out;
    }
    char buf[4096];
    ssize_t n;
    while ((n = real::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    real::close(fd);
    return out;
}

void write_file(const std::string &path, const std::string &text)
{
    int fd = real::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = real::write(fd, rest.data(), rest.size());
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    real::close(fd);
}

// At exit the board's record goes to files, so that tests can look at it
// after the program ended.
void dump_board()
{
    const LayerCall call;
    const char *dir = std::getenv(vorlix_sim::env_dump);
    if (!dir || !*dir)
        return;
    std::string trace, events, device, commands;
    {
        Lock lock(board_mutex());
        trace = vorlix_sim::wire::encode_trace(trace_snapshot());
        events = vorlix_sim::wire::encode_events(uinput_events());
        device = vorlix_sim::wire::encode_device(uinput_current());
        commands = vorlix_sim::wire::encode_commands_run(spawns_record());
    }
    const std::string calls = vorlix_sim::wire::encode_calls(counting_snapshot());
    write_file(std::string(dir) + "/trace", trace);
    write_file(std::string(dir) + "/events", events);
    write_file(std::string(dir) + "/uinput-device", device);
    write_file(std::string(dir) + "/commands-run", commands);
    write_file(std::string(dir) + "/calls", calls);
}

void before_fork()
{
    board_mutex().lock();
}
void after_fork()
{
    board_mutex().unlock();
}

__attribute__((constructor)) void load()
{
    // The thread that loads the layer is the program's own.
    counting_take_thread();
    const LayerCall call;
    real::resolve();
    // Programs started by the simulated one (the shell of a mapping's
    // command) inherit the preload: they leave the board to its owner.
    // A launcher names the program that owns the board, so wrappers that
    // fork it (timeout, strace) stay out of the way too.
    const char *owner = std::getenv(vorlix_sim::env_owner_pid);
    const char *program = std::getenv(vorlix_sim::env_program);
    bool claimed = owner && std::atol(owner) != static_cast<long>(getpid());
    bool other_program =
        program && *program && std::strcmp(program, program_invocation_short_name) != 0;
    if (claimed || other_program) {
        set_passive(true);
        return;
    }
    setenv(vorlix_sim::env_owner_pid, std::to_string(getpid()).c_str(), 1);
    pthread_atfork(before_fork, after_fork, after_fork);
    std::atexit(dump_board);
    {
        Lock lock(board_mutex());
        board_reset();
        if (const char *root = std::getenv(vorlix_sim::env_root))
            set_sandbox_root(root);
    }
    if (const char *file = std::getenv(vorlix_sim::env_settings_file))
        run_settings(read_file(file));
    if (const char *settings = std::getenv(vorlix_sim::env_settings))
        run_settings(settings);
    if (const char *socket = std::getenv(vorlix_sim::env_socket); socket && *socket)
        control_serve(socket);
}

} // namespace

} // namespace vorlix_sim
