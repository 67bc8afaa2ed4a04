#pragma once
// The portal commands, on the registry and already-read arguments. The dispatcher reads the
// arguments (in the order of each command's table) and answers with what these return: a JSON
// value, or the one failure text the page's call is rejected with.
//
// portal_start runs on the async runtime; the others are short enough for the main thread. The
// registry lock is held only for map work and copies, never across a wait.
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "quillet/portal/registry.hpp"
#include "quillet/portal/run_shared.hpp"
#include "quillet/save_folder/folders.hpp"
#include "quillet/save_folder/state.hpp"
#include "quillet/support/result.hpp"

namespace quillet::portal {

inline constexpr const char* invalid_file_name_text = "invalid file name";
inline constexpr const char* portal_active_text = "portal_active";
inline constexpr const char* unknown_portal_fill_text = "unknown portal fill";

/// The page PDF's target for a requested file name: the safe name, which must end in ".pdf"
/// (ASCII case ignored) and be at least 4 bytes long, in the effective save folder. Fails with
/// "invalid file name", or "unknown path" when the Downloads folder cannot be found (even with a
/// chosen folder). Touches the disk; any thread.
[[nodiscard]] Result<PagePdfTarget> page_pdf_target(std::string_view requested,
                                                    const save_folder::SaveFolderState& folder,
                                                    const save_folder::KnownFolders& folders);

/// `portal_start`: the handle of the live run of the same case and task (its tokens replaced by
/// `tokens`, `options` not applied), or of a new run whose task it starts on `executor`. Fails with
/// "invalid file name", "unknown path" or "portal_active" when another run is live. A failure
/// registers nothing.
[[nodiscard]] Result<std::string> portal_start(PortalRegistry& registry, const save_folder::SaveFolderState& folder,
                                               const save_folder::KnownFolders& folders, std::string application_id,
                                               std::string task_id, Tokens tokens, const StartOptions& options,
                                               const asio::any_io_executor& executor);

/// `portal_status`: the run's status view; replaces its tokens first when `tokens` are given
/// (whatever its phase). Fails with "unknown portal fill".
[[nodiscard]] Result<nlohmann::ordered_json> portal_status(PortalRegistry& registry, const std::string& handle,
                                                           std::optional<Tokens> tokens);

/// `portal_answer`: queues `answer` for the run. Fails with "unknown portal fill" when there is no
/// such run or its task has ended.
[[nodiscard]] Result<void> portal_answer(PortalRegistry& registry, const std::string& handle, Answer answer);

/// `portal_available`: whether the runtime's executable is a regular file (links followed).
[[nodiscard]] bool portal_available(const PortalConfig& config);

/// `portal_active_for`: [task id, handle] of every live run of the case.
[[nodiscard]] nlohmann::ordered_json portal_active_for(PortalRegistry& registry, const std::string& application_id);

/// `portal_has_active_fills`: whether any run is live.
[[nodiscard]] bool portal_has_active_fills(PortalRegistry& registry);

}  // namespace quillet::portal
