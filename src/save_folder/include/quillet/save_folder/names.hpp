#pragma once
// File names for the save folder: which requested names may be written, and the candidate paths
// tried, in order, so that a new file never overwrites an existing one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::save_folder {

/// Number of candidate paths for one requested name: the name itself, then "{stem} (1){ext}"
/// to "{stem} (999){ext}".
inline constexpr int max_name_candidates = 1000;

/// The file name to write for a requested name (UTF-8): the part after the last '/' or '\',
/// without the bidirectional controls (marks, embeddings, overrides, isolates) that would make it
/// show in another order, trimmed of Unicode white space. None for an empty result, "." and "..",
/// and for a name that holds NUL or another control character (C0, DEL or C1). Pure; any thread.
[[nodiscard]] std::optional<std::string> safe_file_name(std::string_view requested);

/// The candidate paths for a new file `name` in `folder`, in the order they are tried:
/// folder/name, then folder/"{stem} ({n}){ext}" for n = 1 to 999, where the extension starts at
/// the last '.' unless that dot is the name's first character ("archive.tar.gz" gives
/// "archive.tar (1).gz", ".env" gives ".env (1)"). Pure; any thread.
[[nodiscard]] std::vector<std::filesystem::path> unique_name_candidates(const std::filesystem::path& folder,
                                                                        std::string_view name);

/// Percent-decodes `text` (a '%' not followed by two hex digits is kept as it is) and returns
/// valid UTF-8, with every invalid sequence of the decoded bytes replaced by U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);

/// `bytes` as valid UTF-8: each invalid sequence becomes U+FFFD. Used for paths shown as text.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace quillet::save_folder
