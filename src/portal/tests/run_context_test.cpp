/*
 * Checks the state a run keeps between its steps: the values it starts with, what a new fill
 * clears and what it carries on, and that no context can be built when random bytes are not to be
 * had. No service is called.
 */
#include "flow/run_context.hpp"

#include <gtest/gtest.h>

#include "quillet/support/random.hpp"

namespace {

using namespace quillet;
using namespace quillet::portal;

// Both service pointers are null and the sender is dropped on return, so the context serves to
// look at its state and not to make calls or receive answers.
RunContext make_context(CreateConfirmation mode = CreateConfirmation::confirmed) {
  auto [sender, receiver] = zirvan::channel<Answer>();
  return RunContext(RunServices{"app", "task", nullptr, nullptr}, std::make_shared<RunShared>(Tokens{"t", "z"}),
                    std::move(receiver), std::nullopt, true, mode);
}

TEST(RunContext, StartingValues) {
  RunContext context = make_context(CreateConfirmation::again);
  EXPECT_EQ(context.create_mode, CreateConfirmation::again);
  EXPECT_TRUE(context.show_browser);
  EXPECT_FALSE(context.creating);
  EXPECT_FALSE(context.receipt_id);
  EXPECT_FALSE(context.as_of);
  EXPECT_EQ(context.stage, FailureStage::before);
  EXPECT_FALSE(context.wait_ended || context.next_is_fill || context.cancel_requested);
  EXPECT_FALSE(context.rejected_login);
  EXPECT_FALSE(context.pending_phase);
  EXPECT_FALSE(context.saved_readback);
  // Keys of their own per run.
  EXPECT_NE(context.hash_keys, make_context().hash_keys);
}

TEST(RunContext, ANewFillStartsWithoutWhatTheLastOneDecided) {
  RunContext context = make_context();
  // Both kinds of value are set first, so that the checks show which ones begin_fill() drops and
  // which it leaves.
  context.pending_phase = phase::Failed{};  // decided before a cancel whose end never came
  context.saved_readback = nlohmann::json{{"status", "ok"}};
  context.receipt_id = "rcpt-1";
  context.as_of = "2026-01-01T00:00:00Z";
  context.create_mode = CreateConfirmation::again;
  // Copied before the call, as the keys must last for the whole run and not change with each fill.
  const auto keys = context.hash_keys;
  begin_fill(context);
  EXPECT_FALSE(context.pending_phase);
  EXPECT_FALSE(context.saved_readback);
  // What the payload gave carries on until the next payload replaces it.
  EXPECT_EQ(context.receipt_id, "rcpt-1");
  EXPECT_EQ(context.as_of, "2026-01-01T00:00:00Z");
  EXPECT_EQ(context.create_mode, CreateConfirmation::again);
  EXPECT_EQ(context.hash_keys, keys);
}

// Returning false reports the failure; the bytes are left untouched.
bool failing_source(std::span<std::uint8_t>) { return false; }

TEST(RunContext, NoRunWithoutTheRandomSource) {
  const auto previous = support::set_random_source(failing_source);
  // Building the context draws random bytes and must throw when it gets none, instead of going on
  // with keys that aren't random. EXPECT_THROW doesn't leave the test on failure, so the next line
  // still puts the earlier source back for later tests.
  EXPECT_THROW((void)make_context(), support::RandomSourceFailure);
  support::set_random_source(previous);
}

}  // namespace
