/*
 * Checks how a run decides what comes next after a fill or a failed launch: a new cycle, a wait
 * for a new login, or the end with a final phase. The decision rests on the outcome, on the run
 * context and on a count of losses in a row that the caller owns and passes by reference. One loss
 * is forgiven and the second ends the run. The steps share one context and count, so their order
 * matters.
 */
#include "flow/run_steps.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillet;
using namespace quillet::portal;

// Null services are enough here, since the decisions are made from the context and the count
// alone.
RunContext make_context() {
  auto [sender, receiver] = zirvan::channel<Answer>();
  return RunContext(RunServices{"app", "task", nullptr, nullptr}, std::make_shared<RunShared>(Tokens{"t", "z"}),
                    std::move(receiver), std::nullopt, false, CreateConfirmation::confirmed);
}

// The expected final phase. The receipt "r1" and the create flag are fixed because both tests set
// them in their context; kind and stage vary.
PortalPhase failed(FailureKind kind, FailureStage stage) {
  PortalFailure f;
  f.reason = kind;
  f.stage = stage;
  f.support_ref = "r1";
  f.create = true;
  return failed_phase(f);
}

TEST(RunAfterFill, LossCountAndWhatFollows) {
  RunContext context = make_context();
  context.receipt_id = "r1";
  context.creating = true;
  context.stage = FailureStage::portal;
  int losses = 0;

  // A first loss starts a new cycle; the second in a row ends failed (lost) at the stage reached.
  EXPECT_TRUE(std::holds_alternative<run_next::NewCycle>(after_fill(context, losses, outcome::RuntimeLost{})));
  EXPECT_EQ(losses, 1);
  // The count is 1 from the first loss, so this one ends the run, and the stage reported is the
  // one the context had reached.
  RunNext next = after_fill(context, losses, outcome::RuntimeLost{});
  ASSERT_TRUE(std::holds_alternative<run_next::End>(next));
  EXPECT_EQ(std::get<run_next::End>(next).phase, failed(FailureKind::lost, FailureStage::portal));

  // needs_relogin resets the count and, in a creating fill, asks the next payload "again".
  losses = 1;
  // The context is still creating here, which is what turns its mode from `confirmed` into
  // `again`.
  EXPECT_TRUE(std::holds_alternative<run_next::ReloginWait>(after_fill(context, losses, outcome::NeedsRelogin{})));
  EXPECT_EQ(losses, 0);
  EXPECT_EQ(context.create_mode, CreateConfirmation::again);

  // next_fill keeps the runtime and starts over as a plain fill.
  losses = 1;
  next = after_fill(context, losses, outcome::NextFill{});
  ASSERT_TRUE(std::holds_alternative<run_next::NewCycle>(next));
  // A next fill goes on in the runtime already running, unlike the cycle after a failed start,
  // which is checked with keep_runtime false further down.
  EXPECT_TRUE(std::get<run_next::NewCycle>(next).keep_runtime);
  EXPECT_EQ(losses, 0);
  EXPECT_FALSE(context.creating);
  // The mode was `again` from the relogin above. It falls back to `ask`, so the confirmation given
  // for one creation doesn't carry over to a later one.
  EXPECT_EQ(context.create_mode, CreateConfirmation::ask);

  // A relogin outside a creation keeps the create mode.
  EXPECT_TRUE(std::holds_alternative<run_next::ReloginWait>(after_fill(context, losses, outcome::NeedsRelogin{})));
  EXPECT_EQ(context.create_mode, CreateConfirmation::ask);

  losses = 1;
  // A finished fill hands its phase through unchanged and leaves the count at 1, as the run is
  // over and nothing reads it as a new row of losses.
  next = after_fill(context, losses, outcome::Finished{phase::Cancelled{}});
  ASSERT_TRUE(std::holds_alternative<run_next::End>(next));
  EXPECT_EQ(std::get<run_next::End>(next).phase, PortalPhase(phase::Cancelled{}));
  EXPECT_EQ(losses, 1);
}

TEST(RunAfterLaunchFailure, ByClass) {
  RunContext context = make_context();
  context.receipt_id = "r1";
  context.creating = true;
  int losses = 0;
  // A missing or incompatible executor ends the run at the first try with a reason of its own. The
  // stage is still `before`, as nothing has moved the context on.
  RunNext next = after_launch_failure(context, losses, LaunchFailure::missing);
  ASSERT_TRUE(std::holds_alternative<run_next::End>(next));
  EXPECT_EQ(std::get<run_next::End>(next).phase, failed(FailureKind::executor_missing, FailureStage::before));
  next = after_launch_failure(context, losses, LaunchFailure::incompatible);
  ASSERT_TRUE(std::holds_alternative<run_next::End>(next));
  EXPECT_EQ(std::get<run_next::End>(next).phase, failed(FailureKind::executor_incompatible, FailureStage::before));
  next = after_launch_failure(context, losses, LaunchFailure::cancelled);
  ASSERT_TRUE(std::holds_alternative<run_next::End>(next));
  EXPECT_EQ(std::get<run_next::End>(next).phase, PortalPhase(phase::Cancelled{}));
  // None of the three endings so far counts as a loss, so the start failures below begin from 0.
  EXPECT_EQ(losses, 0);

  // A failed start counts like a lost runtime: the first raises the count from 0 and asks for a
  // new cycle with a new runtime.
  next = after_launch_failure(context, losses, LaunchFailure::start_failed);
  ASSERT_TRUE(std::holds_alternative<run_next::NewCycle>(next));
  EXPECT_FALSE(std::get<run_next::NewCycle>(next).keep_runtime);
  // The second in a row ends the run with the reason `lost`, the same as two losses during fills;
  // there is no separate reason for a failed start.
  next = after_launch_failure(context, losses, LaunchFailure::start_failed);
  ASSERT_TRUE(std::holds_alternative<run_next::End>(next));
  EXPECT_EQ(std::get<run_next::End>(next).phase, failed(FailureKind::lost, FailureStage::before));
}

}  // namespace
