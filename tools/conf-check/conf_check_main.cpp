// SPDX-License-Identifier: MIT
// vorlix-conf-check [OPTIONS] [FILE]: what the button daemon makes of a
// mapping file.
//
// The daemon drops bad lines without a word. The check runs the daemon's own
// reader with a report attached, in the HOME and working directory the
// search is asked for, and prints what the reading made of the file.
#include "conf_check_main.h"

#include "conf_check_options.h"
#include "conf_check_print.h"
#include "conf_text_look.h"

#include "config/conf_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace
{

// The HOME and working directory the search is asked to run with, taken on
// for as long as this lives; the process's own are given back at its end.
class SearchSetting
{
  public:
    SearchSetting(const ConfCheckOptions &opts, FILE *err) : err_(err)
    {
        if (opts.home) {
            if (const char *home = std::getenv("HOME"))
                saved_home_ = home;
            home_taken_ = true;
            setenv("HOME", opts.home->c_str(), 1);
        }
        if (!opts.cwd)
            return;
        saved_cwd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (chdir(opts.cwd->c_str()) != 0) {
            std::fprintf(err, "vorlix-conf-check: cannot change to %s: %s\n", opts.cwd->c_str(),
                         std::strerror(errno));
            entered_ = false;
        }
    }
    ~SearchSetting()
    {
        if (saved_cwd_ >= 0) {
            if (fchdir(saved_cwd_) != 0)
                std::fprintf(err_,
                             "vorlix-conf-check: cannot return to the working directory: %s\n",
                             std::strerror(errno));
            close(saved_cwd_);
        }
        if (!home_taken_)
            return;
        if (saved_home_)
            setenv("HOME", saved_home_->c_str(), 1);
        else
            unsetenv("HOME");
    }
    SearchSetting(const SearchSetting &) = delete;
    SearchSetting &operator=(const SearchSetting &) = delete;

    // False when the folder cannot be entered.
    bool entered() const { return entered_; }

  private:
    FILE *err_;
    bool entered_ = true;
    bool home_taken_ = false;
    std::optional<std::string> saved_home_;
    int saved_cwd_ = -1;
};

} // namespace

int conf_check_main(int argc, const char *const *argv, FILE *out, FILE *err)
{
    ConfCheckOptions opts;
    if (const std::optional<int> status = parse_conf_check_options(argc, argv, &opts, out, err))
        return *status;

    const SearchSetting setting(opts, err);
    if (!setting.entered())
        return CONF_CHECK_NO_FILE;
    conf_report report;
    // A big file: said on standard error while it is read.
    report.on_many_lines = [err](const conf_report &reading) {
        const char *name = reading.candidates.empty() ? "the mapping file"
                                                      : reading.candidates.back().name.c_str();
        std::fprintf(err,
                     "vorlix-conf-check: %s: a big file, %d lines read so far; reading on, "
                     "up to the daemon's bound of %ld lines or %ld bytes\n",
                     name, CONF_REPORT_MANY_LINES, MAPPING_CONF_MAX_LINES, MAPPING_CONF_MAX_BYTES);
        std::fflush(err);
    };
    mapping_node *list = nullptr;
    int count = 0;
    int *pins = nullptr;
    read_mapping_conf(opts.file, &report, &list, &count, &pins);
    // The file the reader read, looked at as a whole, from the same folder.
    const std::optional<ConfTextLook> look =
        report.found ? conf_look_at_file(conf_check_file_read(opts, report)) : std::nullopt;
    const int status =
        print_conf_check(out, opts, report, look ? &*look : nullptr, list, pins, count);
    free_mapping_list(list);
    return status;
}
