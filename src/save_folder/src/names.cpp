#include "quillet/save_folder/names.hpp"

#include "quillet/common/text.hpp"

namespace quillet::save_folder {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The invisible marks, embeddings, overrides and isolates of bidirectional text: in a name they
// change the order in which it is shown ("\u202Efdp.exe" shows as "exe.pdf").
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string without_bidi_controls(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const common::Utf8Step step = common::next_utf8(name.substr(pos));
    if (!step.code_point || !is_bidi_control(*step.code_point)) out.append(name.substr(pos, step.length));
    pos += step.length;
  }
  return out;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) { return common::repair_utf8(bytes); }

std::string percent_decode(std::string_view text) { return common::repair_utf8(common::percent_decode(text)); }

std::optional<std::string> safe_file_name(std::string_view requested) {
  const auto cut = requested.find_last_of("/\\");
  const std::string bare = without_bidi_controls(cut == std::string_view::npos ? requested : requested.substr(cut + 1));
  const std::string_view name = bare;

  // Find where the text between the leading and trailing white space begins and ends.
  std::size_t first = name.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    const common::Utf8Step step = common::next_utf8(name.substr(pos));
    if (!step.code_point || !common::is_unicode_white_space(*step.code_point)) {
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
    const common::Utf8Step step = common::next_utf8(kept.substr(pos));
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
