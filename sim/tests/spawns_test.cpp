// SPDX-License-Identifier: MIT
// The commands the program starts and the ends of those it collects, as the
// board records them for the front end and the scenarios: a shell's command
// line as the line it runs, another program as its words, system() with its
// own wait, and only the children the record saw started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vorlix_sim/client.h"

extern char **environ;

namespace
{

using vorlix_sim::CommandRun;

class Spawns : public ::testing::Test
{
  protected:
    vorlix_sim::Sim sim = vorlix_sim::Sim::in_process();

    // The record without its times.
    std::vector<CommandRun> runs()
    {
        std::vector<CommandRun> out = sim.commands_run();
        for (CommandRun &run : out)
            run.time_us = 0;
        return out;
    }
};

TEST_F(Spawns, CommandsStartedAndCollectedInOrder)
{
    char sh[] = "sh", dash_c[] = "-c", line[] = "exit 3";
    char *shell[] = {sh, dash_c, line, nullptr};
    pid_t first = -1;
    ASSERT_EQ(posix_spawn(&first, "/bin/sh", nullptr, nullptr, shell, environ), 0);
    char echo[] = "echo", a[] = "a", b[] = "b  c";
    char *words[] = {echo, a, b, nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t second = -1;
    ASSERT_EQ(posix_spawnp(&second, "echo", &quiet, nullptr, words, environ), 0);
    posix_spawn_file_actions_destroy(&quiet);

    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(std::system("exit 4"), 4 << 8);

    EXPECT_EQ(runs(), (std::vector<CommandRun>{{true, first, "exit 3", 0, 0},
                                               {true, second, "echo a b  c", 0, 0},
                                               {false, second, "", 0, 0},
                                               {false, first, "", 3 << 8, 0},
                                               {true, -1, "exit 4", 0, 0},
                                               {false, -1, "", 4 << 8, 0}}));
    const std::vector<CommandRun> timed = sim.commands_run();
    for (std::size_t i = 1; i < timed.size(); ++i)
        EXPECT_LE(timed[i - 1].time_us, timed[i].time_us);
}

TEST_F(Spawns, OnlyTheChildrenItSawStartedAreCollected)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(sim.commands_run().empty()) << "a forked child is no command started";

    char sh[] = "sh", dash_c[] = "-c", line[] = "exit 0";
    char *shell[] = {sh, dash_c, line, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, shell, environ), 0);
    sim.reset();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(sim.commands_run().empty()) << "a reset forgets the commands running";
}

} // namespace
