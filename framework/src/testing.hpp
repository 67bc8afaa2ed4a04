#pragma once
// Views of the running window for the framework's own desktop tests. Main thread only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillet::framework::testing {

struct WindowInfo {
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = false;
};

/// The window "main" of the running application, or nothing before it exists.
[[nodiscard]] std::optional<WindowInfo> main_window_info();
/// Calls `painted` once, on the main thread, when the main view has drawn after its first page
/// finished loading (the start benchmark's "first paint").
void on_first_paint(std::function<void()> painted);
/// The same observation for any web view (the benchmark's plain window).
void watch_first_paint(void* web_view, std::function<void()> painted);
/// Answers the open folder picker with `folder`, or cancels it; false when none is open.
bool answer_folder_picker(const std::optional<std::filesystem::path>& folder);
/// Asks the window "main" to close, as its close button would.
void request_main_window_close();

}  // namespace quillet::framework::testing
