/*
 * Validates, repairs and trims UTF-8 text, and supplies random bytes, UUIDs and memory wiping. The
 * text functions walk a view one character at a time: a strict length check looks at the front
 * bytes, and only a nonzero length lets the decoder run. The trimming functions return views into
 * the caller's buffer, so that buffer must outlive the result.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include <openssl/crypto.h>

#include "internal.hpp"
#include "quillet/common/app_home.hpp"

namespace quillet::common::detail {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view s) {
  // Reads the first byte without a size check, so callers must pass a non-empty view.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // These bounds apply to the second byte only. Narrowing them rejects overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4): ED A0 80 would decode to U+D800, but A0
  // exceeds the 9F limit.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

namespace {

// Decodes the valid UTF-8 character at `s` (length `len`).
char32_t decode(std::string_view s, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (len == 1) return b0;
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. E2 80 A8 starts as 2 and ends as 0x2028.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

Result<void> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // One call may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from what is already filled.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> random_uuid_v4() {
  std::uint8_t b[16];
  if (auto r = random_bytes(b); !r) return tl::make_unexpected(r.error());
  // The high nibble of byte 6 becomes version 4, and the top two bits of byte 8 become the variant
  // 10, leaving 122 random bits.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(text, 36);
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void wipe(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace quillet::common::detail

namespace quillet::common {

bool is_valid_utf8(std::string_view text) {
  using detail::utf8_sequence_length;
  while (!text.empty()) {
    const std::size_t len = utf8_sequence_length(text);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  using detail::utf8_sequence_length;
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t len = utf8_sequence_length(text);
    if (len == 0) {
      // Each rejected byte yields its own U+FFFD and decoding resumes at the next byte, so a
      // cut-off E2 80 gives two. The output can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, len));
      text.remove_prefix(len);
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = detail::utf8_sequence_length(text);
    if (len == 0 || !detail::is_unicode_space(detail::decode(text, len))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to where the last character should start.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    const std::size_t len = detail::utf8_sequence_length(last);
    // The sequence must fill the whole tail. For "a\x80" the tail is two bytes but the length is
    // 1, so trimming stops at the stray byte.
    if (len != last.size() || !detail::is_unicode_space(detail::decode(last, len))) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace quillet::common
