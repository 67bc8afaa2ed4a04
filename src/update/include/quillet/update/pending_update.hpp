#pragma once
// The shared value of the update flow: the downloaded update waiting for installation, the time of
// the last check and the gate held for a whole check. Created empty at start; never replaced.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillet/support/result.hpp"
#include "quillet/support/sync.hpp"

namespace quillet::framework {
class AppHandle;
}

namespace quillet::update {

class Updater;

/// The update a manifest offers for this platform.
struct UpdateRelease {
  std::string version;  ///< the manifest's version text
  std::string notes;
  std::string pub_date;
  std::string url;        ///< the archive's address
  std::string signature;  ///< the archive's minisign signature file, as text
};

/// A downloaded and verified update: what the installer needs again.
struct DownloadedUpdate {
  std::string version;
  std::vector<std::uint8_t> archive;  ///< the whole archive, verified against `signature`
  std::string signature;
  std::string url;
  std::string notes;
  std::string pub_date;
};

/// What the update flow takes from outside: the monotonic clock, the line writer for standard
/// error, the period of the background checks and the updater. Tests put fakes here.
struct UpdateServices {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::string_view line)> write_error_line;  ///< empty: standard error
  std::chrono::milliseconds check_period{std::chrono::hours(4)};
  /// Empty: an updater built from the application's configuration and executable path.
  std::function<Result<std::shared_ptr<Updater>>(framework::AppHandle&)> make_updater;
};

class PendingUpdate {
 public:
  /// `enabled`: this build has an updater entry in its configuration; never changes afterwards.
  explicit PendingUpdate(bool enabled, UpdateServices services = {})
      : services(std::move(services)), m_enabled(enabled) {}
  PendingUpdate(const PendingUpdate&) = delete;
  PendingUpdate& operator=(const PendingUpdate&) = delete;

  /// Read without a lock (any thread).
  [[nodiscard]] bool enabled() const { return m_enabled; }

  /// The version of the downloaded update, or nothing when none is pending (any thread).
  [[nodiscard]] std::optional<std::string> downloaded_version() const {
    std::lock_guard lock(downloaded_mutex);
    if (!downloaded) return std::nullopt;
    return downloaded->version;
  }

  /// Guards `downloaded`; never held across a wait.
  mutable std::mutex downloaded_mutex;
  std::optional<DownloadedUpdate> downloaded;
  /// Guards `last_check`; empty at start, so the first focus check is never held back.
  mutable std::mutex last_check_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_check;
  /// One permit, held for a whole check.
  support::Semaphore check_gate{1};
  /// Fixed at start.
  const UpdateServices services;

 private:
  const bool m_enabled;
};

/// A copy of the waiting update's version text, or nothing. Any thread.
[[nodiscard]] inline std::optional<std::string> pending_update_version(const PendingUpdate& pending) {
  return pending.downloaded_version();
}

}  // namespace quillet::update
