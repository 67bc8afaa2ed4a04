#pragma once
// The contract with the local automation runtime, as pure functions: the launch document written to
// its standard input, the ready record it writes first on its standard output, the request lines
// sent to it over loopback TCP and the reading of its answers. No I/O here; see async_client.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::zirvan {

/// Values whose key order is part of what is written (request lines, replies as received).
using Json = nlohmann::ordered_json;

/// The schema text of an acceptable ready record.
inline constexpr std::string_view ready_schema = "zirvan-local-runtime-ready-v1";

/// What the runtime is told on its standard input: who it works for and where it keeps its files.
struct LaunchDocument {
  std::string expected_account_ref;
  std::string expected_issuer;
  std::string expected_user_ref;
  std::string profile_root;
  std::string state_root;
  std::string token;
};

/// The launch document as one compact JSON line (keys in ascending byte order) ending in a line
/// feed. The line holds the run token: wipe it once written.
[[nodiscard]] std::string launch_document_line(const LaunchDocument& document);

/// A path as text for the launch document: invalid UTF-8 sequences become U+FFFD.
[[nodiscard]] std::string path_text(std::string_view native_path);

/// True for a line that is empty or only white space (ASCII and Unicode white space).
[[nodiscard]] bool is_blank_line(std::string_view line);

/// True when `bytes` are valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// `bytes` decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

/// The port of an acceptable ready record, or nothing. `line` is the first non-blank line of the
/// runtime's output (line feed and a carriage return before it removed): it must hold exactly one
/// JSON object with exactly the keys "schema" (= ready_schema), "ok" (= true), "runtime"
/// (= "ready") and "port" (an integer 1..65535), each once.
[[nodiscard]] std::optional<std::uint16_t> read_ready_line(std::string_view line);

/// The value of "secrets": the base object's entries whose key no pair names (in the base's order),
/// then every pair as "key": "text" (in list order).
/// Secrets: every copy is wiped when it is destroyed.
struct RuntimeSecrets {
  std::optional<Json> base;
  std::vector<std::pair<std::string, std::string>> pairs;
  [[nodiscard]] Json to_json() const;

  RuntimeSecrets() = default;
  RuntimeSecrets(std::optional<Json> base_object, std::vector<std::pair<std::string, std::string>> secret_pairs)
      : base(std::move(base_object)), pairs(std::move(secret_pairs)) {}
  RuntimeSecrets(const RuntimeSecrets&) = default;
  RuntimeSecrets(RuntimeSecrets&&) noexcept = default;
  RuntimeSecrets& operator=(const RuntimeSecrets& other);
  RuntimeSecrets& operator=(RuntimeSecrets&& other) noexcept;
  ~RuntimeSecrets();
  /// Overwrites every text of the base object and the pairs with zeros and empties them.
  void wipe();
};

struct TaskStart {
  std::string task_id;
  std::string run_id;
  Json capsule;
  std::optional<Json> preparation;
  std::optional<Json> login_capsule;
  RuntimeSecrets secrets;
  std::string credential_custody;
  std::string after_fill;
  bool show_browser = false;
  /// "page_pdf": {"path": ...}, only when a page PDF is wanted.
  std::optional<std::string> page_pdf_path;
};

struct TaskResumeSecrets {
  std::string task_id;
  RuntimeSecrets secrets;
};

struct TaskResumeAction {
  std::string task_id;
  std::string action;
  std::uint64_t expected_passcode_epoch = 0;
};

struct TaskCancel {
  std::string task_id;
};

struct TaskStatus {
  std::string task_id;
};

/// The typed commands of a fill, in their fixed order of variants.
using RuntimeCommand = std::variant<TaskStart, TaskResumeSecrets, TaskResumeAction, TaskCancel, TaskStatus>;

/// The "command" text and the fields of a typed command, in their declared order.
[[nodiscard]] Json command_fields(const RuntimeCommand& command);

/// The request object of a typed command: "request_id", "token", then the command's keys.
[[nodiscard]] Json request_object(std::string_view request_id, std::string_view token, const RuntimeCommand& command);

/// The request object of a generic command object: "request_id", "token", then the object's entries
/// in ascending byte order of their keys. Nothing when `command` is neither an object nor null (null
/// adds no keys).
[[nodiscard]] std::optional<Json> request_object(std::string_view request_id, std::string_view token,
                                                 const nlohmann::json& command);

/// The reply in a runtime's answer: the bytes decoded as UTF-8 (lossy), the last line that is not
/// blank (lines split at line feeds, a carriage return before one removed) parsed as one JSON value.
/// Nothing when there is no such line or it is not JSON; earlier lines are never tried.
[[nodiscard]] std::optional<Json> read_reply(std::string_view answer);

/// The contract check of a "doctor" reply: "ok" is true and the part of "host_contract_version"
/// before its first "." (all of it without one) is exactly "1".
[[nodiscard]] bool contract_accepted(const Json& reply);

/// Overwrites the bytes of `text` with zeros (not optimised away) and empties it.
void wipe(std::string& text);

/// Wipes every string value inside `value`, however deep, then makes it null (keys, which are
/// fact references and field names, are left as they are).
void wipe(Json& value);

}  // namespace quillet::zirvan
