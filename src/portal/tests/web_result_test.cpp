/*
 * Checks the JSON body built from a task record, an optional server identity and an optional
 * readback, the last two passed as pointers that may be null. Dumped text is compared where the
 * exact set of keys matters, and single keys where only a rule for one field does. Unusable case
 * numbers become null, whereas failure fields that do not apply are left out altogether.
 */
#include "flow/web_result.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillet::portal;
using nlohmann::json;

TEST(WebResult, WholeBodyOfACompletedTask) {
  // The array in run_ref must pass through unchanged, and failure_code must not appear because the
  // task completed.
  const json record = {{"status", "completed"},
                       {"task_ref", "t-1"},
                       {"run_ref", json::array({1})},
                       {"portal_case_number", "12345"},
                       {"failure_code", "site_slow"}};
  // The number and the null are copied as they are, but "other" must be dropped: only the known
  // identity keys reach the body.
  const json identity = {{"final_state_ref", "f"},          {"parent_revision_ref", 3},   {"projection_hash", "h"},
                         {"terminal_receipt_ref", nullptr}, {"updated_at", "2026-01-01"}, {"other", "x"}};
  const json readback = {{"status", "ok"}, {"anything", json::array()}};
  // nlohmann::json keeps object keys sorted, so this text does not depend on the order in which
  // the fields are added.
  EXPECT_EQ(
      build_web_result(record, &identity, &readback).dump(),
      R"({"path":"app","portal_case_number":"12345","readback":{"anything":[],"status":"ok"},"status":"completed",)"
      R"("zirvan":{"final_state_ref":"f","parent_revision_ref":3,"projection_hash":"h","run_ref":[1],)"
      R"("task_ref":"t-1","terminal_receipt_ref":null,"updated_at":"2026-01-01"}})");
}

// The number must be JSON text of 1 to 32 digits and the status exactly "completed"; 33 digits, a
// bare 12345 or "Completed" all give null.
TEST(WebResult, CaseNumberOnlyForACompletedTaskWithDigits) {
  struct Case {
    json status;
    json number;
    json expected;
  };
  const Case cases[] = {
      {"completed", "12345", "12345"},
      {"completed", "12a45", nullptr},
      {"completed", "123 5", nullptr},
      {"completed", std::string(33, '1'), nullptr},
      {"completed", std::string(32, '1'), std::string(32, '1')},
      {"completed", "", nullptr},
      {"completed", 12345, nullptr},
      {"failed", "12345", nullptr},
      {"Completed", "12345", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.dump() + " " + c.number.dump());
    const json body = build_web_result({{"status", c.status}, {"portal_case_number", c.number}}, nullptr, nullptr);
    EXPECT_EQ(body["portal_case_number"], c.expected);
  }
}

// A form needs a known code beside it, and both need the status "failed". The third row keeps its
// code although the form "Case" is refused.
TEST(WebResult, FailureFieldsOnlyForAFailedTaskWithAKnownCode) {
  struct Case {
    json record;
    bool code;
    bool form;
  };
  const Case cases[] = {
      {{{"status", "failed"}, {"failure_code", "site_slow"}, {"failure_form", "case"}}, true, true},
      {{{"status", "failed"}, {"failure_code", "not_a_code"}, {"failure_form", "case"}}, false, false},
      {{{"status", "failed"}, {"failure_code", "site_slow"}, {"failure_form", "Case"}}, true, false},
      {{{"status", "failed"}, {"failure_code", "site_slow"}, {"failure_form", "my case"}}, true, false},
      {{{"status", "cancelled"}, {"failure_code", "site_slow"}, {"failure_form", "case"}}, false, false},
      {{{"status", "completed"}, {"failure_code", "site_slow"}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.dump());
    const json body = build_web_result(c.record, nullptr, nullptr);
    EXPECT_EQ(body.contains("failure_code"), c.code);
    EXPECT_EQ(body.contains("failure_form"), c.form);
  }
}

TEST(WebResult, WithoutAServerIdentityOrStatus) {
  const json text_identity = "not an object";
  // The cast gives both list elements one type, without which the loop would not compile. Text in
  // place of an object must act like no identity at all.
  for (const json* identity : {static_cast<const json*>(nullptr), &text_identity}) {
    const json body = build_web_result({{"task_ref", "t"}, {"run_ref", "r"}, {"status", 7}}, identity, nullptr);
    EXPECT_EQ(body["zirvan"].dump(),
              R"({"final_state_ref":null,"parent_revision_ref":null,"projection_hash":null,"run_ref":"r",)"
              R"("task_ref":"t","terminal_receipt_ref":null,"updated_at":null})");
    // The status is passed on whatever its type; only a missing one becomes null.
    EXPECT_EQ(body["status"], 7);
    EXPECT_EQ(body["readback"], nullptr);
  }
  EXPECT_EQ(build_web_result(json::object(), nullptr, nullptr)["status"], nullptr);
}

}  // namespace
