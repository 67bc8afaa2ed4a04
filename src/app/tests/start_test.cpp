// The start routine end to end: each case starts this program in a child mode that runs
// `run_with` on the fixture interface with a test set-up step, and checks the exit status and
// standard error. Run under `xvfb-run -a dbus-run-session`.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "quillet/app/start.hpp"
#include "quillet/http_bridge/clients.hpp"
#include "quillet/support/task.hpp"
#include "quillet/testing/child.hpp"
#include "quillet/update/pending_update.hpp"

namespace {

// A user and group id that the password database does not list.
constexpr uid_t k_unlisted_id = 54321;

[[noreturn]] void child(const std::string& mode) {
  if (mode == "no-display") {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  } else if (mode == "no-home") {
    // An account without a password-database entry, with HOME and the XDG folders unusable.
    ::setenv("HOME", "", 1);
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("XDG_CONFIG_HOME", "", 1);
    ::setenv("XDG_CACHE_HOME", "cache", 1);
    if (::setresgid(k_unlisted_id, k_unlisted_id, k_unlisted_id) != 0 ||
        ::setresuid(k_unlisted_id, k_unlisted_id, k_unlisted_id) != 0)
      std::_Exit(99);
  } else if (mode == "relative-folders") {
    ::setenv("HOME", "", 1);
    ::setenv("XDG_CACHE_HOME", "cache", 1);
    ::setenv("XDG_STATE_HOME", "./state", 1);
    ::setenv("XDG_CONFIG_DIRS", "etc/xdg::/etc/xdg", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  } else if (mode == "data-unwritable") {
    // The data folder would lie below a plain file.
    const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "-plain-file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f) std::fclose(f);
    ::setenv("XDG_DATA_HOME", (file + "/data").c_str(), 1);
  }
  quillet::app::StartHooks hooks;
  hooks.setup = [mode](quillet::framework::AppHandle& app) -> quillet::Result<void> {
    if (mode == "setup-fails") return quillet::fail("cannot read /home/alice/.config/x token=s3cr3tv4lu3");
    if (mode == "task-panics") {
      // A task that throws is reported scrubbed and answers its join; the program goes on.
      auto job = quillet::support::spawn_blocking(
          app.blocking_pool(), []() -> int { throw std::runtime_error("lost /home/alice/notes.txt"); });
      asio::co_spawn(
          app.executor(),
          [&app, job = std::move(job)]() mutable -> asio::awaitable<void> {
            auto joined = co_await job.join();
            app.exit(!joined && joined.error().text == "task " + std::to_string(job.id()) + " panicked" ? 6 : 7);
          },
          asio::detached);
      return {};
    }
    if (mode == "relative-folders") {
      // Gone before the set-up step (and GTK) ran; what is not a folder is left alone.
      const char* dirs = std::getenv("XDG_CONFIG_DIRS");
      const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
      const bool cleared = std::getenv("HOME") == nullptr && std::getenv("XDG_CACHE_HOME") == nullptr &&
                           std::getenv("XDG_STATE_HOME") == nullptr && dirs != nullptr &&
                           std::string_view(dirs) == "/etc/xdg" && desktop != nullptr &&
                           std::string_view(desktop) == "GNOME" && std::getenv("XDG_DATA_HOME") != nullptr;
      app.exit(cleared ? 3 : 4);
      return {};
    }
    // The start's shared values are in place before the set-up step runs.
    const auto* pending = app.state<quillet::update::PendingUpdate>();
    const bool ok =
        app.state<quillet::http_bridge::ApiHttpClient>() != nullptr && pending && !pending->downloaded_version();
    app.exit(ok ? 3 : 4);
    return {};
  };
  char name[] = "start_test";
  char* argv[] = {name, nullptr};
  quillet::app::run_with(1, argv, std::move(hooks));
}

quillet::testing::ChildResult run_child(const std::string& mode) {
  return quillet::testing::run_self_as_child(mode, quillet::testing::ChildOutput::stderr_only);
}

TEST(Start, ExitsWithTheLoopStatusAfterStoringTheSharedValues) {
  const auto r = run_child("exit");
  EXPECT_EQ(r.status, 3) << r.output;
}

TEST(Start, EmptyOrRelativeFolderVariablesAreGoneBeforeTheWindowOpens) {
  const auto r = run_child("relative-folders");
  EXPECT_EQ(r.status, 3) << r.output;
}

TEST(FolderVariables, OnlyAbsoluteFoldersAreKept) {
  struct Case {
    const char* name;
    const char* value;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"HOME", "/home/rep", "/home/rep"},
      {"HOME", "", std::nullopt},
      {"HOME", "home/rep", std::nullopt},
      {"XDG_CACHE_HOME", "./cache", std::nullopt},
      {"XDG_RUNTIME_DIR", "/run/user/1000", "/run/user/1000"},
      {"XDG_DATA_DIRS", "/usr/local/share:/usr/share", "/usr/local/share:/usr/share"},
      {"XDG_DATA_DIRS", "share::/usr/share:", "/usr/share"},
      {"XDG_CONFIG_DIRS", "etc:", std::nullopt},
      {"XDG_CONFIG_DIRS", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(quillet::app::usable_folder_value(c.name, c.value), c.kept);
  }
}

TEST(Start, FailingSetupEndsWith101AndOneScrubbedLine) {
  const auto r = run_child("setup-fails");
  EXPECT_EQ(r.status, 101) << r.output;
  const std::string prefix =
      "quillet-desktop panic (scrubbed): Failed to setup app: error encountered during setup hook: cannot read ";
  EXPECT_EQ(r.output.rfind(prefix, 0), 0u) << r.output;
  EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;  // exactly one line
  EXPECT_EQ(r.output.find("alice"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("s3cr3tv4lu3"), std::string::npos) << r.output;
}

// Each start-up failure is one scrubbed line with the report's prefix, and status 101.
TEST(Start, EveryStartFailureIsOneScrubbedLineAndStatus101) {
  struct Case {
    const char* mode;
    const char* line;   // the start of the one line
    const char* place;  // where the failing step is, relative to the source tree
  };
  const Case cases[] = {
      {"no-display", "quillet-desktop panic (scrubbed): error while running Quillet: unable to open the display at ",
       " at framework/src/app.cpp:"},
      {"no-home", "quillet-desktop panic (scrubbed): Failed to setup app: unknown path at ",
       " at framework/src/app.cpp:"},
      {"data-unwritable", "quillet-desktop panic (scrubbed): Failed to setup app: unable to create folder ",
       " at framework/src/app_impl.hpp:"},
      {"setup-fails", "quillet-desktop panic (scrubbed): Failed to setup app: error encountered during setup hook: ",
       " at framework/src/app_impl.hpp:"},
  };
  std::set<std::string> places;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (std::string_view(c.mode) == "no-home" && ::geteuid() != 0) {
      std::printf("no-home skipped: needs root to start an account without a password-database entry\n");
      continue;
    }
    const auto r = run_child(c.mode);
    EXPECT_EQ(r.status, 101) << r.output;
    EXPECT_EQ(r.output.rfind(c.line, 0), 0u) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    // The place of the step that failed, relative to the source tree (not this build machine's
    // folders), and a place of its own for every step.
    const auto at = r.output.rfind(c.place);
    ASSERT_NE(at, std::string::npos) << r.output;
    places.insert(r.output.substr(at));
  }
  if (::geteuid() == 0) {
    EXPECT_EQ(places.size(), std::size(cases));
  }
}

TEST(Start, APanickingTaskIsReportedScrubbedAndTheProgramGoesOn) {
  const auto r = run_child("task-panics");
  EXPECT_EQ(r.status, 6) << r.output;
  EXPECT_NE(r.output.find("quillet-desktop panic (scrubbed): lost "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("alice"), std::string::npos) << r.output;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with("--child=")) child(std::string(argv[1] + 8));
  ::testing::InitGoogleTest(&argc, argv);
  char home[] = "/tmp/quillet-start-test-XXXXXX";
  if (!::mkdtemp(home)) return 2;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    ::setenv(var, (std::string(home) + "/" + var).c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
