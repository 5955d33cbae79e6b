// SPDX-License-Identifier: MIT
// conf_check_main called as the fuzz target calls it, many times in one
// process: each call reports as a run of its own, and the search's HOME and
// working directory are given back.
#include "conf_check_main.h"

#include <gtest/gtest.h>
#include <vorlix_test/support.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

struct CheckRun {
    int status = -1;
    std::string out;
};

CheckRun check(std::vector<const char *> args)
{
    args.insert(args.begin(), "vorlix-conf-check");
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    CheckRun run;
    run.status = conf_check_main(static_cast<int>(args.size()), args.data(), out, stderr);
    std::fclose(out);
    run.out.assign(text, size);
    std::free(text);
    return run;
}

TEST(ConfCheckMain, each_call_starts_afresh_and_gives_back_home_and_folder)
{
    const vorlix_test::TempDir made("vorlix-check");
    const fs::path &dir = made.path();
    // Two mappings of one chord: the second never fires, one warning.
    std::ofstream(dir / "f.conf") << "1\n1,KEYBOARD,KEY_A\n1,KEYBOARD,KEY_B\n";
    const std::string file = (dir / "f.conf").string();

    const CheckRun first = check({file.c_str()});
    const CheckRun second = check({file.c_str()});
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.out.find("2 mappings, 0 lines dropped, 1 warning.\n"), std::string::npos)
        << first.out;
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(check({"--strict", file.c_str()}).status, 1);
    EXPECT_EQ(check({file.c_str()}).status, 0) << "--strict does not outlive its call";

    const fs::path folder = fs::current_path();
    const char *home = std::getenv("HOME");
    const std::string saved_home = home != nullptr ? home : "";
    const CheckRun search = check({"--home", dir.c_str(), "--cwd", dir.c_str()});
    EXPECT_NE(search.out.find("started with HOME=" + dir.string()), std::string::npos)
        << search.out;
    EXPECT_EQ(fs::current_path(), folder);
    ASSERT_NE(std::getenv("HOME"), nullptr);
    EXPECT_EQ(std::getenv("HOME"), saved_home);
    const CheckRun no_folder = check({"--cwd", (dir / "none").c_str()});
    EXPECT_EQ(no_folder.status, 2);
    EXPECT_EQ(fs::current_path(), folder);
}

} // namespace
