#pragma once
// Reading the runtime's reply to a task command: whether the task has ended, what it needs from
// the representative, the summary of the portal readback, and the failed phase of a failed task.
// Lenient: a key that is missing or of another type counts as absent; nothing here fails.
// Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillet/portal/status.hpp"

namespace quillet::portal {

struct RunContext;

/// True when the reply's "ok" is true and its result's "status" is "completed", "failed" or
/// "cancelled" (exact texts).
[[nodiscard]] bool read_runtime_reply(const nlohmann::json& reply);

namespace needs {
struct Review {
  friend bool operator==(const Review&, const Review&) = default;
};
/// A one-time code or the answer to a security question, sent back under `fact_ref`.
struct Code {
  std::string fact_ref;
  bool security_question = false;
  std::optional<std::string> question;
  std::optional<std::uint64_t> passcode_epoch;
  bool retry = false;
  friend bool operator==(const Code&, const Code&) = default;
};
/// Details the case lacks.
struct Facts {
  std::uint64_t count = 0;
  std::vector<std::string> labels;
  friend bool operator==(const Facts&, const Facts&) = default;
};
/// Nothing the shell can ask the representative for.
struct Other {
  friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace needs

using TaskNeeds = std::variant<needs::Review, needs::Code, needs::Facts, needs::Other>;

/// The fact references under which a released portal login goes to the runtime.
struct NeedLoginRefs {
  std::string_view username;
  std::string_view password;
};

/// What a human_required task status asks of the representative. Needs whose "fact_ref" is one
/// of `login_refs` are the shell's own to supply, never a fact to ask for.
[[nodiscard]] TaskNeeds classify_needs(const nlohmann::json& record, std::optional<NeedLoginRefs> login_refs);

/// The summary of a readback object; none without one or when its "status" is not a text.
[[nodiscard]] std::optional<Readback> summarize_readback(const nlohmann::json* readback);

/// 1 to 256 bytes, the first an ASCII letter or digit, the rest ASCII letters, digits, "-",
/// ".", ":" or "_".
[[nodiscard]] bool is_safe_ref_text(std::string_view text);

/// The failure code and form of a runtime record: the code only when "failure_code" names a
/// FailureCode; the form only with a code and when "failure_form" matches ^[a-z][a-z0-9_-]{0,63}$.
struct FailureForm {
  std::optional<FailureCode> code;
  std::optional<std::string> form;
  friend bool operator==(const FailureForm&, const FailureForm&) = default;
};
[[nodiscard]] FailureForm check_failure_form(const nlohmann::json& record);

/// The failed phase of a failed task: `reason`, the run's stage, support reference and creation
/// flag, the record's code and form, and a trace of its safe "status", "task_ref" and "run_ref"
/// texts (none when all three are dropped).
[[nodiscard]] PortalPhase failed_phase_from_status(FailureKind reason, FailureStage stage,
                                                   const std::optional<std::string>& receipt_id, bool creating,
                                                   const nlohmann::json& record);
[[nodiscard]] PortalPhase failed_phase_from_status(FailureKind reason, const RunContext& context,
                                                   const nlohmann::json& record);

}  // namespace quillet::portal
