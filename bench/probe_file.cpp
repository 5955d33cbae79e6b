// SPDX-License-Identifier: MIT
#include "probe_file.h"

#include "bench_daemon.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace bench
{

ProbeSnapshot ProbeSnapshot::operator-(const ProbeSnapshot &b) const
{
    ProbeSnapshot d = *this;
    d.allocations -= b.allocations;
    d.allocated_bytes -= b.allocated_bytes;
    d.frees -= b.frees;
    d.layer_allocations -= b.layer_allocations;
    d.other_thread_allocations -= b.other_thread_allocations;
    d.select_ready -= b.select_ready;
    d.select_timeout -= b.select_timeout;
    d.select_failed -= b.select_failed;
    d.lseek -= b.lseek;
    d.read -= b.read;
    d.write -= b.write;
    d.ioctl -= b.ioctl;
    d.ioctl_failed -= b.ioctl_failed;
    return d;
}

ProbeFile::ProbeFile()
{
    std::string dir = (std::filesystem::temp_directory_path() / "vorlix-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        fail("mkdtemp failed");
    }
    dir_ = dir;
    path_ = dir_ + "/counters";
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, sizeof(ProbeCounters)) != 0) {
        fail("cannot create " + path_);
    }
    void *p = mmap(nullptr, sizeof(ProbeCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        fail("cannot map " + path_);
    }
    counters_ = static_cast<ProbeCounters *>(p);
}

ProbeFile::~ProbeFile()
{
    munmap(counters_, sizeof(ProbeCounters));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string ProbeFile::preload() const
{
    return build_dir() + "/libvorlix_bench_probe.so";
}

std::pair<std::string, std::string> ProbeFile::env() const
{
    return {env_probe_file, path_};
}

bool ProbeFile::wait_ready() const
{
    for (int i = 0; i < 5000; ++i) {
        if (counters_->ready.load() == 1) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

ProbeSnapshot ProbeFile::snapshot() const
{
    const auto &c = *counters_;
    return {c.allocations.load(),
            c.allocated_bytes.load(),
            c.frees.load(),
            c.layer_allocations.load(),
            c.other_thread_allocations.load(),
            c.select_ready.load(),
            c.select_timeout.load(),
            c.select_failed.load(),
            c.lseek.load(),
            c.read.load(),
            c.write.load(),
            c.ioctl.load(),
            c.ioctl_failed.load()};
}

} // namespace bench
