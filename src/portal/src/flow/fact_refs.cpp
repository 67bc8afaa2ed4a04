/*
 * Picks fact references and labels out of the runtime's JSON without ever throwing on its shape.
 * Each collector looks up its list through member(), passes over entries that do not fit and
 * copies out what remains, so its result does not depend on the JSON afterwards. The functions
 * share no state and can be called in any order.
 */
#include "flow/fact_refs.hpp"

#include <algorithm>
#include <unordered_set>

namespace quillet::portal {
namespace {

constexpr std::string_view k_prefix = "input:";
// 6 bytes of prefix and 64 digits.
constexpr std::size_t k_ref_length = 70;

// The member `key` of `object` when `object` is an object that has it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The returned pointer leads into `entry` itself, so it holds only while that JSON lives
// unchanged.
const std::string* valid_ref(const nlohmann::json& entry) {
  const nlohmann::json* ref = member(entry, "fact_ref");
  if (!ref || !ref->is_string()) return nullptr;
  const std::string& text = ref->get_ref<const std::string&>();
  return is_input_fact_ref(text) ? &text : nullptr;
}

}  // namespace

bool is_input_fact_ref(std::string_view text) {
  // The length is checked first, which keeps the step past the prefix below within the text.
  if (text.size() != k_ref_length || text.substr(0, k_prefix.size()) != k_prefix) return false;
  return std::all_of(text.begin() + k_prefix.size(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> compare_readback(const nlohmann::json& readback, bool different) {
  std::vector<std::string> refs;
  const nlohmann::json* kept = member(readback, "portal_kept");
  if (!kept || !kept->is_array()) return refs;
  // The references already taken, viewed in the reply itself: one look-up per entry keeps a
  // readback of many thousand entries linear.
  std::unordered_set<std::string_view> seen;
  seen.reserve(kept->size());
  for (const nlohmann::json& entry : *kept) {
    const std::string* ref = valid_ref(entry);
    if (!ref) continue;
    const nlohmann::json* flag = member(entry, "different");
    // A missing flag, or one that is not a boolean, counts as false, so such an entry is listed
    // when `different` is false.
    const bool is_different = flag && flag->is_boolean() && flag->get<bool>();
    // This test comes before the insert so that an entry of the other kind does not use up its
    // reference: a reference listed once with true and once with false is returned by both calls.
    if (is_different != different) continue;
    if (!seen.insert(*ref).second) continue;
    refs.push_back(*ref);
  }
  return refs;
}

std::vector<std::string> collect_mismatch_refs(const nlohmann::json* readback) {
  std::vector<std::string> refs;
  if (!readback) return refs;
  const nlohmann::json* mismatches = member(*readback, "mismatches");
  if (!mismatches || !mismatches->is_array()) return refs;
  for (const nlohmann::json& entry : *mismatches) {
    if (const std::string* ref = valid_ref(entry)) refs.push_back(*ref);
  }
  return refs;
}

std::string bounded_label(std::string_view text) {
  if (text.size() <= k_max_label_bytes) return std::string(text);
  // The text is longer than the limit, so text[end] exists; it is the first byte to be cut. If a
  // three-byte character starts at 1023, byte 1024 is a continuation byte, end steps back to 1023
  // and the whole character is dropped. If one starts at 1024, nothing moves and 1024 bytes
  // remain.
  std::size_t end = k_max_label_bytes;
  // Back to the first byte of the character the limit falls in (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::vector<std::string> collect_need_labels(const nlohmann::json& needs) {
  std::vector<std::string> labels;
  if (!needs.is_array()) return labels;
  for (const nlohmann::json& need : needs) {
    const nlohmann::json* label = member(need, "label");
    if (label && label->is_string()) labels.push_back(bounded_label(label->get_ref<const std::string&>()));
  }
  return labels;
}

}  // namespace quillet::portal
