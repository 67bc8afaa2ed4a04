#include "quillet/save_folder/state.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "quillet/common/app_home.hpp"
#include "quillet/common/atomic_write.hpp"
#include "quillet/save_folder/names.hpp"

namespace quillet::save_folder {
namespace fs = std::filesystem;

SaveFolderState::SaveFolderState(fs::path store_path, std::optional<fs::path> folder)
    : m_store_path(std::move(store_path)), m_folder(std::move(folder)) {}

std::optional<fs::path> SaveFolderState::stored_folder() const {
  std::lock_guard lock(m_folder_mutex);
  return m_folder;
}

Result<void> SaveFolderState::persist(const fs::path& folder) {
  auto text = write_stored_folder(folder);
  if (!text) return tl::make_unexpected(text.error());

  std::lock_guard serialise(m_persist_mutex);
  if (const auto parent = m_store_path.parent_path(); !parent.empty()) {
    if (auto made = common::create_private_dirs(parent); !made) return made;
  }
  if (auto written = common::atomic_write(m_store_path, *text); !written) return written;
  std::lock_guard lock(m_folder_mutex);
  m_folder = folder;
  return {};
}

std::optional<fs::path> parse_stored_folder(std::string_view text) {
  // The JSON reader takes a NUL byte for the end of its input; the file would then pass with
  // whatever follows the NUL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The reader takes the last of repeated keys; count them so that a repeated "folder" is refused.
  int folder_keys = 0;
  const nlohmann::json::parser_callback_t count_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                           nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "folder") ++folder_keys;
    return true;
  };
  const auto doc = nlohmann::json::parse(text.begin(), text.end(), count_keys, false);
  if (doc.is_discarded() || !doc.is_object() || folder_keys != 1) return std::nullopt;
  const auto it = doc.find("folder");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  const auto& value = it->get_ref<const std::string&>();
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(value);
}

Result<std::string> write_stored_folder(const fs::path& folder) {
  const std::string& native = folder.native();
  if (lossy_utf8(native) != native) return fail("the folder's path is not valid UTF-8");
  nlohmann::json stored = nlohmann::json::object();
  stored["folder"] = native;
  return stored.dump();
}

std::shared_ptr<SaveFolderState> load_save_folder_state(const fs::path& config_dir) {
  fs::path store_path = config_dir / store_file_name;
  std::optional<fs::path> folder;
  std::ifstream in(store_path, std::ios::binary);
  if (in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad()) folder = parse_stored_folder(text);
  }
  return std::make_shared<SaveFolderState>(std::move(store_path), std::move(folder));
}

}  // namespace quillet::save_folder
