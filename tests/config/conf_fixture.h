// SPDX-License-Identifier: MIT
// Scaffolding shared by the configuration tests: HOME and working-directory
// changes undone on scope exit, and a plain copy of what the reader handed
// out (temporary folders and output capture come from the shared helpers).
#pragma once

#include "config/read_conf_file.h"

#include <vorlix_test/support.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace conf_test
{

namespace fs = std::filesystem;

inline constexpr const char *CONF_NAME = "vorlix_gpio_mapping.conf";
inline constexpr const char *HOME_CONF_NAME = ".vorlix_gpio_mapping.conf";
inline constexpr const char *ETC_CONF = "/etc/vorlix_gpio_mapping.conf";

using vorlix_test::OutputCapture;
using vorlix_test::TempDir;
using vorlix_test::write_file;

// Sets or unsets HOME for a scope.
class HomeGuard
{
  public:
    explicit HomeGuard(const std::optional<std::string> &value)
    {
        if (const char *old = std::getenv("HOME"))
            saved_ = old;
        if (value)
            setenv("HOME", value->c_str(), 1);
        else
            unsetenv("HOME");
    }
    ~HomeGuard()
    {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }
    HomeGuard(const HomeGuard &) = delete;
    HomeGuard &operator=(const HomeGuard &) = delete;

  private:
    std::optional<std::string> saved_;
};

class CwdGuard
{
  public:
    explicit CwdGuard(const fs::path &dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~CwdGuard()
    {
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }
    CwdGuard(const CwdGuard &) = delete;
    CwdGuard &operator=(const CwdGuard &) = delete;

  private:
    fs::path saved_;
};

// One node as plain values; texts absent are nullopt.
struct NodeCopy {
    std::vector<int> pins;
    int type = 0;
    int key_code = 0;
    std::optional<std::string> shell_command;
    std::optional<std::string> label;
    std::optional<std::string> description;
    int activated = 0;
    bool operator==(const NodeCopy &) const = default;
};

inline std::optional<std::string> text_of(const char *text)
{
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

inline NodeCopy copy_node(const mapping_node &node)
{
    NodeCopy copy;
    for (int i = 0; i < node.nb_pins && i < MAX_PINS_PER_MAPPING; ++i)
        copy.pins.push_back(node.pin_idx[i]);
    copy.type = node.type;
    copy.key_code = node.key_code;
    copy.shell_command = text_of(node.shell_command);
    copy.label = text_of(node.label);
    copy.description = text_of(node.description);
    copy.activated = node.activated;
    return copy;
}

inline void PrintTo(const NodeCopy &n, std::ostream *os)
{
    *os << "{pins:";
    for (int p : n.pins)
        *os << ' ' << p;
    *os << ", type " << n.type << ", key " << n.key_code;
    auto show = [os](const char *what, const std::optional<std::string> &t) {
        *os << ", " << what << ' ' << (t ? '"' + *t + '"' : std::string("none"));
    };
    show("command", n.shell_command);
    show("label", n.label);
    show("description", n.description);
    *os << ", activated " << n.activated << '}';
}

// What one call of the reader handed out, copied, with the list released.
struct ConfResult {
    std::vector<int> pins;
    std::vector<NodeCopy> nodes;
    bool pins_pointer_set = false;
};

inline ConfResult take_result(mapping_node *list, int count, int *pins)
{
    ConfResult result;
    result.pins_pointer_set = pins != nullptr;
    if (pins != nullptr)
        result.pins.assign(pins, pins + count);
    for (const mapping_node *node = list; node != nullptr; node = node->next)
        result.nodes.push_back(copy_node(*node));
    free_mapping_list(list);
    return result;
}

// Runs the daemon's entry point.
inline ConfResult read_as_daemon()
{
    mapping_node untouched{};
    mapping_node *list = &untouched; // the reader must overwrite all three
    int count = -1;
    int *pins = nullptr;
    get_mapping_from_conf_file(&list, &count, &pins);
    EXPECT_NE(list, &untouched);
    EXPECT_GE(count, 0);
    if (list == &untouched || count < 0)
        return {};
    return take_result(list, count, pins);
}

// The daemon's reader on a file in HOME, with an empty working directory.
inline ConfResult read_text(const std::string &content)
{
    TempDir home;
    TempDir work;
    write_file(home.path() / HOME_CONF_NAME, content);
    HomeGuard h(home.path().string());
    CwdGuard c(work.path());
    return read_as_daemon();
}

inline bool etc_conf_exists()
{
    std::error_code ignored;
    return fs::exists(ETC_CONF, ignored);
}

} // namespace conf_test
