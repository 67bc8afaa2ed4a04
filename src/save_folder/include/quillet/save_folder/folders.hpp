#pragma once
// Where files are saved: the user's Downloads folder, the folder the representative chose, and the
// view of them that the interface shows.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quillet/support/result.hpp"

namespace quillet::save_folder {

/// Failure text when the Downloads folder cannot be found.
inline constexpr const char* unknown_path_text = "unknown path";

/// The user's known folders, asked of the system on every use (never cached).
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  /// The Downloads folder, or fails with "unknown path". Any thread.
  [[nodiscard]] virtual Result<std::filesystem::path> downloads() const = 0;
  /// The home folder, or none when the system cannot give it. Any thread.
  [[nodiscard]] virtual std::optional<std::filesystem::path> home() const = 0;
};

/// The known folders of this user: home is $HOME when it is an absolute path, else the password
/// database's entry; Downloads is XDG_DOWNLOAD_DIR of "user-dirs.dirs" in $XDG_CONFIG_HOME (or
/// ~/.config), else ~/Downloads. Both read the environment and the file on every call.
/// The returned object lives for the process. Any thread.
[[nodiscard]] const KnownFolders& system_known_folders();

/// Downloads folder from the text of a "user-dirs.dirs" file and the home folder: the last
/// XDG_DOWNLOAD_DIR line whose value is "$HOME/..." (with a home folder known) or absolute; none
/// otherwise. Pure; any thread.
[[nodiscard]] std::optional<std::filesystem::path> parse_user_dirs_download(
    std::string_view text, const std::optional<std::filesystem::path>& home);

/// The folder files go to and the stored folder reported as missing.
struct EffectiveFolder {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> missing;
};

/// The stored folder when it is set and an existing directory (links followed); otherwise the
/// default folder, with the stored folder (when set) as missing. Touches the disk; any thread.
[[nodiscard]] EffectiveFolder effective_save_folder(const std::optional<std::filesystem::path>& stored,
                                                    const std::filesystem::path& default_folder);

/// Display text of `folder`: "~" for the home folder itself, "~/" + the rest when it lies inside the
/// home folder (compared component by component), otherwise the full path; always valid UTF-8.
/// Pure; any thread.
[[nodiscard]] std::string folder_display_text(const std::filesystem::path& folder,
                                              const std::optional<std::filesystem::path>& home);

/// The view {"path", "display", "missing"} (keys in that order; "missing" null when none).
/// Pure; any thread.
[[nodiscard]] nlohmann::ordered_json save_folder_view(const EffectiveFolder& effective,
                                                      const std::optional<std::filesystem::path>& home);

/// The view as compact JSON text, keys in their order. Pure; any thread.
[[nodiscard]] std::string write_save_folder_view(const nlohmann::ordered_json& view);

}  // namespace quillet::save_folder
