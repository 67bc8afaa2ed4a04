#pragma once
// The user's folders as the XDG base-directory rules give them: a variable that is unset, empty or
// relative counts as unset (never a path under the working folder); the home folder is HOME when
// it is absolute, else the account's home from the password database.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillet::support {

/// The value of environment variable `name` when it is an absolute path.
[[nodiscard]] inline std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

/// The account's home folder from the password database, when it is absolute.
[[nodiscard]] inline std::optional<std::filesystem::path> password_home() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

/// HOME when absolute, else the password database's home; nothing when neither is usable.
[[nodiscard]] inline std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  return password_home();
}

/// An XDG base folder: `variable` (e.g. "XDG_DATA_HOME") when absolute, else the home folder joined
/// with `under_home` (e.g. ".local/share"); nothing when there is no usable home either.
[[nodiscard]] inline std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* under_home) {
  if (auto set = absolute_env(variable)) return set;
  if (auto home = home_folder()) return *home / under_home;
  return std::nullopt;
}

}  // namespace quillet::support
