// SPDX-License-Identifier: MIT
// Starting a program on its own simulated board.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "vorlix_sim/client.h"

extern char **environ;

namespace vorlix_sim
{

namespace
{

namespace fs = std::filesystem;

std::string make_temp_dir(const char *pattern)
{
    std::string path = (fs::temp_directory_path() / pattern).string();
    if (!mkdtemp(path.data()))
        throw Error(std::string("mkdtemp: ") + std::strerror(errno));
    return path;
}

std::vector<std::string> split_blanks(const char *text)
{
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw Error("cannot write " + path.string());
}

bool is_layer_variable(const std::string &entry)
{
    return entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("VORLIX_SIM_", 0) == 0;
}

} // namespace

int signal_session(pid_t session, int sig)
{
    int alive = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(it->path() / "stat");
        std::ostringstream text;
        if (in)
            text << in.rdbuf();
        const std::string stat = text.str();
        // "pid (name) state ppid pgrp session ...": the name may hold blanks and ')'.
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            continue;
        char state = 0;
        long parent = 0, group = 0, sid = 0;
        std::istringstream fields(stat.substr(name_end + 1));
        if (!(fields >> state >> parent >> group >> sid) || sid != session || state == 'Z')
            continue;
        ++alive;
        if (sig != 0)
            ::kill(static_cast<pid_t>(std::stol(name)), sig);
    }
    return alive;
}

std::string library_path()
{
    if (const char *lib = std::getenv(env_library); lib && *lib)
        return lib;
    return VORLIX_SIM_LIBRARY_PATH;
}

Process Process::start(const LaunchOptions &options)
{
    if (options.argv.empty())
        throw Error("no program to start");
    Process p;
    p.own_root_ = options.root.empty();
    p.root_ = p.own_root_ ? make_temp_dir("vorlix-sim-root-XXXXXX") : options.root;
    p.run_dir_ = make_temp_dir("vorlix-sim-run-XXXXXX");
    p.socket_ = p.run_dir_ + "/control";
    const std::string home = options.home.empty() ? p.root_ + "/home" : options.home;
    const std::string cwd = options.cwd.empty() ? p.root_ : options.cwd;
    fs::create_directories(home);
    fs::create_directories(fs::path(p.root_) / "etc");
    fs::create_directories(fs::path(p.root_) / "run"); // the daemon's lock
    // An absolute path replaces the root.
    for (const auto &[rel, content] : options.files)
        write_file(fs::path(p.root_) / rel, content);

    std::string settings = options.settings;
    if (options.time_warp)
        settings += ";time-warp 1";
    if (options.line_buffered_stdout)
        settings += ";line-buffered-stdout";
    const std::string lib = options.library.empty() ? library_path() : options.library;
    std::vector<std::string> emulator = options.emulator;
    if (emulator.empty())
        emulator = split_blanks(std::getenv(env_emulator));

    std::vector<std::string> env;
    std::string asan = "verify_asan_link_order=0";
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (is_layer_variable(entry))
            continue;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = entry.substr(13) + ":verify_asan_link_order=0";
            continue;
        }
        if (entry.rfind("HOME=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back("HOME=" + home);
    env.push_back(std::string(env_socket) + "=" + p.socket_);
    env.push_back(std::string(env_root) + "=" + p.root_);
    env.push_back(std::string(env_settings) + "=" + settings);
    env.push_back(std::string(env_dump) + "=" + p.run_dir_);
    // Under an emulator the preload is the guest's, not the emulator's own.
    if (emulator.empty())
        env.push_back("LD_PRELOAD=" + lib);

    // The program is found before the child changes its working folder.
    std::string program = options.argv[0];
    if (program.find('/') != std::string::npos)
        program = fs::absolute(program).string();
    const std::string program_name = program.substr(program.find_last_of('/') + 1);
    env.push_back(std::string(env_program) + "=" +
                  (options.owner_program.empty() ? program_name : options.owner_program));
    // A plain variable for the lambda: clang 14 cannot capture a structured binding.
    for (const auto &setting : options.env) {
        const std::string entry_start = setting.first + "=";
        std::erase_if(env, [&entry_start](const std::string &e) {
            return e.compare(0, entry_start.size(), entry_start) == 0;
        });
        env.push_back(entry_start + setting.second);
    }

    std::vector<std::string> argv = emulator;
    if (!emulator.empty()) {
        argv.push_back("-E");
        argv.push_back("LD_PRELOAD=" + lib);
    }
    argv.push_back(program);
    argv.insert(argv.end(), options.argv.begin() + 1, options.argv.end());

    std::vector<char *> cargv, cenv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto &e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const std::string out_path =
        options.stdout_path.empty() ? p.run_dir_ + "/stdout" : options.stdout_path;
    const std::string err_path = p.run_dir_ + "/stderr";

    const int terminal = options.terminal;
    pid_t pid = fork();
    if (pid < 0)
        throw Error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int in = terminal >= 0 ? terminal : open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // The program starts with its three standard streams only: whatever
        // the caller holds open (a test runner's pipes, a terminal) would
        // hide a descriptor the program itself leaks to its children.
        closefrom(3);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        setsid();
        // A terminal given is the controlling one, the program's group its
        // foreground group.
        if (terminal >= 0 && ioctl(0, TIOCSCTTY, 0) != 0)
            _exit(126);
        execvpe(cargv[0], cargv.data(), cenv.data());
        static const char msg[] = "vorlix_sim: cannot start the program\n";
        ssize_t n = write(2, msg, sizeof msg - 1);
        (void)n;
        _exit(127);
    }
    p.pid_ = pid;
    return p;
}

Process::Process(Process &&o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), status_(o.status_), own_root_(o.own_root_),
      root_(std::move(o.root_)), socket_(std::move(o.socket_)), run_dir_(std::move(o.run_dir_)),
      sim_(std::move(o.sim_))
{
    o.pid_ = -1;
    o.own_root_ = false;
    o.run_dir_.clear();
}

Process &Process::operator=(Process &&o) noexcept
{
    if (this != &o) {
        this->~Process();
        new (this) Process(std::move(o));
    }
    return *this;
}

Process::~Process()
{
    sim_.reset();
    if (pid_ > 0 && !reaped_) {
        // The program leads its own session: its commands, each in a
        // process group of its own, go with it.
        signal_session(pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ec;
    if (!run_dir_.empty())
        fs::remove_all(run_dir_, ec);
    if (own_root_ && !root_.empty())
        fs::remove_all(root_, ec);
}

Sim &Process::sim()
{
    if (sim_)
        return *sim_;
    // A program under an emulator can take a while to load; one that ended
    // will never answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            sim_.emplace(Sim::connect(socket_, milliseconds(100)));
            return *sim_;
        } catch (const Error &) {
            if (!running())
                throw Error("the program ended before its board answered");
            if (std::chrono::steady_clock::now() >= deadline)
                throw;
        }
    }
}

Sim Process::final_board() const
{
    return Sim::from_dump(run_dir_);
}

bool Process::kill(int sig)
{
    if (pid_ <= 0 || reaped_)
        return false;
    return ::kill(pid_, sig) == 0;
}

std::optional<ExitStatus> Process::wait(milliseconds timeout)
{
    if (reaped_)
        return status_;
    if (pid_ <= 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) {
                status_ = {true, WEXITSTATUS(status), 0};
            } else {
                status_ = {false, -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
            }
            return status_;
        }
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(milliseconds(1));
    }
}

bool Process::running()
{
    return !reaped_ && pid_ > 0 && !wait(milliseconds(0));
}

std::string Process::stdout_text() const
{
    return read_all(run_dir_ + "/stdout");
}
std::string Process::stderr_text() const
{
    return read_all(run_dir_ + "/stderr");
}

} // namespace vorlix_sim
