/*
 * Turns a portal status into the JSON reply and reads a page PDF record from JSON.
 * portal_status_json writes the state name, lets WriteFields add the fields of that phase, then
 * adds page_pdf; ordered_json keeps keys as they are inserted, so the order of statements is the
 * order of the output. Optional values are written as null rather than left out, so a state's keys
 * don't vary.
 */
#include "quillet/portal/status.hpp"

#include <array>
#include <limits>
#include <type_traits>

namespace quillet::portal {
namespace {

using nlohmann::ordered_json;

// Indexed by the FailureKind value, so the order must follow the enum; a name moved here changes
// what is reported without a compile error.
constexpr std::array<std::string_view, 10> k_kinds = {
    "not_open", "not_ready", "executor_missing", "executor_incompatible", "fill_failed", "wait_ended", "lost",
    "service",  "network",   "internal"};
constexpr std::array<std::string_view, 3> k_stages = {"before", "portal", "after_code"};
// Used both ways: name_of goes from FailureCode to text, and failure_code_named from text to the
// position, cast back. "case_mismatch" is at 1, so it stands for the FailureCode with value 1.
constexpr std::array<std::string_view, 15> k_codes = {
    "case_not_found", "case_mismatch",     "case_list_unreadable", "portal_error",
    "step_failed",    "site_slow",         "login_rejected",       "login_locked",
    "login_failed",   "readback_mismatch", "manual_edit_conflict", "answers_refused",
    "program_gap",    "wait_expired",      "executor_error"};
// Indexed by the variant index of PortalPhase: the phase held at index 2 is reported as "filling".
constexpr std::array<std::string_view, 14> k_states = {"starting",
                                                       "creating",
                                                       "filling",
                                                       "reconnecting",
                                                       "needs_login",
                                                       "needs_code",
                                                       "needs_facts",
                                                       "review",
                                                       "done",
                                                       "mismatch",
                                                       "failed",
                                                       "cancelled",
                                                       "create_unconfirmed",
                                                       "create_needs_confirmation"};
// Catches a phase added or removed without its name, but not two names in the wrong order.
static_assert(k_states.size() == std::variant_size_v<PortalPhase>);

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json();
}

ordered_json texts(const std::vector<std::string>& list) {
  ordered_json array = ordered_json::array();
  for (const std::string& s : list) array.push_back(s);
  return array;
}

ordered_json readback_or_null(const std::optional<Readback>& readback) {
  return readback ? readback_json(*readback) : ordered_json();
}

ordered_json trace_or_null(const std::optional<FailureTrace>& trace) {
  // A trace with none of its three texts set counts as no trace and gives null. One that has only
  // run_ref gives an object with the other two null.
  if (!trace || (!trace->ended && !trace->task_ref && !trace->run_ref)) return ordered_json();
  ordered_json out = ordered_json::object();
  out["ended"] = text_or_null(trace->ended);
  out["task_ref"] = text_or_null(trace->task_ref);
  out["run_ref"] = text_or_null(trace->run_ref);
  return out;
}

template <class Fields>
void review_fields(ordered_json& out, const Fields& f) {
  out["readback"] = readback_or_null(f.readback);
  out["as_of"] = text_or_null(f.as_of);
  out["payload_receipt_id"] = text_or_null(f.payload_receipt_id);
}

// The state's own fields, in their order.
struct WriteFields {
  ordered_json& out;
  void operator()(const phase::NeedsLogin& p) const { out["reason"] = name_of(p.reason); }
  void operator()(const phase::NeedsCode& p) const {
    out["phase"] = name_of(p.phase);
    out["question"] = text_or_null(p.question);
    out["can_resend"] = p.can_resend;
    out["retry"] = p.retry;
  }
  void operator()(const phase::NeedsFacts& p) const {
    out["count"] = p.count;
    out["labels"] = texts(p.labels);
    out["support_ref"] = text_or_null(p.support_ref);
  }
  void operator()(const phase::Review& p) const { review_fields(out, p); }
  void operator()(const phase::Done& p) const { review_fields(out, p); }
  void operator()(const phase::Mismatch& p) const {
    // Unlike in Review and Done, the readback is not optional here, so it is written without a
    // null case.
    out["readback"] = readback_json(p.readback);
    out["as_of"] = text_or_null(p.as_of);
    out["payload_receipt_id"] = text_or_null(p.payload_receipt_id);
    out["mismatch_refs"] = texts(p.mismatch_refs);
  }
  void operator()(const phase::Failed& p) const {
    const PortalFailure& f = p.failure;
    out["reason"] = name_of(f.reason);
    out["stage"] = name_of(f.stage);
    out["code"] = f.code ? ordered_json(name_of(*f.code)) : ordered_json();
    out["form"] = text_or_null(f.form);
    out["support_ref"] = text_or_null(f.support_ref);
    out["create"] = f.create;
    out["trace"] = trace_or_null(f.trace);
  }
  void operator()(const phase::CreateUnconfirmed& p) const { out["issued_at"] = text_or_null(p.issued_at); }
  // Starting, creating, filling, reconnecting, cancelled, create_needs_confirmation.
  template <class Bare>
  void operator()(const Bare&) const {
    // The overloads above win for their own phases, so only those without one land here. A phase
    // that gained a data member would otherwise lose it silently in the reply; this stops the
    // build instead.
    static_assert(std::is_empty_v<Bare>, "a state with fields needs its writer");
  }
};

// Accepts whole numbers from 0 to 4294967295: 4294967296, -1 and 3.0 all give an empty result.
std::optional<std::uint32_t> read_pages(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  // nlohmann::json keeps signed and unsigned integers apart, so a count stored from a signed int
  // arrives here even when it is not negative.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::string_view name_of(LoginReason value) { return value == LoginReason::missing ? "missing" : "rejected"; }
std::string_view name_of(CodePhase value) { return value == CodePhase::passcode ? "passcode" : "security_question"; }
// For a value past the end of the array, at throws std::out_of_range rather than reading beyond
// it; the two functions below do the same.
std::string_view name_of(FailureKind value) { return k_kinds.at(static_cast<std::size_t>(value)); }
std::string_view name_of(FailureStage value) { return k_stages.at(static_cast<std::size_t>(value)); }
std::string_view name_of(FailureCode value) { return k_codes.at(static_cast<std::size_t>(value)); }

std::optional<FailureCode> failure_code_named(std::string_view text) {
  for (std::size_t i = 0; i < k_codes.size(); ++i) {
    if (k_codes[i] == text) return static_cast<FailureCode>(i);
  }
  return std::nullopt;
}

std::string_view state_name(const PortalPhase& phase) { return k_states.at(phase.index()); }

ordered_json readback_json(const Readback& readback) {
  ordered_json out = ordered_json::object();
  out["status"] = readback.status;
  out["written"] = readback.written;
  out["compared"] = readback.compared;
  out["mismatches"] = readback.mismatches;
  out["kept_refs"] = texts(readback.kept_refs);
  out["left_refs"] = texts(readback.left_refs);
  return out;
}

ordered_json portal_status_json(const PortalStatus& status) {
  ordered_json out = ordered_json::object();
  out["state"] = state_name(status.phase);
  std::visit(WriteFields{out}, status.phase);
  if (status.page_pdf) {
    ordered_json pdf = ordered_json::object();
    pdf["path"] = status.page_pdf->path;
    pdf["pages"] = status.page_pdf->pages;
    out["page_pdf"] = std::move(pdf);
  } else {
    out["page_pdf"] = nullptr;
  }
  return out;
}

std::optional<PagePdf> read_page_pdf(const nlohmann::json& value) {
  const nlohmann::json* path = nullptr;
  const nlohmann::json* pages = nullptr;
  if (value.is_object()) {
    // The size check refuses an extra key. Both keys must be known to exist before the lines
    // below, since operator[] on a const object cannot add a missing one.
    if (value.size() != 2 || !value.contains("path") || !value.contains("pages")) return std::nullopt;
    path = &value["path"];
    pages = &value["pages"];
  } else if (value.is_array()) {
    if (value.size() != 2) return std::nullopt;
    // The array form is [path, pages], so ["a.pdf", 3] reads the same as the object with those
    // values.
    path = &value[0];
    pages = &value[1];
  } else {
    return std::nullopt;
  }
  if (!path->is_string()) return std::nullopt;
  auto count = read_pages(*pages);
  if (!count) return std::nullopt;
  return PagePdf{path->get<std::string>(), *count};
}

}  // namespace quillet::portal
