#pragma once
// What a portal run does after a fill or after a runtime start that failed: another cycle (with
// the runtime kept only after next_fill), the end with a final phase, or the wait for a fixed
// login. Keeps the run's loss count: runtime losses and failed starts in a row, back to 0 only
// after next_fill and needs_relogin. Pure; the run's task only.
#include <variant>

#include "flow/run_context.hpp"
#include "quillet/portal/runtime_start.hpp"

namespace quillet::portal {

namespace run_next {
struct NewCycle {
  bool keep_runtime = false;
};
struct End {
  PortalPhase phase;
};
/// Publish needs_login (rejected) and wait for relogin or cancel.
struct ReloginWait {};
}  // namespace run_next

using RunNext = std::variant<run_next::NewCycle, run_next::End, run_next::ReloginWait>;

/// After `fill_task`: next_fill resets the loss count, `creating` and the create mode (ask) and
/// keeps the runtime; needs_relogin resets the loss count and asks the next payload "again" when
/// the fill was creating; runtime_lost counts a loss, the second in a row ends failed (lost).
[[nodiscard]] RunNext after_fill(RunContext& context, int& loss_count, FillOutcome outcome);

/// After a failed `start_runtime`: missing and incompatible end the run failed, a stop while the
/// runtime started ends it cancelled; start_failed counts a loss, the second in a row ends failed
/// (lost).
[[nodiscard]] RunNext after_launch_failure(const RunContext& context, int& loss_count, LaunchFailure failure);

}  // namespace quillet::portal
