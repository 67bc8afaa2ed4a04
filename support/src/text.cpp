/*
 * Lowers ASCII case, undoes percent escapes, and checks, repairs and trims UTF-8. The UTF-8
 * functions share one loop: next_utf8 reads a character from the front of the view and tells its
 * length, and the caller drops that many bytes before asking again. A malformed start also has a
 * length of at least one, so the loops end on any input. The view passed to next_utf8 must not be
 * empty, which its callers here check first.
 */
#include "quillet/common/text.hpp"

namespace quillet::common {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// A '%' without two hex digits after it is copied as it stands: "%4" and "%zz" come out unchanged.
// The text is read once, so "%2541" gives "%41" and not "A". The result can hold any byte, NUL and
// malformed UTF-8 included.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

Utf8Step next_utf8(std::string_view text) noexcept {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  // The number of continuation bytes, and the range the first of them must fall in: narrower
  // than 80..BF where the lead byte alone would allow an overlong form, a surrogate (ED A0..) or
  // a value past U+10FFFF (F4 90..).
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  std::size_t used = 1;
  for (; used <= need; ++used) {
    // The text ends inside a character. The bytes seen so far form one bad step: E2 82 at the end
    // has length 2, and repair_utf8 puts a single U+FFFD for both.
    if (used >= text.size()) return {std::nullopt, used};
    const auto b = static_cast<unsigned char>(text[used]);
    // The byte that does not fit is left out of the length, since it may start the next character:
    // E2 41 is a bad step of length 1, then 'A'.
    if (b < (used == 1 ? lo : 0x80) || b > (used == 1 ? hi : 0xBF)) return {std::nullopt, used};
    // Six bits from each continuation byte: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, used};
}

bool is_valid_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Step step = next_utf8(text);
    if (!step.code_point) return false;
    text.remove_prefix(step.length);
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = next_utf8(text);
    if (step.code_point) {
      out.append(text.substr(0, step.length));
    } else {
      out.append(k_replacement);
    }
    text.remove_prefix(step.length);
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Step step = next_utf8(text);
    if (!step.code_point || !is_unicode_white_space(*step.code_point)) break;
    text.remove_prefix(step.length);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    const Utf8Step step = next_utf8(last);
    // The step must cover the whole tail. For a space followed by a stray 80, the tail is both
    // bytes but the step is 1 long, so trimming stops there instead of removing the malformed
    // byte.
    if (step.length != last.size() || !step.code_point || !is_unicode_white_space(*step.code_point)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace quillet::common
