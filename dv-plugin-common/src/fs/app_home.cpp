#include "quillet/common/app_home.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../internal.hpp"
#include "quillet/common/text.hpp"

namespace quillet::common {
namespace {

// A usable HOME-like value: set, not empty and absolute (a relative one would put the app home
// under whatever the working folder happens to be).
const char* usable_home(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return nullptr;
  return value;
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::filesystem::path> app_home() {
  if (const char* explicit_home = std::getenv("DORVELMONT_APP_HOME");
      explicit_home != nullptr && explicit_home[0] != '\0' && is_valid_utf8(explicit_home)) {
    return std::filesystem::path(explicit_home);
  }
  const char* home = usable_home("HOME");
  if (home == nullptr) home = usable_home("USERPROFILE");
  if (home == nullptr) return fail(k_no_home_directory);
  return std::filesystem::path(home) / ".dorvelmont.app";
}

Result<void> ensure_real_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(os_error_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(k_refusing_symlink_directory + dir.string());
  if (!S_ISDIR(st.st_mode)) return fail(k_path_is_not_a_directory + dir.string());
  return {};
}

Result<void> ensure_regular_file(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(os_error_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(k_refusing_symlink + file.string());
  if (S_ISDIR(st.st_mode)) return fail(k_refusing_non_regular_file + file.string());
  return {};
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int error = errno;
    if (error != EEXIST) return fail(os_error_text(error));
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) return fail(os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  }
  return {};
}

}  // namespace quillet::common
