/*
 * Checks how a machine gets its identity: the hardware id read from files, the stored fallback id,
 * the hashed machine id and the readable device label. The lower-level steps are tested on their
 * own with temporary files or fixed strings, and the last test ties them together through the
 * cached identity and its JSON reply. The fallback tests also cover hostile paths and two
 * processes racing to create the file. The identity is kept for the life of the process, so later
 * changes to the environment must not alter it.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "primed_identity.hpp"
#include "quillet/common/machine_identity.hpp"
#include "quillet/testing/files.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;
using quillet::common::testing::ScopedEnv;
using quillet::testing::mode_of;
using quillet::testing::read_text;
using quillet::testing::TempDir;
using quillet::testing::write_text;

namespace {

// Besides the layout, this demands the version digit 4 and a variant digit from 8 to b. It is used
// with regex_match, so extra text around the id fails.
const std::regex k_uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(MachineId, HashesTheTrimmedLowerCasedId) {
  const std::string expected = "34c10b5a8f3dbc747260bbb0330519d66b2e42958e68fb63ec05868a0dd3f90c";
  EXPECT_EQ(quillet::common::machine_id_for("3d1219c7-abcd"), expected);
  // Whitespace and letter case must not matter, or the same hardware id would give two machine ids
  // depending on how it was read.
  EXPECT_EQ(quillet::common::machine_id_for(" \t3D1219C7-ABCD\n"), expected);
}

TEST(HardwareId, FirstNonBlankFileWinsAndKeepsItsCase) {
  TempDir tmp;
  const fs::path blank = tmp.path() / "blank", upper = tmp.path() / "upper", missing = tmp.path() / "missing",
                 odd = tmp.path() / "odd";
  // Whitespace alone counts as no id, so the search has to go on to the next file.
  write_text(blank, " \n\t");
  write_text(upper, "  3D1219C7C4C5\n");
  // Byte FF can never occur in UTF-8. Here it is replaced by U+FFFD and the file still counts,
  // unlike in the fallback file, where bad bytes cause a new id.
  write_text(odd, "ab\xff");
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::optional<std::string> expected;
  } cases[] = {
      {"first_file", {upper, blank}, "3D1219C7C4C5"},
      {"missing_then_present", {missing, upper}, "3D1219C7C4C5"},
      {"blank_then_present", {blank, upper}, "3D1219C7C4C5"},
      {"folder_passed_over", {tmp.path(), upper}, "3D1219C7C4C5"},
      {"bad_bytes_replaced", {odd}, "ab\xEF\xBF\xBD"},
      {"nothing_usable", {missing, blank}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The upper-case letters survive this step; lower-casing happens when the machine id is
    // hashed.
    EXPECT_EQ(quillet::common::read_hardware_id(c.files), c.expected);
  }
}

TEST(FallbackId, CreatesOnceThenReadsBack) {
  TempDir tmp;
  auto first = quillet::common::load_or_create_fallback_id(tmp.path());
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(std::regex_match(*first, k_uuid_v4)) << *first;
  // The file ends with a newline that the returned id lacks, so reading it back has to trim.
  EXPECT_EQ(read_text(tmp.path() / "machine-id-fallback"), *first + "\n");
  EXPECT_EQ(mode_of(tmp.path() / "machine-id-fallback"), fs::perms::owner_read | fs::perms::owner_write);
  auto second = quillet::common::load_or_create_fallback_id(tmp.path());
  ASSERT_TRUE(second);
  // Equality with the first id shows that the second call read the file and did not create another
  // UUID.
  EXPECT_EQ(*second, *first);
}

TEST(FallbackId, ContentRules) {
  // An existing id need not be a UUID: non-blank, valid UTF-8 is accepted after trimming, and
  // anything else is replaced.
  struct Case {
    const char* name;
    std::string content;
    const char* kept;  // nullptr: replaced by a new UUID
  } cases[] = {
      {"trimmed_any_form", "  abc \n", "abc"},    {"inner_space_kept", "my id\n", "my id"},
      {"blank_replaced", " \n", nullptr},         {"empty_replaced", "", nullptr},
      {"not_utf8_replaced", "ab\xff\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_text(tmp.path() / "machine-id-fallback", c.content);
    auto got = quillet::common::load_or_create_fallback_id(tmp.path());
    ASSERT_TRUE(got) << got.error().text;
    if (c.kept) {
      EXPECT_EQ(*got, c.kept);
      // A kept file is not rewritten in trimmed form: "  abc \n" returns "abc" while its bytes
      // stay as they were.
      EXPECT_EQ(read_text(tmp.path() / "machine-id-fallback"), c.content);
    } else {
      EXPECT_TRUE(std::regex_match(*got, k_uuid_v4)) << *got;
      EXPECT_EQ(read_text(tmp.path() / "machine-id-fallback"), *got + "\n");
    }
  }
}

TEST(FallbackId, GuardsRefuseLinksAndFolders) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  fs::create_directory(home);
  // The link target holds a usable id, so following the link would succeed and return "stolen"
  // instead of failing.
  write_text(tmp.path() / "elsewhere", "stolen\n");
  fs::create_symlink(tmp.path() / "elsewhere", home / "machine-id-fallback");
  auto linked = quillet::common::locked_fallback_id(home);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, "refusing symlink: " + (home / "machine-id-fallback").string());

  // The steps reuse one home folder, so each obstacle has to be removed before the next takes its
  // name.
  fs::remove(home / "machine-id-fallback");
  fs::create_directory(home / "machine-id-fallback");
  auto folder = quillet::common::locked_fallback_id(home);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "refusing non-regular file: " + (home / "machine-id-fallback").string());

  fs::create_directory_symlink(home, tmp.path() / "home-link");
  auto home_link = quillet::common::locked_fallback_id(tmp.path() / "home-link");
  ASSERT_FALSE(home_link);
  EXPECT_EQ(home_link.error().text, "refusing symlink directory: " + (tmp.path() / "home-link").string());

  auto home_file = quillet::common::locked_fallback_id(tmp.path() / "elsewhere");
  ASSERT_FALSE(home_file);
  EXPECT_EQ(home_file.error().text, "path is not a directory: " + (tmp.path() / "elsewhere").string());

  fs::remove(home / "machine-id-fallback");
  // A lock file may be left from the calls above, and create_symlink would throw if the name were
  // taken; fs::remove accepts a missing file.
  fs::remove(home / ".machine-id-fallback.lock");
  fs::create_symlink(tmp.path() / "elsewhere", home / ".machine-id-fallback.lock");
  auto lock_link = quillet::common::locked_fallback_id(home);
  ASSERT_FALSE(lock_link);
  EXPECT_EQ(lock_link.error().text, "refusing symlink: " + (home / ".machine-id-fallback.lock").string());
  // The link target is unchanged, so the refused lock was neither truncated nor written through
  // the link.
  EXPECT_EQ(read_text(tmp.path() / "elsewhere"), "stolen\n");
}

TEST(FallbackId, CreatesPrivateHomeAndLockFile) {
  TempDir tmp;
  // Two levels are missing here, and both must be created with owner-only access, not just the
  // last one.
  const fs::path home = tmp.path() / "a" / ".dorvelmont.app";
  auto id = quillet::common::locked_fallback_id(home);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(mode_of(tmp.path() / "a"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(home), fs::perms::owner_all);
  EXPECT_EQ(mode_of(home / ".machine-id-fallback.lock"), fs::perms::owner_read | fs::perms::owner_write);
  // The lock file stays empty; the id is stored in its own file next to it.
  EXPECT_EQ(fs::file_size(home / ".machine-id-fallback.lock"), 0u);
  EXPECT_EQ(read_text(home / "machine-id-fallback"), *id + "\n");
}

// Two processes that find no fallback file at the same moment must still agree on one id.
TEST(FallbackId, TwoProcessesAtOnceGetTheSameId) {
  // Whether the two processes really collide depends on timing, so the race is repeated, each time
  // in a fresh folder where no id exists yet.
  for (int round = 0; round < 20; ++round) {
    TempDir tmp;
    int start[2], results[2][2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(::pipe(results[i]), 0);
      children[i] = ::fork();
      // The child first closes its inherited write end of the start pipe. Otherwise its own copy
      // would keep the pipe open and the read below would never see the end.
      if (children[i] == 0) {
        ::close(start[1]);
        char go;
        (void)!::read(start[0], &go, 1);  // both start when the parent closes the pipe
        auto id = quillet::common::locked_fallback_id(tmp.path() / "home");
        // An error travels through the same pipe as an id; its "failed: " prefix cannot match the
        // UUID pattern, so the parent's assertion prints it.
        const std::string text = id ? *id : "failed: " + id.error().text;
        (void)!::write(results[i][1], text.data(), text.size());
        // Leaves without running destructors or flushing stdio, so the child does not destroy the
        // parent's TempDir object or print buffered test output a second time.
        std::_Exit(0);
      }
      ::close(results[i][1]);
    }
    ::close(start[0]);
    ::close(start[1]);
    // Each pipe is read until its end, which comes when the child exits, because the parent has
    // already closed its own write end.
    std::string ids[2];
    for (int i = 0; i < 2; ++i) {
      char buffer[256];
      ssize_t n;
      while ((n = ::read(results[i][0], buffer, sizeof buffer)) > 0) ids[i].append(buffer, static_cast<std::size_t>(n));
      ::close(results[i][0]);
      int status = 0;
      ::waitpid(children[i], &status, 0);
    }
    // Checking the form of one id is enough, since the next line requires the other to be equal.
    ASSERT_TRUE(std::regex_match(ids[0], k_uuid_v4)) << ids[0];
    ASSERT_EQ(ids[0], ids[1]) << "round " << round;
    EXPECT_EQ(read_text(tmp.path() / "home" / "machine-id-fallback"), ids[0] + "\n");
  }
}

struct LabelCase {
  const char* name;
  std::string computer_name;
  std::string label;
};

class DeviceLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(DeviceLabel, FollowsTheNameRules) {
  EXPECT_EQ(quillet::common::device_label_for(GetParam().computer_name), GetParam().label);
}

// The rows show the order of the steps. Trimming comes before the ".local" suffix is cut, and a
// name that is only the suffix stays. Blanks and control characters collapse to one space, while
// other non-ASCII characters vanish without one. The name is cut at 54 characters and trimmed
// again: 53 letters, a space and "yy" end as 53 letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLabel,
    ::testing::Values(LabelCase{"plain", "office-pc", "office-pc (Linux)"},
                      LabelCase{"local_suffix_any_case", "Office-PC.LOCAL", "Office-PC (Linux)"},
                      LabelCase{"only_local_stays", ".local", ".local (Linux)"},
                      LabelCase{"trimmed_before_suffix", "  box.local \n", "box (Linux)"},
                      LabelCase{"curly_apostrophe", "Anna\xE2\x80\x99s Laptop", "Anna's Laptop (Linux)"},
                      LabelCase{"left_curly_quote", "\xE2\x80\x98q", "'q (Linux)"},
                      LabelCase{"runs_become_one_space", "a\t\t b  \x7F c", "a b c (Linux)"},
                      LabelCase{"leading_others_dropped", "\xC3\xA9\xC3\xA9x", "x (Linux)"},
                      LabelCase{"non_ascii_inside", "caf\xC3\xA9 bar", "caf bar (Linux)"},
                      LabelCase{"only_non_ascii", "\xC3\xA9\xC3\xA8", "unknown (Linux)"},
                      LabelCase{"blank", "   ", "unknown (Linux)"},
                      LabelCase{"sixty_chars_cut_to_54", std::string(60, 'x'), std::string(54, 'x') + " (Linux)"},
                      LabelCase{"space_at_55_not_kept", std::string(54, 'x') + " y", std::string(54, 'x') + " (Linux)"},
                      LabelCase{"space_at_54_trimmed", std::string(53, 'x') + " yy",
                                std::string(53, 'x') + " (Linux)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceLabel, SourcesInOrder) {
  char host[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, and the buffer starts zeroed, so the name stays
  // terminated even if it fills the space.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // A blank or invalid COMPUTERNAME gives way to HOSTNAME. The last row takes its expected label
  // from the system's own name, as that differs between machines.
  struct Case {
    const char* name;
    std::optional<std::string> computername, hostname;
    std::string label;
  } cases[] = {
      {"computername_first", "Desk.local", "other", "Desk (Linux)"},
      {"blank_computername_passed_over", " ", "laptop", "laptop (Linux)"},
      {"invalid_utf8_passed_over", "a\xff", "laptop", "laptop (Linux)"},
      {"system_name_last", std::nullopt, std::nullopt, quillet::common::device_label_for(host)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    // Both variables are assigned even when absent in a row, so values from the surrounding shell
    // cannot supply the label.
    env.set("COMPUTERNAME", c.computername);
    env.set("HOSTNAME", c.hostname);
    EXPECT_EQ(quillet::common::device_label(), c.label);
  }
}

TEST(MachineIdentity, ComputedOnceAndRepliedWithoutTheHardwareId) {
  auto first = quillet::common::machine_identity();
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE(first->hardware_uuid.empty());
  EXPECT_EQ(first->machine_id, quillet::common::machine_id_for(first->hardware_uuid));
  EXPECT_EQ(first->client_kind, "desktop");
  EXPECT_TRUE(first->label.ends_with(" (Linux)"));

  ScopedEnv env;
  // A second computation would pick up this name, since COMPUTERNAME comes first. An unchanged
  // label proves that the stored identity was returned.
  env.set("COMPUTERNAME", "changed-meanwhile");
  auto second = quillet::common::machine_identity();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->label, first->label);

  auto reply = quillet::common::machine_identity_command({});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 3u);
  // The whole serialized reply is searched, so the hardware id may not appear under any key or
  // inside another value.
  EXPECT_EQ(reply->dump().find(first->hardware_uuid), std::string::npos);
  // Comparing the full text fixes the key order and spelling as well as the values.
  EXPECT_EQ(quillet::common::identity_reply(*first).dump(),
            R"({"machineId":")" + first->machine_id + R"(","label":")" + first->label + R"(","clientKind":"desktop"})");
}

}  // namespace
