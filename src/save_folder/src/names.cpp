#include "quillet/save_folder/names.hpp"

#include <cstdint>

namespace quillet::save_folder {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

/// One step of UTF-8 decoding at `pos`: the code point and the bytes used, or no code point and
/// the length of the maximal invalid subpart (at least 1), which counts as one U+FFFD.
struct Step {
  std::optional<char32_t> code_point;
  std::size_t length;
};

Step decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  std::size_t used = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = pos + used;
    if (i >= s.size()) return {std::nullopt, used};
    const std::uint8_t b = byte(i);
    const std::uint8_t l = k == 0 ? lo : 0x80;
    const std::uint8_t h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) return {std::nullopt, used};
    cp = (cp << 6) | (b & 0x3F);
    ++used;
  }
  return {cp, used};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = decode_at(bytes, pos);
    if (step.code_point) {
      out.append(bytes.substr(pos, step.length));
    } else {
      out.append(replacement);
    }
    pos += step.length;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      raw.push_back(text[i]);
    }
  }
  return lossy_utf8(raw);
}

std::optional<std::string> safe_file_name(std::string_view requested) {
  const auto cut = requested.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? requested : requested.substr(cut + 1);

  // Find where the text between the leading and trailing white space begins and ends.
  std::size_t first = name.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    const Step step = decode_at(name, pos);
    if (!step.code_point || !is_white_space(*step.code_point)) {
      if (first == name.size()) first = pos;
      end = pos + step.length;
    }
    pos += step.length;
  }
  if (first >= end) return std::nullopt;
  const std::string_view kept = name.substr(first, end - first);
  if (kept == "." || kept == "..") return std::nullopt;
  // A control character left inside the name (tab and line feed included) makes it unusable.
  for (std::size_t pos = 0; pos < kept.size();) {
    const Step step = decode_at(kept, pos);
    if (step.code_point && is_control(*step.code_point)) return std::nullopt;
    pos += step.length;
  }
  return std::string(kept);
}

std::vector<std::filesystem::path> unique_name_candidates(const std::filesystem::path& folder, std::string_view name) {
  std::string_view stem = name;
  std::string_view ext;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::vector<std::filesystem::path> out;
  out.reserve(max_name_candidates);
  out.push_back(folder / std::string(name));
  for (int n = 1; n < max_name_candidates; ++n) {
    std::string candidate;
    candidate.reserve(name.size() + 8);
    candidate.append(stem).append(" (").append(std::to_string(n)).append(")").append(ext);
    out.push_back(folder / candidate);
  }
  return out;
}

}  // namespace quillet::save_folder
