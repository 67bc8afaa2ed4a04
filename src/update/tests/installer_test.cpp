/*
 * Feeds hand-built archives to install_archive over a small existing installation and checks what
 * is on disk afterwards. The fixture lays out an old install folder inside a temporary directory;
 * a test then expects either the new tree in its place or the old one unchanged. Tests of failure
 * share one helper that also lists the parent directory, so anything left beside the install
 * folder counts as a failure too. Refusals are compared with message constants, in full or by
 * their start.
 */
#include "quillet/update/installer.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quillet::update {
namespace {

using testing::Entry;
using testing::make_archive;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Sorted because directory_iterator yields entries in no specified order, and callers compare the
// result with a literal list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// lstat reports a link's own mode rather than its target's. The mask 07777 keeps the set-id and
// sticky bits visible, so a file left at 04755 would not compare equal to 0755.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install / "share");
    write_text(install / "quillet-desktop", "old program");
    fs::permissions(install / "quillet-desktop", fs::perms(0755));
    write_text(install / "share" / "version.txt", "0.1.8");
    // The archive of the successful swap lacks this name, so it tells the trees apart: replacing
    // the folder must drop it, while unpacking over the old one would leave it.
    write_text(install / "only-in-old", "x");
    // Differs from the 0755 that the swap test's archive gives "./", so that test can tell that
    // the old folder's mode is the one carried over.
    fs::permissions(install, fs::perms(0750));
  }
  void expect_old_install_untouched() {
    EXPECT_EQ(read_text(install / "quillet-desktop"), "old program");
    EXPECT_EQ(read_text(install / "share" / "version.txt"), "0.1.8");
    EXPECT_TRUE(fs::exists(install / "only-in-old"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"install"});
  }

  TempDir dir;
  // Initialised from dir, so dir has to stay declared before it.
  fs::path install = dir.path() / "install";
};

TEST_F(Installer, SwapsTheNewFolderInWithModesKept) {
  auto archive = make_archive({{"./", AE_IFDIR, "", 0755},
                               {"quillet-desktop", AE_IFREG, "new program", 0755},
                               {"share/version.txt", AE_IFREG, "0.1.9", 0644},
                               {"helper", AE_IFREG, "set-id bits dropped", 04755},
                               {"lib/current", AE_IFLNK, "../share/version.txt"}});
  auto done = install_archive(archive, install, "quillet-desktop");
  ASSERT_TRUE(done) << done.error().text;

  EXPECT_EQ(read_text(install / "quillet-desktop"), "new program");
  EXPECT_EQ(read_text(install / "share" / "version.txt"), "0.1.9");
  // Reading follows the link: from lib, ../share/version.txt leads to share/version.txt in the new
  // tree, hence the same text.
  EXPECT_EQ(read_text(install / "lib" / "current"), "0.1.9");
  EXPECT_FALSE(fs::exists(install / "only-in-old"));
  EXPECT_EQ(mode_of(install / "quillet-desktop"), 0755u);
  EXPECT_EQ(mode_of(install / "share" / "version.txt"), 0644u);
  // 04755 loses its set-user-id bit and keeps the rest, 0755.
  EXPECT_EQ(mode_of(install / "helper"), 0755u);
  EXPECT_EQ(mode_of(install), 0750u);
  // Neither the staging folder nor the previous version is left beside the install folder.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"install"});
}

TEST_F(Installer, RefusesEntriesThatReachOutOrAreNotFiles) {
  struct Case {
    const char* name;
    Entry entry;
  };
  // Link targets count from the link's own folder: lib/up is one folder deep, so the first ".." of
  // ../../escape reaches the root and the second leaves it.
  const Case cases[] = {
      {"absolute name", {"/tmp/update-escape", AE_IFREG, "x"}},
      {"parent folder", {"../escape", AE_IFREG, "x"}},
      {"parent inside the name", {"share/../../escape", AE_IFREG, "x"}},
      {"absolute link", {"lib/passwd", AE_IFLNK, "/etc/passwd"}},
      {"link climbing out", {"lib/up", AE_IFLNK, "../../escape"}},
      // Lexically inside, but out of the root when "s1" is a link to ".".
      {"link climbing after a name", {"d/s2", AE_IFLNK, "../s1/.."}},
      // Two folders deep the climbs stay within the root's depth: only the rule that no ".."
      // follows a name refuses it.
      {"link two folders deep climbing after a name", {"a/b/s2", AE_IFLNK, "../s1/.."}},
      {"hard link out", {"lib/hard", AE_IFREG, "../escape", 0644, true}},
      {"hard link absolute", {"lib/hard", AE_IFREG, "/etc/passwd", 0644, true}},
      {"character device", {"dev/null", AE_IFCHR, ""}},
      {"fifo", {"pipe", AE_IFIFO, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ordinary executable comes first, so the refusal has to come from the case's own entry,
    // after an acceptable one.
    auto archive = make_archive({{"quillet-desktop", AE_IFREG, "new", 0755}, c.entry});
    auto got = install_archive(archive, install, "quillet-desktop");
    ASSERT_FALSE(got);
    // The message names the entry, not its target: the absolute link is reported as lib/passwd.
    EXPECT_EQ(got.error().text, std::string(k_refused_entry) + c.entry.name);
    expect_old_install_untouched();
    // A file landing directly in dir already fails the listing above; this looks one level higher.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
    EXPECT_FALSE(fs::exists("/tmp/update-escape"));
  }
}

TEST_F(Installer, WritesNothingThroughALinkInTheArchive) {
  // The link itself stays inside, but a later entry must not be written through it.
  auto archive = make_archive({{"quillet-desktop", AE_IFREG, "new", 0755},
                               {"share", AE_IFLNK, "."},
                               {"share/x", AE_IFREG, "through the link"}});
  auto got = install_archive(archive, install, "quillet-desktop");
  ASSERT_FALSE(got);
  // A link to "." is not a refused entry by itself, so the failure is reported as one of
  // unpacking.
  EXPECT_TRUE(got.error().text.starts_with(k_unpack_failed)) << got.error().text;
  expect_old_install_untouched();
}

TEST_F(Installer, LeavesTheInstallAloneWhenTheArchiveIsUnusable) {
  struct Case {
    const char* name;
    testing::Bytes archive;
    std::string prefix;
  };
  // Half an archive still has a proper beginning, so this failure comes from the missing rest,
  // unlike plain text, which is wrong from its first bytes.
  auto truncated = testing::release_archive("0.1.9");
  truncated.resize(truncated.size() / 2);
  const Case cases[] = {
      {"no executable", make_archive({{"share/version.txt", AE_IFREG, "0.1.9"}}),
       std::string(k_missing_executable) + "quillet-desktop"},
      {"executable not executable", make_archive({{"quillet-desktop", AE_IFREG, "x", 0644}}),
       std::string(k_missing_executable) + "quillet-desktop"},
      {"executable is a folder", make_archive({{"quillet-desktop", AE_IFDIR, "", 0755}}),
       std::string(k_missing_executable) + "quillet-desktop"},
      {"not an archive", testing::to_bytes("plain text, not gzip"), std::string(k_unpack_failed)},
      {"truncated", truncated, std::string(k_unpack_failed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = install_archive(c.archive, install, "quillet-desktop");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text.starts_with(c.prefix)) << got.error().text;
    expect_old_install_untouched();
  }
  // An empty install path has its own message, compared in full.
  auto nowhere = install_archive(testing::release_archive("0.1.9"), "", "quillet-desktop");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().text, k_unknown_install_dir);
}

}  // namespace
}  // namespace quillet::update
