// SPDX-License-Identifier: MIT
#include "vorlix_test/support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <unistd.h>

namespace vorlix_test
{

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix)
{
    std::string pattern = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir()
{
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
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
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
    if (saved_ < 0)
        return;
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

} // namespace vorlix_test
