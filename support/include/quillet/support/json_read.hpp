#pragma once
// The one reader of JSON that came from outside the program (the runtime, the services, files,
// the page): nesting is bounded before anything copies, dumps or walks the value, a NUL byte
// is refused (the parser would take it for the end of the text), and nothing may follow the
// value but white space. Every function may be called from any thread.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillet/support/result.hpp"

namespace quillet::json {

/// How deep outside values may nest unless a reader says otherwise: arrays and objects inside
/// one another, the outermost counting as 1 (a scalar is 0 deep).
inline constexpr std::size_t k_max_depth = 256;

/// The failure texts of the readers below.
inline constexpr std::string_view k_not_json_text = "not a JSON document";
inline constexpr std::string_view k_too_deep_text = "JSON nested too deeply";
inline constexpr std::string_view k_nul_text = "NUL byte in JSON";
inline constexpr std::string_view k_duplicate_key_text = "duplicate key in JSON object";

/// Whether an object may repeat a key (the last one then wins, as the parser does): any object,
/// none, or every object but the outermost one (a file whose own keys are its format).
enum class Keys { any, unique, unique_outermost };

/// `bytes` as exactly one JSON value, nested at most `max_depth` deep (`max_depth` itself is
/// accepted, one more refused). Fails with one of the texts above: a NUL byte anywhere, bytes
/// other than white space after the value, malformed text, too deep a value, or an object that
/// repeats a key where `keys` refuses it. Linear in the size of `bytes`.
[[nodiscard]] Result<nlohmann::json> parse_bounded(std::string_view bytes, std::size_t max_depth = k_max_depth,
                                                   Keys keys = Keys::any);

/// The same, keeping the keys of every object in the order they came.
[[nodiscard]] Result<nlohmann::ordered_json> parse_bounded_ordered(std::string_view bytes,
                                                                   std::size_t max_depth = k_max_depth,
                                                                   Keys keys = Keys::any);

}  // namespace quillet::json
