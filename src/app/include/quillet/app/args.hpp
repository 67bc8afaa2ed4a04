#pragma once
// Reading a command's arguments from its call, with the texts the page receives when one is
// missing or of the wrong type. Callable from any thread that holds the call.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillet/framework/app.hpp"
#include "quillet/framework/command.hpp"
#include "quillet/support/result.hpp"

namespace quillet::app {

/// "invalid args `{key}` for command `{command}`: {reason}".
[[nodiscard]] std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

/// The value under `key` of the call's arguments object. Fails when the key is missing ("command {}
/// missing required key {}") or the payload is raw bytes ("command {} expected a value for key {}
/// but the IPC call used a bytes payload"), wrapped in invalid_args_text.
[[nodiscard]] Result<const nlohmann::json*> json_arg(const framework::CommandCall& call, std::string_view key);

/// The value under `key`, or nothing when it is absent or null; fails only for a bytes payload.
[[nodiscard]] Result<std::optional<const nlohmann::json*>> optional_json_arg(const framework::CommandCall& call,
                                                                             std::string_view key);

/// A string argument; any other JSON type fails with "invalid type: {type}, expected a string".
[[nodiscard]] Result<std::string> string_arg(const framework::CommandCall& call, std::string_view key);

/// The shared value of type T, which commands name by `key` in their texts. Fails with "state `{key}`
/// is not managed for command `{command}`" when the application keeps no such value.
template <class T>
[[nodiscard]] Result<T*> state_arg(const framework::CommandCall& call, std::string_view key) {
  T* value = call.app ? call.app->state<T>() : nullptr;
  if (!value) {
    return fail("state `" + std::string(key) + "` is not managed for command `" + call.name + "`");
  }
  return value;
}

}  // namespace quillet::app
