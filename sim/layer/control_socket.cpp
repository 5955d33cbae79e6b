// SPDX-License-Identifier: MIT
#include "control_socket.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "commands.h"
#include "real_calls.h"
#include "wire/wire.h"

namespace vorlix_sim
{

namespace
{

bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void serve_connection(int fd)
{
    std::string buffer;
    char chunk[4096];
    for (;;) {
        auto nl = buffer.find('\n');
        if (nl == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        bool ok = false;
        std::string answer = control_run(line, ok);
        if (!send_all(fd, vorlix_sim::wire::frame_answer(ok, answer)))
            break;
    }
    real::close(fd);
}

void accept_loop(int listener)
{
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::thread(serve_connection, fd).detach();
    }
}

// Signals stay with the program's own threads: a SIGINT must interrupt its
// wait, not land in the control thread.
template <typename F> void start_quiet_thread(F f)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread(std::move(f)).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

void control_serve(const std::string &socket_path)
{
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        std::perror("vorlix_sim: socket");
        return;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "vorlix_sim: socket path too long: %s\n", socket_path.c_str());
        real::close(listener);
        return;
    }
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ::unlink(socket_path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        ::listen(listener, 16) < 0) {
        std::perror("vorlix_sim: control socket");
        real::close(listener);
        return;
    }
    start_quiet_thread([listener] { accept_loop(listener); });
}

} // namespace vorlix_sim
