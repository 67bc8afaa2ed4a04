#pragma once
// A stable identity of this computer for the account service's device headers. The hardware id
// (from /etc/machine-id, else a per-user fallback file) never leaves the shell: the interface gets
// only its one-way hash.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillet/support/result.hpp"

namespace quillet::common {

/// File name of the machine-identity fallback in the app home.
inline constexpr const char* k_fallback_file_name = "machine-id-fallback";

inline constexpr const char* k_identity_lock_poisoned = "machine identity lock poisoned";

struct MachineIdentity {
  std::string hardware_uuid;  ///< as read and trimmed, or the fallback id; stays inside the shell
  std::string machine_id;     ///< 64 lower-case hex digits
  std::string label;          ///< at most 54 printable ASCII characters + " (Linux)"
  std::string client_kind;    ///< always "desktop"
};

/// The process's identity: computed on the first call (later calls copy it), retried on the next
/// call after a failure. Fails with the texts of the fallback file (app home and guard texts, the
/// system's text) or "machine identity lock poisoned" after a computation ended by an exception.
/// Blocks; any thread (the blocking pool); concurrent first callers wait for one computation.
[[nodiscard]] Result<MachineIdentity> machine_identity();

/// The reply of the `machine_identity` command: {"machineId", "label", "clientKind"}, in that order.
[[nodiscard]] nlohmann::ordered_json identity_reply(const MachineIdentity& identity);

/// The `machine_identity` command (it takes no arguments; `args` is ignored): the reply above, or
/// the failure text of `machine_identity()`. Blocks; run it on the blocking pool.
[[nodiscard]] Result<nlohmann::ordered_json> machine_identity_command(const nlohmann::json& args = {});

// Building blocks of the identity, usable on their own (tests, tools).

/// SHA-256 of "dv-machine-id-v1:linux:" + the id trimmed and with ASCII letters lower-cased,
/// as 64 lower-case hex digits.
[[nodiscard]] std::string machine_id_for(std::string_view hardware_id);

/// The first of `files` whose content, decoded as UTF-8 with replacement and trimmed, is not
/// blank; the text keeps its case. Nothing when every file is missing, unreadable or blank.
[[nodiscard]] std::optional<std::string> read_hardware_id(std::span<const std::filesystem::path> files);

/// Reads "machine-id-fallback" in `app_home`, or writes a new random UUID (and a line feed) there
/// when it is missing, unreadable, not UTF-8 or blank. No locking of its own.
[[nodiscard]] Result<std::string> load_or_create_fallback_id(const std::filesystem::path& app_home);

/// `load_or_create_fallback_id` under an exclusive flock of ".machine-id-fallback.lock", after
/// creating `app_home` (mode 0700) when missing, so that processes agree on one id.
[[nodiscard]] Result<std::string> locked_fallback_id(const std::filesystem::path& app_home);

/// The label for a computer name: ".local" removed, curly apostrophes made ASCII, other characters
/// outside "!".."~" collapsed to single spaces, cut to 54 characters, "unknown" when nothing is
/// left, then " (Linux)".
[[nodiscard]] std::string device_label_for(std::string_view computer_name);

/// The label of this computer: from $COMPUTERNAME, else $HOSTNAME (each when set, UTF-8 and not
/// blank), else gethostname(2), else "unknown". Never fails.
[[nodiscard]] std::string device_label();

}  // namespace quillet::common
