#pragma once
// Views of the running window for the framework's own desktop tests. Main thread only.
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
/// Asks the window "main" to close, as its close button would.
void request_main_window_close();

}  // namespace quillet::framework::testing
