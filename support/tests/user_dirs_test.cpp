/*
 * Sets HOME and XDG_DATA_HOME to absolute, relative, empty and missing values and checks which
 * folder xdg_folder picks. An absolute XDG value wins, then an absolute HOME with the fallback
 * path, then the password database's home. The environment belongs to the whole process, so
 * SavedEnv must be built before the first put and restores it at the end.
 */
#include "quillet/support/user_dirs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quillet::support::password_home;
using quillet::support::xdg_folder;

struct SavedEnv {
  explicit SavedEnv(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      // The value is copied, because the pointer from getenv can go stale after setenv; nullopt
      // keeps unset apart from empty.
      saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~SavedEnv() {
    for (const auto& [n, v] : saved) v ? ::setenv(n, v->c_str(), 1) : ::unsetenv(n);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

void put(const char* name, const std::optional<std::string>& value) {
  value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

TEST(UserDirs, EmptyOrRelativeValuesCountAsUnset) {
  SavedEnv keep{"HOME", "XDG_DATA_HOME"};
  const std::optional<std::string> account =
      password_home() ? std::optional<std::string>(password_home()->string()) : std::nullopt;
  struct Case {
    const char* name;
    std::optional<std::string> home, xdg;
    std::optional<std::string> expected;  // with "@" standing for the password database's home
  };
  const Case cases[] = {
      {"xdg_absolute", "/home/ann", "/data/ann", "/data/ann"},
      {"xdg_unset", "/home/ann", std::nullopt, "/home/ann/.local/share"},
      {"xdg_empty", "/home/ann", "", "/home/ann/.local/share"},
      {"xdg_relative", "/home/ann", "share", "/home/ann/.local/share"},
      {"xdg_dot", "/home/ann", ".", "/home/ann/.local/share"},
      {"home_empty", "", std::nullopt, "@/.local/share"},
      {"home_relative", "ann", "x/y", "@/.local/share"},
      {"home_unset", std::nullopt, std::nullopt, "@/.local/share"},
      {"home_unset_xdg_absolute", std::nullopt, "/data/ann", "/data/ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("HOME", c.home);
    put("XDG_DATA_HOME", c.xdg);
    auto got = xdg_folder("XDG_DATA_HOME", ".local/share");
    std::optional<std::string> expected = c.expected;
    if (expected && expected->starts_with("@")) {
      if (!account) {
        EXPECT_FALSE(got) << got->string();  // no home at all
        continue;
      }
      // Drops the "@" and puts the account's home in front: with /home/ann this gives
      // /home/ann/.local/share.
      expected = *account + expected->substr(1);
    }
    // Ends the test on a missing folder, since the next line dereferences it.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->string(), *expected);
  }
}

}  // namespace
