/*
 * Turns a task's status record into the JSON body of its web result. The status, refs and identity
 * fields are copied as they stand, null where the source lacks them, while the case number and the
 * failure fields pass a check first and depend on the status.
 */
#include "flow/web_result.hpp"

#include <algorithm>

#include "flow/task_status.hpp"

namespace quillet::portal {
namespace {

using nlohmann::json;

json copy_of(const json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? json() : *it;
}

bool is_case_number(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

json build_web_result(const json& record, const json* server_identity, const json* readback) {
  if (server_identity && !server_identity->is_object()) server_identity = nullptr;
  json body = json::object();
  body["path"] = "app";
  const json status = copy_of(&record, "status");
  body["status"] = status;

  json zirvan = json::object();
  zirvan["task_ref"] = copy_of(&record, "task_ref");
  zirvan["run_ref"] = copy_of(&record, "run_ref");
  for (const char* key :
       {"final_state_ref", "parent_revision_ref", "projection_hash", "terminal_receipt_ref", "updated_at"}) {
    zirvan[key] = copy_of(server_identity, key);
  }
  body["zirvan"] = std::move(zirvan);
  body["readback"] = readback ? *readback : json();

  const json number = copy_of(&record, "portal_case_number");
  // The number must be a string of 1 to 32 digits: "0042" is kept, while the JSON number 42, or
  // any number of a task not completed, gives null.
  body["portal_case_number"] = status == "completed" && is_case_number(number) ? number : json();

  if (status == "failed") {
    FailureForm form = check_failure_form(record);
    // The form is written only beside a code; a form without one leaves both keys out.
    if (form.code) {
      body["failure_code"] = std::string(name_of(*form.code));
      if (form.form) body["failure_form"] = *form.form;
    }
  }
  return body;
}

}  // namespace quillet::portal
