/*
 * Exercises the home folder lookup, the path guards, atomic file replacement and private folder
 * creation against a real file system. Tables of cases cover the lookup and the guards, while the
 * write tests provoke refusals, failed system calls, racing threads and killed processes. Each
 * file test works in its own temporary folder, and many count its entries at the end, because a
 * forgotten temporary file would show up there. Tests that change process-wide state, such as a
 * size limit or signal handler, must put it back before an assertion can return early.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quillet/common/app_home.hpp"
#include "quillet/common/atomic_write.hpp"
#include "quillet/testing/file_faults.hpp"
#include "quillet/testing/files.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;
using quillet::common::testing::ScopedEnv;
using quillet::testing::mode_of;
using quillet::testing::read_text;
using quillet::testing::TempDir;
using quillet::testing::write_text;

namespace {

// An absent optional stands for an unset variable and an empty string for one set to nothing; the
// cases need both.
struct HomeCase {
  const char* name;
  std::optional<std::string> app_home, home, userprofile;
  const char* expected;  // nullptr: "no home directory"
};

class AppHome : public ::testing::TestWithParam<HomeCase> {};

TEST_P(AppHome, ResolvesFromEnvironment) {
  const HomeCase& c = GetParam();
  ScopedEnv env;
  // All three variables are assigned for each case, so the environment of the test run cannot
  // decide the result.
  env.set("DORVELMONT_APP_HOME", c.app_home);
  env.set("HOME", c.home);
  env.set("USERPROFILE", c.userprofile);
  auto got = quillet::common::app_home();
  if (c.expected == nullptr) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "no home directory");
    return;
  }
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->string(), c.expected);
}

// The rows fix the precedence: the explicit folder, then HOME, then USERPROFILE. An unusable value
// falls through to the next source instead of failing at once, and the fixed subfolder is appended
// just to the two home variables. The lambda turns the row name into the test name, so it must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppHome,
    ::testing::Values(
        HomeCase{"explicit_folder_taken_unchanged", "/srv/quillet", "/home/ann", std::nullopt, "/srv/quillet"},
        HomeCase{"explicit_empty_counts_as_unset", "", "/home/ann", std::nullopt, "/home/ann/.dorvelmont.app"},
        HomeCase{"explicit_invalid_utf8_counts_as_unset", "/srv/\xff", "/home/ann", std::nullopt,
                 "/home/ann/.dorvelmont.app"},
        HomeCase{"home_before_userprofile", std::nullopt, "/home/ann", "/home/bob", "/home/ann/.dorvelmont.app"},
        HomeCase{"userprofile_when_no_home", std::nullopt, std::nullopt, "/home/bob", "/home/bob/.dorvelmont.app"},
        HomeCase{"empty_home_counts_as_unset", std::nullopt, "", "/home/bob", "/home/bob/.dorvelmont.app"},
        HomeCase{"relative_home_counts_as_unset", std::nullopt, "ann", std::nullopt, nullptr},
        HomeCase{"nothing_set", std::nullopt, std::nullopt, std::nullopt, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// What is at the probed path, made by the test inside a fresh folder.
enum class Thing { missing, folder, file, link_to_folder, link_to_file, dangling_link, fifo };

// Returns the same path for each kind, also when nothing is created there. The root must be fresh,
// since an existing "probe" or "real" would make some of the creation calls fail.
fs::path make(const fs::path& root, Thing thing) {
  fs::path p = root / "probe";
  switch (thing) {
    case Thing::missing: break;
    case Thing::folder: fs::create_directory(p); break;
    case Thing::file: write_text(p, "x"); break;
    case Thing::link_to_folder:
      fs::create_directory(root / "real");
      fs::create_directory_symlink(root / "real", p);
      break;
    case Thing::link_to_file:
      write_text(root / "real", "x");
      fs::create_symlink(root / "real", p);
      break;
    case Thing::dangling_link: fs::create_symlink(root / "nowhere", p); break;
    case Thing::fifo: ::mkfifo(p.c_str(), 0600); break;
  }
  return p;
}

struct GuardCase {
  const char* name;
  Thing thing;
  const char* dir_failure;   // prefix before the path, nullptr: success
  const char* file_failure;  // likewise
};

class Guards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guards, RefuseLinksAndWrongKinds) {
  const GuardCase& c = GetParam();
  TempDir tmp;
  const fs::path p = make(tmp.path(), c.thing);
  // The folder guard runs first on purpose to both checks: in the "missing" row both must succeed,
  // and the file guard would refuse a folder that the first call had created.
  auto dir = quillet::common::ensure_real_dir(p);
  auto file = quillet::common::ensure_regular_file(p);
  if (c.dir_failure) {
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text, c.dir_failure + p.string());
  } else {
    EXPECT_TRUE(dir) << dir.error().text;
  }
  if (c.file_failure) {
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text, c.file_failure + p.string());
  } else {
    EXPECT_TRUE(file) << file.error().text;
  }
}

// A dangling link gets the same messages as a working one, so the guards must judge the link
// itself and not what it points to.
INSTANTIATE_TEST_SUITE_P(Cases, Guards,
                         ::testing::Values(GuardCase{"missing", Thing::missing, nullptr, nullptr},
                                           GuardCase{"folder", Thing::folder, nullptr, "refusing non-regular file: "},
                                           GuardCase{"file", Thing::file, "path is not a directory: ", nullptr},
                                           GuardCase{"link_to_folder", Thing::link_to_folder,
                                                     "refusing symlink directory: ", "refusing symlink: "},
                                           GuardCase{"link_to_file", Thing::link_to_file,
                                                     "refusing symlink directory: ", "refusing symlink: "},
                                           GuardCase{"dangling_link", Thing::dangling_link,
                                                     "refusing symlink directory: ", "refusing symlink: "},
                                           GuardCase{"fifo", Thing::fifo, "path is not a directory: ", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Guards, UnreadableMetadataIsTheSystemsText) {
  TempDir tmp;
  write_text(tmp.path() / "file", "x");
  // Looking below a regular file fails with ENOTDIR, not ENOENT. The guard accepts a missing path,
  // so this shows that other lookup errors are still reported.
  auto got = quillet::common::ensure_real_dir(tmp.path() / "file" / "below");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "Not a directory (os error 20)");
}

// Counts direct children, hidden names included, without descending into folders; the iterator
// leaves out "." and "..".
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicWrite, ReplacesTargetWithExactBytesAndLeavesNoTemporary) {
  TempDir tmp;
  const fs::path target = tmp.path() / "machine-id-fallback";
  // The explicit length keeps the embedded NUL and what follows it; built from the bare literal,
  // the string would end after "a".
  const std::string bytes("a\0b\nc", 5);
  ASSERT_TRUE(quillet::common::atomic_write(target, bytes));
  EXPECT_EQ(read_text(target), bytes);
  EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write);

  // The first write created the file; this one has to replace existing, longer content without
  // leaving old bytes at the end.
  ASSERT_TRUE(quillet::common::atomic_write(target, "second"));
  EXPECT_EQ(read_text(target), "second");
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(AtomicWrite, EmptyContentMakesAnEmptyFile) {
  TempDir tmp;
  ASSERT_TRUE(quillet::common::atomic_write(tmp.path() / "f", ""));
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "f"));
  EXPECT_EQ(fs::file_size(tmp.path() / "f"), 0u);
}

TEST(AtomicWrite, RefusalsWriteNothing) {
  TempDir tmp;
  const fs::path& root = tmp.path();
  fs::create_directory(root / "folder");
  write_text(root / "real", "old");
  fs::create_symlink(root / "real", root / "link");
  fs::create_directory(root / "real-dir");
  fs::create_directory_symlink(root / "real-dir", root / "dir-link");

  // Failures about the parent name the parent's path, not the target's, so the expected texts are
  // built separately for each row.
  struct Case {
    const char* name;
    fs::path target;
    std::string failure;
  } cases[] = {
      {"target_is_folder", root / "folder", "refusing non-regular file: " + (root / "folder").string()},
      {"target_is_link", root / "link", "refusing symlink: " + (root / "link").string()},
      {"parent_is_link", root / "dir-link" / "f", "refusing symlink directory: " + (root / "dir-link").string()},
      {"parent_is_file", root / "real" / "f", "path is not a directory: " + (root / "real").string()},
      {"parent_missing", root / "absent" / "f", "No such file or directory (os error 2)"},
      {"no_parent_root", "/", "path has no parent directory"},
      {"no_parent_relative", "bare-name", "path has no parent directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = quillet::common::atomic_write(c.target, "new");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.failure);
  }
  // Writing through either link would have changed "real" or put a file into "real-dir", so both
  // link targets are checked too.
  EXPECT_EQ(read_text(root / "real"), "old");
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_TRUE(fs::is_empty(root / "folder"));
  EXPECT_TRUE(fs::is_empty(root / "real-dir"));
  EXPECT_FALSE(fs::exists(root / "absent"));
  // The five entries are the ones made above: folder, real, link, real-dir and dir-link. A
  // leftover temporary would be the sixth.
  EXPECT_EQ(entries(root), 5u);
}

TEST(AtomicWrite, FailedRenameRemovesTemporaryAndKeepsTarget) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "ro";
  fs::create_directory(dir);
  write_text(dir / "f", "old");
  quillet::testing::fail_renames_into(dir);  // as a folder the user may not change would, also for root
  auto got = quillet::common::atomic_write(dir / "f", "new");
  // The injected failure is cleared before the assertions, because an ASSERT that returns early
  // would leave it active for later tests.
  quillet::testing::fail_renames_into({});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "Permission denied (os error 13)");
  EXPECT_EQ(read_text(dir / "f"), "old");
  // Just "f" remains, so the temporary was removed even though the rename failed after it had been
  // written.
  EXPECT_EQ(entries(dir), 1u);
}

TEST(AtomicWrite, FailedWriteRemovesTemporaryAndKeepsTarget) {
  TempDir tmp;
  write_text(tmp.path() / "f", "old");
  // A file-size limit makes the write fail part way, also for root.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Once ignored, a write beyond the limit returns EFBIG
  // instead, which is the error expected below.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit drops, so an unprivileged process can raise it again. Of the 100 bytes at
  // most 4 fit before writing fails.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = quillet::common::atomic_write(tmp.path() / "f", std::string(100, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are both restored before the first assertion on the result, so a failure
  // here cannot disturb the tests that follow.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "File too large (os error 27)");
  EXPECT_EQ(read_text(tmp.path() / "f"), "old");
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(AtomicWrite, ConcurrentWritersNeverLeaveAPartialFile) {
  TempDir tmp;
  const fs::path target = tmp.path() / "shared";
  constexpr std::size_t k_size = 64 * 1024;
  // The target exists at full size before the reader starts, so a missing or short file is an
  // error from the first read on.
  ASSERT_TRUE(quillet::common::atomic_write(target, std::string(k_size, 'a')));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = read_text(target);
      // A complete file is 65536 copies of one letter. A wrong size means a partial file, and a
      // second letter means that two writers' contents were mixed.
      if (seen.size() != k_size || seen.find_first_not_of(seen[0]) != std::string::npos) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // The index is captured by value because the loop variable changes while the threads run. Each
    // writer has its own letter, "b" to "e", and writes 25 times.
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        if (!quillet::common::atomic_write(target, std::string(k_size, static_cast<char>('b' + w)))) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  // The reader is stopped only after all writers have finished, so it watches the whole series of
  // replacements.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bad_reads, 0);
  // After 101 writes only the target is left, so racing writers also clean up their own
  // temporaries.
  EXPECT_EQ(entries(tmp.path()), 1u);
}

// A writer killed mid-write leaves its temporary; the next write of that file removes it, and
// nothing else: not a temporary a live writer holds, not another file's, not a look-alike.
TEST(AtomicWrite, RemovesOnlyStaleTemporariesOfItsOwnFile) {
  TempDir tmp;
  const fs::path& dir = tmp.path();
  const std::string uuid = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  const std::string uuid2 = "1f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  write_text(dir / (".save-folder.json.tmp." + uuid), "stale");
  write_text(dir / (".save-folder.json.tmp." + uuid2), "live");
  write_text(dir / (".other.json.tmp." + uuid), "another file's");
  write_text(dir / ".save-folder.json.tmp.not-a-uuid", "look-alike");
  write_text(dir / "kept-target", "x");
  const std::string uuid3 = "2f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  // The name fits the stale pattern exactly, but the entry is a link, and the cleanup must leave
  // it alone.
  fs::create_symlink(dir / "kept-target", dir / (".save-folder.json.tmp." + uuid3));
  // A live writer holds its temporary locked.
  const int live = ::open((dir / (".save-folder.json.tmp." + uuid2)).c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  // A flock lock belongs to the open file description, so it also blocks a second open in this
  // same process. That lets the test play the other writer without a fork.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(quillet::common::atomic_write(dir / "save-folder.json", "{}"));
  EXPECT_FALSE(fs::exists(dir / (".save-folder.json.tmp." + uuid)));
  for (const std::string& kept : {".save-folder.json.tmp." + uuid2, ".other.json.tmp." + uuid,
                                  std::string(".save-folder.json.tmp.not-a-uuid"), ".save-folder.json.tmp." + uuid3}) {
    // symlink_status looks at the entry itself, so the kept link counts by its own presence and
    // not by its target's.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
  }
  ::close(live);
  // Closing the only descriptor released the lock. The count is 1 because the link, the look-alike
  // and the other file's temporary still do not qualify.
  EXPECT_EQ(quillet::common::remove_stale_temporaries(dir, "save-folder.json"), 1u);  // released: stale now
}

TEST(AtomicWrite, WritersKilledMidWriteLeaveNothingBehindTheNextWrite) {
  TempDir tmp;
  const fs::path target = tmp.path() / "sealed";
  // Four MiB make each write long enough that a kill has a good chance of landing in the middle of
  // it.
  const std::string body(4 << 20, 'k');
  const auto temporaries = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      n += e.path().filename().string().starts_with(".sealed.tmp.");
    return n;
  };
  // Each writer is killed once its temporary exists (a later writer removes the earlier ones); the
  // last kill is repeated until it has left one behind.
  for (int i = 0; i < 12 || temporaries() == 0; ++i) {
    ASSERT_LT(i, 40);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child never leaves this loop, so it cannot return into the test framework; only the
      // SIGKILL below ends it.
      for (;;) (void)quillet::common::atomic_write(target, body);
    }
    // Waits at most 500 times 2 ms, about one second, for a temporary to appear. One left by an
    // earlier round ends the wait at once.
    for (int wait = 0; wait < 500 && temporaries() == 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // An extra delay of 0 to 3 ms moves the kill to different points of the write from round to
    // round.
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // One ordinary write must both succeed and sweep up what the killed writers left.
  ASSERT_TRUE(quillet::common::atomic_write(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(CreatePrivateDirs, NewFoldersAreOwnerOnlyAndExistingOnesKept) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "kept");
  // Mode 0750 differs from the 0700 given to new folders, so a call that reset existing folders
  // would be noticed.
  fs::permissions(tmp.path() / "kept", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(quillet::common::create_private_dirs(tmp.path() / "kept" / "a" / "b"));
  EXPECT_EQ(mode_of(tmp.path() / "kept" / "a"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(tmp.path() / "kept" / "a" / "b"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(tmp.path() / "kept"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Repeating the call with all folders present must succeed as well.
  ASSERT_TRUE(quillet::common::create_private_dirs(tmp.path() / "kept" / "a" / "b"));

  write_text(tmp.path() / "file", "x");
  auto got = quillet::common::create_private_dirs(tmp.path() / "file" / "sub");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "Not a directory (os error 20)");
}

}  // namespace
