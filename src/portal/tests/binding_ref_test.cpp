/*
 * Checks that binding_ref gives a user one stable value, stored in a file under zirvan-binding
 * whose name comes from a digest of the user id. Some tests call it on an empty folder, others
 * first plant a stored value, a link or a folder at the file's name. They then compare the
 * returned value with what is left on disk. Tests that touch the disk work in their own temporary
 * folder, so their order does not matter.
 */
#include "quillet/portal/binding_ref.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

#include "quillet/testing/files.hpp"

namespace {

using namespace quillet::portal;
namespace fs = std::filesystem;
using quillet::testing::read_text;
using quillet::testing::write_text;

// 60 zeros plus "beef" make the 64 digits the format needs. The letters matter: the upper-case row
// below differs from this value in case alone.
const std::string k_valid = "zirvan_account_binding:" + std::string(60, '0') + "beef";

TEST(BindingRef, FileNameIsTheDigestPrefix) {
  // SHA-256("") = e3b0c44298fc1c149afbf4c8996fb924...
  EXPECT_EQ(binding_file_name(""), "e3b0c44298fc1c149afbf4c8996fb924");
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223...
  EXPECT_EQ(binding_file_name("abc"), "ba7816bf8f01cfea414140de5dae2223");
}

TEST(BindingRef, CreatedOnceKeptAfterwardsAndPrivate) {
  quillet::testing::TempDir dir;
  auto first = binding_ref(dir.path(), "user-1");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(is_binding_value(*first)) << *first;
  auto again = binding_ref(dir.path(), "user-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  auto other = binding_ref(dir.path(), "user-2");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);

  const fs::path folder = dir.path() / "zirvan-binding";
  const fs::path file = folder / binding_file_name("user-1");
  EXPECT_EQ(read_text(file), *first) << "no line end";
  EXPECT_EQ(quillet::testing::mode_of(file), fs::perms(0600));
  EXPECT_EQ(quillet::testing::mode_of(folder), fs::perms(0700));
  // One file for each of the two users, which also shows that no temporary file stays behind. The
  // count has to come before the next call, which adds a third file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  auto empty = binding_ref(dir.path(), "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(fs::exists(folder / "e3b0c44298fc1c149afbf4c8996fb924"));
}

TEST(BindingRef, StoredFilesKeptOrReplaced) {
  struct Case {
    const char* name;
    std::string content;
    bool kept;
  };
  // White space around a good value is tolerated on reading. Any other departure from the prefix
  // and 64 lower-case hex digits makes the stored value count as absent.
  const Case cases[] = {
      {"valid", k_valid, true},
      {"trailing line end", k_valid + "\n", true},
      {"surrounding white space", " \t" + k_valid + "\r\n", true},
      {"upper-case digits", "zirvan_account_binding:" + std::string(60, '0') + "BEEF", false},
      {"63 digits", "zirvan_account_binding:" + std::string(63, '0'), false},
      {"65 digits", "zirvan_account_binding:" + std::string(65, '0'), false},
      {"missing prefix", std::string(64, '0'), false},
      {"other prefix", "zirvan_account_bindinx:" + std::string(64, '0'), false},
      {"empty", "", false},
      {"not UTF-8", "\xff\xfe" + k_valid, false},
      {"valid value with a stray byte", k_valid + "\n\xc3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quillet::testing::TempDir dir;
    const fs::path folder = dir.path() / "zirvan-binding";
    fs::create_directories(folder);
    const fs::path file = folder / binding_file_name("u");
    write_text(file, c.content);
    auto got = binding_ref(dir.path(), "u");
    ASSERT_TRUE(got) << got.error().text;
    if (c.kept) {
      EXPECT_EQ(*got, k_valid);
      EXPECT_EQ(read_text(file), c.content) << "nothing is written";
    } else {
      // k_valid is part of several rejected contents, so getting it back would mean that a bad
      // file had been partly accepted.
      EXPECT_NE(*got, k_valid);
      EXPECT_TRUE(is_binding_value(*got));
      EXPECT_EQ(read_text(file), *got);
    }
  }
}

TEST(BindingRef, NeverReadThroughALink) {
  quillet::testing::TempDir dir;
  const fs::path folder = dir.path() / "zirvan-binding";
  fs::create_directories(folder);
  const fs::path elsewhere = dir.path() / "elsewhere";
  // The target holds a well-formed value on purpose: if the link were followed, that value would
  // be accepted and returned, and the check below would notice.
  write_text(elsewhere, k_valid);
  const fs::path file = folder / binding_file_name("u");
  fs::create_symlink(elsewhere, file);
  auto got = binding_ref(dir.path(), "u");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_NE(*got, k_valid) << "the value behind the link is not taken";
  EXPECT_FALSE(fs::is_symlink(file)) << "the link is replaced by a file of our own";
  EXPECT_EQ(read_text(file), *got);
  EXPECT_EQ(read_text(elsewhere), k_valid) << "what the link pointed to is left alone";
}

TEST(BindingRef, AnUnreadableNameFailsWithTheSystemText) {
  quillet::testing::TempDir dir;
  // The last path component is the binding file's own name, so a folder stands where the file
  // should be. That is reported as an error, unlike bad content, which is replaced.
  fs::create_directories(dir.path() / "zirvan-binding" / binding_file_name("u"));
  auto got = binding_ref(dir.path(), "u");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "Is a directory (os error 21)");
}

TEST(BindingRef, ConcurrentRequestsAgreeOnOneValue) {
  quillet::testing::TempDir dir;
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  std::vector<std::string> values(16);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (std::size_t i = 0; i < values.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto got = binding_ref(dir.path(), "same-user");
      // Errors land in the same vector: a single failure makes the set larger than one, and 16
      // equal failures are caught by the format check at the end.
      values[i] = got ? *got : "error: " + got.error().text;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(values.begin(), values.end()).size(), 1u) << values[0];
  EXPECT_TRUE(is_binding_value(values[0])) << values[0];
}

}  // namespace
