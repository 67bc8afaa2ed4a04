// The save folder's names: whatever "x-filename" holds, the name written is one plain name (no
// separator, not "." or "..", no control or bidirectional control character), and every candidate
// path stays in the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quillet/common/text.hpp"
#include "quillet/save_folder/names.hpp"

namespace {

bool forbidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet::save_folder;
  const std::string decoded = percent_decode(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto name = safe_file_name(decoded);
  if (!name) return 0;
  if (name->empty() || *name == "." || *name == ".." || name->find_first_of("/\\") != std::string::npos) std::abort();
  if (!quillet::common::is_valid_utf8(*name)) std::abort();
  for (std::size_t pos = 0; pos < name->size();) {
    const auto step = quillet::common::next_utf8(std::string_view(*name).substr(pos));
    if (!step.code_point || forbidden(*step.code_point)) std::abort();
    pos += step.length;
  }
  const std::filesystem::path folder = "/save";
  const auto candidates = unique_name_candidates(folder, *name);
  if (candidates.size() != static_cast<std::size_t>(max_name_candidates)) std::abort();
  for (const std::size_t i : {0, 1, max_name_candidates - 1}) {
    if (candidates[i].parent_path() != folder) std::abort();
  }
  return 0;
}
