/*
 * The tests here check the step functions that decide how a portal fill goes on: what an answer
 * means for the current wait, which phase a code request shows, what the runtime is told at task
 * start, and how a task's end becomes a phase and then an outcome. They call those functions
 * directly with hand-built values, so no runtime, browser or service is started. Most go through a
 * table of cases, and the message of a failed check names the row. Several functions also read or
 * change the RunContext or RunShared passed to them, so some tests reuse one object and depend on
 * the order of their checks.
 */
#include "flow/fill_steps.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillet;
using namespace quillet::portal;
using nlohmann::json;
using Kind = Answer::Kind;

// The two references differ only in the repeated letter, and A sorts before B. The mismatch test
// lists B first, so a result that had been sorted would fail there.
const std::string A = "input:" + std::string(64, 'a');
const std::string B = "input:" + std::string(64, 'b');

// The sender is a local, so it is gone when this returns and no answer can arrive through the
// context. The two null pointers mean that a function tested with it must not need those services.
// Tests overwrite the fields they depend on, such as creating or show_browser.
RunContext make_context() {
  auto [sender, receiver] = zirvan::channel<Answer>();
  return RunContext(RunServices{"app", "task", nullptr, nullptr}, std::make_shared<RunShared>(Tokens{"t", "z"}),
                    std::move(receiver), std::nullopt, false, CreateConfirmation::ask);
}

// Each wait is paired with the five answer kinds and with a closed channel. A resend in the code
// wait has two rows, because there the epoch decides: with one it is sent on, without one the wait
// simply continues.
TEST(WaitAnswerAction, EveryWaitAndAnswer) {
  // nullopt is the channel closed.
  struct Case {
    FillWait wait;
    // An empty value becomes a null answer pointer in the call below.
    std::optional<Kind> answer;
    bool epoch;
    WaitAction expected;
  };
  using W = WaitAction;
  const Case cases[] = {
      {FillWait::login, Kind::relogin, false, W::relogin},
      {FillWait::login, Kind::cancel, false, W::end_cancelled},
      {FillWait::login, std::nullopt, false, W::end_cancelled},
      {FillWait::login, Kind::code, true, W::keep_waiting},
      {FillWait::login, Kind::resend, true, W::keep_waiting},
      {FillWait::login, Kind::finish, false, W::keep_waiting},

      {FillWait::code, Kind::code, false, W::send_code},
      {FillWait::code, Kind::resend, true, W::send_resend},
      {FillWait::code, Kind::resend, false, W::keep_waiting},
      {FillWait::code, Kind::cancel, false, W::cancel_task},
      {FillWait::code, std::nullopt, true, W::cancel_task},
      {FillWait::code, Kind::relogin, true, W::keep_waiting},
      {FillWait::code, Kind::finish, true, W::keep_waiting},

      {FillWait::facts, Kind::cancel, false, W::cancel_task},
      {FillWait::facts, std::nullopt, false, W::cancel_task},
      {FillWait::facts, Kind::code, true, W::keep_waiting},
      {FillWait::facts, Kind::resend, true, W::keep_waiting},
      {FillWait::facts, Kind::relogin, false, W::keep_waiting},
      {FillWait::facts, Kind::finish, false, W::keep_waiting},

      // A cancel in the review goes on like finish: the task is resumed, never cancelled.
      {FillWait::review, Kind::finish, false, W::resume_review},
      {FillWait::review, Kind::cancel, false, W::resume_review},
      {FillWait::review, std::nullopt, false, W::resume_review},
      {FillWait::review, Kind::code, true, W::keep_waiting},
      {FillWait::review, Kind::resend, true, W::keep_waiting},
      {FillWait::review, Kind::relogin, false, W::keep_waiting},
  };
  for (const Case& c : cases) {
    // An Answer needs some kind even for the closed channel. Cancel fills that place and is not
    // seen by the function, which gets a null pointer in that case.
    const Answer answer(c.answer.value_or(Kind::cancel), "123456");
    // The message shows the wait and the answer as numbers, with -1 for the closed channel.
    EXPECT_EQ(wait_answer_action(c.wait, c.answer ? &answer : nullptr, c.epoch), c.expected)
        << static_cast<int>(c.wait) << " " << (c.answer ? static_cast<int>(*c.answer) : -1);
  }
}

TEST(NeedsCodePhase, ResendOnlyWithAnEpoch) {
  needs::Code passcode{A, false, std::nullopt, std::nullopt, false};
  EXPECT_EQ(needs_code_phase(passcode), PortalPhase(phase::NeedsCode{CodePhase::passcode, std::nullopt, false, false}));
  // Zero is the edge case: the epoch counts as present because it holds a value, not because it is
  // non-zero. A plain truth test on the number would lose the resend for it.
  passcode.passcode_epoch = 0;
  passcode.retry = true;
  EXPECT_EQ(needs_code_phase(passcode), PortalPhase(phase::NeedsCode{CodePhase::passcode, std::nullopt, true, true}));
  // A security question carries its text into the phase, while the passcode cases above leave that
  // place empty.
  const needs::Code question{A, true, "First school?", std::nullopt, false};
  EXPECT_EQ(needs_code_phase(question),
            PortalPhase(phase::NeedsCode{CodePhase::security_question, "First school?", false, false}));
}

// All four combinations are covered, and only a shown browser without a creation gives "review".
// The message prints both flags together, so "11" is the row with both set.
TEST(AfterFill, ReviewOnlyWhenShownAndNotCreating) {
  RunContext context = make_context();
  const struct {
    bool show, creating;
    std::string_view expected;
  } cases[] = {
      {true, false, "review"}, {true, true, "complete"}, {false, false, "complete"}, {false, true, "complete"}};
  for (const auto& c : cases) {
    context.show_browser = c.show;
    context.creating = c.creating;
    EXPECT_EQ(after_fill_of(context), c.expected) << c.show << c.creating;
  }
}

TEST(TaskStartCommand, FieldsAndSecretsMerge) {
  RunContext context = make_context();
  context.show_browser = true;
  // The capsule and the preparation hold different keys, so a mix-up of the two would show in the
  // checks below.
  const Issued issued{"zt-1", "zr-1", json{{"c", 1}}, json{{"p", 2}}, std::nullopt};
  services::Payload payload;
  payload.local_inputs = json{{A, "local"}};
  // The payload carries only the references of the login. The values come from the released login
  // and are matched to these references when the command is built.
  payload.login_refs = services::LoginRefs{"login:user", "login:pass"};
  services::Released login;
  login.username = "rep";
  login.password = "s3cret";

  const zirvan::TaskStart with_login = task_start_command(context, issued, payload, &login, "/tmp/page.pdf");
  EXPECT_EQ(with_login.task_id, "zt-1");
  EXPECT_EQ(with_login.run_id, "zr-1");
  EXPECT_EQ(with_login.capsule, (zirvan::Json{{"c", 1}}));
  EXPECT_EQ(with_login.preparation, (zirvan::Json{{"p", 2}}));
  EXPECT_FALSE(with_login.login_capsule);
  EXPECT_EQ(with_login.secrets.base, (zirvan::Json{{A, "local"}}));
  // The pairs are compared as a vector, so their order counts: user name first, then password. The
  // local inputs stay apart from them in base.
  const std::vector<std::pair<std::string, std::string>> pairs{{"login:user", "rep"}, {"login:pass", "s3cret"}};
  EXPECT_EQ(with_login.secrets.pairs, pairs);
  EXPECT_EQ(with_login.credential_custody, "host_supplied_only");
  EXPECT_EQ(with_login.after_fill, "review");
  EXPECT_TRUE(with_login.show_browser);
  EXPECT_EQ(with_login.page_pdf_path, "/tmp/page.pdf");

  // Without a released login the secrets are the local inputs alone.
  context.creating = true;
  // The payload still holds login references here, so the empty pairs come from the null login
  // alone. The browser is also still shown, so "complete" comes from creating.
  const zirvan::TaskStart bare = task_start_command(context, issued, payload, nullptr, std::nullopt);
  EXPECT_EQ(bare.secrets.base, (zirvan::Json{{A, "local"}}));
  EXPECT_TRUE(bare.secrets.pairs.empty());
  EXPECT_EQ(bare.after_fill, "complete");
  EXPECT_FALSE(bare.page_pdf_path);
}

TEST(TakeReplyPagePdf, OnlyAnAcceptedReportReplacesTheSavedOne) {
  RunShared shared(Tokens{"t", "z"});
  const std::filesystem::path asked = "/home/rep/Case (2).pdf";
  // The reply says ok is false on purpose: a page PDF is taken from a failed reply too, as the
  // first call shows.
  const auto reply = [](json page_pdf) { return json{{"ok", false}, {"result", {{"page_pdf", std::move(page_pdf)}}}}; };
  take_reply_page_pdf(shared, reply(json{{"path", asked.string()}, {"pages", 3}}), asked);
  EXPECT_EQ(run_page_pdf(shared), (PagePdf{asked.string(), 3}));
  // In turn: no pages, another file type, another path, a missing page count, a null report, a
  // result without a report, and a reply that is not an object.
  const json ignored[] = {
      reply(json{{"path", asked.string()}, {"pages", 0}}),
      reply(json{{"path", "/home/rep/Case (2).txt"}, {"pages", 2}}),
      reply(json{{"path", "/home/rep/other.pdf"}, {"pages", 2}}),
      reply(json{{"path", asked.string()}}),
      reply(nullptr),
      json{{"ok", true}, {"result", {{"status", "completed"}}}},
      json::array(),
  };
  for (const json& r : ignored) {
    // The same shared state goes through the whole loop, so each reply has to leave the saved
    // three pages as they were.
    take_reply_page_pdf(shared, r, asked);
    EXPECT_EQ(run_page_pdf(shared), (PagePdf{asked.string(), 3})) << r.dump();
  }
  // Nothing asked for: nothing taken.
  RunShared none(Tokens{"t", "z"});
  // This report was accepted above. The only difference is that no path was asked for.
  take_reply_page_pdf(none, reply(json{{"path", asked.string()}, {"pages", 3}}), std::nullopt);
  EXPECT_FALSE(run_page_pdf(none));
}

TEST(TaskEndPhase, ByStatusReadbackAndWait) {
  const json matched = {{"status", "matched"}, {"fields_written", 2}, {"fields_compared", 2}};
  const json mismatch = {{"status", "mismatch"},
                         {"fields_written", 2},
                         {"fields_compared", 2},
                         {"mismatches", json::array({json{{"fact_ref", B}}, json{{"fact_ref", A}}})}};
  const json failed = {{"status", "failed"}, {"failure_code", "step_failed"}, {"run_ref", "run-1"}};

  RunContext context = make_context();
  context.as_of = "2026-12-01T00:00:00Z";
  context.receipt_id = "rcpt-1";
  context.stage = FailureStage::portal;

  // The number after the two field counts is the number of mismatches: 0 here, and 2 for the
  // readback that lists two of them.
  EXPECT_EQ(task_end_phase(context, json{{"status", "completed"}}, &matched),
            PortalPhase(phase::Done{Readback{"matched", 2, 2, 0, {}, {}}, context.as_of, context.receipt_id}));
  EXPECT_EQ(task_end_phase(context, json{{"status", "completed"}}, nullptr),
            PortalPhase(phase::Done{std::nullopt, context.as_of, context.receipt_id}));
  // The cancelled status wins even over a readback that matched.
  EXPECT_EQ(task_end_phase(context, json{{"status", "cancelled"}}, &matched), PortalPhase(phase::Cancelled{}));

  // A mismatch keeps the order of the readback's mismatches.
  EXPECT_EQ(
      task_end_phase(context, failed, &mismatch),
      PortalPhase(phase::Mismatch{Readback{"mismatch", 2, 2, 2, {}, {}}, context.as_of, context.receipt_id, {B, A}}));

  const PortalFailure fill_failed{FailureKind::fill_failed,
                                  FailureStage::portal,
                                  FailureCode::step_failed,
                                  std::nullopt,
                                  std::string("rcpt-1"),
                                  false,
                                  FailureTrace{"failed", std::nullopt, "run-1"}};
  // A matching readback does not turn a failed task into a done one. The failure code and the run
  // reference come from the result, the stage and the receipt from the context.
  EXPECT_EQ(task_end_phase(context, failed, &matched), failed_phase(fill_failed));
  context.wait_ended = true;
  // Only the reason changes when the wait has ended; the code, the stage and the trace stay as
  // they were.
  PortalFailure wait_ended = fill_failed;
  wait_ended.reason = FailureKind::wait_ended;
  EXPECT_EQ(task_end_phase(context, failed, nullptr), failed_phase(wait_ended));

  // A phase decided before a cancel wins, once.
  context.pending_phase = phase::CreateNeedsConfirmation{};
  EXPECT_EQ(task_end_phase(context, json{{"status", "cancelled"}}, nullptr),
            PortalPhase(phase::CreateNeedsConfirmation{}));
  // Taking the pending phase clears it, so the same call gives the plain cancelled phase the
  // second time.
  EXPECT_FALSE(context.pending_phase);
  EXPECT_EQ(task_end_phase(context, json{{"status", "cancelled"}}, nullptr), PortalPhase(phase::Cancelled{}));
}

// A rejected login is checked before anything about creation, but it leads to a new login only if
// one was released, which the fingerprint shows. After that, a completed creation goes on to the
// next fill or ends unconfirmed, and everything else finishes with the phase passed in.
TEST(TaskEndOutcome, LoginRejectedCreationAndFinished) {
  enum class Expect { finished_done, relogin, next_fill, create_unconfirmed };
  struct Case {
    const char* name;
    json result;
    std::optional<std::uint64_t> fingerprint;
    bool creating, next_is_fill;
    Expect expected;
  };
  const json rejected_code = {{"status", "failed"}, {"failure_code", "login_rejected"}};
  const json rejected_flag = {{"status", "failed"}, {"login_rejected", true}};
  const json completed = {{"status", "completed"}};
  const Case cases[] = {
      {"rejected by code", rejected_code, 7, false, false, Expect::relogin},
      {"rejected by flag", rejected_flag, 7, false, false, Expect::relogin},
      {"rejected while creating", json{{"status", "completed"}, {"login_rejected", true}}, 7, true, true,
       Expect::relogin},
      {"no login released: never relogin", rejected_code, std::nullopt, false, false, Expect::finished_done},
      {"flag not a boolean", json{{"status", "failed"}, {"login_rejected", "true"}}, 7, false, false,
       Expect::finished_done},
      {"creation asked for the next fill", completed, std::nullopt, true, true, Expect::next_fill},
      {"creation without next", completed, std::nullopt, true, false, Expect::create_unconfirmed},
      {"creation that failed keeps its phase", json{{"status", "failed"}}, std::nullopt, true, true,
       Expect::finished_done},
      {"a fill that completed", completed, 7, false, true, Expect::finished_done},
  };
  for (const Case& c : cases) {
    RunContext context = make_context();
    context.creating = c.creating;
    context.next_is_fill = c.next_is_fill;
    // Done is passed in every row as the phase already worked out, so a Finished outcome with any
    // other phase shows that the function replaced it.
    const FillOutcome got = task_end_outcome(context, c.result, c.fingerprint, phase::Done{});
    switch (c.expected) {
      case Expect::relogin:
        EXPECT_TRUE(std::holds_alternative<outcome::NeedsRelogin>(got)) << c.name;
        // The fingerprint, 7 in these rows, is kept in the context as the login that was rejected.
        EXPECT_EQ(context.rejected_login, c.fingerprint) << c.name;
        break;
      case Expect::next_fill: EXPECT_TRUE(std::holds_alternative<outcome::NextFill>(got)) << c.name; break;
      case Expect::create_unconfirmed:
        // This has to be an ASSERT, because std::get on the next line throws when the outcome is
        // of another type.
        ASSERT_TRUE(std::holds_alternative<outcome::Finished>(got)) << c.name;
        EXPECT_EQ(std::get<outcome::Finished>(got).phase, PortalPhase(phase::CreateUnconfirmed{std::nullopt}))
            << c.name;
        break;
      case Expect::finished_done:
        ASSERT_TRUE(std::holds_alternative<outcome::Finished>(got)) << c.name;
        EXPECT_EQ(std::get<outcome::Finished>(got).phase, PortalPhase(phase::Done{})) << c.name;
        EXPECT_FALSE(context.rejected_login) << c.name;
        break;
    }
  }
}

}  // namespace
