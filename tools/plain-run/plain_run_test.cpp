// vorlix-plain-run as a user runs it: commands typed on stdin, Ctrl-C (SIGINT
// to the tool), the daemon's key events, commands and output on stdout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The tool with a pipe on its stdin and one on its stdout (stderr joined).
class PlainRun
{
  public:
    explicit PlainRun(const std::string &mapping_file)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);

        // Under an emulator (the cross build) the tool runs through it too.
        std::vector<std::string> args;
        if (const char *emulator = std::getenv("VORLIX_SIM_EMULATOR")) {
            std::istringstream words(emulator);
            for (std::string w; words >> w;) {
                args.push_back(w);
            }
        }
        args.insert(args.end(), {VORLIX_PLAIN_RUN, VORLIX_DAEMON_PATH, mapping_file});
        std::vector<char *> argv;
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) {
            throw std::runtime_error("posix_spawn");
        }
    }
    ~PlainRun()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(stdin_);
        close(stdout_);
    }
    PlainRun(const PlainRun &) = delete;
    PlainRun &operator=(const PlainRun &) = delete;

    void type(const std::string &line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads until the output holds text; false on timeout or end of output.
    bool wait_for(const std::string &text, milliseconds timeout = milliseconds(8000))
    {
        const auto end = Clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            if (Clock::now() > end || !read_some(end)) {
                return false;
            }
        }
        return true;
    }

    // SIGINT as a terminal's Ctrl-C would send it to the tool; then its end.
    int interrupt_and_wait()
    {
        kill(pid_, SIGINT);
        const auto end = Clock::now() + milliseconds(15000);
        while (read_some(end)) {
        }
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                return -1;
            }
            usleep(10 * 1000);
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string &output() const { return output_; }

  private:
    bool read_some(Clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        pollfd pfd{stdout_, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = read(stdout_, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int stdin_ = -1, stdout_ = -1;
    std::string output_;
};

TEST(PlainRun, ShowsKeysCommandsOutputAndTheOrderlyStop)
{
    char tmpl[] = "/tmp/plain_run_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const std::string mapping = (dir / "mapping.conf").string();
    std::ofstream(mapping) << "0,1\n"
                              "0,KEYBOARD,KEY_A,a,A\n"
                              "1,SHELL_COMMAND,echo hello from the command,cmd,C\n";
    {
        PlainRun run(mapping);
        ASSERT_TRUE(run.wait_for("Ctrl-C stops it")) << run.output();
        run.type("press 0");
        EXPECT_TRUE(run.wait_for("key    | KEY_A down\n")) << run.output();
        run.type("release 0");
        EXPECT_TRUE(run.wait_for("key    | KEY_A up\n")) << run.output();
        run.type("tap 1");
        EXPECT_TRUE(run.wait_for("run    | echo hello from the command\n")) << run.output();
        EXPECT_TRUE(run.wait_for("stdout | hello from the command\n")) << run.output();
        run.type("power long");
        EXPECT_TRUE(run.wait_for("key    | KEY_ENTER up\n")) << run.output();
        run.type("press 16");
        EXPECT_TRUE(run.wait_for("-- no expander pin 16\n")) << run.output();

        EXPECT_EQ(run.interrupt_and_wait(), 0) << run.output();
        const std::string &out = run.output();
        const auto sigint = out.find("-- SIGINT to the daemon\n");
        const auto stop = out.find("stdout | Ctrl-C pressed, cleaning up and exiting..\n");
        const auto exit = out.find("-- daemon exited with status 0\n");
        ASSERT_NE(sigint, std::string::npos) << out;
        ASSERT_NE(stop, std::string::npos) << out;
        ASSERT_NE(exit, std::string::npos) << out;
        EXPECT_LT(sigint, stop);
        EXPECT_LT(stop, exit);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
