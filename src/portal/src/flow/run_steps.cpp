/*
 * Decides a run's next step from the outcome of a fill or the failure of a runtime start. Both
 * functions share the caller's loss count, so a lost runtime followed by a failed start ends the
 * run just as two lost runtimes do.
 */
#include "flow/run_steps.hpp"

#include <utility>

#include "flow/run_calls.hpp"

namespace quillet::portal {
namespace {

// The first loss makes the count 1 and gives a new cycle without the old runtime; the second makes
// it 2 and ends the run.
RunNext count_loss(const RunContext& context, int& loss_count) {
  ++loss_count;
  if (loss_count >= 2) return run_next::End{services::failure_record(context, FailureKind::lost)};
  return run_next::NewCycle{};
}

}  // namespace

RunNext after_fill(RunContext& context, int& loss_count, FillOutcome outcome) {
  if (std::holds_alternative<outcome::NextFill>(outcome)) {
    loss_count = 0;
    context.creating = false;
    context.create_mode = CreateConfirmation::ask;
    return run_next::NewCycle{true};
  }
  if (auto* finished = std::get_if<outcome::Finished>(&outcome)) return run_next::End{std::move(finished->phase)};
  if (std::holds_alternative<outcome::RuntimeLost>(outcome)) return count_loss(context, loss_count);
  // Only NeedsRelogin is left here; an alternative added to FillOutcome would also land here
  // unless handled above.
  loss_count = 0;
  if (context.creating) context.create_mode = CreateConfirmation::again;
  return run_next::ReloginWait{};
}

RunNext after_launch_failure(const RunContext& context, int& loss_count, LaunchFailure failure) {
  switch (failure) {
    case LaunchFailure::missing: return run_next::End{services::failure_record(context, FailureKind::executor_missing)};
    case LaunchFailure::incompatible:
      return run_next::End{services::failure_record(context, FailureKind::executor_incompatible)};
    case LaunchFailure::cancelled: return run_next::End{phase::Cancelled{}};
    case LaunchFailure::start_failed: break;
  }
  return count_loss(context, loss_count);
}

}  // namespace quillet::portal
