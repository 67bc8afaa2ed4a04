/*
 * Keeps the user's chosen save folder in memory and in a small JSON file. Loading reads the file
 * once and treats a missing or unusable one as no choice; after that, readers get a copy from
 * memory. Persisting writes the file before it changes the memory, so a failed write leaves the
 * old choice in force.
 */
#include "quillet/save_folder/state.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "quillet/common/app_home.hpp"
#include "quillet/common/atomic_write.hpp"
#include "quillet/save_folder/names.hpp"
#include "quillet/support/json_read.hpp"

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

  // Held across the disk work so that two writers cannot leave file and memory with different
  // folders. m_folder_mutex is taken only for the assignment, so stored_folder does not wait for
  // the disk.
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
  // Bounded, without a NUL byte or anything after the value; a repeated "folder" is refused (so
  // is any other repeated key of the file's own object).
  const auto read = json::parse_bounded(text, json::k_max_depth, json::Keys::unique_outermost);
  if (!read || !read->is_object()) return std::nullopt;
  const nlohmann::json& doc = *read;
  const auto it = doc.find("folder");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  const auto& value = it->get_ref<const std::string&>();
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(value);
}

Result<std::string> write_stored_folder(const fs::path& folder) {
  const std::string& native = folder.native();
  // JSON text must be UTF-8. Storing a repaired path would name a different folder, so a path that
  // the repair changes is refused.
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
