// SPDX-License-Identifier: MIT
#include "command_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

TEST(handheld_command_watch, parses_its_two_line_forms)
{
    command_watch_record record;
    ASSERT_TRUE(command_watch_parse("run 42 echo a b  c ", &record));
    EXPECT_TRUE(record.started);
    EXPECT_EQ(record.pid, 42);
    EXPECT_EQ(record.command, "echo a b  c ");
    ASSERT_TRUE(command_watch_parse("run 7 ", &record)); // an empty command line
    EXPECT_EQ(record.command, "");
    ASSERT_TRUE(command_watch_parse("end 42 768", &record));
    EXPECT_FALSE(record.started);
    EXPECT_EQ(record.pid, 42);
    EXPECT_EQ(record.status, 768);
    for (const char *bad : {"", "run", "run x echo", "run 42", "end 42", "end 42 7x", "end 42 ",
                            "stop 42 0", "run42 echo"})
        EXPECT_FALSE(command_watch_parse(bad, &record)) << '"' << bad << '"';
}

TEST(handheld_command_watch, status_text)
{
    EXPECT_EQ(command_watch_status_text(0), "exit 0");
    EXPECT_EQ(command_watch_status_text(3 << 8), "exit 3");
    EXPECT_EQ(command_watch_status_text(9), "killed by signal 9 (Killed)");
}

// The handheld_command_watch_preloaded watch itself: loaded here, its own posix_spawn, waitpid and
// system are called as the daemon's calls would reach them.
struct handheld_command_watch_preloaded : ::testing::Test {
    std::filesystem::path log;
    void *library = nullptr;

    void SetUp() override
    {
        log = std::filesystem::temp_directory_path() /
              ("command_watch_test." + std::to_string(getpid()));
        std::filesystem::remove(log);
        setenv(command_watch_env, log.c_str(), 1);
        library = dlopen(VORLIX_HANDHELD_COMMAND_WATCH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
    }
    void TearDown() override
    {
        unsetenv(command_watch_env);
        std::filesystem::remove(log);
    }
    template <typename F> F symbol(const char *name)
    {
        return reinterpret_cast<F>(dlsym(library, name));
    }
    std::vector<std::string> lines()
    {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

TEST_F(handheld_command_watch_preloaded, notes_commands_started_and_collected)
{
    // The watch hides the log from the commands it watches.
    EXPECT_EQ(getenv(command_watch_env), nullptr);

    using spawn_fn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                             const posix_spawnattr_t *, char *const[], char *const[]);
    using wait_fn = pid_t (*)(pid_t, int *, int);
    using system_fn = int (*)(const char *);
    auto spawn = symbol<spawn_fn>("posix_spawn");
    auto wait = symbol<wait_fn>("waitpid");
    auto run = symbol<system_fn>("system");
    ASSERT_TRUE(spawn && wait && run);

    char sh[] = "sh", dash_c[] = "-c",
         line[] = "test -z \"$VORLIX_HANDHELD_COMMAND_LOG\" && exit 3; exit 4";
    char *argv[] = {sh, dash_c, line, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(wait(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(run("exit 0"), 0);

    auto got = lines();
    ASSERT_EQ(got.size(), 4u);
    command_watch_record record;
    ASSERT_TRUE(command_watch_parse(got[0], &record));
    EXPECT_TRUE(record.started);
    EXPECT_EQ(record.pid, pid);
    EXPECT_EQ(record.command, line);
    ASSERT_TRUE(command_watch_parse(got[1], &record));
    EXPECT_FALSE(record.started);
    EXPECT_EQ(record.pid, pid);
    EXPECT_EQ(command_watch_status_text(record.status), "exit 3");
    ASSERT_TRUE(command_watch_parse(got[2], &record));
    EXPECT_EQ(record.command, "exit 0");
    ASSERT_TRUE(command_watch_parse(got[3], &record));
    EXPECT_EQ(command_watch_status_text(record.status), "exit 0");
}

} // namespace
