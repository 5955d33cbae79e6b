// SPDX-License-Identifier: MIT
// Shows what a program started on the simulated board finds: its HOME, its
// working folder and the mapping file (from the sandbox, or missing); writes
// one line to standard error, to tell the two streams apart.
//
//   vorlix_sim_show_env
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main()
{
    const char *home = std::getenv("HOME");
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    std::printf("HOME=%s\ncwd=%s\n", home ? home : "", cwd);
    FILE *f = std::fopen("/etc/vorlix_gpio_mapping.conf", "r");
    if (!f) {
        std::printf("mapping: %s\n", std::strerror(errno));
    } else {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            std::printf("mapping: %s", line);
        std::fclose(f);
    }
    std::fprintf(stderr, "to stderr\n");
    return 0;
}
