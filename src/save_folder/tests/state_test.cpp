/*
 * Checks how the chosen folder is kept as JSON, from parsing through loading to persisting. A file
 * that is absent or unusable counts as no stored folder rather than as an error, and loading
 * leaves the disk as it was. Persisting either updates both the file and the folder held in
 * memory, or fails and changes neither.
 */
#include "quillet/save_folder/state.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillet::save_folder;
using quillet::save_folder::testing::read_text;
using quillet::save_folder::testing::TempDir;
using quillet::save_folder::testing::write_text;

TEST(ParseStoredFolder, AcceptsOnlyOneObjectWithOneFolderString) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<fs::path> folder;
  };
  // Doubtful text is refused as a whole rather than partly used: a repeated "folder" gives nothing
  // instead of the first or last value. Only the outer object's member counts, so the "folder"
  // inside "x" is no repetition. The 300 nested arrays are well-formed JSON but too deep. A NUL
  // after the object is appended as a char, since a C string would end before it.
  for (const Case& c : {
           Case{"plain", R"({"folder":"/home/rep/cases"})", fs::path("/home/rep/cases")},
           Case{"extra_members_ignored", R"({"v":2,"folder":"/a","x":{"folder":"/nested"}})", fs::path("/a")},
           Case{"white_space_around", " \n{ \"folder\" : \"/a\" }\r\n\t", fs::path("/a")},
           Case{"escapes", R"({"folder":"/a\\b \u00e9"})", fs::path("/a\\b é")},
           Case{"empty_file", "", std::nullopt},
           Case{"not_json", "folder=/a", std::nullopt},
           Case{"not_an_object", R"(["/a"])", std::nullopt},
           Case{"no_folder", "{}", std::nullopt},
           Case{"null_folder", R"({"folder":null})", std::nullopt},
           Case{"number_folder", R"({"folder":5})", std::nullopt},
           Case{"repeated_folder", R"({"folder":"/a","folder":"/b"})", std::nullopt},
           Case{"trailing_text", R"({"folder":"/a"} x)", std::nullopt},
           Case{"second_object", R"({"folder":"/a"}{"folder":"/b"})", std::nullopt},
           Case{"nul_in_path", R"({"folder":"/a\u0000/b"})", std::nullopt},
           Case{"nul_after_the_object", std::string(R"({"folder":"/a"})") + '\0' + "x", std::nullopt},
           Case{"nul_alone_after_the_object", std::string(R"({"folder":"/a"})") + '\0', std::nullopt},
           Case{"nested_too_deeply", R"({"folder":"/a","x":)" + std::string(300, '[') + std::string(300, ']') + "}",
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_stored_folder(c.text), c.folder);
  }
}

TEST(SaveFolderStateLoad, MissingOrBrokenFileGivesNoFolderAndWritesNothing) {
  TempDir dir;
  const auto fresh = load_save_folder_state(dir.path() / "config");
  EXPECT_EQ(fresh->store_path(), dir.path() / "config" / "save-folder.json");
  EXPECT_EQ(fresh->stored_folder(), std::nullopt);
  // Loading from a folder that does not exist must not create it.
  EXPECT_FALSE(fs::exists(dir.path() / "config"));

  // The broken file has to survive loading byte for byte, so its content is compared again
  // afterwards.
  write_text(dir.path() / "save-folder.json", R"({"folder":"/a","folder":"/b"})");
  EXPECT_EQ(load_save_folder_state(dir.path())->stored_folder(), std::nullopt);
  EXPECT_EQ(read_text(dir.path() / "save-folder.json"), R"({"folder":"/a","folder":"/b"})");
}

TEST(SaveFolderStatePersist, RoundTripsThroughTheSettingsFile) {
  TempDir dir;
  // Neither of these two levels exists yet, so persist has to create both.
  const fs::path config = dir.path() / "config" / "app";
  auto state = load_save_folder_state(config);
  const fs::path chosen = "/srv/cases/\"quoted\" \\ é";
  ASSERT_TRUE(state->persist(chosen));
  EXPECT_EQ(state->stored_folder(), chosen);
  EXPECT_EQ(read_text(config / "save-folder.json"), R"({"folder":"/srv/cases/\"quoted\" \\ é"})");

  struct stat info {};
  ASSERT_EQ(::stat(config.c_str(), &info), 0);
  // The settings folder is open to its owner alone; the mask drops the file type bits that st_mode
  // also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A second state reads the file anew, so this does not merely repeat the value held in memory.
  EXPECT_EQ(load_save_folder_state(config)->stored_folder(), chosen);
}

TEST(SaveFolderStatePersist, FailureChangesNeitherFileNorFolder) {
  TempDir dir;
  write_text(dir.path() / "not-a-folder", "x");
  // The parent of the settings file is itself a plain file, so writing fails whatever rights the
  // user has, even for root.
  SaveFolderState blocked(dir.path() / "not-a-folder" / "save-folder.json", fs::path("/old"));
  const auto result = blocked.persist("/new");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().text.empty());
  EXPECT_EQ(blocked.stored_folder(), fs::path("/old"));

  SaveFolderState state(dir.path() / "save-folder.json", fs::path("/old"));
  // JSON text has to be UTF-8, and putting U+FFFD in place of the byte would store a different
  // folder. The path is therefore refused, and no settings file appears.
  const auto not_text = state.persist("/srv/\xFF");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().text, "the folder's path is not valid UTF-8");
  EXPECT_EQ(state.stored_folder(), fs::path("/old"));
  EXPECT_FALSE(fs::exists(dir.path() / "save-folder.json"));
}

}  // namespace
