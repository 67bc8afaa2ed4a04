#pragma once
// The save-folder commands as the dispatcher calls them. Each answers a JSON value or fails with
// the one plain text the page's call is rejected with. `save_folder` and
// `recommended_concurrency` answer at once on the calling (main) thread; the others are
// coroutines that do their blocking work on `pool` and resume on their own executor.
//
// Lifetimes: the state, the pool, the launcher and the known folders are referenced while a
// coroutine runs and must outlive it (the shared state, the runtime's pool and the system
// objects below live for the process).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "quillet/framework/command.hpp"
#include "quillet/save_folder/desktop.hpp"
#include "quillet/save_folder/folders.hpp"
#include "quillet/save_folder/state.hpp"
#include "quillet/support/result.hpp"

namespace quillet::save_folder {

inline constexpr const char* not_a_folder_text = "the chosen path is not a folder";
inline constexpr const char* expected_bytes_text = "expected the file bytes as the request body";
inline constexpr const char* missing_file_name_text = "missing x-filename";
inline constexpr const char* invalid_file_name_text = "invalid file name";
inline constexpr const char* too_many_files_text = "too many files with this name";
inline constexpr const char* path_required_text = "path is required";
inline constexpr const char* outside_folder_text = "path is outside the save folder";
inline constexpr const char* not_regular_file_text = "target is not a regular file";
inline constexpr const char* refusing_program_text = "refusing to open a program or launcher";

/// `save_folder`: the view {"path", "display", "missing"} of the folder in use. Fails with
/// "unknown path" when the Downloads folder cannot be found (even when a folder is stored).
/// Main thread; checks the stored folder on the disk.
[[nodiscard]] Result<nlohmann::ordered_json> save_folder(const SaveFolderState& state,
                                                         const KnownFolders& folders = system_known_folders());

/// `recommended_concurrency`: 2 when the machine has more than 0 and less than 8 GiB + 1 MiB of
/// memory, 3 otherwise (also when the memory cannot be read). Worked out once per process; any
/// thread.
[[nodiscard]] Result<nlohmann::ordered_json> recommended_concurrency();

/// The concurrency for a total physical memory in bytes (none when it could not be read). Pure.
[[nodiscard]] int concurrency_for_memory(std::optional<std::uint64_t> total_bytes);

/// `choose_save_folder` {title}: opens the picker in the folder in use; answers null when
/// cancelled, else canonicalises the choice, stores it (settings file first, then the state) and
/// answers the new view. Fails with "unknown path" (before any dialog), "the chosen path is not a
/// folder", or the system's text; a failure changes nothing.
[[nodiscard]] asio::awaitable<Result<nlohmann::ordered_json>> choose_save_folder(
    SaveFolderState& state, std::string title, FolderPicker picker, asio::thread_pool& pool,
    const KnownFolders& folders = system_known_folders());

/// The roots a saved file may lie in: the Downloads folder, then the stored folder when set.
[[nodiscard]] std::vector<std::filesystem::path> allowed_roots(const std::filesystem::path& default_folder,
                                                               const std::optional<std::filesystem::path>& stored);

/// The canonical path of `path` when it is a regular file inside one of `roots` (each root
/// canonicalised; a root that cannot be is skipped; the first root that contains the path
/// decides). Fails with "path is required", the system's text when `path` cannot be
/// canonicalised, "target is not a regular file", or "path is outside the save folder".
/// Blocks on the file system; any thread.
[[nodiscard]] Result<std::filesystem::path> check_saved_path(std::string_view path,
                                                             const std::vector<std::filesystem::path>& roots);

/// `open_saved_file` {path}: opens a saved file with the desktop's default handler; answers null.
/// Fails as check_saved_path, with "unknown path", with "refusing to open a program or launcher"
/// for a file that has an execute bit or is a program, script or desktop launcher, or with the
/// launcher's text.
[[nodiscard]] asio::awaitable<Result<nlohmann::ordered_json>> open_saved_file(
    const SaveFolderState& state, std::string path, Launcher& launcher, asio::thread_pool& pool,
    const KnownFolders& folders = system_known_folders());

/// `reveal_in_folder` {path}: shows a saved file in the file manager; answers null. Fails as
/// check_saved_path, with "unknown path", or with the launcher's text.
[[nodiscard]] asio::awaitable<Result<nlohmann::ordered_json>> reveal_in_folder(
    const SaveFolderState& state, std::string path, Launcher& launcher, asio::thread_pool& pool,
    const KnownFolders& folders = system_known_folders());

/// Writes `bytes` to the first candidate of unique_name_candidates(folder, name) that does not
/// exist yet (create-new: an existing file, link or folder of that name is never opened) and
/// answers its path. A file that cannot be fully written is removed again. Fails with "too many
/// files with this name" or the system's text. Blocks; any thread.
[[nodiscard]] Result<std::filesystem::path> write_unique_file(const std::filesystem::path& folder,
                                                              std::string_view name,
                                                              std::span<const std::uint8_t> bytes);

/// `save_download`: `body` must be the raw file bytes and `headers` must hold "x-filename", the
/// percent-encoded UTF-8 file name (printable ASCII or tab). Writes a new file into the folder in
/// use (never into a stored folder that no longer exists) and answers its full path as a string.
/// Fails with "expected the file bytes as the request body", "missing x-filename", "invalid file
/// name", "unknown path", or as write_unique_file.
[[nodiscard]] asio::awaitable<Result<nlohmann::ordered_json>> save_download(
    const SaveFolderState& state, framework::Payload body, framework::Headers headers, asio::thread_pool& pool,
    const KnownFolders& folders = system_known_folders());

}  // namespace quillet::save_folder
