#pragma once
// The set-up step: runs once on the main thread when the event loop is ready, right after the
// window "main" exists, and before any command of the page is handled.
#include <filesystem>

#include "quillet/framework/app.hpp"
#include "quillet/support/result.hpp"

namespace quillet::app {

/// Name of the lock file in the application data folder that the first running instance holds for
/// its life; only its holder clears what earlier processes' portal runs left behind.
inline constexpr const char* instance_lock_name = "portal-runs.lock";

/// Creates and keeps the save-folder state (from "save-folder.json" in the configuration folder)
/// and the portal registry, and starts the start-up clean-up when a runs folder is left from an
/// earlier start. Fails with "unknown path" when the configuration or data folder is unknown.
/// Main thread, once.
[[nodiscard]] Result<void> setup(framework::AppHandle& app);

}  // namespace quillet::app
