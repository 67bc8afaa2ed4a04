#pragma once
// The process start: installs the panic report, builds the configuration on its own thread,
// assembles the application (shared values, hooks) and hands the main thread to the event loop.
#include <functional>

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

/// Runs the program and ends the process: with the event loop's status (0 when the window is
/// closed), or 101 after a start-up failure, whose text the panic report writes scrubbed to
/// standard error. Main thread, once.
[[noreturn]] void run(int argc, char** argv);
[[noreturn]] void run_with(int argc, char** argv, StartHooks hooks);

}  // namespace quillet::app
