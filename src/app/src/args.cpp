/*
 * Turns a command's payload into checked arguments, with failures already worded for the page. One
 * private lookup tells a bytes payload, an absent key and a found value apart; the required and
 * optional readers each give absence their own meaning, and the string reader adds a type check.
 * Returned pointers point into the call's payload, so they hold only while that payload is neither
 * moved nor changed.
 */
#include "quillet/app/args.hpp"

namespace quillet::app {
namespace {

// A null pointer in a successful result means the key is absent, which includes a JSON payload
// that is no object.
Result<const nlohmann::json*> lookup(const framework::CommandCall& call, std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  if (!args) {
    return fail(invalid_args_text(key, call.name,
                                  "command " + call.name + " expected a value for key " + std::string(key) +
                                      " but the IPC call used a bytes payload"));
  }
  if (args->is_object()) {
    if (auto it = args->find(key); it != args->end()) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

Result<const nlohmann::json*> json_arg(const framework::CommandCall& call, std::string_view key) {
  auto value = lookup(call, key);
  // An explicit JSON null is a found value and passes; only absence fails here.
  if (value && !*value) {
    return fail(
        invalid_args_text(key, call.name, "command " + call.name + " missing required key " + std::string(key)));
  }
  return value;
}

Result<std::optional<const nlohmann::json*>> optional_json_arg(const framework::CommandCall& call,
                                                               std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return tl::make_unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<const nlohmann::json*>{};
  return std::optional<const nlohmann::json*>{*value};
}

Result<std::string> string_arg(const framework::CommandCall& call, std::string_view key) {
  auto value = json_arg(call, key);
  if (!value) return tl::make_unexpected(value.error());
  if (!(*value)->is_string()) {
    return fail(invalid_args_text(key, call.name,
                                  std::string("invalid type: ") + (*value)->type_name() + ", expected a string"));
  }
  return (*value)->get<std::string>();
}

}  // namespace quillet::app
