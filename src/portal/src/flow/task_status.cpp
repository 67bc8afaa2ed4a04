/*
 * Turns the runtime's loosely typed JSON into the values the run acts on: whether a task ended,
 * what it needs, its readback summary and its failed phase. The small member readers give null,
 * false or none for a wrong type, so the functions above them need no error path. Text from a
 * record enters a failed phase only after a check of its form or a match with a known code.
 */
#include "flow/task_status.hpp"

#include <algorithm>

#include "flow/fact_refs.hpp"
#include "flow/run_context.hpp"

namespace quillet::portal {
namespace {

using nlohmann::json;

// The pointer refers into `object` and is valid only while that is alive and unchanged. A key
// whose value is null counts as present here.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Only the JSON value true counts; 1 and "true" give false.
bool true_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// A JSON integer that is not negative; floats (even 3.0) do not count.
std::optional<std::uint64_t> unsigned_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, but a value built in code from an int is
  // signed, so a 3 stored that way is accepted here.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// The empty test must come first, as text[0] is read next.
bool is_form_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  if (text[0] < 'a' || text[0] > 'z') return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::optional<std::string> safe_ref(const json& record, const char* key) {
  const std::string* text = text_member(record, key);
  if (!text || !is_safe_ref_text(*text)) return std::nullopt;
  return *text;
}

// Tells whether a need is a detail to ask the representative for. The reference only has to be
// present; it is compared with the login references when it is a text.
bool qualifies_as_fact(const json& need, const std::optional<NeedLoginRefs>& login_refs) {
  const json* ref = member(need, "fact_ref");
  if (!ref) return false;
  if (const std::string* phase = text_member(need, "phase"); phase && *phase == "credentials") return false;
  if (login_refs && ref->is_string()) {
    const auto& text = ref->get_ref<const std::string&>();
    if (text == login_refs->username || text == login_refs->password) return false;
  }
  if (const std::string* obtain = text_member(need, "obtain"); obtain && *obtain == "host_self_correct") return false;
  return true;
}

}  // namespace

// A reply with "ok" true and status "human_required" gives false: the command worked, but the task
// has not ended.
bool read_runtime_reply(const json& reply) {
  if (!true_member(reply, "ok")) return false;
  const json* result = member(reply, "result");
  if (!result) return false;
  const std::string* status = text_member(*result, "status");
  return status && (*status == "completed" || *status == "failed" || *status == "cancelled");
}

// The order sets the priority: a review hides all needs, and a code need comes before facts
// wherever it stands in the list. For a fact followed by a passcode, the result is the passcode's
// Code.
TaskNeeds classify_needs(const json& record, std::optional<NeedLoginRefs> login_refs) {
  if (true_member(record, "review")) return needs::Review{};
  const json* list = member(record, "needs");
  if (!list || !list->is_array() || list->empty()) return needs::Other{};

  for (const json& need : *list) {
    const std::string* phase = text_member(need, "phase");
    if (!phase || (*phase != "security_question" && *phase != "passcode")) continue;
    const std::string* ref = text_member(need, "fact_ref");
    // Without a reference the answer could not be sent back, so the search stops, even if a later
    // need has one.
    if (!ref) return needs::Other{};
    needs::Code code;
    code.fact_ref = *ref;
    code.security_question = *phase == "security_question";
    const json* hints = member(need, "hints");
    // A security question takes its label as the question; a passcode takes its epoch from the
    // hints. The field of the other kind stays empty.
    if (code.security_question) {
      if (const std::string* label = text_member(need, "label")) code.question = bounded_label(*label);
    } else if (hints) {
      code.passcode_epoch = unsigned_member(*hints, "passcode_epoch");
    }
    code.retry = hints && (true_member(*hints, "resent") || true_member(*hints, "last_answer_incorrect"));
    return code;
  }

  // One need that does not qualify makes the whole result Other: two facts and a credentials need
  // do not give Facts with count 2.
  for (const json& need : *list) {
    if (!qualifies_as_fact(need, login_refs)) return needs::Other{};
  }
  return needs::Facts{list->size(), collect_need_labels(*list)};
}

// Only the status is required. A count that is missing, negative or a fraction becomes 0, so 0 can
// also mean that the record gave no usable number.
std::optional<Readback> summarize_readback(const json* readback) {
  if (!readback) return std::nullopt;
  const std::string* status = text_member(*readback, "status");
  if (!status) return std::nullopt;
  Readback summary;
  summary.status = *status;
  summary.written = unsigned_member(*readback, "fields_written").value_or(0);
  summary.compared = unsigned_member(*readback, "fields_compared").value_or(0);
  const json* mismatches = member(*readback, "mismatches");
  summary.mismatches = mismatches && mismatches->is_array() ? mismatches->size() : 0;
  summary.kept_refs = compare_readback(*readback, false);
  summary.left_refs = compare_readback(*readback, true);
  return summary;
}

bool is_safe_ref_text(std::string_view text) {
  if (text.empty() || text.size() > 256 || !is_ascii_alnum(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; });
}

FailureForm check_failure_form(const json& record) {
  FailureForm out;
  const std::string* code = text_member(record, "failure_code");
  if (!code) return out;
  out.code = failure_code_named(*code);
  // An unknown code drops the form too, so a form never appears without its code.
  if (!out.code) return out;
  if (const std::string* form = text_member(record, "failure_form"); form && is_form_text(*form)) out.form = *form;
  return out;
}

// Stage, receipt and creation flag come from the caller, the rest from the record.
PortalPhase failed_phase_from_status(FailureKind reason, FailureStage stage,
                                     const std::optional<std::string>& receipt_id, bool creating, const json& record) {
  PortalFailure failure;
  failure.reason = reason;
  failure.stage = stage;
  FailureForm form = check_failure_form(record);
  failure.code = form.code;
  failure.form = std::move(form.form);
  failure.support_ref = receipt_id;
  failure.create = creating;
  // Each text is checked on its own: with status "failed" and a task_ref containing a space, the
  // trace keeps the status and drops the reference.
  FailureTrace trace{safe_ref(record, "status"), safe_ref(record, "task_ref"), safe_ref(record, "run_ref")};
  if (trace.ended || trace.task_ref || trace.run_ref) failure.trace = std::move(trace);
  return failed_phase(std::move(failure));
}

PortalPhase failed_phase_from_status(FailureKind reason, const RunContext& context, const json& record) {
  return failed_phase_from_status(reason, context.stage, context.receipt_id, context.creating, record);
}

}  // namespace quillet::portal
