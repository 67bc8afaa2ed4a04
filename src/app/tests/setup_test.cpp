/*
 * Runs the set-up step on a fake application whose folders lie in a temporary root of the test's
 * own, then looks at the shared values it stored and at what it left on disk. The fixture creates
 * the config and data folders but no settings file and no runs folder, so a test puts its
 * leftovers in place before it calls setup. Removal of old files goes on in the background, and
 * tests wait for it before they check the disk. Further FakeApp objects on the same folders play a
 * second instance.
 */
#include "quillet/app/setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fake_app.hpp"
#include "quillet/config/application.hpp"
#include "quillet/portal/registry.hpp"
#include "quillet/save_folder/state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillet;
using app::fakes::FakeApp;

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. The folder is removed first
    // because a process id can come round again after a run that never reached TearDown.
    m_root = fs::path(::testing::TempDir()) / ("quillet-setup-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    m_app.config_dir = m_root / "config" / "app.dorvelmont.quillet.local";
    m_app.data_dir = m_root / "data" / "app.dorvelmont.quillet.local";
    m_app.executable = m_root / "opt" / "quillet-desktop";
    fs::create_directories(m_app.config_dir);
    fs::create_directories(m_app.data_dir);
  }
  void TearDown() override { fs::remove_all(m_root); }

  [[nodiscard]] fs::path runs_dir() const { return m_app.data_dir / "portal-runs"; }
  // Usable only after setup has stored the registry. Before that it throws, which fails the test
  // with a message instead of following a null pointer.
  portal::PortalRegistry& registry() {
    auto* r = m_app.state<portal::PortalRegistry>();
    if (!r) throw std::runtime_error("no registry");
    return *r;
  }

  fs::path m_root;
  FakeApp m_app;
};

TEST_F(Setup, FirstStartKeepsTheSharedValuesAndWritesNothing) {
  ASSERT_TRUE(app::setup(m_app));

  auto* folder = m_app.state<save_folder::SaveFolderState>();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->store_path(), m_app.config_dir / "save-folder.json");
  EXPECT_FALSE(folder->stored_folder());
  EXPECT_FALSE(fs::exists(m_app.config_dir / "save-folder.json"));

  const portal::PortalConfig& config = *registry().config;
  EXPECT_EQ(config.tovane_base_url, *config::service_base_url("tovane"));
  EXPECT_EQ(config.account_base_url, *config::service_base_url("accountd"));
  EXPECT_EQ(config.expected_issuer, config.account_base_url);
  // The runtime is expected beside the executable: opt/quillet-desktop gives opt/zirvan-runtime.
  // The file is absent here, so the path is set without regard to whether it exists.
  EXPECT_EQ(config.runtime_path, m_root / "opt" / "zirvan-runtime");
  EXPECT_EQ(config.runs_dir, runs_dir());
  EXPECT_TRUE(registry().runs.locked([](const portal::Runs& runs) { return runs.empty(); }));
  EXPECT_FALSE(registry().cleanup_task.take()) << "no runs folder, no clean-up";
  EXPECT_TRUE(registry().instance_lock);
  EXPECT_FALSE(fs::exists(runs_dir()));
}

TEST_F(Setup, RemovesWhatInterruptedWritesOfOurFilesLeftBehind) {
  const fs::path home = m_root / "app-home";
  fs::create_directories(home / "desktop");
  ::setenv("DORVELMONT_APP_HOME", home.c_str(), 1);
  const std::string suffix = ".tmp.0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  // One leftover in each of the three folders. Each name is a dot, the name of the real file and
  // the temporary suffix.
  const fs::path stale[] = {m_app.config_dir / (".save-folder.json" + suffix), home / (".machine-id-fallback" + suffix),
                            home / "desktop" / (".quillet-refresh-token.sealed" + suffix)};
  for (const auto& p : stale) std::ofstream(p) << "partial";
  // The same suffix on a name that is not one of the program's files. It has to survive, so the
  // suffix alone must not decide what is removed.
  std::ofstream(m_app.config_dir / (".unrelated" + suffix)) << "kept";
  ASSERT_TRUE(app::setup(m_app));
  // The removal may still be running when setup returns. This waits up to about 5 seconds for the
  // first file, and the pause after it gives the others time to go.
  for (int i = 0; i < 500 && fs::exists(stale[0]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(m_app.config_dir / (".unrelated" + suffix)));
  ::unsetenv("DORVELMONT_APP_HOME");
}

TEST_F(Setup, UnknownExecutableFolderMeansNoRuntime) {
  m_app.executable.clear();
  ASSERT_TRUE(app::setup(m_app));
  EXPECT_FALSE(registry().config->runtime_path);
}

TEST_F(Setup, UnknownFoldersFailTheStep) {
  // An empty path stands for an unknown folder. Without the config folder the step fails before
  // the save-folder state is stored; below, without the data folder, it fails before the registry
  // is.
  m_app.config_dir.clear();
  auto got = app::setup(m_app);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "unknown path");
  EXPECT_FALSE(m_app.state<save_folder::SaveFolderState>());

  FakeApp second;
  second.config_dir = m_app.data_dir;
  got = app::setup(second);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "unknown path");
  EXPECT_FALSE(second.state<portal::PortalRegistry>());
}

TEST_F(Setup, ReadsTheSettingsFileStrictly) {
  struct Case {
    const char* name;
    const char* text;
    const char* folder;  // nullptr: no stored folder
  };
  // Unusable text never fails the set-up, it only means no stored folder. A repeated key counts as
  // unusable, so "/a" followed by "/b" gives neither. A folder that is gone from the disk is still
  // reported, since its existence plays no part in reading the file.
  const Case cases[] = {
      {"plain", R"({"folder":"/home/rep/Cases"})", "/home/rep/Cases"},
      {"extra members and white space", " {\"v\":[1,{}],\"folder\":\"/srv/out\",\"x\":null}\r\n\t", "/srv/out"},
      {"missing folder that no longer exists", R"({"folder":"/gone/away"})", "/gone/away"},
      {"null", R"({"folder":null})", nullptr},
      {"number", R"({"folder":5})", nullptr},
      {"no folder", "{}", nullptr},
      {"empty file", "", nullptr},
      {"twice", R"({"folder":"/a","folder":"/b"})", nullptr},
      {"trailing text", R"({"folder":"/a"} x)", nullptr},
      {"not an object", R"(["/a"])", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    app.config_dir = m_root / "cases" / c.name;
    app.data_dir = m_app.data_dir;
    fs::create_directories(app.config_dir);
    std::ofstream(app.config_dir / "save-folder.json") << c.text;
    ASSERT_TRUE(app::setup(app));
    auto stored = app.state<save_folder::SaveFolderState>()->stored_folder();
    if (c.folder) {
      ASSERT_TRUE(stored);
      EXPECT_EQ(*stored, fs::path(c.folder));
    } else {
      EXPECT_FALSE(stored) << *stored;
    }
  }
}

TEST_F(Setup, ARunsFolderLeftBehindIsClearedBeforeTheFirstRun) {
  fs::create_directories(runs_dir() / "0123456789abcdef" / "profile");
  std::ofstream(runs_dir() / "0123456789abcdef" / "profile" / "Cookies") << "x";

  ASSERT_TRUE(app::setup(m_app));
  // Taking the job moves the wait into the test: wait_blocking returns when the clean-up is over,
  // so the check after it cannot run too early.
  auto job = registry().cleanup_task.take();
  ASSERT_TRUE(job);
  job->wait_blocking();
  EXPECT_FALSE(fs::exists(runs_dir()));
}

TEST_F(Setup, APathNamedLikeTheRunsFolderAlsoStartsTheCleanup) {
  // Anything at that path starts the job, but the job removes only a folder, so the plain file is
  // still there afterwards.
  std::ofstream(runs_dir()) << "a file";
  ASSERT_TRUE(app::setup(m_app));
  auto job = registry().cleanup_task.take();
  ASSERT_TRUE(job);
  job->wait_blocking();
  EXPECT_TRUE(fs::is_regular_file(runs_dir()));
}

TEST_F(Setup, ASecondInstanceLeavesTheFirstOnesRunsAlone) {
  ASSERT_TRUE(app::setup(m_app));  // the first instance, holding the lock
  // Created after the first set-up, which would otherwise have treated it as a leftover and
  // cleared it.
  fs::create_directories(runs_dir() / "live-run" / "state");

  FakeApp second;
  second.config_dir = m_app.config_dir;
  second.data_dir = m_app.data_dir;
  second.executable = m_app.executable;
  ASSERT_TRUE(app::setup(second));
  auto* r = second.state<portal::PortalRegistry>();
  ASSERT_TRUE(r);
  // Without the lock the second instance must not clean up, because the folders may belong to runs
  // in progress. Its set-up still succeeds.
  EXPECT_FALSE(r->cleanup_task.take());
  EXPECT_FALSE(r->instance_lock);
  EXPECT_TRUE(fs::exists(runs_dir() / "live-run" / "state"));
}

}  // namespace
