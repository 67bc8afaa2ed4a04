#pragma once
// The application handle and builder of our web-view layer. The handle is what commands, the
// set-up hook and the window-event hook see of the running application.
#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "quillet/config/application.hpp"
#include "quillet/config/command_authority.hpp"
#include "quillet/framework/command.hpp"
#include "quillet/support/result.hpp"

namespace quillet::framework {

/// Window events handed to the window-event hook (main thread).
enum class WindowEvent { focused, unfocused, close_requested, destroyed };

/// Shared values kept by type: each created once, never replaced, alive for the process.
class SharedValues {
 public:
  /// Stores `value` under its type; false when a value of that type is already kept.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(m_mutex);
    return m_values.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  /// The kept value of type T, or nullptr.
  template <class T>
  [[nodiscard]] T* try_get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(std::type_index(typeid(T)));
    return it == m_values.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

/// The running application. Methods marked "any thread" may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  /// Shared values by type (any thread).
  [[nodiscard]] SharedValues& values() { return m_values; }
  template <class T>
  [[nodiscard]] T* state() const {
    return m_values.try_get<T>();
  }

  /// The generated context (read-only after start; any thread).
  [[nodiscard]] virtual const config::GeneratedContext& context() const = 0;
  /// Executor of the async runtime and its blocking pool (any thread).
  [[nodiscard]] virtual asio::any_io_executor executor() = 0;
  [[nodiscard]] virtual asio::thread_pool& blocking_pool() = 0;
  /// Runs `fn` on the main (GTK) thread (any thread).
  virtual void post_to_ui(std::function<void()> fn) = 0;
  /// Sends an event to the page's listeners of `event` (any thread).
  virtual void emit(std::string event, nlohmann::json payload) = 0;
  /// Ends the event loop with `code` (any thread).
  virtual void exit(int code) = 0;
  /// Starts the program's executable anew and ends this process (any thread).
  virtual void restart() = 0;
  /// The application's configuration and data folders (named after the identifier) and the
  /// running executable's path; empty when unknown.
  [[nodiscard]] virtual std::filesystem::path app_config_dir() const = 0;
  [[nodiscard]] virtual std::filesystem::path app_data_dir() const = 0;
  [[nodiscard]] virtual std::filesystem::path executable_path() const = 0;
  /// Shows the native folder picker over the main window and calls `done` on the main thread
  /// with the chosen folder, or nothing when the user cancels (main thread).
  virtual void pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) = 0;

 private:
  SharedValues m_values;
};

/// Hooks and values the application is assembled from before its event loop runs.
struct AppSpec {
  config::GeneratedContext context;
  /// Runs once on the main thread when the loop is ready, after the window "main" exists.
  /// A failure ends the program (panic, status 101).
  std::function<Result<void>(AppHandle&)> setup;
  std::function<void(AppHandle&, std::string_view window_label, WindowEvent)> on_window_event;
  /// Every non-"plugin:" command of the app's own pages (main thread).
  std::function<void(CommandCall)> invoke_handler;
  /// Values created before the build, stored before setup runs.
  std::function<void(SharedValues&)> manage;
  /// The process's arguments after the program name: kept for restart; "--automation" asks for
  /// a WebDriver session (honoured only in an edition that allows automation).
  std::vector<std::string> args;
  /// Ends the process after a start-up failure ("Failed to setup app: ..."), given the place of
  /// the step that failed; must not return. Empty: the text goes to standard error and the
  /// process ends with status 101.
  std::function<void(std::string_view text, std::source_location where)> fatal;
  /// The decision for "plugin:" commands; empty: config::authorize_plugin_command.
  std::function<Result<void>(std::string_view name, const config::CommandOrigin&)> authorize;
};

/// Builds the application, runs the GTK main loop on the calling (main) thread, and returns the
/// loop's exit status (0 when the window is closed).
[[nodiscard]] int run_app(AppSpec spec);

}  // namespace quillet::framework
