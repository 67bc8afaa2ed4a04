#pragma once
// The two contacts of the save folder with the desktop: the folder picker and the launcher that
// opens a saved file or shows it in the file manager. Tests pass their own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quillet/support/result.hpp"

namespace quillet::framework {
class AppHandle;
}

namespace quillet::save_folder {

/// Called with the chosen folder, or none when the representative cancelled.
using PickDone = std::function<void(std::optional<std::filesystem::path>)>;

/// Shows a folder picker titled `title`, starting in `start`, and calls `done` exactly once (on
/// any thread). May be called from any thread; it must not block until the choice is made.
using FolderPicker = std::function<void(std::string title, std::filesystem::path start, PickDone done)>;

/// The framework's native folder dialog over the main window, opened on the main thread. The
/// framework's dialog has no starting folder, so `start` is not used. `app` must outlive every
/// call.
[[nodiscard]] FolderPicker app_folder_picker(framework::AppHandle& app);

/// Opens saved files with the desktop. Both calls start a program and do not wait for it;
/// they fail with the system's text when nothing could be started. Any thread; they block
/// briefly, so commands call them on the blocking pool.
class Launcher {
 public:
  virtual ~Launcher() = default;
  /// Opens `file` (a canonical regular file) with the desktop's default handler for its type.
  [[nodiscard]] virtual Result<void> open(const std::filesystem::path& file) = 0;
  /// Shows `file` selected in the file manager, or opens its folder when no file manager can
  /// select it.
  [[nodiscard]] virtual Result<void> reveal(const std::filesystem::path& file) = 0;
};

/// The desktop launcher: GIO's default handler to open, the session bus's
/// org.freedesktop.FileManager1.ShowItems to reveal. Lives for the process.
[[nodiscard]] Launcher& desktop_launcher();

/// Whether `file` must not be handed to a launcher: it has an execute permission bit, or its type
/// (guessed from its name and first bytes) is a program, a script or a desktop launcher. Blocks
/// briefly on the file; any thread.
[[nodiscard]] bool is_launchable_program(const std::filesystem::path& file);

}  // namespace quillet::save_folder
