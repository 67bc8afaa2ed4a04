#pragma once
// Fact references in the runtime's readback and needs: "input:" followed by 64 lowercase
// hexadecimal digits, the names by which the runtime refers to a case's fields. Small pure
// functions that never fail: a member that is missing or of another type counts as empty.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::portal {

/// Exactly 70 bytes: "input:" and 64 characters from "0123456789abcdef".
[[nodiscard]] bool is_input_fact_ref(std::string_view text);

/// The valid references of readback."portal_kept" whose "different" is (true == `different`),
/// each once, in order of first appearance.
[[nodiscard]] std::vector<std::string> compare_readback(const nlohmann::json& readback, bool different);

/// The valid references of readback."mismatches", in order, duplicates kept; empty without a
/// readback.
[[nodiscard]] std::vector<std::string> collect_mismatch_refs(const nlohmann::json* readback);

/// The longest label or question of the runtime that is published, in bytes.
inline constexpr std::size_t k_max_label_bytes = 1024;

/// `text` (valid UTF-8) cut to at most k_max_label_bytes, never inside a character.
[[nodiscard]] std::string bounded_label(std::string_view text);

/// The "label" texts of the needs, in order, duplicates kept, each bounded (bounded_label); needs
/// without a text label skipped.
[[nodiscard]] std::vector<std::string> collect_need_labels(const nlohmann::json& needs);

}  // namespace quillet::portal
