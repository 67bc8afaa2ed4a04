#pragma once
// The decisions of one fill that need no runtime and no service: what an answer does in each wait
// for the representative, the phase a code need is published as, the task_start's after_fill, and
// how the end of a runtime task becomes the fill's final phase and outcome. Pure but for the two
// that take and set the context's fields, as documented; the run's task only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "flow/run_context.hpp"
#include "flow/task_status.hpp"
#include "quillet/portal/services/service_client.hpp"
#include "quillet/portal/status.hpp"
#include "quillet/zirvan/contract.hpp"

namespace quillet::portal {

/// The four waits for the representative.
enum class FillWait {
  login,   ///< needs_login (missing); no task started yet
  code,    ///< needs_code
  facts,   ///< needs_facts
  review,  ///< review
};

/// What an answer read in a wait makes the driver do.
enum class WaitAction {
  keep_waiting,   ///< the answer is dropped
  relogin,        ///< publish starting and release the login again
  end_cancelled,  ///< the fill returns finished(cancelled)
  send_code,      ///< task_resume with the one secret pair (the need's fact_ref, the value)
  send_resend,    ///< task_resume with "request_passcode_resend" and the known passcode epoch
  cancel_task,    ///< task_cancel for the task, then its reply is processed
  resume_review,  ///< task_resume with empty secrets, then its reply is processed
};

/// The action of `answer` in `wait`; a null answer is the channel closed. `passcode_epoch_known`
/// matters only in the code wait: without an epoch a resend is dropped.
[[nodiscard]] WaitAction wait_answer_action(FillWait wait, const Answer* answer, bool passcode_epoch_known);

/// The needs_code phase of a code need: resend is offered exactly when a passcode epoch is known.
[[nodiscard]] PortalPhase needs_code_phase(const needs::Code& need);

/// task_start's after_fill: "review" when the browser is shown and the fill is not creating,
/// otherwise "complete".
[[nodiscard]] std::string_view after_fill_of(const RunContext& context);

/// The task_start of a fill: the issued task's ids, capsule, preparation and login capsule; the
/// secrets are the payload's local_inputs as the base object and, with a released `login` (only
/// when the payload names login_refs), the username and password under those refs; custody
/// "host_supplied_only"; after_fill; show_browser; the page PDF path when one was chosen.
[[nodiscard]] zirvan::TaskStart task_start_command(const RunContext& context, const Issued& issued,
                                                   const services::Payload& payload, const services::Released* login,
                                                   std::optional<std::string> page_pdf_path);

/// Takes the page PDF of a runtime reply (reply.result.page_pdf): saved in the run's shared state
/// when it reads as a page PDF that `accept_page_pdf` accepts for `requested`; anything else leaves
/// the saved one as it was. Whatever the rest of the reply says.
void take_reply_page_pdf(RunShared& shared, const nlohmann::json& reply,
                         const std::optional<std::filesystem::path>& requested);

/// The final phase of a task that ended ("completed", "failed" or "cancelled" in `result`), with
/// `readback` the readback to report (the reply's, else the one saved at review; may be null).
/// A pending phase, decided before a cancel, wins and is taken out of the context.
[[nodiscard]] PortalPhase task_end_phase(RunContext& context, const nlohmann::json& result,
                                         const nlohmann::json* readback);

/// The fill's outcome once the task's results are recorded. `login_fingerprint` is the
/// fingerprint of the login released in this fill, if one was: when the portal rejected it, the
/// context's `rejected_login` takes it and the outcome is needs_relogin (`phase` is dropped). A
/// creation fill that completed asks for the next fill when the web result said so, and ends
/// create_unconfirmed otherwise. Else the fill finishes with `phase`.
[[nodiscard]] FillOutcome task_end_outcome(RunContext& context, const nlohmann::json& result,
                                           std::optional<std::uint64_t> login_fingerprint, PortalPhase phase);

}  // namespace quillet::portal
