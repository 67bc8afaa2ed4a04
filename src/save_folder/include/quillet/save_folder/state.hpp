#pragma once
// The save folder the representative chose, kept for the life of the process and stored in
// "save-folder.json" ({"folder": path}) in the application's configuration folder.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillet/support/result.hpp"

namespace quillet::save_folder {

/// Name of the settings file in the application's configuration folder.
inline constexpr const char* store_file_name = "save-folder.json";

/// The shared save-folder value (state keys "state" and "folder"). The folder is guarded by a
/// mutex held only to copy or replace it; every method may be called from any thread.
class SaveFolderState {
 public:
  SaveFolderState(std::filesystem::path store_path, std::optional<std::filesystem::path> folder);
  SaveFolderState(const SaveFolderState&) = delete;
  SaveFolderState& operator=(const SaveFolderState&) = delete;

  /// Path of "save-folder.json"; fixed for the life of the process.
  [[nodiscard]] const std::filesystem::path& store_path() const { return m_store_path; }

  /// Copy of the stored folder (whatever was stored, whether or not it still exists).
  [[nodiscard]] std::optional<std::filesystem::path> stored_folder() const;

  /// Writes {"folder": folder} to the settings file (creating its missing parent folders, mode
  /// 0700) with a guarded write-then-rename, and only then sets the stored folder. Overlapping
  /// calls are serialised, so the file and the stored folder always name the same folder. A
  /// failure (the system's text, or "the folder's path is not valid UTF-8") changes neither.
  /// Blocks on the file system: call it on the blocking pool.
  [[nodiscard]] Result<void> persist(const std::filesystem::path& folder);

 private:
  const std::filesystem::path m_store_path;
  mutable std::mutex m_folder_mutex;
  std::optional<std::filesystem::path> m_folder;
  std::mutex m_persist_mutex;
};

/// Copy of the stored folder of `state` (the folder's lock held only for the copy). Any thread.
[[nodiscard]] inline std::optional<std::filesystem::path> stored_save_folder(const SaveFolderState& state) {
  return state.stored_folder();
}

/// The folder of a "save-folder.json" text, strictly: the text must be one JSON object, with
/// nothing but white space after it, holding exactly one member "folder" whose value is a string
/// without NUL; other members are ignored. Anything else gives none. Pure; any thread.
[[nodiscard]] std::optional<std::filesystem::path> parse_stored_folder(std::string_view text);

/// The compact text written to "save-folder.json" for `folder`; fails when the path is not valid
/// UTF-8 (JSON cannot hold it without changing it). Pure; any thread.
[[nodiscard]] Result<std::string> write_stored_folder(const std::filesystem::path& folder);

/// The state as the set-up step creates it: store path = `config_dir` / "save-folder.json", folder
/// read from that file when it exists and parses; a missing, unreadable or malformed file gives no
/// folder, reports nothing and writes nothing. Reads one small file; main thread at set-up.
[[nodiscard]] std::shared_ptr<SaveFolderState> load_save_folder_state(const std::filesystem::path& config_dir);

}  // namespace quillet::save_folder
