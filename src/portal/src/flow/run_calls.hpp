#pragma once
// The service calls of a portal run as the run and the fill driver make them: the web payload of
// each fill round, the failed phase a service error ends the run with, and the recording of a
// fill's results with the account service and the case service.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "flow/run_context.hpp"
#include "quillet/portal/runtime_start.hpp"
#include "quillet/portal/services/service_client.hpp"

namespace quillet::portal::services {

/// POST {case service}/v0/applications/{id}/tasks/{task}/web-payload with the Tovane token and a
/// fresh idempotency key; the body by mode: none (ask), {"confirm_create":true} (confirmed), or
/// also "confirm_create_again" (again). A reply that is not a Payload is a Network error.
[[nodiscard]] asio::awaitable<ServiceResult<Payload>> fetch_web_payload(const RunServices& services,
                                                                        std::string tovane_token,
                                                                        CreateConfirmation mode);

/// The failed phase with `kind`, the context's stage, its receipt as support reference and its
/// creation flag; no code, form or trace.
[[nodiscard]] PortalPhase failure_record(const RunContext& context, FailureKind kind);

/// The final phase of a run that a service error ends: network, not_ready (409 "not_ready"),
/// service (any other status), create_unconfirmed or create_needs_confirmation.
[[nodiscard]] PortalPhase failure_from_service_error(const RunContext& context, const ServiceError& error);

/// POST {account service}/zirvan/v1/tasks with the Zirvan token, the payload's "request" as the body
/// unchanged, not idempotent; the reply read as an Issued. On failure the run's final phase: a 422
/// is failed (not_open), a reply that is not an Issued failed (network), any other error as
/// `failure_from_service_error`.
[[nodiscard]] asio::awaitable<tl::expected<Issued, PortalPhase>> issue_task(const RunContext& context,
                                                                            std::string zirvan_token,
                                                                            const Payload& payload);

/// What a cycle of the run hands to the fill besides the runtime.
struct CycleInputs {
  Payload payload;
  Issued issued;
  RuntimeAccountClaims claims;
};

/// The steps of a cycle before its runtime, with the cycle's copy of the tokens: the web payload
/// (the run's create mode), whose receipt, as_of and step replace the context's; a creating fill
/// not confirmed ends create_needs_confirmation before any task is issued; the task issue; the
/// Zirvan token's account claims (none ends failed, service). On failure the run's final phase.
[[nodiscard]] asio::awaitable<tl::expected<CycleInputs, PortalPhase>> prepare_cycle(RunContext& context,
                                                                                    const Tokens& tokens);

/// The case service has no stored portal login for the case: the representative must add one.
struct LoginMissing {};

/// What releasing the stored portal login gives: the login, the need for one, or the final phase
/// of the fill.
using ReleaseOutcome = std::variant<Released, LoginMissing, PortalPhase>;

/// POST {case service}/v0/applications/{id}/portal-credentials/release with the current Tovane
/// token, not idempotent, the body {"task_id": the case task's id}; the reply read as a Released
/// (else a Network error). On 409 "web_payload_required", the first time in the fill
/// (`payload_fetched_again` false), the payload is fetched again ("again" when creating, else the
/// run's create mode), replaces `payload` and the context's receipt, as_of and creating, and the
/// release is posted again. Any other error gives `failure_from_service_error`. The reply's bytes
/// are wiped.
[[nodiscard]] asio::awaitable<ReleaseOutcome> release_portal_login(RunContext& context, Payload& payload,
                                                                   bool& payload_fetched_again);

/// The success of a web result.
struct WebResultReply {
  std::optional<std::string> as_of;  ///< the reply's "as_of" when a text
  bool next_is_fill = false;         ///< the reply's "next" is "fill"
};

/// POST {account service}/zirvan/v1/task-results with the Zirvan token; the body is the runtime's
/// server identity as it came. The reply is not read.
[[nodiscard]] asio::awaitable<ServiceResult<std::string>> post_task_result(const RunContext& context,
                                                                           std::string zirvan_token,
                                                                           nlohmann::json server_identity);

/// POST {case service}/v0/applications/{id}/receipts/{receipt}/web-result with the Tovane token and
/// a fresh idempotency key. A reply that is not JSON is a Network error.
[[nodiscard]] asio::awaitable<ServiceResult<WebResultReply>> post_web_result(const RunContext& context,
                                                                             std::string tovane_token,
                                                                             const std::string& receipt_id,
                                                                             nlohmann::json body);

/// Where the "portal: " lines go (standard error; tests collect them).
using ErrorLines = std::function<void(std::string_view line)>;
[[nodiscard]] ErrorLines standard_error_lines();

/// Records the end of a runtime task: the task result (only with a server identity object), then
/// the web result (only when the run has a receipt), resent once without its failure fields after
/// a 400 refusal. Updates the context's `as_of` and `next_is_fill` (cleared first); never fails the
/// run: a failure is one line through `lines`.
[[nodiscard]] asio::awaitable<void> record_results(RunContext& context, Tokens tokens, nlohmann::json result,
                                                   std::optional<nlohmann::json> server_identity,
                                                   std::optional<nlohmann::json> readback,
                                                   ErrorLines lines = standard_error_lines());

/// Records a task that was issued and then cancelled without the runtime telling its end (it was
/// stopped while it started, or did not answer after the cancel): record_results with the result
/// {"status": "cancelled"} and no server identity or readback.
[[nodiscard]] asio::awaitable<void> record_cancelled(RunContext& context, Tokens tokens,
                                                     ErrorLines lines = standard_error_lines());

}  // namespace quillet::portal::services
