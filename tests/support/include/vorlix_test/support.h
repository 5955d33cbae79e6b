// SPDX-License-Identifier: MIT
// What every test suite needs around the code under test: temporary
// folders, files written and read whole, an output stream captured, and
// descriptors that close themselves.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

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

} // namespace vorlix_test
