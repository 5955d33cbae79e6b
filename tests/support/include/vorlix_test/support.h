// SPDX-License-Identifier: MIT
// What every test suite needs around the code under test: temporary
// folders, files written and read whole, an output stream captured,
// descriptors that close themselves, and programs run with their output
// collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix_test
{

// A fresh folder under the temporary directory (TMPDIR, else /tmp), named
// after prefix, removed with all it holds at scope exit. A failure to make
// it throws; a failure to remove it is ignored, so it never ends a test.
class TempDir
{
  public:
    explicit TempDir(std::string_view prefix = "vorlix-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // The path of name inside the folder, as text.
    std::string file(std::string_view name) const;

  private:
    std::filesystem::path path_;
};

// Writes content to path, replacing it; throws when it cannot.
void write_file(const std::filesystem::path &path, std::string_view content);
// The whole of a file; empty when it cannot be read.
std::string read_text(const std::filesystem::path &path);

// Sends everything written to standard output or standard error (stdio
// buffers included) into a temporary file until finish() or destruction.
class OutputCapture
{
  public:
    explicit OutputCapture(int target_fd);
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // What has reached the descriptor so far, without flushing stdio first:
    // text still held in a stdio buffer is not in it.
    std::string reached() const;
    // Restores the descriptor and returns all that was written to it.
    std::string finish();

  private:
    void restore();
    int target_;
    std::FILE *file_;
    int saved_ = -1;
};

// A descriptor closed at scope exit (none when negative).
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd();
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// A pipe whose two ends close at scope exit; both are -1 when it could not
// be made.
struct Pipe {
    int r = -1, w = -1;
    Pipe();
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
};

// The words of text, split at white space (a command prefix such as an
// emulator's, given as one string).
std::vector<std::string> words_of(std::string_view text);

// This process's environment with each named variable set to its value, or
// removed where the value is nullopt.
std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::optional<std::string>>> &changes);

// The raw wait status of child pid once it has ended, reaping it; nullopt
// when it still runs after within (it is then left running, unreaped).
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds within);

// Where a started program's standard error goes.
enum class StandardError { Separate, Joined, Inherited };

// A program to start: argv[0] is a path, or a name looked up in PATH.
struct Program {
    Program(std::vector<std::string> words,
            std::optional<std::vector<std::string>> environment = std::nullopt,
            std::filesystem::path folder = {},
            StandardError standard_error_to = StandardError::Separate)
        : argv(std::move(words)), env(std::move(environment)), dir(std::move(folder)),
          standard_error(standard_error_to)
    {
    }
    std::vector<std::string> argv;
    // nullopt: this process's environment.
    std::optional<std::vector<std::string>> env;
    // Empty: this process's working folder.
    std::filesystem::path dir;
    // Separate: a pipe of its own; Joined: into the standard output's pipe;
    // Inherited: this process's.
    StandardError standard_error = StandardError::Separate;
};

// A started program with pipes on its standard input and output (and on its
// standard error unless inherited or joined). None of the pipes' ends leaks
// into other programs: all are close-on-exec. A child still running at
// destruction gets SIGTERM, then SIGKILL if it has not ended within ten
// seconds, and is reaped: a failing test leaves no orphan.
class Child
{
  public:
    // Throws when the pipes cannot be made or the program cannot be started.
    explicit Child(const Program &program);
    // A child this process started otherwise (forkpty, say): no pipes, but
    // waited for, ended and reaped as any.
    explicit Child(pid_t started) : pid_(started) {}
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    // The write end of its standard input, -1 once closed.
    int input() const { return in_; }
    // The read end of its standard output (with standard error when joined).
    int output() const { return out_; }
    // The read end of its standard error, -1 unless separate.
    int error() const { return err_; }
    // Writes all of text to its standard input; false when it cannot.
    bool write_input(std::string_view text);
    void close_input();
    // Appends what its standard output has ready (waiting until deadline
    // for some) to text; false at the deadline or the end of the output.
    bool read_output(std::string &text, std::chrono::steady_clock::time_point deadline);
    // Its raw wait status once it has ended within within, as wait_for_exit
    // (again the same status once reaped).
    std::optional<int> wait(std::chrono::milliseconds within);
    // Ends it as destruction does, if it still runs.
    void stop();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int in_ = -1, out_ = -1, err_ = -1;
};

// A program run to its end.
struct Finished {
    // Its exit status; -1 when a signal ended it or it did not end in time.
    int status = -1;
    std::string out, err;
    // False when it was killed at the deadline.
    bool in_time = true;
};

// Starts program, writes input to its standard input and closes it, and
// collects its output until it ends; killed (SIGKILL) when it has not ended
// within within.
Finished run(const Program &program, std::string_view input = {},
             std::chrono::milliseconds within = std::chrono::seconds(30));

} // namespace vorlix_test
