/*
 * Turns JSON values into Tokens, StartOptions and Answer, stopping at the first problem with an
 * error that says what was wrong. Each reader checks the outer shape first and then picks out its
 * fields; tokens and options may come as an object or as an array in field order, an answer only
 * as an object. Keys that are not looked up are ignored.
 */
#include "quillet/portal/readers.hpp"

#include <array>
#include <string>
#include <string_view>

namespace quillet::portal {
namespace {

using nlohmann::json;

// Names only the JSON type, not the value, so a token of the wrong type does not end up in the
// error text.
Failure invalid_type(const json& value, std::string_view expected) {
  return Failure{std::string("invalid type: ") + value.type_name() + ", expected " + std::string(expected)};
}

Failure missing_field(std::string_view field) { return Failure{"missing field `" + std::string(field) + "`"}; }

Failure invalid_length(std::size_t got, std::string_view expected) {
  return Failure{"invalid length " + std::to_string(got) + ", expected " + std::string(expected)};
}

template <std::size_t N>
Failure unknown_variant(const std::string& got, const std::array<std::string_view, N>& names) {
  std::string text = "unknown variant `" + got + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) text += ", ";
    text += "`" + std::string(names[i]) + "`";
  }
  return Failure{text};
}

// The value of `field`: from the object by name, or from the array at `index`.
const json* field_of(const json& record, std::string_view field, std::size_t index) {
  // The caller must have checked that record is an array or an object. An index past the end gives
  // null, just like an absent key.
  if (record.is_array()) return index < record.size() ? &record[index] : nullptr;
  auto it = record.find(field);
  return it == record.end() ? nullptr : &*it;
}

Result<std::string> text_field(const json& record, std::string_view field, std::size_t index) {
  const json* value = field_of(record, field, index);
  if (!value) return tl::make_unexpected(missing_field(field));
  if (!value->is_string()) return tl::make_unexpected(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

// A name's position becomes the enum value by a cast in the readers, so both arrays must keep the
// order of their enums: "confirmed" is found at 1 and becomes the CreateConfirmation with value 1.
constexpr std::array<std::string_view, 3> k_create_names = {"ask", "confirmed", "again"};
constexpr std::array<std::string_view, 5> k_answer_kinds = {"code", "resend", "relogin", "finish", "cancel"};

}  // namespace

Result<Tokens> read_tokens(const json& value) {
  if (value.is_array()) {
    // An array has to be exactly [tovane, zirvan]. The length is checked before a field is read,
    // so ["a"] is reported as invalid length 1, not as a missing field.
    if (value.size() != 2) return tl::make_unexpected(invalid_length(value.size(), "struct Tokens with 2 elements"));
  } else if (!value.is_object()) {
    return tl::make_unexpected(invalid_type(value, "struct Tokens"));
  }
  auto tovane = text_field(value, "tovane", 0);
  if (!tovane) return tl::make_unexpected(tovane.error());
  auto zirvan = text_field(value, "zirvan", 1);
  if (!zirvan) return tl::make_unexpected(zirvan.error());
  return Tokens(std::move(*tovane), std::move(*zirvan));
}

Result<StartOptions> read_start_options(const json& value) {
  if (value.is_array()) {
    if (value.size() != 3) {
      return tl::make_unexpected(invalid_length(value.size(), "struct StartOptions with 3 elements"));
    }
  } else if (!value.is_object()) {
    return tl::make_unexpected(invalid_type(value, "struct StartOptions"));
  }
  StartOptions options;
  const json* show = field_of(value, "show_browser", 0);
  if (!show) return tl::make_unexpected(missing_field("show_browser"));
  if (!show->is_boolean()) return tl::make_unexpected(invalid_type(*show, "a boolean"));
  options.show_browser = show->get<bool>();

  // The one optional field: absent and null both leave page_pdf unset, but an array must still
  // hold null in the middle place to reach its length of 3.
  if (const json* pdf = field_of(value, "page_pdf", 1); pdf && !pdf->is_null()) {
    if (!pdf->is_string()) return tl::make_unexpected(invalid_type(*pdf, "a string"));
    options.page_pdf = pdf->get<std::string>();
  }

  const json* create = field_of(value, "create", 2);
  if (!create) return tl::make_unexpected(missing_field("create"));
  if (!create->is_string()) return tl::make_unexpected(invalid_type(*create, "enum CreateConfirmation"));
  const auto& name = create->get_ref<const std::string&>();
  std::size_t i = 0;
  while (i < k_create_names.size() && k_create_names[i] != name) ++i;
  // The search ran off the end. Matching is exact, so "Ask" is refused.
  if (i == k_create_names.size()) return tl::make_unexpected(unknown_variant(name, k_create_names));
  options.create = static_cast<CreateConfirmation>(i);
  return options;
}

Result<Answer> read_answer(const json& value) {
  if (!value.is_object()) return tl::make_unexpected(invalid_type(value, "internally tagged enum Answer"));
  auto kind_it = value.find("kind");
  if (kind_it == value.end()) return tl::make_unexpected(missing_field("kind"));
  if (!kind_it->is_string()) return tl::make_unexpected(invalid_type(*kind_it, "a variant name"));
  const auto& name = kind_it->get_ref<const std::string&>();
  std::size_t i = 0;
  while (i < k_answer_kinds.size() && k_answer_kinds[i] != name) ++i;
  if (i == k_answer_kinds.size()) return tl::make_unexpected(unknown_variant(name, k_answer_kinds));
  const auto kind = static_cast<Answer::Kind>(i);
  // The other kinds carry no value, so one sent along is ignored.
  if (kind != Answer::Kind::code) return Answer(kind);
  // The index plays no part here, since value is known to be an object.
  auto code = text_field(value, "value", 0);
  if (!code) return tl::make_unexpected(code.error());
  return Answer(kind, std::move(*code));
}

}  // namespace quillet::portal
