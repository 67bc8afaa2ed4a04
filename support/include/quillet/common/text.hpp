#pragma once
// The text toolkit: ASCII case folding, hex digits, percent-decoding and UTF-8 (validation, lossy
// repair, white space). Built as its own target (quillet_text) with no dependency of its own, so
// that every library, support at the bottom included, uses these instead of a copy.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::common {

// --- ASCII -----------------------------------------------------------------------------------

/// `c` with A-Z lowered; every other byte (UTF-8 bytes included) unchanged, whatever the locale.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with A-Z lowered.
[[nodiscard]] std::string ascii_lower(std::string_view text);

/// True when `a` and `b` are equal once A-Z are lowered in both.
[[nodiscard]] constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

/// True when `text` ends with `suffix`, A-Z compared without case (".PDF" ends with ".pdf").
[[nodiscard]] constexpr bool ascii_iends_with(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

/// The value of the hex digit `c` (0-9, a-f, A-F), or -1 when `c` is none.
[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// `text` with every "%" followed by two hex digits replaced by that byte; any other "%" and every
/// "+" stay as they are. The result is bytes: it need not be valid UTF-8 (see `repair_utf8`).
[[nodiscard]] std::string percent_decode(std::string_view text);

// --- UTF-8 -----------------------------------------------------------------------------------

/// One step of decoding: the character at the start of a text and the bytes it takes, or, for an
/// ill-formed sequence, no character and the length of its maximal subpart (at least 1 byte: the
/// lead byte and the continuation bytes that were still acceptable), which counts as one U+FFFD.
struct Utf8Step {
  std::optional<char32_t> code_point;
  std::size_t length = 0;
};

/// Decodes the character at the start of `text` (which must not be empty).
[[nodiscard]] Utf8Step next_utf8(std::string_view text) noexcept;

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

/// `text` made valid UTF-8 by lossy repair: every ill-formed sequence (a stray byte, a cut or
/// overlong sequence, a surrogate) becomes one U+FFFD per maximal subpart, as browsers decode;
/// valid text comes back unchanged.
[[nodiscard]] std::string repair_utf8(std::string_view text);

/// True for the characters Unicode counts as white space (White_Space=yes).
[[nodiscard]] constexpr bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// `text` without Unicode white space at both ends. An ill-formed sequence is not white space, so
/// the trim stops at it.
[[nodiscard]] std::string_view trim_unicode(std::string_view text) noexcept;

}  // namespace quillet::common
