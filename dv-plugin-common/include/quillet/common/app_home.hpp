#pragma once
// The app home (the per-user folder of the shell's own small files) and the guards every write
// into it goes through. All functions block on the file system; callers run them on the blocking
// pool. Callable from any thread.
#include <filesystem>
#include <string>

#include "quillet/support/result.hpp"

namespace quillet::common {

inline constexpr const char* k_no_home_directory = "no home directory";
inline constexpr const char* k_refusing_symlink_directory = "refusing symlink directory: ";
inline constexpr const char* k_path_is_not_a_directory = "path is not a directory: ";
inline constexpr const char* k_refusing_symlink = "refusing symlink: ";
inline constexpr const char* k_refusing_non_regular_file = "refusing non-regular file: ";
inline constexpr const char* k_path_has_no_parent = "path has no parent directory";

/// The app home: $DORVELMONT_APP_HOME when set, valid UTF-8 and not empty (taken unchanged),
/// else $HOME joined with ".dorvelmont.app" (then $USERPROFILE). An empty or relative HOME counts
/// as unset. Resolved anew on every call and never created here. Fails with "no home directory".
[[nodiscard]] Result<std::filesystem::path> app_home();

/// Succeeds when `dir` is missing or a real directory. Fails with "refusing symlink directory: "
/// + path for a symbolic link, "path is not a directory: " + path for anything else, or the
/// system's text when its metadata cannot be read.
[[nodiscard]] Result<void> ensure_real_dir(const std::filesystem::path& dir);

/// Succeeds when `file` is missing or not a link or directory. Fails with "refusing symlink: " +
/// path, "refusing non-regular file: " + path, or the system's text.
[[nodiscard]] Result<void> ensure_regular_file(const std::filesystem::path& file);

/// Creates `dir` and its missing parents, each new folder with mode 0700; an existing folder is
/// kept as it is. Fails with the system's text (also when a component exists and is no folder).
[[nodiscard]] Result<void> create_private_dirs(const std::filesystem::path& dir);

/// The system's text for an errno value: "<system message> (os error N)".
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace quillet::common
