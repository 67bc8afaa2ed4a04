#pragma once
// Clearing what an earlier process's portal runs left behind: automation runtimes still running
// with the runs folder in their command line, and the runs folder itself.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include <asio/thread_pool.hpp>

#include "quillet/support/result.hpp"

namespace quillet::portal {

/// True when the command line `cmdline` (arguments separated by NUL bytes) names the folder `folder`
/// as a path: the folder itself or something below it, standing alone or after a character that
/// cannot be part of a path name (e.g. "--dir=" + folder). A sibling whose name merely starts with
/// the folder's ("portal-runs.lock", "portal-runs-old/x") does not count.
[[nodiscard]] bool names_path(std::string_view cmdline, std::string_view folder);

/// True when the absolute path `path` is the folder `folder` or lies below it.
[[nodiscard]] bool path_within(std::string_view path, std::string_view folder);

/// Sends SIGKILL to every process of the current user, other than this process, whose command line
/// names the folder `marker` (see names_path) or whose working folder lies inside it (path_within); repeats while a
/// pass found any, at most 20 passes 100 ms apart. An empty marker does nothing. Never fails. Blocking: call it on the
/// blocking pool.
void kill_stale_runtimes(const std::filesystem::path& marker);

/// The same for processes owned by `owner`, sparing `spared`; returns the passes made.
std::size_t kill_stale_runtimes_for(std::string_view marker, pid_t spared, uid_t owner);

/// Removes `path` and everything below it without following a symbolic link anywhere: a link is
/// removed itself, never what it points to. A path that is not a folder (or a link) is left as it
/// is. Failures are ignored; whatever cannot be removed stays. Blocking.
void remove_tree_no_follow(const std::filesystem::path& path);

/// The start-up clean-up job: kill_stale_runtimes(runs_dir), then remove_tree_no_follow(runs_dir).
void run_stale_run_cleanup(const std::filesystem::path& runs_dir);

/// An exclusive lock on a file, held until destroyed. Taken by the first instance of the program,
/// so that a second instance never treats the first one's live runs as stale.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  /// Opens (creating, mode 0600, never through a symbolic link) and locks `lock_file` without
  /// waiting. Nothing when another holder has it; a failure with the system's text when the file
  /// cannot be opened. Any thread.
  [[nodiscard]] static Result<std::optional<InstanceLock>> try_take(const std::filesystem::path& lock_file);

 private:
  explicit InstanceLock(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

}  // namespace quillet::portal
