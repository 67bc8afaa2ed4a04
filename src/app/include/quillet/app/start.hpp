#pragma once
// The process start: installs the panic report, builds the configuration on its own thread,
// assembles the application (shared values, hooks) and hands the main thread to the event loop.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillet/framework/app.hpp"
#include "quillet/support/result.hpp"

namespace quillet::app {

/// What the start assembles besides the configuration; tests replace the hooks.
struct StartHooks {
  /// The set-up step; empty: `app::setup`.
  std::function<Result<void>(framework::AppHandle&)> setup;
  /// The command handler; empty: `app::dispatch`.
  std::function<void(framework::CommandCall)> dispatch;
};

/// The folder variables of the environment that name a folder (HOME, XDG_DATA_HOME,
/// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR) or a list of folders
/// (XDG_DATA_DIRS, XDG_CONFIG_DIRS).
inline constexpr std::array<std::string_view, 6> k_folder_variables = {
    "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
inline constexpr std::array<std::string_view, 2> k_folder_list_variables = {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"};

/// What a folder variable `name` may keep of `value`: a folder only when absolute, a list only
/// its absolute entries; nothing (the variable is removed) when no absolute folder is left.
/// Relative values would make the libraries write below the working folder.
[[nodiscard]] std::optional<std::string> usable_folder_value(std::string_view name, std::string_view value);

/// Runs the program and ends the process: with the event loop's status (0 when the window is
/// closed), or 101 after a start-up failure, whose text the panic report writes scrubbed to
/// standard error. Main thread, once.
[[noreturn]] void run(int argc, char** argv);
[[noreturn]] void run_with(int argc, char** argv, StartHooks hooks);

}  // namespace quillet::app
