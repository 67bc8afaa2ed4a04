/*
 * Checks how the save folder is found, chosen and shown, from the text of "user-dirs.dirs" to the
 * JSON view. The parsing, display and view tests work on literal paths and create nothing on disk;
 * the other two build real folders in a TempDir. The system lookup test also changes HOME and
 * XDG_CONFIG_HOME, which belong to the whole process, so it has to put them back before another
 * test in the same binary runs.
 */
#include "quillet/save_folder/folders.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillet::save_folder;
using quillet::save_folder::testing::TempDir;
using quillet::save_folder::testing::write_text;

TEST(UserDirsDownload, ReadsTheDownloadEntry) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<fs::path> home;
    std::optional<fs::path> expected;
  };
  const fs::path home = "/home/rep";
  // A value counts only when its quote is closed and it is absolute or starts with $HOME. $HOME
  // comes from the `home` argument, not from the environment: with /home/rep, "$HOME/Dl" gives
  // /home/rep/Dl, and with no home the same line gives no folder. The key must match whole, so
  // XDG_DOWNLOAD_DIRS is another key.
  for (const Case& c : {
           Case{"under_home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", home, home / "Dl"},
           Case{"absolute", "  XDG_DOWNLOAD_DIR = \"/data/downloads\"", home, fs::path("/data/downloads")},
           Case{"home_itself", "XDG_DOWNLOAD_DIR=\"$HOME\"", home, home},
           Case{"escaped_quote", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Dl\\\"\"", home, home / "My \"Dl\""},
           Case{"last_entry_wins", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"", home, fs::path("/b")},
           Case{"comment", "# XDG_DOWNLOAD_DIR=\"/a\"", home, std::nullopt},
           Case{"relative_ignored", "XDG_DOWNLOAD_DIR=\"Downloads\"", home, std::nullopt},
           Case{"unclosed_ignored", "XDG_DOWNLOAD_DIR=\"/a", home, std::nullopt},
           Case{"home_unknown", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"", std::nullopt, std::nullopt},
           Case{"other_key_prefix", "XDG_DOWNLOAD_DIRS=\"/a\"", home, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_user_dirs_download(c.text, c.home), c.expected);
  }
}

// The system folders come from the environment and "user-dirs.dirs", read anew on every call.
TEST(SystemKnownFolders, ReadsEnvironmentAndUserDirsOnEveryCall) {
  TempDir dir;
  const char* old_home = std::getenv("HOME");
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  // Copied now because setenv may invalidate the text getenv pointed to. Afterwards the two
  // pointers are only tested for null, which tells an unset variable from an empty one.
  const std::string saved_home = old_home ? old_home : "";
  const std::string saved_config = old_config ? old_config : "";
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / ".config");
  setenv("HOME", home.c_str(), 1);
  // Without this variable the lookup has to fall back to ".config" under HOME, where the first
  // settings file is written below.
  unsetenv("XDG_CONFIG_HOME");

  // This one reference is used through all the changes below, so an answer cached on the first
  // call would fail the later expectations.
  const KnownFolders& folders = system_known_folders();
  EXPECT_EQ(folders.home(), home);
  // No settings file exists yet, so the answer is "Downloads" under the home folder, even though
  // that folder was not created.
  EXPECT_EQ(folders.downloads().value(), home / "Downloads");

  write_text(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  EXPECT_EQ(folders.downloads().value(), home / "Incoming");

  fs::create_directories(dir.path() / "config");
  write_text(dir.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/files\"\n");
  // The file under HOME still says Incoming, so /srv/files shows that XDG_CONFIG_HOME takes
  // precedence.
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  EXPECT_EQ(folders.downloads().value(), fs::path("/srv/files"));

  // A relative HOME counts as unset: the password database gives the home folder instead.
  setenv("HOME", "relative/home", 1);
  const auto fallback = folders.home();
  // Whether there is an answer depends on the machine's account entry, so none is accepted too; an
  // answer of "relative/home" would fail.
  if (fallback) {
    EXPECT_TRUE(fallback->is_absolute());
  }

  // EXPECT does not leave the test, so a failed comparison above still reaches this restore. An
  // ASSERT would return early and leave the changed variables to later tests.
  if (old_home) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  if (old_config) {
    setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(FolderDisplayText, ShortensTheHomeFolderByComponents) {
  struct Case {
    const char* name;
    fs::path folder;
    std::optional<fs::path> home;
    const char* display;
  };
  // The home folder is compared by whole path components: /home/representative starts with the
  // characters of /home/rep but is not inside it, so it stays in full. A trailing slash on the
  // home folder makes no difference, and a byte that is not UTF-8 is shown as U+FFFD.
  for (const Case& c : {
           Case{"home_itself", "/home/rep", fs::path("/home/rep"), "~"},
           Case{"inside_home", "/home/rep/Downloads", fs::path("/home/rep"), "~/Downloads"},
           Case{"deeper", "/home/rep/a/b", fs::path("/home/rep/"), "~/a/b"},
           Case{"name_prefix_is_not_inside", "/home/representative", fs::path("/home/rep"), "/home/representative"},
           Case{"outside", "/srv/files", fs::path("/home/rep"), "/srv/files"},
           Case{"no_home", "/home/rep/Downloads", std::nullopt, "/home/rep/Downloads"},
           Case{"invalid_utf8", "/srv/\xFF", fs::path("/home/rep"), "/srv/\uFFFD"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folder_display_text(c.folder, c.home), c.display);
  }
}

TEST(EffectiveSaveFolder, UsesTheStoredFolderOnlyWhileItIsAFolder) {
  TempDir dir;
  const fs::path downloads = dir.path() / "Downloads";
  const fs::path chosen = dir.path() / "chosen";
  fs::create_directories(downloads);
  fs::create_directories(chosen);
  write_text(dir.path() / "plain-file", "x");
  fs::create_directory_symlink(chosen, dir.path() / "link-to-chosen");

  struct Case {
    const char* name;
    std::optional<fs::path> stored;
    fs::path folder;
    // Holds the stored path when it was rejected, so that the loss can be reported; `folder` is
    // then the downloads folder.
    std::optional<fs::path> missing;
  };
  // A link to a folder is accepted and returned as the link itself, not as its target. A plain
  // file is treated like a deleted folder: it exists, but nothing can be saved inside it.
  for (const Case& c : {
           Case{"none_stored", std::nullopt, downloads, std::nullopt},
           Case{"stored_folder", chosen, chosen, std::nullopt},
           Case{"stored_link_to_folder", dir.path() / "link-to-chosen", dir.path() / "link-to-chosen", std::nullopt},
           Case{"stored_deleted", dir.path() / "gone", downloads, dir.path() / "gone"},
           Case{"stored_is_a_file", dir.path() / "plain-file", downloads, dir.path() / "plain-file"},
       }) {
    SCOPED_TRACE(c.name);
    const auto got = effective_save_folder(c.stored, downloads);
    EXPECT_EQ(got.folder, c.folder);
    EXPECT_EQ(got.missing, c.missing);
  }
}

TEST(SaveFolderView, WritesKeysInOrder) {
  const auto view = save_folder_view({"/home/rep/Downloads", fs::path("/mnt/usb/cases")}, fs::path("/home/rep"));
  // The whole text is compared, so the order of the keys is part of what is checked.
  EXPECT_EQ(write_save_folder_view(view),
            R"({"path":"/home/rep/Downloads","display":"~/Downloads","missing":"/mnt/usb/cases"})");
  const auto none_missing = save_folder_view({"/srv/\xFF", std::nullopt}, std::nullopt);
  EXPECT_EQ(write_save_folder_view(none_missing),
            "{\"path\":\"/srv/\uFFFD\",\"display\":\"/srv/\uFFFD\",\"missing\":null}");
}

}  // namespace
