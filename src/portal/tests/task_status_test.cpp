/*
 * Pins how loosely typed JSON about a task becomes typed values. The functions under test get
 * parsed JSON in which a field may be absent or of the wrong type, and the rows expect such input
 * to give false, an empty optional or a fallback value, not an exception. The table loops use
 * non-fatal checks and label each failure with the row's name or input, so one bad row does not
 * hide the others. The last test looks at the combined result: one record supplies the failure
 * code, the form and the trace of a failed phase, each dropped separately when unusable.
 */
#include "flow/task_status.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillet::portal;
using nlohmann::json;

// The readback test expects these two refs to be kept and the short "bad" to be dropped. They
// differ only in the repeated letter, so a mix-up between the two lists shows up.
const std::string A = "input:" + std::string(64, 'a');
const std::string B = "input:" + std::string(64, 'b');

// A reply has ended only when "ok" is the boolean true and result.status is exactly "failed",
// "completed" or "cancelled". The text "true", a capital C, a result that is missing or plain
// text, and an array at the top all give false.
TEST(RuntimeReply, EndedOnlyWhenOkAndATerminalStatus) {
  struct Case {
    const char* reply;
    bool ended;
  };
  const Case cases[] = {
      {R"({"ok":true,"result":{"status":"failed"}})", true},
      {R"({"ok":true,"result":{"status":"completed"}})", true},
      {R"({"ok":true,"result":{"status":"cancelled"}})", true},
      {R"({"ok":false,"result":{"status":"completed"}})", false},
      {R"({"ok":"true","result":{"status":"completed"}})", false},
      {R"({"ok":true,"result":{"status":"Completed"}})", false},
      {R"({"ok":true,"result":{"status":"human_required"}})", false},
      {R"({"ok":true})", false},
      {R"({"ok":true,"result":"completed"})", false},
      {R"([true])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_runtime_reply(json::parse(c.reply)), c.ended) << c.reply;
}

// The rows fix an order of precedence: a boolean "review" first, then a passcode or security
// question anywhere in the list, then facts, and needs::Other for the rest. One need that cannot
// be asked for, such as credentials or one without a fact_ref, turns a whole list of facts into
// Other.
TEST(ClassifyNeeds, Table) {
  // The epoch 4 comes back as the fourth member of the expected needs::Code. Epochs of -1 and 2.5
  // are dropped there, while the code itself is still reported.
  const json passcode = {{"phase", "passcode"}, {"fact_ref", "code-ref"}, {"hints", {{"passcode_epoch", 4}}}};
  const json fact = {{"phase", "fact"}, {"fact_ref", A}, {"label", "Date of birth"}};
  // These equal the fact_ref values in the last rows. With the refs given, a need for one of them
  // is Other; without them, "login-user" counts as an ordinary fact.
  const std::string user_ref = "login-user", pass_ref = "login-pass";
  const NeedLoginRefs refs{user_ref, pass_ref};
  struct Case {
    const char* name;
    json record;
    std::optional<NeedLoginRefs> login_refs;
    TaskNeeds expected;
  };
  // In needs::Code the last flag comes from "resent" for a passcode and from
  // "last_answer_incorrect" for a security question, whose epoch of 3 is not carried over. In
  // needs::Facts the count covers every need but the labels only those that have one, repeats
  // included: fact, B, fact gives 3 and two labels.
  const Case cases[] = {
      {"review wins over a passcode", {{"review", true}, {"needs", {passcode}}}, std::nullopt, needs::Review{}},
      {"review as text is no review", {{"review", "true"}}, std::nullopt, needs::Other{}},
      {"no needs", json::object(), std::nullopt, needs::Other{}},
      {"empty needs", {{"needs", json::array()}}, std::nullopt, needs::Other{}},
      {"a passcode after a fact need",
       {{"needs", {fact, passcode}}},
       std::nullopt,
       needs::Code{"code-ref", false, std::nullopt, 4, false}},
      {"a passcode without a text fact_ref",
       {{"needs", {json{{"phase", "passcode"}, {"fact_ref", 1}}, fact}}},
       std::nullopt,
       needs::Other{}},
      {"passcode epoch -1",
       {{"needs", {json{{"phase", "passcode"}, {"fact_ref", "c"}, {"hints", {{"passcode_epoch", -1}}}}}}},
       std::nullopt,
       needs::Code{"c", false, std::nullopt, std::nullopt, false}},
      {"passcode epoch 2.5",
       {{"needs", {json{{"phase", "passcode"}, {"fact_ref", "c"}, {"hints", {{"passcode_epoch", 2.5}}}}}}},
       std::nullopt,
       needs::Code{"c", false, std::nullopt, std::nullopt, false}},
      {"resent as text",
       {{"needs", {json{{"phase", "passcode"}, {"fact_ref", "c"}, {"hints", {{"resent", "true"}}}}}}},
       std::nullopt,
       needs::Code{"c", false, std::nullopt, std::nullopt, false}},
      {"resent",
       {{"needs", {json{{"phase", "passcode"}, {"fact_ref", "c"}, {"hints", {{"resent", true}}}}}}},
       std::nullopt,
       needs::Code{"c", false, std::nullopt, std::nullopt, true}},
      {"security question",
       {{"needs",
         {json{{"phase", "security_question"},
               {"fact_ref", "q"},
               {"label", "First pet?"},
               {"hints", {{"passcode_epoch", 3}, {"last_answer_incorrect", true}}}}}}},
       std::nullopt,
       needs::Code{"q", true, "First pet?", std::nullopt, true}},
      {"a security question of 16 MiB is cut to 1 KiB",
       {{"needs",
         {json{{"phase", "security_question"}, {"fact_ref", "q"}, {"label", std::string(16 * 1024 * 1024, 'q')}}}}},
       std::nullopt,
       needs::Code{"q", true, std::string(1024, 'q'), std::nullopt, false}},
      {"security question without a label",
       {{"needs", {json{{"phase", "security_question"}, {"fact_ref", "q"}}}}},
       std::nullopt,
       needs::Code{"q", true, std::nullopt, std::nullopt, false}},
      {"fact needs",
       {{"needs", {fact, json{{"fact_ref", B}}, fact}}},
       std::nullopt,
       needs::Facts{3, {"Date of birth", "Date of birth"}}},
      {"a fact the host corrects itself",
       {{"needs", {fact, json{{"fact_ref", B}, {"obtain", "host_self_correct"}}}}},
       std::nullopt,
       needs::Other{}},
      {"credentials", {{"needs", {json{{"phase", "credentials"}, {"fact_ref", B}}}}}, std::nullopt, needs::Other{}},
      {"a need without fact_ref", {{"needs", {fact, json{{"label", "x"}}}}}, std::nullopt, needs::Other{}},
      {"fact_ref of any type qualifies", {{"needs", {json{{"fact_ref", 7}}}}}, std::nullopt, needs::Facts{1, {}}},
      {"the login's username ref, refs given", {{"needs", {json{{"fact_ref", "login-user"}}}}}, refs, needs::Other{}},
      {"the login's password ref, refs given", {{"needs", {json{{"fact_ref", "login-pass"}}}}}, refs, needs::Other{}},
      {"the login's username ref, no refs",
       {{"needs", {json{{"fact_ref", "login-user"}}}}},
       std::nullopt,
       needs::Facts{1, {}}},
  };
  for (const Case& c : cases) {
    // Many rows expect the same needs::Other{}, so the compared values alone would not tell which
    // row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_needs(c.record, c.login_refs), c.expected);
  }
}

// A summary exists only when the pointer is set and "status" is text; every other field is
// optional and falls back to zero or an empty list.
TEST(SummarizeReadback, Table) {
  EXPECT_FALSE(summarize_readback(nullptr));
  const json no_status = {{"fields_written", 3}};
  EXPECT_FALSE(summarize_readback(&no_status));
  const json numeric_status = {{"status", 1}};
  EXPECT_FALSE(summarize_readback(&numeric_status));

  // Of the four "portal_kept" entries, A goes once into the first list although it occurs twice, B
  // goes into the second because "different" is true, and "bad" is left out. The two mismatches
  // are reported only as the count 2.
  const json full = {{"status", "mismatch"},
                     {"fields_written", 7},
                     {"fields_compared", 6},
                     {"mismatches", json::array({json::object(), json::object()})},
                     {"portal_kept", json::array({json{{"fact_ref", A}}, json{{"fact_ref", B}, {"different", true}},
                                                  json{{"fact_ref", A}}, json{{"fact_ref", "bad"}}})}};
  EXPECT_EQ(*summarize_readback(&full), (Readback{"mismatch", 7, 6, 2, {A}, {B}}));

  // Counts must be non-negative JSON integers: 3.0 is a floating-point value and gives 0, as does
  // -2. An object in place of the mismatches array also counts as 0.
  const json odd = {
      {"status", "unavailable"}, {"fields_written", 3.0}, {"fields_compared", -2}, {"mismatches", json::object()}};
  EXPECT_EQ(*summarize_readback(&odd), (Readback{"unavailable", 0, 0, 0, {}, {}}));
}

// A ref has 1 to 256 characters and starts with an ASCII letter or digit; after that ":", ".", "-"
// and "_" are allowed too. That is why "A.B:C-D_E" passes while "_a" and "-a" fail.
TEST(SafeRefText, Table) {
  struct Case {
    std::string text;
    bool safe;
  };
  const Case cases[] = {
      {"a:.-_", true}, {"9", true},      {std::string(256, 'x'), true}, {std::string(257, 'x'), false},
      {"-a", false},   {"", false},      {"task ref", false},           {"t\xc3\xa9", false},
      {"_a", false},   {"run/1", false}, {"A.B:C-D_E", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_ref_text(c.text), c.safe) << c.text;
}

// The form depends on the code: with an unknown, null or missing code both stay empty, however
// good the form is. A bad form loses only itself. The rows accept 64 characters but not 65, and
// refuse capitals, spaces and a leading digit.
TEST(CheckFailureForm, Table) {
  struct Case {
    json record;
    FailureForm expected;
  };
  const Case cases[] = {
      {{{"failure_code", "site_slow"}, {"failure_form", "Work_Permit"}}, {FailureCode::site_slow, std::nullopt}},
      {{{"failure_code", "site_slow"}, {"failure_form", "work-permit_2"}}, {FailureCode::site_slow, "work-permit_2"}},
      {{{"failure_code", "site_slow"}, {"failure_form", "a" + std::string(64, 'b')}},
       {FailureCode::site_slow, std::nullopt}},
      {{{"failure_code", "site_slow"}, {"failure_form", "a" + std::string(63, 'b')}},
       {FailureCode::site_slow, "a" + std::string(63, 'b')}},
      {{{"failure_code", "no_such_code"}, {"failure_form", "case"}}, {}},
      {{{"failure_code", nullptr}, {"failure_form", "case"}}, {}},
      {{{"failure_form", "case"}}, {}},
      {{{"failure_code", "login_rejected"}, {"failure_form", "1case"}}, {FailureCode::login_rejected, std::nullopt}},
      {{{"failure_code", "login_rejected"}, {"failure_form", "my form"}}, {FailureCode::login_rejected, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(check_failure_form(c.record), c.expected) << c.record.dump();
}

TEST(FailedPhaseFromStatus, FieldsAndTrace) {
  // The spaces make task_ref unusable, so its place in the expected trace is empty while the
  // status and "run-7" remain.
  const json record = {{"status", "failed"},
                       {"task_ref", "task ref with spaces"},
                       {"run_ref", "run-7"},
                       {"failure_code", "step_failed"},
                       {"failure_form", "dashboard"}};
  const PortalPhase got =
      failed_phase_from_status(FailureKind::wait_ended, FailureStage::after_code, std::string("rcpt-3"), true, record);
  // This must be an ASSERT: std::get below would throw if the phase were of another kind.
  ASSERT_TRUE(std::holds_alternative<phase::Failed>(got));
  // Refers into `got`, which therefore has to stay a named variable for as long as `f` is used.
  const PortalFailure& f = std::get<phase::Failed>(got).failure;
  EXPECT_EQ(f, (PortalFailure{FailureKind::wait_ended, FailureStage::after_code, FailureCode::step_failed, "dashboard",
                              "rcpt-3", true, FailureTrace{"failed", std::nullopt, "run-7"}}));

  // The status is a number, the task_ref starts with "-" and there is no run_ref. With none of the
  // three usable, the whole trace is expected to be absent, not a trace of empty parts.
  const json bare = {{"status", 5}, {"task_ref", "-bad"}};
  const PortalPhase none =
      failed_phase_from_status(FailureKind::fill_failed, FailureStage::portal, std::nullopt, false, bare);
  EXPECT_EQ(std::get<phase::Failed>(none).failure,
            (PortalFailure{FailureKind::fill_failed, FailureStage::portal, std::nullopt, std::nullopt, std::nullopt,
                           false, std::nullopt}));
}

}  // namespace
