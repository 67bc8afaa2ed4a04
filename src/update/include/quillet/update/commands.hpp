#pragma once
// The update flow of the shell: the check that downloads and verifies a newer version, the
// commands of the interface, the installation with its restart, and the checks nobody asks for
// (at start, on a timer, and on window focus).
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quillet/framework/app.hpp"
#include "quillet/support/result.hpp"
#include "quillet/update/pending_update.hpp"

namespace quillet::update {

inline constexpr std::string_view k_update_ready_event = "update-ready";
inline constexpr std::string_view k_window_focused_event = "window-focused";
inline constexpr std::string_view k_no_downloaded_update = "no downloaded update";
inline constexpr std::string_view k_start_check_failed = "update check failed: ";
inline constexpr std::string_view k_periodic_check_failed = "periodic update check failed: ";
inline constexpr std::string_view k_focus_check_failed = "focus update check failed: ";
/// The least time between the start of the latest check and a check on focus.
inline constexpr std::chrono::seconds k_focus_check_interval{1800};

struct UpdateCheckResult {
  enum class Status { disabled, up_to_date, ready };
  Status status = Status::up_to_date;
  std::string version;  ///< set when ready
};

/// {"status": "disabled" | "up_to_date"} or {"status": "ready", "version": text}.
[[nodiscard]] nlohmann::ordered_json to_json(const UpdateCheckResult& result);

/// Looks for a newer version and, when there is one, downloads and verifies it and keeps it in
/// `pending`, sending "update-ready" with its version. One check runs at a time: with `wait` the
/// caller waits for its turn; without, it answers up_to_date at once while another check runs.
/// Fails with the updater's text; nothing is kept then. Async runtime.
[[nodiscard]] asio::awaitable<Result<UpdateCheckResult>> check_and_download_update(framework::AppHandle& app,
                                                                                   PendingUpdate& pending, bool wait);

/// Command check_for_update: the check above with waiting, as JSON. Async runtime.
[[nodiscard]] asio::awaitable<Result<nlohmann::ordered_json>> check_for_update(framework::AppHandle& app,
                                                                               PendingUpdate& pending);
/// Command pending_update: the waiting update's version text, or null. Main thread.
[[nodiscard]] Result<nlohmann::ordered_json> pending_update(PendingUpdate& pending);
/// Command updates_enabled: whether this build has updates configured. Main thread.
[[nodiscard]] Result<nlohmann::ordered_json> updates_enabled(PendingUpdate& pending);

/// Command install_update: takes the waiting update out, installs it on the blocking pool and
/// restarts the program through `app`. Fails with k_no_downloaded_update when nothing waits, or
/// with the installation's text, the update then waiting again. Async runtime.
[[nodiscard]] asio::awaitable<Result<nlohmann::ordered_json>> install_update(framework::AppHandle& app,
                                                                             PendingUpdate& pending);

/// The window-event hook's part: on every focus gain sends "window-focused" and, when updates are
/// enabled, nothing waits and no check started in the last 30 minutes, starts a detached check.
/// Main thread; does only two short locks and a clock read.
void on_window_event(framework::AppHandle& app, framework::WindowEvent event);
/// The same, in the shape of the framework's window-event hook (every window counts).
void on_window_event(framework::AppHandle& app, std::string_view window_label, framework::WindowEvent event);

/// The background checks: one check now, then one every period while no update waits. Ends once
/// an update waits. Failures are written to standard error. Async runtime.
[[nodiscard]] asio::awaitable<void> periodic_update_checks(framework::AppHandle& app, PendingUpdate& pending);

/// Starts periodic_update_checks as a detached task when updates are enabled, and returns at once.
/// Any thread.
void spawn_periodic_update_check(framework::AppHandle& app);

}  // namespace quillet::update
