/*
 * Runs the update commands against a loopback server, a fake application and archives signed with
 * a throwaway key. A test usually builds the shared update state, sets what the server offers,
 * runs a command on the fake application's runtime, then compares the JSON answer with the
 * recorded events and request counts. The counts show work that did not happen, such as a second
 * download. Time comes from a clock the tests set, so the thirty-minute rule needs no real
 * waiting.
 */
#include "quillet/update/commands.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quillet/update/installer.hpp"

namespace quillet::update {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeApp;
using testing::SigningKey;
using testing::TempDir;
using testing::UpdateServer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Starts with an old program on disk and a server offering 0.1.8, the version FakeApp reports as
// running. A check therefore finds nothing new until a test changes the offer.
class UpdateFlow : public ::testing::Test {
 protected:
  UpdateFlow() {
    fs::create_directories(install);
    testing::write_text(install / "quillet-desktop", "old program");
    fs::permissions(install / "quillet-desktop", fs::perms(0755));
    server.offer(offer("0.1.8"));
  }

  // The four-hour default keeps periodic checks out of tests that are not about them; the periodic
  // test passes 20 ms instead.
  std::shared_ptr<PendingUpdate> make_pending(bool enabled, std::chrono::milliseconds period = 4h) {
    UpdateServices s;
    s.now = [this] { return clock.load(); };
    s.write_error_line = [this](std::string_view line) {
      // Lines can arrive from runtime threads while the test thread reads them, so both sides take
      // the mutex.
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(line);
    };
    s.check_period = period;
    s.make_updater = [this](framework::AppHandle& a) -> Result<std::shared_ptr<Updater>> {
      // Counts each attempt to build an updater, which lets a test show that no check got that
      // far.
      ++updaters_made;
      UpdaterSettings u;
      u.current_version = a.context().config.version;
      u.endpoint = server.endpoint();
      u.pubkey = key.configured();
      // The test server is plain HTTP on loopback, so the client has to be told to allow it.
      u.allow_loopback_http = true;
      u.install_dir = a.executable_path().parent_path();
      u.executable_name = a.executable_path().filename().string();
      return Updater::create(std::move(u));
    };
    auto p = std::make_shared<PendingUpdate>(enabled, std::move(s));
    // on_window_event and spawn_periodic_update_check receive only the application, so the state
    // has to be reachable through its values.
    app.values().manage(p);
    return p;
  }

  // Signs exactly the bytes it offers. A test that alters the archive afterwards gets a mismatch
  // unless it signs again.
  UpdateServer::Offer offer(const std::string& version) {
    UpdateServer::Offer o;
    o.version = version;
    o.archive = testing::release_archive(version);
    o.signature = key.sign(o.archive);
    return o;
  }

  std::vector<std::string> error_lines() {
    std::lock_guard lock(lines_mutex);
    return lines;
  }

  // Declaration order matters: the key writes its files into `dir`, and `install` and `app` build
  // on its path, so `dir` must be constructed first.
  TempDir dir;
  SigningKey key{dir.path()};
  UpdateServer server;
  fs::path install = dir.path() / "install";
  FakeApp app{install / "quillet-desktop"};
  // Atomic because a check may read it on a runtime thread while the test moves it.
  std::atomic<Clock::time_point> clock{Clock::time_point(1000h)};
  std::atomic<int> updaters_made{0};
  std::mutex lines_mutex;
  std::vector<std::string> lines;
};

TEST_F(UpdateFlow, WithoutAnUpdaterSectionEverythingAnswersDisabled) {
  auto pending = make_pending(false);
  auto checked = app.run(check_for_update(app, *pending));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->dump(), R"({"status":"disabled"})");
  EXPECT_EQ(updates_enabled(*pending)->dump(), "false");
  EXPECT_EQ(pending_update(*pending)->dump(), "null");

  // Both background entry points run with updates disabled. The page still hears about the focus,
  // but no updater is built and the server sees no request.
  on_window_event(app, framework::WindowEvent::focused);
  spawn_periodic_update_check(app);
  EXPECT_EQ(app.count_events("window-focused"), 1);
  EXPECT_EQ(updaters_made, 0);
  EXPECT_EQ(server.manifests(), 0);
}

TEST_F(UpdateFlow, StoresANewerVersionOnceAndAnnouncesItOnce) {
  auto pending = make_pending(true);
  EXPECT_EQ(updates_enabled(*pending)->dump(), "true");
  server.offer(offer("0.1.9"));

  auto first = app.run(check_for_update(app, *pending));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->dump(), R"({"status":"ready","version":"0.1.9"})");
  EXPECT_EQ(pending_update(*pending)->dump(), R"("0.1.9")");
  {
    std::lock_guard lock(pending->last_check_mutex);
    // The clock has not moved since the check, so the recorded time can be compared exactly.
    EXPECT_EQ(pending->last_check, clock.load());
  }

  // The second answer comes from the stored update: the manifest and download counts below stay at
  // one, and no second event is sent.
  auto again = app.run(check_for_update(app, *pending));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), R"({"status":"ready","version":"0.1.9"})");
  EXPECT_EQ(server.manifests(), 1);
  EXPECT_EQ(server.downloads(), 1);
  auto events = app.events();
  ASSERT_EQ(app.count_events("update-ready"), 1);
  for (const auto& [name, payload] : events) {
    if (name == "update-ready") {
      EXPECT_EQ(payload, "0.1.9");
    }
  }
}

TEST_F(UpdateFlow, AnEqualOrOlderVersionIsUpToDate) {
  auto pending = make_pending(true);
  // One equal, one older, and one pre-release of the running version, which SemVer ranks below
  // 0.1.8. None may cause an archive request.
  for (const char* version : {"0.1.8", "0.1.7", "0.1.8-rc.2"}) {
    SCOPED_TRACE(version);
    server.offer(offer(version));
    auto got = app.run(check_for_update(app, *pending));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->dump(), R"({"status":"up_to_date"})");
  }
  EXPECT_EQ(pending_update(*pending)->dump(), "null");
  EXPECT_EQ(server.downloads(), 0);
  EXPECT_EQ(app.count_events("update-ready"), 0);
}

TEST_F(UpdateFlow, AFailedCheckStoresNothingButCountsAsACheck) {
  auto pending = make_pending(true);
  // SigningKey uses fixed file names and overwrites existing ones, so a second key in the
  // fixture's folder would replace the first.
  TempDir other_dir;
  SigningKey other(other_dir.path());
  struct Case {
    const char* name;
    std::function<void(UpdateServer::Offer&)> change;
    std::string failure;
  };
  // The cases fail at different points: the HTTP status, the signature over changed bytes, and a
  // valid signature made with a foreign key.
  const Case cases[] = {
      {"archive missing", [](auto& o) { o.archive_status = 404; },
       "Download request failed with status: 404 Not Found"},
      {"flipped byte", [](auto& o) { o.archive[10] ^= 0x01; }, std::string(k_signature_mismatch)},
      {"another key", [&](auto& o) { o.signature = other.sign(o.archive); }, std::string(k_other_key)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = offer("0.1.9");
    c.change(o);
    server.offer(o);
    // Moving the clock before each case proves that this failure was recorded; otherwise the time
    // left by the previous case would also match.
    clock = clock.load() + 1h;
    auto got = app.run(check_for_update(app, *pending));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.failure);
    EXPECT_EQ(pending_update(*pending)->dump(), "null");
    std::lock_guard lock(pending->last_check_mutex);
    EXPECT_EQ(pending->last_check, clock.load());
  }
  EXPECT_EQ(app.count_events("update-ready"), 0);

  // The gate was given back each time: the next check runs and succeeds.
  server.offer(offer("0.1.9"));
  auto got = app.run(check_for_update(app, *pending));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->dump(), R"({"status":"ready","version":"0.1.9"})");
}

TEST_F(UpdateFlow, OverlappingChecksDownloadOnceAndBackgroundChecksGiveUp) {
  auto pending = make_pending(true);
  auto o = offer("0.1.9");
  // Holds the first check inside its download long enough for the other two to start.
  o.archive_delay = 300ms;
  server.offer(o);

  auto first = asio::co_spawn(app.executor(), check_for_update(app, *pending), asio::use_future);
  // Once the archive request has been counted, the first check is known to be under way, so the
  // calls below really overlap it.
  ASSERT_TRUE(eventually([&] { return server.downloads() == 1; }));
  auto second = asio::co_spawn(app.executor(), check_for_update(app, *pending), asio::use_future);
  // Passing false makes the call give up instead of waiting. It answers up_to_date although 0.1.9
  // is being fetched at that moment.
  auto background = app.run(check_and_download_update(app, *pending, false));
  ASSERT_TRUE(background);
  EXPECT_EQ(to_json(*background).dump(), R"({"status":"up_to_date"})");

  // The second check waits for the first and then reports the same stored version, which is why
  // one manifest request and one download cover both.
  for (auto* f : {&first, &second}) {
    auto got = f->get();
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->dump(), R"({"status":"ready","version":"0.1.9"})");
  }
  EXPECT_EQ(server.manifests(), 1);
  EXPECT_EQ(server.downloads(), 1);
  EXPECT_EQ(app.count_events("update-ready"), 1);
}

TEST_F(UpdateFlow, FocusChecksAfterThirtyMinutesOnly) {
  struct Case {
    const char* name;
    std::optional<Clock::duration> since_last;  // none: no check yet
    bool checks;
  };
  // The limit is inclusive: 30 minutes exactly triggers a check and one millisecond less does not.
  // A last check in the future must not trigger one either.
  const Case cases[] = {
      {"29:59 after the last check", 29min + 59s, false},
      {"29:59.999 after the last check", 30min - 1ms, false},
      {"last check in the future", -1s, false},
      {"30:00 after the last check", 30min, true},
      {"no check yet", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case keeps event counts and registered state from carrying over.
    FakeApp local{install / "quillet-desktop"};
    UpdateServices s;
    s.now = [this] { return clock.load(); };
    std::atomic<int> made{0};
    s.make_updater = [&made](framework::AppHandle&) -> Result<std::shared_ptr<Updater>> {
      ++made;
      // Failing here ends the check without any network traffic, and the text reappears in the
      // error line that shows the check ran.
      return fail("unreachable in this test");
    };
    s.write_error_line = [this](std::string_view line) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(line);
    };
    auto p = std::make_shared<PendingUpdate>(true, std::move(s));
    local.values().manage(p);
    // An interval of -1 s puts the last check one second ahead of the clock. Without an interval
    // the field stays unset, meaning no check yet.
    if (c.since_last) p->last_check = clock.load() - *c.since_last;

    on_window_event(local, framework::WindowEvent::focused);
    on_window_event(local, framework::WindowEvent::unfocused);
    EXPECT_EQ(local.count_events("window-focused"), 1);
    // The unfocused event must add nothing, so the focus event is the only one recorded.
    EXPECT_EQ(local.events().size(), 1u);
    if (c.checks) {
      EXPECT_TRUE(eventually([&] { return made == 1; }));
      EXPECT_TRUE(eventually([&] { return !error_lines().empty(); }));
      EXPECT_EQ(error_lines().back(), "focus update check failed: unreachable in this test");
    } else {
      // A check that must not happen cannot be waited for, so a stray one gets 50 ms to show
      // itself.
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(made, 0);
    }
  }
}

TEST_F(UpdateFlow, FocusWhileAnUpdateWaitsOnlyTellsThePage) {
  auto pending = make_pending(true);
  server.offer(offer("0.1.9"));
  ASSERT_TRUE(app.run(check_for_update(app, *pending)));
  const int made = updaters_made;
  // Two hours is well past the thirty-minute limit, so only the waiting update can be what holds
  // the check back.
  clock = clock.load() + 2h;
  on_window_event(app, framework::WindowEvent::focused);
  EXPECT_EQ(app.count_events("window-focused"), 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(updaters_made, made);
}

TEST_F(UpdateFlow, InstallSwapsTheFolderAndRestarts) {
  auto pending = make_pending(true);
  // Nothing has been downloaded yet, so the install must fail with its own message rather than
  // restart the application.
  auto missing = app.run(install_update(app, *pending));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "no downloaded update");

  server.offer(offer("0.1.9"));
  ASSERT_TRUE(app.run(check_for_update(app, *pending)));
  auto installed = app.run(install_update(app, *pending));
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(app.restarts(), 1);
  // This file did not exist before the install; it can only have come from the archive. The empty
  // pending state below shows that the update was used up.
  EXPECT_EQ(testing::read_text(install / "share" / "version.txt"), "0.1.9");
  EXPECT_EQ(pending_update(*pending)->dump(), "null");
}

TEST_F(UpdateFlow, AFailedInstallLeavesTheSameUpdateWaiting) {
  auto pending = make_pending(true);
  // Signed and verified, but without the program: the install refuses it.
  auto o = offer("0.1.9");
  o.archive = testing::make_archive({{"share/version.txt", AE_IFREG, "0.1.9"}});
  // Signed again after replacing the archive; with the old signature the check would fail before
  // an install could be tried.
  o.signature = key.sign(o.archive);
  server.offer(o);
  ASSERT_TRUE(app.run(check_for_update(app, *pending)));

  // The second attempt shows that the first put the update back. The single download counted at
  // the end means both used the stored bytes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto got = app.run(install_update(app, *pending));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, std::string(k_missing_executable) + "quillet-desktop");
    EXPECT_EQ(pending_update(*pending)->dump(), R"("0.1.9")");
  }
  EXPECT_EQ(app.restarts(), 0);
  EXPECT_EQ(testing::read_text(install / "quillet-desktop"), "old program");
  EXPECT_EQ(server.downloads(), 1);
}

TEST_F(UpdateFlow, PeriodicChecksReportFailuresAndEndOnceAnUpdateWaits) {
  auto pending = make_pending(true, 20ms);
  auto o = offer("0.1.8");
  o.manifest_status = 500;
  server.offer(o);

  auto task = asio::co_spawn(app.executor(), periodic_update_checks(app, *pending), asio::use_future);
  // One failed round writes two lines, as the last assertions show, so a third line proves that
  // the loop went on after a failure.
  ASSERT_TRUE(eventually([&] { return error_lines().size() >= 3; }));
  server.offer(offer("0.1.8"));
  const int before = server.manifests();
  // Further manifest requests show that an up-to-date answer does not end the loop either.
  ASSERT_TRUE(eventually([&] { return server.manifests() >= before + 2; }));
  server.offer(offer("0.1.9"));
  // The loop has to finish by itself once 0.1.9 is stored. The time limit turns a loop that never
  // ends into a test failure.
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  task.get();

  EXPECT_EQ(pending_update(*pending)->dump(), R"("0.1.9")");
  EXPECT_EQ(app.count_events("update-ready"), 1);
  auto got = error_lines();
  EXPECT_EQ(got[0], "update check failed: Manifest request failed with status: 500 Internal Server Error");
  EXPECT_EQ(got[1], "periodic update check failed: Manifest request failed with status: 500 Internal Server Error");
}

}  // namespace
}  // namespace quillet::update
