/*
 * Works out which folder downloads go to and how that folder is shown to the user. The account's
 * downloads folder comes from the XDG user-dirs.dirs file when that has a usable entry, and
 * otherwise is Downloads under the home folder. A stored choice takes precedence as long as it is
 * an existing folder; if not, the default is used and the stored path is reported as missing. The
 * view turns that result into JSON with repaired text.
 */
#include "quillet/save_folder/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "quillet/save_folder/names.hpp"
#include "quillet/support/user_dirs.hpp"

namespace quillet::save_folder {
namespace fs = std::filesystem;
namespace {

using support::absolute_env;

class SystemKnownFolders final : public KnownFolders {
 public:
  Result<fs::path> downloads() const override {
    const auto home_dir = home();
    std::optional<fs::path> config = absolute_env("XDG_CONFIG_HOME");
    // Without a home folder and without XDG_CONFIG_HOME there is no file to read, and the lookup
    // ends in the failure below.
    if (!config && home_dir) config = *home_dir / ".config";
    if (config) {
      std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
      if (in) {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto found = parse_user_dirs_download(text, home_dir)) return *found;
      }
    }
    if (home_dir) return *home_dir / "Downloads";
    return fail(unknown_path_text);
  }

  std::optional<fs::path> home() const override { return support::home_folder(); }
};

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    // A path with a trailing slash iterates to an empty last element; dropping it makes "/home/u/"
    // and "/home/u" compare equal.
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

const KnownFolders& system_known_folders() {
  static const SystemKnownFolders folders;
  return folders;
}

// Reads the file as text and never runs it as shell. Lines that do not fit are skipped, and the
// last line that fits wins, so a broken later line leaves an earlier result in place.
std::optional<fs::path> parse_user_dirs_download(std::string_view text, const std::optional<fs::path>& home) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
  std::optional<fs::path> result;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    auto line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    // Moved on before the checks, so that each continue below goes to the next line. On the last
    // line this becomes text.size() + 1, which ends the loop.
    line_start = line_end + 1;

    const auto skip_blank = [&] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blank();
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    skip_blank();
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    skip_blank();
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);

    std::string value;
    bool relative_to_home = false;
    // $HOME must be a whole word: "$HOME/x" is accepted, while "$HOMEX/x" falls to the next branch
    // and is skipped because it does not start with a slash.
    if (line.substr(0, 5) == "$HOME" && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
      relative_to_home = true;
      line.remove_prefix(5);
    } else if (line.empty() || line.front() != '/') {
      continue;
    }
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      // A backslash is dropped and the character after it is taken as it is, so an escaped quote
      // does not end the value.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value.push_back(line[i]);
    }
    if (!closed) continue;
    if (value.find('\0') != std::string::npos) continue;
    if (relative_to_home) {
      if (!home) continue;
      while (!value.empty() && value.front() == '/') value.erase(0, 1);
      // The leading slashes had to go first, since joining an absolute path would replace home.
      // "$HOME/Downloads" leaves "/Downloads", then "Downloads", and gives home/Downloads.
      result = value.empty() ? *home : *home / value;
    } else {
      result = fs::path(value);
    }
  }
  return result;
}

EffectiveFolder effective_save_folder(const std::optional<fs::path>& stored, const fs::path& default_folder) {
  if (stored) {
    std::error_code ec;
    // An error while looking, such as a denied permission, also counts as "not a folder". Nothing
    // stored is changed, so the choice takes effect again once the folder is back.
    if (fs::is_directory(*stored, ec)) return {*stored, std::nullopt};
    return {default_folder, stored};
  }
  return {default_folder, std::nullopt};
}

std::string folder_display_text(const fs::path& folder, const std::optional<fs::path>& home) {
  if (home) {
    const auto inner = components(folder);
    const auto base = components(*home);
    // Compares whole components, not characters: with home /home/u, /home/u/a becomes "~/a" but
    // /home/u2 stays as it is. An empty home would match every folder, hence the first test.
    if (!base.empty() && inner.size() >= base.size() && std::equal(base.begin(), base.end(), inner.begin())) {
      std::string text = "~";
      for (auto it = inner.begin() + static_cast<std::ptrdiff_t>(base.size()); it != inner.end(); ++it) {
        text += '/';
        text += it->native();
      }
      return lossy_utf8(text);
    }
  }
  return lossy_utf8(folder.native());
}

nlohmann::ordered_json save_folder_view(const EffectiveFolder& effective, const std::optional<fs::path>& home) {
  nlohmann::ordered_json view = nlohmann::ordered_json::object();
  view["path"] = lossy_utf8(effective.folder.native());
  view["display"] = folder_display_text(effective.folder, home);
  view["missing"] = effective.missing ? nlohmann::ordered_json(folder_display_text(*effective.missing, home))
                                      : nlohmann::ordered_json(nullptr);
  return view;
}

// dump throws on invalid UTF-8, which is why the view's strings go through lossy_utf8 first.
std::string write_save_folder_view(const nlohmann::ordered_json& view) { return view.dump(); }

}  // namespace quillet::save_folder
