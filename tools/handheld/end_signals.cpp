// SPDX-License-Identifier: MIT
#include "end_signals.h"

#include <csignal>
#include <initializer_list>

namespace
{

volatile sig_atomic_t received = 0;

void on_end_signal(int sig)
{
    if (received == 0)
        received = sig;
}

void on_broken_pipe(int /*sig*/) {}

} // namespace

void end_signals_catch()
{
    struct sigaction action = {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    // A handler that does nothing, not SIG_IGN: an ignored signal stays
    // ignored across exec, and the daemon and its commands must start with
    // SIGPIPE as a service would give it to them.
    struct sigaction nothing = {};
    nothing.sa_handler = on_broken_pipe;
    sigemptyset(&nothing.sa_mask);
    sigaction(SIGPIPE, &nothing, nullptr);
}

int end_signals_received()
{
    return received;
}
