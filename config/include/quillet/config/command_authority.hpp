#pragma once
// The framework's plugin commands that the page may call, and the decision for one call.
#include <string_view>

#include "quillet/support/result.hpp"

namespace quillet::config {

/// Where a call comes from.
struct CommandOrigin {
  std::string_view window_label;  ///< "main" for the one window
  bool app_origin = false;        ///< true for the application's own pages (not a remote URL)
};

/// Decides a "plugin:<plugin>|<command>" call: success when granted, otherwise the failure text
/// the page receives ("Command {} not allowed by ACL", "plugin {} not found"). Any thread.
[[nodiscard]] Result<void> authorize_plugin_command(std::string_view name, const CommandOrigin& origin);

}  // namespace quillet::config
