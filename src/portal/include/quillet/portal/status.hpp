#pragma once
// The phase a portal run publishes, its failure record and readback summary, and the JSON view of
// them that `portal_status` answers. Pure values; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::portal {

enum class LoginReason { missing, rejected };
enum class CodePhase { passcode, security_question };

/// What kind of failure ended a run.
enum class FailureKind {
  not_open,
  not_ready,
  executor_missing,
  executor_incompatible,
  fill_failed,
  wait_ended,
  lost,
  service,
  network,
  internal,
};

/// How far the run had come when it failed.
enum class FailureStage { before, portal, after_code };

/// The runtime's failure codes, the texts it reports.
enum class FailureCode {
  case_not_found,
  case_mismatch,
  case_list_unreadable,
  portal_error,
  step_failed,
  site_slow,
  login_rejected,
  login_locked,
  login_failed,
  readback_mismatch,
  manual_edit_conflict,
  answers_refused,
  program_gap,
  wait_expired,
  executor_error,
};

[[nodiscard]] std::string_view name_of(LoginReason value);
[[nodiscard]] std::string_view name_of(CodePhase value);
[[nodiscard]] std::string_view name_of(FailureKind value);
[[nodiscard]] std::string_view name_of(FailureStage value);
[[nodiscard]] std::string_view name_of(FailureCode value);
/// The code named exactly `text` (case-sensitive), or none.
[[nodiscard]] std::optional<FailureCode> failure_code_named(std::string_view text);

/// The runtime's check of what the portal saved.
struct Readback {
  std::string status;
  std::uint64_t written = 0;
  std::uint64_t compared = 0;
  std::uint64_t mismatches = 0;
  std::vector<std::string> kept_refs;
  std::vector<std::string> left_refs;
  friend bool operator==(const Readback&, const Readback&) = default;
};

/// References of the runtime's task and run, for a report. Written as null when all three are
/// unknown.
struct FailureTrace {
  std::optional<std::string> ended;
  std::optional<std::string> task_ref;
  std::optional<std::string> run_ref;
  friend bool operator==(const FailureTrace&, const FailureTrace&) = default;
};

struct PortalFailure {
  FailureKind reason = FailureKind::internal;
  FailureStage stage = FailureStage::before;
  std::optional<FailureCode> code;
  std::optional<std::string> form;
  std::optional<std::string> support_ref;
  bool create = false;
  std::optional<FailureTrace> trace;
  friend bool operator==(const PortalFailure&, const PortalFailure&) = default;
};

/// The filled page saved as PDF.
struct PagePdf {
  std::string path;
  std::uint32_t pages = 0;
  friend bool operator==(const PagePdf&, const PagePdf&) = default;
};

namespace phase {
struct Starting {
  friend bool operator==(const Starting&, const Starting&) = default;
};
struct Creating {
  friend bool operator==(const Creating&, const Creating&) = default;
};
struct Filling {
  friend bool operator==(const Filling&, const Filling&) = default;
};
struct Reconnecting {
  friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
};
struct NeedsLogin {
  LoginReason reason = LoginReason::missing;
  friend bool operator==(const NeedsLogin&, const NeedsLogin&) = default;
};
struct NeedsCode {
  CodePhase phase = CodePhase::passcode;
  std::optional<std::string> question;
  bool can_resend = false;
  bool retry = false;
  friend bool operator==(const NeedsCode&, const NeedsCode&) = default;
};
struct NeedsFacts {
  std::uint64_t count = 0;
  std::vector<std::string> labels;
  std::optional<std::string> support_ref;
  friend bool operator==(const NeedsFacts&, const NeedsFacts&) = default;
};
struct Review {
  std::optional<Readback> readback;
  std::optional<std::string> as_of;
  std::optional<std::string> payload_receipt_id;
  friend bool operator==(const Review&, const Review&) = default;
};
struct Done {
  std::optional<Readback> readback;
  std::optional<std::string> as_of;
  std::optional<std::string> payload_receipt_id;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Mismatch {
  Readback readback;
  std::optional<std::string> as_of;
  std::optional<std::string> payload_receipt_id;
  std::vector<std::string> mismatch_refs;
  friend bool operator==(const Mismatch&, const Mismatch&) = default;
};
struct Failed {
  PortalFailure failure;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct CreateUnconfirmed {
  std::optional<std::string> issued_at;
  friend bool operator==(const CreateUnconfirmed&, const CreateUnconfirmed&) = default;
};
struct CreateNeedsConfirmation {
  friend bool operator==(const CreateNeedsConfirmation&, const CreateNeedsConfirmation&) = default;
};
}  // namespace phase

/// The phase of a run. The order of the alternatives matters: the first eight are live, the
/// other six final.
using PortalPhase =
    std::variant<phase::Starting, phase::Creating, phase::Filling, phase::Reconnecting, phase::NeedsLogin,
                 phase::NeedsCode, phase::NeedsFacts, phase::Review, phase::Done, phase::Mismatch, phase::Failed,
                 phase::Cancelled, phase::CreateUnconfirmed, phase::CreateNeedsConfirmation>;

/// Number of live alternatives at the front of PortalPhase.
inline constexpr std::size_t live_phase_count = 8;

/// Starting to review (review included) are live; done to create_needs_confirmation are final.
[[nodiscard]] inline bool is_live(const PortalPhase& phase) { return phase.index() < live_phase_count; }
[[nodiscard]] inline bool is_final(const PortalPhase& phase) { return !is_live(phase); }

/// The state's name: "starting", "needs_login", "create_needs_confirmation", ...
[[nodiscard]] std::string_view state_name(const PortalPhase& phase);

/// A failed phase with `failure`.
[[nodiscard]] inline PortalPhase failed_phase(PortalFailure failure) { return phase::Failed{std::move(failure)}; }

/// What `portal_status` answers: a phase with the run's saved page PDF.
struct PortalStatus {
  PortalPhase phase;
  std::optional<PagePdf> page_pdf;
};

/// {"status", "written", "compared", "mismatches", "kept_refs", "left_refs"}, in that order.
[[nodiscard]] nlohmann::ordered_json readback_json(const Readback& readback);

/// The status view: "state", the state's fields in their order, then "page_pdf" (always present,
/// always last).
[[nodiscard]] nlohmann::ordered_json portal_status_json(const PortalStatus& status);

/// A page PDF as the runtime reports it: {"path": text, "pages": unsigned 32-bit integer} with
/// both keys and no other, or the array [path, pages]. Anything else reads as none.
[[nodiscard]] std::optional<PagePdf> read_page_pdf(const nlohmann::json& value);

}  // namespace quillet::portal
