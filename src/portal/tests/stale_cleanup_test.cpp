/*
 * Tests the clean-up of what an earlier run left behind, using real processes and real files.
 * Decoy shells carry the runs folder in their command line or work inside it; the clean-up finds
 * them through /proc, and the tests then ask each decoy whether SIGKILL ended it. Other tests
 * check that removing the folder tree never reaches through a symbolic link, and that the instance
 * lock admits one holder at a time. The fixture gives each test a root folder of its own, so that
 * a scan matches only the processes of that test.
 */
#include "quillet/portal/stale_cleanup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "quillet/testing/file_faults.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quillet::portal;

// A shell blocked reading a pipe, with `arg` as the last word of its command line. Owned by the test:
// killed and reaped when the decoy goes out of scope.
class Decoy {
 public:
  // The default as_user, -1, keeps the current user, and an empty cwd keeps the current folder.
  // The constructor returns only once the new command line is visible, so a scan started
  // afterwards cannot miss the decoy.
  explicit Decoy(const std::string& arg, uid_t as_user = static_cast<uid_t>(-1), const fs::path& cwd = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    // The test never writes to this end. While it stays open, the shell's read neither gets data
    // nor sees end of file, so the decoy does not end by itself.
    m_stdin = fds[1];
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      // Done before the user changes, so entering the folder relies on the rights of the test and
      // not on those of the other user.
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(121);
      // The group goes first, because a process that has given up root may no longer change its
      // group.
      if (as_user != static_cast<uid_t>(-1) && (setgid(as_user) != 0 || setuid(as_user) != 0)) _exit(120);
      // With -c, the word after the script becomes $0: it shows in the command line but is never
      // run. Since read is built in, the shell itself waits, under the pid that fork returned.
      execl("/bin/sh", "sh", "-c", "read x", arg.c_str(), static_cast<char*>(nullptr));
      // _exit skips the exit handlers and buffered output that the child copied from the test
      // process.
      _exit(127);
    }
    close(fds[0]);
    wait_until_exec(arg);
  }
  Decoy(const Decoy&) = delete;
  Decoy& operator=(const Decoy&) = delete;
  ~Decoy() {
    // Once a child is reaped its pid can be given to a new process, so a reaped decoy must not be
    // signalled again.
    if (!m_reaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    close(m_stdin);
  }

  [[nodiscard]] pid_t pid() const { return m_pid; }

  /// True when the decoy was ended by SIGKILL (reaps it); false while it still runs.
  bool killed_within(std::chrono::milliseconds limit) {
    // The status is read before the deadline is compared, so a limit of zero still makes one
    // check.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // Any ending is reaped here, but only SIGKILL counts as killed.
        m_reaped = true;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  // The command line shows the new program only once exec has happened.
  void wait_until_exec(const std::string& arg) {
    const std::string path = "/proc/" + std::to_string(m_pid) + "/cmdline";
    // At least a second in total, 500 tries with 2 ms between them. The search works across the
    // NULs that separate the arguments, because text is a std::string.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(arg) != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("decoy did not start");
  }

  pid_t m_pid = -1;
  int m_stdin = -1;
  bool m_reaped = false;
};

class StaleCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep test runs side by side apart. That matters more than usual
    // here, since the clean-up looks at processes of the whole machine.
    m_root = fs::path(::testing::TempDir()) / ("quillet-stale-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    // Only the path is set. Tests that need the folder create it, so the others also show that
    // killing works without it.
    m_runs = m_root / "data" / "portal-runs";
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights on the root again, so that a test that changed them does not
    // block the removal.
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_root, ec);
  }
  fs::path m_root;
  fs::path m_runs;
};

TEST(NamesPath, TheFolderItselfOrBelowItNeverANameThatStartsWithIt) {
  using namespace std::string_literals;
  const std::string runs = "/d/app/portal-runs";
  struct Case {
    const char* name;
    std::string cmdline;
    bool named;
  };
  // The s suffix keeps the NULs inside the literals. A match has to start after a NUL or an equals
  // sign here, and end at a NUL, a slash or the end of the text. In the sibling_then_real row the
  // first hit fails, so the search has to go on to later ones.
  const Case cases[] = {
      {"folder_alone", "zirvan-runtime\0"s + runs + "\0"s, true},
      {"folder_last_without_nul", "zirvan-runtime\0"s + runs, true},
      {"below", "zirvan-runtime\0--state\0"s + runs + "/a1b2/state\0"s, true},
      {"after_an_equals_sign", "zirvan-runtime\0--dir="s + runs + "/x\0"s, true},
      {"trailing_slash", "rt\0"s + runs + "/\0"s, true},
      {"lock_sibling", "tail\0-f\0"s + runs + ".lock\0"s, false},
      {"old_sibling", "rt\0"s + runs + "-old/x\0"s, false},
      {"longer_name", "rt\0"s + runs + "2\0"s, false},
      {"inside_another_path", "rt\0/backup"s + runs + "/x\0"s, false},
      {"sibling_then_real", "rt\0"s + runs + "-old\0"s + runs + "/y\0"s, true},
      {"nothing", "rt\0/elsewhere\0"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quillet::portal::names_path(c.cmdline, runs), c.named);
    EXPECT_EQ(quillet::portal::names_path(c.cmdline, runs + "/"), c.named);
  }
  // An empty folder would be found in every command line, so it must match none.
  EXPECT_FALSE(quillet::portal::names_path("rt\0/x\0"s, ""));
}

TEST_F(StaleCleanup, KillsOnlyProcessesOfThisUserNamingTheMarker) {
  Decoy stale(m_runs.string() + "/a1b2c3d4e5f60718/state");
  Decoy unrelated(m_root.string() + "/elsewhere/state");
  Decoy sibling_prefix(m_root.string() + "/data/portal-run/state");  // one letter short of the marker
  Decoy lock_sibling(m_runs.string() + ".lock");
  Decoy old_sibling(m_runs.string() + "-old/x");
  // Matches as well as the stale one does. Only its pid, passed below as the process to leave out,
  // saves it.
  Decoy spared(m_runs.string() + "/ffff/state");

  // A killed decoy stays a zombie until the test reaps it, but /proc then shows an empty command
  // line for it, so the second pass does not find it again.
  const std::size_t passes = kill_stale_runtimes_for(m_runs.native(), spared.pid(), geteuid());

  EXPECT_TRUE(stale.killed_within(std::chrono::seconds(5)));
  // This one wait gives a wrongly sent signal time to act; the checks after it can then look
  // without waiting.
  EXPECT_FALSE(unrelated.killed_within(std::chrono::milliseconds(50)));
  EXPECT_FALSE(sibling_prefix.killed_within(std::chrono::milliseconds(0)));
  EXPECT_FALSE(lock_sibling.killed_within(std::chrono::milliseconds(0)));
  EXPECT_FALSE(old_sibling.killed_within(std::chrono::milliseconds(0)));
  EXPECT_FALSE(spared.killed_within(std::chrono::milliseconds(0)));
  // The pass that found the stale runtime is followed by one that finds nothing.
  EXPECT_EQ(passes, 2u);
}

TEST(PathWithin, TheFolderOrBelowIt) {
  struct Case {
    const char* path;
    bool within;
  };
  // The "(deleted)" row is how Linux reports a working folder that has been removed. It still
  // counts, because the suffix comes after the folder and its slash.
  const Case cases[] = {
      {"/d/portal-runs", true},
      {"/d/portal-runs/a1b2/profile", true},
      {"/d/portal-runs/a1b2 (deleted)", true},
      {"/d/portal-runs-old/x", false},
      {"/d/portal-runs.lock", false},
      {"/d/portal-run", false},
      {"/d", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.path, "/d/portal-runs"), c.within) << c.path;
  EXPECT_TRUE(path_within("/d/portal-runs/x", "/d/portal-runs/"));
  EXPECT_FALSE(path_within("/d/portal-runs/x", ""));
}

TEST_F(StaleCleanup, KillsProcessesWorkingInsideTheMarker) {
  fs::create_directories(m_runs / "a1b2c3d4" / "profile");
  fs::create_directories(m_runs / "gone1234");
  fs::create_directories(m_runs.string() + "-old");
  // None of these command lines holds the marker, so a match can come only from the working
  // folder.
  Decoy inside("plain-1", static_cast<uid_t>(-1), m_runs / "a1b2c3d4" / "profile");
  Decoy in_removed("plain-2", static_cast<uid_t>(-1), m_runs / "gone1234");
  Decoy beside("plain-3", static_cast<uid_t>(-1), m_runs.string() + "-old");
  Decoy spared("plain-4", static_cast<uid_t>(-1), m_runs / "a1b2c3d4");
  // This has to wait until the decoy is inside, because its chdir would fail on a folder already
  // gone.
  fs::remove(m_runs / "gone1234");  // the kernel now names it ".../gone1234 (deleted)"

  kill_stale_runtimes_for(m_runs.native(), spared.pid(), geteuid());

  EXPECT_TRUE(inside.killed_within(std::chrono::seconds(5)));
  EXPECT_TRUE(in_removed.killed_within(std::chrono::seconds(5)));
  EXPECT_FALSE(beside.killed_within(std::chrono::milliseconds(50)));
  EXPECT_FALSE(spared.killed_within(std::chrono::milliseconds(0)));
}

TEST_F(StaleCleanup, LeavesOtherUsersWorkingInsideAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  fs::create_directories(m_runs / "run");
  fs::permissions(m_root, fs::perms::all, fs::perm_options::add);
  // Gives others read and search rights on each folder from run up to m_root. The loop stops
  // before the parent, which does not belong to the test.
  for (fs::path p = m_runs / "run"; p != m_root.parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  }
  Decoy other_user("plain-5", 65534, m_runs / "run");
  kill_stale_runtimes_for(m_runs.native(), getpid(), geteuid());
  EXPECT_FALSE(other_user.killed_within(std::chrono::milliseconds(50)));
  // Only the user id differs from the first call, so the owner alone decided that the process was
  // spared.
  kill_stale_runtimes_for(m_runs.native(), getpid(), 65534);
  EXPECT_TRUE(other_user.killed_within(std::chrono::seconds(5)));
}

TEST_F(StaleCleanup, LeavesOtherUsersProcessesAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const uid_t nobody = 65534;
  Decoy other_user(m_runs.string() + "/run/state", nobody);
  kill_stale_runtimes_for(m_runs.native(), getpid(), geteuid());
  EXPECT_FALSE(other_user.killed_within(std::chrono::milliseconds(50)));
  // Scanning as that user finds it: the owner is the only reason it was spared.
  kill_stale_runtimes_for(m_runs.native(), getpid(), nobody);
  EXPECT_TRUE(other_user.killed_within(std::chrono::seconds(5)));
}

TEST_F(StaleCleanup, PassesMade) {
  // An empty marker ends the call before any pass, while a real marker without a match costs
  // exactly one.
  EXPECT_EQ(kill_stale_runtimes_for("", getpid(), geteuid()), 0u);
  EXPECT_EQ(kill_stale_runtimes_for(m_runs.native(), getpid(), geteuid()), 1u);
}

// How many processes now have `marker` in their command line.
std::size_t matching_processes(const std::string& marker) {
  std::size_t found = 0;
  std::error_code ec;
  // An entry that is no process, or a process that ends before its file is opened, reads as empty
  // text and is not counted.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (cmdline.find(marker) != std::string::npos) ++found;
  }
  return found;
}

// Has to equal the number of loops the shell script below starts; with a larger value the wait
// would run to its deadline.
constexpr std::size_t k_loops = 6;

TEST_F(StaleCleanup, StopsAfterTwentyPassesWhenMatchesKeepComing) {
  // Six loops, each starting a new matching shell as soon as its last one is gone, so that every
  // pass finds one even on a busy machine. The marker reaches the loops through their environment
  // only, so the loops themselves never match. All of it runs in a process group of its own.
  const pid_t group = fork();
  ASSERT_GE(group, 0);
  if (group == 0) {
    setpgid(0, 0);
    setenv("RUNS", m_runs.c_str(), 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);  // the loops' notes on their killed children
    // The ":" after sleep keeps the inner shell from replacing itself with sleep, which would drop
    // the marker from the command line. The outer shell expands $RUNS, so each inner shell shows
    // the full path as its last word.
    execl("/bin/sh", "sh", "-c",
          "for i in 1 2 3 4 5 6; do (while :; do sh -c 'sleep 1; :' \"$RUNS/run$i/state\"; done) & done; wait",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Set by parent and child alike: whichever runs first, the group exists before the negative pid
  // below is used.
  setpgid(group, group);
  // Start the clean-up only once every loop has its matching shell running.
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (matching_processes(m_runs.native()) < k_loops && std::chrono::steady_clock::now() < ready_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto started = std::chrono::steady_clock::now();
  const std::size_t passes = kill_stale_runtimes_for(m_runs.native(), getpid(), geteuid());
  const auto took = std::chrono::steady_clock::now() - started;
  // The negative pid reaches the loops and their shells together; killing only the first shell
  // would leave the loops running. Just that first shell is a child of the test and can be reaped
  // by it.
  kill(-group, SIGKILL);
  waitpid(group, nullptr, 0);
  EXPECT_EQ(passes, 20u);
  // Twenty passes in no less than 2000 ms, so they are spaced by 100 ms on average and do not
  // spin.
  EXPECT_GE(took, std::chrono::milliseconds(20 * 100));
}

TEST_F(StaleCleanup, RemovalNeverFollowsSymbolicLinks) {
  const fs::path outside = m_root / "outside";
  fs::create_directories(outside / "keep");
  std::ofstream(outside / "keep" / "letter.pdf") << "kept";
  std::ofstream(outside / "note.txt") << "kept";

  fs::create_directories(m_runs / "r1" / "profile" / "Default");
  fs::create_directories(m_runs / "r2" / "state");
  std::ofstream(m_runs / "r1" / "profile" / "Default" / "Cookies") << "x";
  std::ofstream(m_runs / "r2" / "state" / "task.json") << "{}";
  // Links to a folder, to a file and to nothing, at different depths. Each has to go as a link,
  // with its target untouched.
  fs::create_directory_symlink(outside / "keep", m_runs / "r1" / "linked-folder");
  fs::create_symlink(outside / "note.txt", m_runs / "r2" / "linked-file");
  fs::create_symlink(m_root / "missing", m_runs / "dangling");

  run_stale_run_cleanup(m_runs);

  EXPECT_FALSE(fs::exists(fs::symlink_status(m_runs)));
  EXPECT_TRUE(fs::exists(outside / "keep" / "letter.pdf"));
  EXPECT_TRUE(fs::exists(outside / "note.txt"));
}

TEST_F(StaleCleanup, RunsFolderThatIsALinkLosesOnlyTheLink) {
  const fs::path target = m_root / "target";
  fs::create_directories(target / "run");
  std::ofstream(target / "run" / "file") << "kept";
  fs::create_directories(m_runs.parent_path());
  fs::create_directory_symlink(target, m_runs);

  run_stale_run_cleanup(m_runs);

  // symlink_status looks at the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_runs)));
  EXPECT_TRUE(fs::exists(target / "run" / "file"));
}

TEST_F(StaleCleanup, RunsPathThatIsAFileIsLeftAndTheProcessesStillKilled) {
  fs::create_directories(m_runs.parent_path());
  std::ofstream(m_runs) << "not a folder";
  // Killing must not depend on the runs path being a folder, so this process has to end although
  // the file stays.
  Decoy stale(m_runs.string() + "/old/state");

  run_stale_run_cleanup(m_runs);

  EXPECT_TRUE(stale.killed_within(std::chrono::seconds(5)));
  EXPECT_TRUE(fs::is_regular_file(m_runs));
}

TEST_F(StaleCleanup, WhatCannotBeRemovedStays) {
  fs::create_directories(m_runs / "locked" / "inner");
  std::ofstream(m_runs / "locked" / "inner" / "f") << "x";
  std::ofstream(m_runs / "loose") << "x";
  // Nothing below "locked" can be removed (as when another user owns it), also for root.
  quillet::testing::refuse_removal_under(m_runs / "locked");

  remove_tree_no_follow(m_runs);
  // Lifted straight after the call, so that the refusal does not last beyond this test.
  quillet::testing::refuse_removal_under({});

  // A failure at one entry must not end the removal of the others.
  EXPECT_FALSE(fs::exists(m_runs / "loose"));
  EXPECT_TRUE(fs::exists(m_runs / "locked" / "inner" / "f"));
}

TEST_F(StaleCleanup, InstanceLockIsExclusiveUntilReleased) {
  const fs::path lock_file = m_root / "portal-runs.lock";
  // There are three outcomes: an error, an empty optional when someone else holds the lock, and a
  // filled one that holds it until reset or destroyed.
  auto first = InstanceLock::try_take(lock_file);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(first->has_value());
  struct stat st {};
  ASSERT_EQ(stat(lock_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Both tries come from the same process, so a lock owned by the process, such as a POSIX fcntl
  // record lock, would let this one through.
  auto second = InstanceLock::try_take(lock_file);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_FALSE(second->has_value());

  first->reset();
  auto third = InstanceLock::try_take(lock_file);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_value());
}

TEST_F(StaleCleanup, InstanceLockRefusesASymbolicLink) {
  std::ofstream(m_root / "elsewhere") << "";
  fs::create_symlink(m_root / "elsewhere", m_root / "portal-runs.lock");
  // The target exists and nobody holds a lock on it, so the link is the reason. It must show as an
  // error and not as a lock held elsewhere.
  auto lock = InstanceLock::try_take(m_root / "portal-runs.lock");
  EXPECT_FALSE(lock);
}

}  // namespace
