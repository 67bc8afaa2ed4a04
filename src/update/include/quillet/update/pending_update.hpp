#pragma once
// The shared value of the update flow: the downloaded update waiting for installation, the time of
// the last check and the gate held for a whole check. Created empty at start; never replaced.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillet/support/sync.hpp"

namespace quillet::update {

/// A downloaded and verified update.
struct DownloadedUpdate {
  std::string version;
  std::vector<std::uint8_t> archive;
};

class PendingUpdate {
 public:
  /// `enabled`: this build has an updater entry in its configuration; never changes afterwards.
  explicit PendingUpdate(bool enabled) : m_enabled(enabled) {}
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

 private:
  const bool m_enabled;
};

}  // namespace quillet::update
