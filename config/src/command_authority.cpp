// Interim gate: refuses every plugin command until the resolved command table is in place.
#include "quillet/config/command_authority.hpp"

#include <string>

namespace quillet::config {

Result<void> authorize_plugin_command(std::string_view name, const CommandOrigin&) {
  return fail("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace quillet::config
