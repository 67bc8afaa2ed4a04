#pragma once
// Small text helpers on UTF-8.
#include <string>
#include <string_view>

namespace quillet::common {

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

/// `text` made valid UTF-8 by lossy repair: every ill-formed sequence (a stray byte, a cut or
/// overlong sequence, a surrogate) becomes U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string repair_utf8(std::string_view text);

/// `text` without Unicode white space at both ends (`text` must be valid UTF-8).
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

}  // namespace quillet::common
