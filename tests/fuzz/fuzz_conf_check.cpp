// SPDX-License-Identifier: MIT
// Fuzz target of vorlix-conf-check: one input is one mapping file, which the
// check itself (conf_check_main, as the program's main calls it) reads as
// `vorlix-conf-check FILE`. Its output is captured; its closing count line
// and its exit status must agree with the model of docs/mapping-file.md:
// as many mappings, dropped lines and ignored pin-line entries, and exit
// status 1 exactly when something is dropped, no mapping is left or the file
// is no text file, 0 otherwise; the diagnosis of a file that is no text file
// comes exactly then.
#include "conf_check_main.h"
#include "fuzz_check.h"
#include "mapping_model.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace
{

int memory_file(const char *name)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    return fd;
}

void replace_content(int fd, std::string_view content)
{
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
        std::perror("mapping file in memory");
        std::abort();
    }
}

struct CheckerRun {
    int status = -1;
    std::string out;
};

// The checker on the file in memory, its report captured.
CheckerRun run_checker(std::string_view input)
{
    static const int file = memory_file("vorlix-fuzz-mapping");
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    const char *const argv[] = {"vorlix-conf-check", path.c_str(), nullptr};

    replace_content(file, input);
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (out == nullptr) {
        std::perror("open_memstream");
        std::abort();
    }
    CheckerRun run;
    run.status = conf_check_main(2, argv, out, stderr);
    std::fclose(out);
    run.out.assign(text, size);
    std::free(text);
    return run;
}

// No text file, as docs/mapping-file.md says: more than one byte in twenty of
// the first 8 KiB a control byte other than tab, newline, vertical tab, form
// feed or carriage return.
bool is_no_text(std::string_view input)
{
    const std::string_view start = input.substr(0, 8192);
    const auto control = std::count_if(start.begin(), start.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0x7f || (byte < 0x20 && (byte < '\t' || byte > '\r'));
    });
    return static_cast<std::size_t>(control) * 20 > start.size();
}

// The number just before `word` on the line, if the line has it.
std::optional<int> count_before(std::string_view line, std::string_view word)
{
    std::size_t at = line.find(word);
    if (at == std::string_view::npos)
        return std::nullopt;
    while (at > 0 && line[at - 1] == ' ')
        --at;
    std::size_t start = at;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9')
        --start;
    if (start == at)
        return std::nullopt;
    return std::atoi(std::string(line.substr(start, at - start)).c_str());
}

// The checker's closing line: "N mappings, M lines dropped[, K pin numbers ignored]."
std::string_view count_line(std::string_view out)
{
    while (!out.empty() && out.back() == '\n')
        out.remove_suffix(1);
    for (std::size_t end = out.size(); end > 0;) {
        const std::size_t start = out.rfind('\n', end - 1);
        const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        const std::string_view line = out.substr(from, end - from);
        if (count_before(line, " line") && count_before(line, " mapping"))
            return line;
        if (start == std::string_view::npos)
            break;
        end = start;
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const CheckerRun run = run_checker(input);
    const mapping_model::File model = mapping_model::read(input);

    const std::string_view line = count_line(run.out);
    FUZZ_CHECK(!line.empty(), input, "no count line in the checker's output:\n" + run.out);
    const int mappings = static_cast<int>(model.mappings.size());
    const int dropped = model.dropped_lines();
    const int ignored = model.ignored_pins();
    const std::string expected = std::to_string(mappings) + " mappings, " +
                                 std::to_string(dropped) + " lines dropped, " +
                                 std::to_string(ignored) + " pin numbers ignored (model)";
    FUZZ_CHECK(count_before(line, " mapping") == mappings, input,
               "count line \"" + std::string(line) + "\", expected " + expected);
    FUZZ_CHECK(count_before(line, " line") == dropped, input,
               "count line \"" + std::string(line) + "\", expected " + expected);
    FUZZ_CHECK(count_before(line, " pin number").value_or(0) == ignored, input,
               "count line \"" + std::string(line) + "\", expected " + expected);

    const bool no_text = is_no_text(input);
    FUZZ_CHECK((run.out.find("\nNot a text file: ") != std::string::npos) == no_text, input,
               std::string(no_text ? "no text file, but the checker does not say so:\n"
                                   : "the checker calls a text file no text file:\n") +
                   run.out);

    // 0: every line kept and at least one mapping; 1: something dropped, no
    // mapping at all, or no text file. (Inputs are far below the checker's
    // read limits.)
    const int status = no_text || dropped > 0 || ignored > 0 || mappings == 0 ? 1 : 0;
    FUZZ_CHECK(run.status == status, input,
               "exit status " + std::to_string(run.status) + ", expected " +
                   std::to_string(status) + " (" + expected + ")");
    return 0;
}
