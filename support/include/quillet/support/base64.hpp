#pragma once
// Base64 (RFC 4648) over OpenSSL's block codec: the standard alphabet with "=" padding (section
// 4) and the URL-safe alphabet without padding (section 5). The decoders are strict: they refuse
// any character outside the alphabet (white space included), a length no encoding gives, padding
// anywhere but at the end, and set bits after the last whole byte, so that every value has one
// text. Pure; any thread.
#include <openssl/evp.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::support {

/// `bytes` in the standard alphabet with "=" padding.
[[nodiscard]] inline std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (!bytes.empty())
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  return out;
}

/// `bytes` in the URL-safe alphabet without padding.
[[nodiscard]] inline std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

/// The bytes of a standard base64 text with padding; none when the text is not such an encoding.
[[nodiscard]] inline std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '=') {
      ++padding;
    } else if (padding > 0 || !(letter || c == '+' || c == '/')) {
      return std::nullopt;  // data after padding, or a character outside the alphabet
    }
  }
  if (padding > 2) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - padding);
  // Unused low bits that are set decode all the same; the one canonical text is the re-encoding.
  if (base64_encode(out) != text) return std::nullopt;
  return out;
}

/// The bytes of a URL-safe base64 text without padding; none when the text is not such an encoding.
[[nodiscard]] inline std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard(text);
  for (char& c : standard) {
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  standard.append((4 - standard.size() % 4) % 4, '=');
  return base64_decode(standard);
}

}  // namespace quillet::support
