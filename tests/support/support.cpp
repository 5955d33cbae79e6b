// SPDX-License-Identifier: MIT
#include "vorlix_test/support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts programs for tests, feeds and collects their standard streams, and offers small helpers
// for temporary folders, whole files and captured output. run() builds a Child, which spawns the
// program on pipes, then polls the parent's ends and finally asks for the wait status through
// wait_for_exit(). A status can be collected from the kernel only once, so Child stores it, and
// its later wait() and stop() calls rely on that copy.
extern char **environ;

namespace vorlix_test
{

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix)
{
    // mkdtemp overwrites the six X's in place, so they must come last and the string must be
    // writable; afterwards pattern holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error_code, remove_all reports file system errors there instead of throwing out of a
    // destructor, which would terminate the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const
{
    return (path_ / name).string();
}

void write_file(const fs::path &path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the check, because a failure such as a full disk may show only when the buffer
    // is flushed.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An unopened file inserts nothing here, so a missing file and an empty one give the same
    // result.
    text << in.rdbuf();
    return text.str();
}

namespace
{

void flush_stdio()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

OutputCapture::OutputCapture(int target_fd) : target_(target_fd), file_(std::tmpfile())
{
    if (file_ == nullptr)
        throw std::runtime_error("cannot make a file to capture descriptor " +
                                 std::to_string(target_));
    // Text buffered before the capture must go to the old destination, not into the file.
    flush_stdio();
    saved_ = fcntl(target_, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || dup2(fileno(file_), target_) < 0) {
        std::fclose(file_);
        throw std::runtime_error("cannot capture descriptor " + std::to_string(target_));
    }
}

OutputCapture::~OutputCapture()
{
    restore();
    std::fclose(file_);
}

void OutputCapture::restore()
{
    // saved_ also marks an active capture: after finish() it is -1, so the destructor's call does
    // nothing.
    if (saved_ < 0)
        return;
    // Flushed while the target still leads to the file; after the dup2 this text would miss the
    // capture.
    flush_stdio();
    dup2(saved_, target_);
    close(saved_);
    saved_ = -1;
}

std::string OutputCapture::reached() const
{
    std::string text;
    char chunk[4096];
    ssize_t n;
    // The redirected descriptor shares its file offset with file_. pread leaves that offset alone,
    // where a seek would move the place the next captured write lands. For 5000 bytes it reads
    // 4096 at 0, 904 at 4096, and stops at 5000.
    for (off_t at = 0; (n = pread(fileno(file_), chunk, sizeof chunk, at)) > 0; at += n)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

std::string OutputCapture::finish()
{
    restore();
    std::string text;
    std::rewind(file_);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;)
        text.append(chunk, n);
    return text;
}

Fd::~Fd()
{
    if (fd >= 0)
        close(fd);
}

Pipe::Pipe()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) == 0) {
        r = p[0];
        w = p[1];
    }
}

Pipe::~Pipe()
{
    if (r >= 0)
        close(r);
    if (w >= 0)
        close(w);
}

std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::optional<std::string>>> &changes)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool changed = false;
        // The whole name before the equals sign is compared, so a change to PATH leaves PATHEXT=x
        // alone.
        for (const auto &change : changes)
            changed = changed || entry.substr(0, entry.find('=')) == change.first;
        if (!changed)
            env.emplace_back(entry);
    }
    for (const auto &[name, value] : changes)
        if (value)
            env.push_back(name + "=" + *value);
    return env;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the child runs. The deadline is tested only after this call, so a
        // within of 0 still checks once.
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid)
            return status;
        if (reaped < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace
{

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    // The pointers lead into texts, which must outlive them and stay unmodified; the closing null
    // ends the array as exec expects.
    std::vector<char *> out;
    for (std::string &text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

Child::Child(const Program &program)
{
    // These locals close whatever they still hold on return or throw. That includes the child's
    // ends: if this process kept out.w open, its reads would never see the end of the output.
    Pipe in, out, err;
    const bool separate = program.standard_error == StandardError::Separate;
    if (in.r < 0 || out.r < 0 || (separate && err.r < 0))
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copies survive the exec, while the original pipe ends are close-on-exec and vanish
    // from the child.
    posix_spawn_file_actions_adddup2(&actions, in.r, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.w, STDOUT_FILENO);
    if (separate)
        posix_spawn_file_actions_adddup2(&actions, err.w, STDERR_FILENO);
    else if (program.standard_error == StandardError::Joined)
        posix_spawn_file_actions_adddup2(&actions, out.w, STDERR_FILENO);
    if (!program.dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, program.dir.c_str());
    std::vector<std::string> argv = program.argv;
    std::vector<std::string> env = program.env.value_or(std::vector<std::string>{});
    std::vector<char *> env_pointers = pointers(env);
    // posix_spawnp returns its error instead of setting errno. An empty env list gives the child
    // an empty environment; only nullopt passes on this process's own.
    const int rc = argv.empty() ? EINVAL
                                : posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr,
                                               pointers(argv).data(),
                                               program.env ? env_pointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + (argv.empty() ? "nothing" : argv[0]) + ": " +
                                 std::strerror(rc));
    // The swap puts the member's -1 into the Pipe, whose destructor then skips the end this Child
    // now owns.
    std::swap(in_, in.w);
    std::swap(out_, out.r);
    if (separate)
        std::swap(err_, err.r);
}

Child::~Child()
{
    stop();
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

void Child::stop()
{
    // Never kill(-1, ...): that would signal every process this user has.
    if (status_ || pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(10))) {
        kill(pid_, SIGKILL);
        int status = 0;
        // SIGKILL cannot be ignored, so this wait has no deadline; it is only retried when a
        // signal interrupts it.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
}

bool Child::write_input(std::string_view text)
{
    // A child that closed its input makes a write fail with EPIPE, not end
    // this process: SIGPIPE is held back meanwhile and taken away after.
    sigset_t pipe_signal, saved;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved);
    bool ok = in_ >= 0;
    while (ok && !text.empty()) {
        const ssize_t n = ::write(in_, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            text.remove_prefix(static_cast<size_t>(n));
    }
    // A zero timeout takes only a SIGPIPE already pending. This must precede restoring the mask,
    // or the signal would be delivered then.
    const timespec now{};
    while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return ok;
}

void Child::close_input()
{
    close_fd(in_);
}

namespace
{

// Appends what fd has to text; false at its end or on an error.
bool append_from(int fd, std::string &text)
{
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return false;
    text.append(chunk, static_cast<size_t>(n));
    return true;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    // The cast truncates, so 0.9 ms left counts as 0 and callers treat the deadline as reached.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

bool Child::read_output(std::string &text, std::chrono::steady_clock::time_point deadline)
{
    pollfd ready{out_, POLLIN, 0};
    const int left = milliseconds_until(deadline);
    // poll reports a hang-up even though only POLLIN is asked for, so the end of the output wakes
    // it and append_from() returns false.
    if (out_ < 0 || left <= 0 || poll(&ready, 1, left) <= 0)
        return false;
    return append_from(out_, text);
}

std::optional<int> Child::wait(std::chrono::milliseconds within)
{
    if (!status_ && pid_ > 0)
        status_ = wait_for_exit(pid_, within);
    return status_;
}

Finished run(const Program &program, std::string_view input, std::chrono::milliseconds within)
{
    // One deadline covers both the transfer and the final wait: with 30 s allowed and 29 s spent
    // on output, 1 s remains for the exit.
    const auto deadline = std::chrono::steady_clock::now() + within;
    Child child(program);
    Finished finished;
    if (input.empty())
        child.close_input();
    // Input and output go by turns as each is ready, so that neither side
    // waits for the other with a full pipe.
    int out = child.output(), err = child.error();
    // Runs until both outputs have ended, not until the child exits. poll skips negative
    // descriptors and gives them zero revents, so finished streams and a closed input drop out.
    while (out >= 0 || err >= 0) {
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {child.input(), POLLOUT, 0}};
        const int left = milliseconds_until(deadline);
        if (left <= 0 || poll(fds, 3, left) <= 0)
            break;
        if (fds[0].revents != 0 && !append_from(out, finished.out))
            out = -1;
        if (fds[1].revents != 0 && !append_from(err, finished.err))
            err = -1;
        if (fds[2].revents != 0) {
            // A writable Linux pipe has room for 4096 bytes, so a part this size does not block
            // the loop. An input of 10000 bytes goes as 4096, 4096 and 1808.
            const std::string_view part = input.substr(0, 4096);
            if (!child.write_input(part))
                input = {};
            else
                input.remove_prefix(part.size());
            if (input.empty())
                child.close_input();
        }
    }
    // The child may have closed its outputs while still reading; without this it could wait for
    // more input until the deadline.
    child.close_input();
    const std::optional<int> status =
        child.wait(std::chrono::milliseconds(milliseconds_until(deadline)));
    if (!status) {
        finished.in_time = false;
        kill(child.pid(), SIGKILL);
        // Reaps the killed child and stores its status, so the destructor's stop() has nothing
        // left to do.
        child.wait(std::chrono::seconds(10));
        return finished;
    }
    finished.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return finished;
}

} // namespace vorlix_test
