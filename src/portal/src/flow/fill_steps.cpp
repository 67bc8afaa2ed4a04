/*
 * Turns an answer, a code need or a runtime reply into the next action, command, phase or outcome,
 * without waiting on anything itself. Two functions work as a pair at the end of a task:
 * `task_end_phase` picks a phase, and `task_end_outcome` wraps it in Finished or drops it for a
 * relogin or a creation's own ending. They share the context: the first consumes `pending_phase`,
 * the second reads `next_is_fill`, which recording the results sets, so recording has to come
 * before the outcome.
 */
#include "flow/fill_steps.hpp"

#include <string>
#include <utility>

#include "flow/fact_refs.hpp"
#include "quillet/portal/runtime_start.hpp"

namespace quillet::portal {
namespace {

// Null both for a missing key and for a record that is no object, so lookups can be chained
// without type checks. The pointer leads into `record` and is good only while that value lives
// unchanged.
const nlohmann::json* member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

// A missing or non-string status gives a text that matches no known status, so `task_end_phase`
// falls through to cancelled.
std::string status_text(const nlohmann::json& result) {
  const nlohmann::json* status = member(result, "status");
  return status != nullptr && status->is_string() ? status->get<std::string>() : std::string();
}

}  // namespace

WaitAction wait_answer_action(FillWait wait, const Answer* answer, bool passcode_epoch_known) {
  using Kind = Answer::Kind;
  // A closed channel counts as a cancel in every wait.
  const Kind kind = answer == nullptr ? Kind::cancel : answer->kind;
  // The same answer differs by wait: a null answer becomes cancel, which gives `end_cancelled` at
  // login, `cancel_task` for a code or facts, and `resume_review` in the review.
  switch (wait) {
    case FillWait::login:
      if (kind == Kind::relogin) return WaitAction::relogin;
      if (kind == Kind::cancel) return WaitAction::end_cancelled;
      return WaitAction::keep_waiting;
    case FillWait::code:
      if (kind == Kind::code) return WaitAction::send_code;
      if (kind == Kind::resend && passcode_epoch_known) return WaitAction::send_resend;
      if (kind == Kind::cancel) return WaitAction::cancel_task;
      return WaitAction::keep_waiting;
    case FillWait::facts: return kind == Kind::cancel ? WaitAction::cancel_task : WaitAction::keep_waiting;
    case FillWait::review:
      // A cancel ends the review as finish does: the runtime goes on, it is not cancelled.
      return kind == Kind::finish || kind == Kind::cancel ? WaitAction::resume_review : WaitAction::keep_waiting;
  }
  return WaitAction::keep_waiting;
}

PortalPhase needs_code_phase(const needs::Code& need) {
  phase::NeedsCode code;
  code.phase = need.security_question ? CodePhase::security_question : CodePhase::passcode;
  code.question = need.question;
  // Must agree with the `passcode_epoch_known` given to `wait_answer_action`, or a resend would be
  // offered and then dropped.
  code.can_resend = need.passcode_epoch.has_value();
  code.retry = need.retry;
  return code;
}

std::string_view after_fill_of(const RunContext& context) {
  return context.show_browser && !context.creating ? "review" : "complete";
}

zirvan::TaskStart task_start_command(const RunContext& context, const Issued& issued, const services::Payload& payload,
                                     const services::Released* login, std::optional<std::string> page_pdf_path) {
  zirvan::TaskStart start;
  start.task_id = issued.task_id;
  start.run_id = issued.run_id;
  start.capsule = issued.capsule;
  start.preparation = issued.preparation;
  start.login_capsule = issued.login_capsule;
  start.secrets.base = payload.local_inputs;
  // The refs are the keys the two secrets are filed under, so without them a released login is
  // left out.
  if (login != nullptr && payload.login_refs) {
    start.secrets.pairs.emplace_back(payload.login_refs->username, login->username);
    start.secrets.pairs.emplace_back(payload.login_refs->password, login->password);
  }
  start.credential_custody = "host_supplied_only";
  start.after_fill = std::string(after_fill_of(context));
  start.show_browser = context.show_browser;
  start.page_pdf_path = std::move(page_pdf_path);
  return start;
}

void take_reply_page_pdf(RunShared& shared, const nlohmann::json& reply,
                         const std::optional<std::filesystem::path>& requested) {
  const nlohmann::json* result = member(reply, "result");
  const nlohmann::json* reported = result == nullptr ? nullptr : member(*result, "page_pdf");
  if (reported == nullptr) return;
  const std::optional<PagePdf> read = read_page_pdf(*reported);
  if (!read) return;
  if (std::optional<PagePdf> accepted = accept_page_pdf(*read, requested)) {
    set_run_page_pdf(shared, std::move(*accepted));
  }
}

PortalPhase task_end_phase(RunContext& context, const nlohmann::json& result, const nlohmann::json* readback) {
  if (context.pending_phase) {
    PortalPhase pending = std::move(*context.pending_phase);
    // Moving the phase out leaves the optional engaged; without the reset, a later task in the
    // same run would end with this old phase.
    context.pending_phase.reset();
    return pending;
  }
  const std::string status = status_text(result);
  if (status == "completed") {
    return phase::Done{summarize_readback(readback), context.as_of, context.receipt_id};
  }
  if (status == "failed") {
    // Only a failed task can end as a mismatch. If the readback has another status or gives no
    // summary, the failure is built from `result` instead.
    if (std::optional<Readback> summary = summarize_readback(readback); summary && summary->status == "mismatch") {
      return phase::Mismatch{std::move(*summary), context.as_of, context.receipt_id, collect_mismatch_refs(readback)};
    }
    return failed_phase_from_status(context.wait_ended ? FailureKind::wait_ended : FailureKind::fill_failed, context,
                                    result);
  }
  return phase::Cancelled{};
}

FillOutcome task_end_outcome(RunContext& context, const nlohmann::json& result,
                             std::optional<std::uint64_t> login_fingerprint, PortalPhase phase) {
  if (login_fingerprint) {
    const nlohmann::json* rejected = member(result, "login_rejected");
    // The flag counts only as a JSON boolean; the text "true" does not. The failure form is the
    // second way to learn of a rejection.
    const bool flagged = rejected != nullptr && rejected->is_boolean() && rejected->get<bool>();
    if (flagged || check_failure_form(result).code == FailureCode::login_rejected) {
      context.rejected_login = login_fingerprint;
      return outcome::NeedsRelogin{};
    }
  }
  // Tested after the rejection, so a rejected login leads to relogin in a creation fill too. For a
  // completed creation the Done phase passed in is dropped, because the outcome depends on
  // `next_is_fill` alone.
  if (context.creating && status_text(result) == "completed") {
    if (context.next_is_fill) return outcome::NextFill{};
    return outcome::Finished{phase::CreateUnconfirmed{std::nullopt}};
  }
  return outcome::Finished{std::move(phase)};
}

}  // namespace quillet::portal
