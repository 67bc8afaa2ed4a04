/*
 * Runs the portal commands against a real registry and runtime, with a fake run in place of the
 * browser work and a clock that moves when a test advances it. A start goes through the registry's
 * run factory into fake_run, which records its inputs and then waits for answers from the test.
 * Tests steer a run either by sending answers or by setting its phase directly through the shared
 * state, and read the result back through the status and listing commands. FakeRuns carries what
 * the runs saw from the runtime's threads to the test thread, under its mutex.
 */
#include "quillet/portal/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "quillet/support/runtime.hpp"
#include "quillet/testing/files.hpp"

namespace {

using namespace quillet;
using namespace quillet::portal;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stands in for the system's known folders. Built with nullopt it makes downloads() fail with
// "unknown path", the text the tests expect to come through the commands unchanged.
class FakeFolders : public save_folder::KnownFolders {
 public:
  explicit FakeFolders(std::optional<fs::path> downloads) : m_downloads(std::move(downloads)) {}
  Result<fs::path> downloads() const override {
    if (!m_downloads) return fail("unknown path");
    return *m_downloads;
  }
  std::optional<fs::path> home() const override { return std::nullopt; }

 private:
  std::optional<fs::path> m_downloads;
};

// What the fake runs saw. A fake run keeps its inputs, takes answers until "finish" (done),
// "cancel" (cancelled) or the channel's end, and then returns.
struct FakeRuns {
  // Guards started and answers, which the runs change on runtime threads while the test thread
  // reads them. The ended count is atomic instead, so tests can read it without the lock.
  std::mutex mutex;
  std::condition_variable changed;
  // Each pointer leads to the inputs parameter inside a run's coroutine frame. A run that returns
  // takes its pointer out under the mutex first, so a test may follow a pointer while it holds the
  // mutex.
  std::vector<RunInputs*> started;
  std::vector<std::string> answers;
  std::atomic<int> ended{0};

  template <class Pred>
  bool wait(Pred pred) {
    // The predicate runs with the mutex held, so it must not lock the mutex itself. After five
    // seconds without success the result is false, which lets a test fail instead of hanging.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, pred);
  }
};

// Takes the inputs by value, so that the coroutine frame owns them, including the answer receiver,
// for as long as the run lasts.
asio::awaitable<void> fake_run(FakeRuns* runs, RunInputs inputs) {
  {
    // The lock sits in a block of its own so that it is released before the co_await below. Held
    // across it, the mutex would block the test thread while the run waits for an answer.
    std::lock_guard lock(runs->mutex);
    runs->started.push_back(&inputs);
  }
  runs->changed.notify_all();
  for (;;) {
    auto answer = co_await inputs.answers.recv();
    if (!answer) break;
    {
      std::lock_guard lock(runs->mutex);
      // A code is recorded with its text, for example "code:123456". Other kinds are recorded as
      // the number of their enum value, so a resend shows up as "1".
      runs->answers.push_back(answer->kind == Answer::Kind::code ? "code:" + answer->value
                                                                 : std::to_string(static_cast<int>(answer->kind)));
    }
    runs->changed.notify_all();
    if (answer->kind == Answer::Kind::finish) {
      set_run_status(*inputs.shared, phase::Done{});
      break;
    }
    if (answer->kind == Answer::Kind::cancel) {
      set_run_status(*inputs.shared, phase::Cancelled{});
      break;
    }
    if (answer->kind == Answer::Kind::relogin) break;  // ends while live: the guard cancels it
    if (answer->value == "throw") throw std::runtime_error("fake run broke");
  }
  {
    std::lock_guard lock(runs->mutex);
    // Must happen before the coroutine returns, because the pointer leads into its frame.
    std::erase(runs->started, &inputs);
  }
  { AnswerReceiver gone = std::move(inputs.answers); }  // as the end of the task drops it
  // Counted after the receiver is gone, so a test that has seen the new count can rely on a late
  // answer being refused.
  ++runs->ended;
  runs->changed.notify_all();
}

// Gives each test its own folder, registry and runtime. No save folder is chosen, so page PDFs go
// to the temporary Downloads folder unless a test passes another state.
class PortalCommands : public ::testing::Test {
 protected:
  PortalCommands()
      : m_folder(m_dir.path() / "save-folder.json", std::nullopt),
        m_registry(std::make_shared<PortalConfig>(), nullptr) {
    m_registry.run_factory = [this](RunInputs inputs) { return fake_run(&m_runs, std::move(inputs)); };
    // Time stands still between calls to advance(), so tests can step over the sixty-second limit
    // without sleeping and compare ages exactly.
    m_registry.now = [this] { return RunShared::Clock::time_point(std::chrono::milliseconds(m_now_ms.load())); };
    fs::create_directories(m_downloads);
  }
  ~PortalCommands() override {
    // Dropping the entries closes the answer channels, which ends the fake runs.
    {
      m_registry.runs.locked([](Runs& runs) { runs.clear(); });
    }
    // Joined while the other members still exist, since the fake runs write to m_runs up to their
    // last step.
    m_rt.join();
  }

  Result<std::string> start(const std::string& app, const std::string& task, Tokens tokens = {"t", "z"},
                            const StartOptions& options = {}) {
    return portal_start(m_registry, m_folder, m_known, app, task, std::move(tokens), options, m_rt.executor());
  }
  // Gives the JSON text on success and the error text on failure, so one string comparison covers
  // both outcomes.
  std::string status(const std::string& handle, std::optional<Tokens> tokens = std::nullopt) {
    auto got = portal_status(m_registry, handle, std::move(tokens));
    return got ? got->dump() : got.error().text;
  }
  // The lock is released before the reference is used, so keep it no longer than the run's entry
  // stays in the registry. An unknown handle makes at() throw.
  RunShared& shared(const std::string& handle) {
    return *m_registry.runs.locked([&](Runs& runs) { return runs.at(handle).shared; });
  }
  // Waits for exactly n runs in progress, not n starts in total, because a run that returns leaves
  // the list.
  bool wait_started(std::size_t n) {
    return m_runs.wait([&] { return m_runs.started.size() == n; });
  }
  void advance(std::int64_t ms) { m_now_ms += ms; }

  quillet::testing::TempDir m_dir;
  fs::path m_downloads = m_dir.path() / "Downloads";
  FakeFolders m_known{m_downloads};
  save_folder::SaveFolderState m_folder;
  FakeRuns m_runs;
  std::atomic<std::int64_t> m_now_ms{1'000'000};
  PortalRegistry m_registry;
  // Declared last and therefore destroyed first, before the registry and m_runs that its tasks
  // use.
  support::Runtime m_rt{2, 1};
};

TEST_F(PortalCommands, ANewRunStartsWithItsInputsAndReadsAsStarting) {
  // The requested name has outer spaces, a folder part and an upper-case ending. The target below
  // shows what is kept: trimmed, without "sub/", and with its letter case unchanged.
  StartOptions options{true, "  sub/Filled page.PDF ", CreateConfirmation::confirmed};
  auto handle = start("app-1", "task-1", {"tov", "zir"}, options);
  ASSERT_TRUE(handle) << handle.error().text;
  EXPECT_EQ(handle->size(), 16u);
  EXPECT_EQ(handle->find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_TRUE(wait_started(1));
  {
    // Keeps the run from removing its pointer, and so from ending, while its inputs are read.
    std::lock_guard lock(m_runs.mutex);
    const RunInputs& in = *m_runs.started[0];
    EXPECT_EQ(in.application_id, "app-1");
    EXPECT_EQ(in.task_id, "task-1");
    EXPECT_TRUE(in.show_browser);
    EXPECT_EQ(in.create, CreateConfirmation::confirmed);
    ASSERT_TRUE(in.page_pdf);
    EXPECT_EQ(*in.page_pdf, (PagePdfTarget{m_downloads, "Filled page.PDF"}));
    EXPECT_EQ(in.cleanup, &m_registry.cleanup_task);
    EXPECT_EQ(current_run_tokens(*in.shared).zirvan, "zir");
  }
  // A PDF was requested, yet page_pdf is null: status reports a PDF once one has been recorded
  // with set_run_page_pdf, not the request for it.
  EXPECT_EQ(status(*handle), R"({"state":"starting","page_pdf":null})");
  EXPECT_EQ(status("0123456789abcdef"), "unknown portal fill");
}

TEST_F(PortalCommands, TheLiveRunOfTheSameCaseAndTaskIsReusedWithTheNewTokens) {
  auto first = start("app-1", "task-1", {"t1", "z1"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_started(1));
  // Options that differ from the first start in every field, so that any of them leaking into the
  // running fill would show.
  auto second = start("app-1", "task-1", {"t2", "z2"}, StartOptions{true, "other.pdf", CreateConfirmation::again});
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(current_run_tokens(shared(*first)).tovane, "t2");
  EXPECT_EQ(current_run_tokens(shared(*first)).zirvan, "z2");
  std::lock_guard lock(m_runs.mutex);
  ASSERT_EQ(m_runs.started.size(), 1u);
  EXPECT_FALSE(m_runs.started[0]->show_browser) << "the new options are not applied";
  EXPECT_FALSE(m_runs.started[0]->page_pdf);
}

TEST_F(PortalCommands, OneLiveRunAtATime) {
  auto first = start("app-1", "task-1");
  ASSERT_TRUE(first);
  // The live run is app-1 with task-1. The pairs change the task, then the case, then just the
  // letter case of the case id, which shows that ids are compared exactly.
  for (auto [app, task] : {std::pair{"app-1", "task-2"}, std::pair{"app-2", "task-1"}, std::pair{"APP-1", "task-1"}}) {
    auto other = start(app, task);
    ASSERT_FALSE(other) << app << " " << task;
    EXPECT_EQ(other.error().text, "portal_active");
  }
  // Review still counts as live.
  set_run_status(shared(*first), phase::Review{});
  EXPECT_TRUE(portal_has_active_fills(m_registry));
  EXPECT_FALSE(start("app-1", "task-2"));
  // Once it is final, another run may start.
  set_run_status(shared(*first), phase::Done{});
  EXPECT_FALSE(portal_has_active_fills(m_registry));
  auto next = start("app-1", "task-2");
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_NE(*next, *first);
}

TEST_F(PortalCommands, ConcurrentStartsLeaveOneLiveRun) {
  // With different tasks, one of the 12 starts wins and the other 11 are refused. With the same
  // task nobody is refused, and all 12 get the handle of the one run.
  for (bool same_task : {false, true}) {
    SCOPED_TRACE(same_task);
    std::vector<std::string> handles, refusals;
    std::mutex mutex;
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < 12; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        auto got = start("app", same_task ? "task" : "task-" + std::to_string(i));
        std::lock_guard lock(mutex);
        (got ? handles : refusals).push_back(got ? *got : got.error().text);
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    if (same_task) {
      EXPECT_EQ(std::set<std::string>(handles.begin(), handles.end()).size(), 1u);
      EXPECT_TRUE(refusals.empty());
    } else {
      EXPECT_EQ(handles.size(), 1u);
      EXPECT_EQ(refusals, std::vector<std::string>(11, "portal_active"));
    }
    // Counts live entries and not the map's size, since the second round still finds the cancelled
    // run of the first. Cancelling at the end is what lets the next round start a run at all.
    m_registry.runs.locked([](Runs& runs) {
      std::size_t live = 0;
      for (auto& [h, e] : runs) live += is_live(run_status_snapshot(*e.shared));
      EXPECT_EQ(live, 1u);
      for (auto& [h, e] : runs) set_run_status(*e.shared, phase::Cancelled{});
    });
  }
}

TEST_F(PortalCommands, StatusTokensReplaceOnlyWhenGiven) {
  auto handle = start("app", "task", {"t1", "z1"});
  ASSERT_TRUE(handle);
  EXPECT_EQ(status(*handle, std::nullopt), R"({"state":"starting","page_pdf":null})");
  EXPECT_EQ(current_run_tokens(shared(*handle)).tovane, "t1");
  // Failed is a final phase, so the poll below reaches a run that is over but still registered.
  set_run_status(shared(*handle), phase::Failed{});
  status(*handle, Tokens{"t2", "z2"});
  EXPECT_EQ(current_run_tokens(shared(*handle)).tovane, "t2") << "replaced even for a finished run";
}

TEST_F(PortalCommands, APagePdfKeepsShowingInLaterStates) {
  auto handle = start("app", "task");
  ASSERT_TRUE(handle);
  // The PDF is recorded once and then survives two phase changes, so it is held apart from the
  // phase and not as part of it.
  set_run_page_pdf(shared(*handle), PagePdf{"/d/f.pdf", 2});
  set_run_status(shared(*handle), phase::NeedsLogin{LoginReason::missing});
  EXPECT_EQ(status(*handle), R"({"state":"needs_login","reason":"missing","page_pdf":{"path":"/d/f.pdf","pages":2}})");
  set_run_status(shared(*handle), phase::Cancelled{});
  EXPECT_EQ(status(*handle), R"({"state":"cancelled","page_pdf":{"path":"/d/f.pdf","pages":2}})");
}

TEST_F(PortalCommands, FinishedRunsArePrunedAtSixtySeconds) {
  auto handle = start("app", "task");
  ASSERT_TRUE(handle);
  set_run_status(shared(*handle), phase::Done{});
  // Pruning compares whole seconds: 59.9 s is cut to 59 and stays under the limit, and the 100 ms
  // added later make it exactly 60, which is enough to be removed.
  advance(59'900);
  EXPECT_EQ(portal_active_for(m_registry, "app").dump(), "[]");
  EXPECT_EQ(status(*handle).substr(0, 16), R"({"state":"done",)") << "kept at 59.9 s";
  advance(100);
  // Nothing prunes by itself: the run is still there until a command prunes.
  EXPECT_EQ(status(*handle).substr(0, 16), R"({"state":"done",)") << "this poll prunes, but still answers";
  // Nothing ran between this poll and the one before, so it was that poll which removed the entry,
  // after it had already found the run it answers for.
  EXPECT_EQ(status(*handle), "unknown portal fill");
}

TEST_F(PortalCommands, ALivePhaseAfterAFinalOneClearsTheFinishedTime) {
  auto handle = start("app", "task");
  ASSERT_TRUE(handle);
  set_run_status(shared(*handle), phase::Failed{});
  advance(30'000);
  set_run_status(shared(*handle), phase::Cancelled{});  // a second final phase keeps the first time
  // Had the second final phase set the time anew, the age would be zero here, and repeated final
  // phases could keep a finished run registered for longer.
  EXPECT_EQ(time_since_finished(shared(*handle)), std::chrono::milliseconds(30'000));
  set_run_status(shared(*handle), phase::Starting{});
  EXPECT_FALSE(time_since_finished(shared(*handle)));
  // Twice the lifetime of a finished run, so a finished time left over from the earlier phases
  // would get the run pruned.
  advance(120'000);
  EXPECT_TRUE(portal_has_active_fills(m_registry)) << "live runs are never pruned";
  EXPECT_EQ(status(*handle), R"({"state":"starting","page_pdf":null})");
}

TEST_F(PortalCommands, AtMostSixteenFinishedRunsStay) {
  std::vector<std::string> handles;
  for (int i = 0; i < 17; ++i) {
    auto handle = start("app", "task-" + std::to_string(i));
    ASSERT_TRUE(handle) << i << " " << handle.error().text;
    // Each run must be final before the next start, which would otherwise be refused with
    // "portal_active".
    set_run_status(shared(*handle), phase::Cancelled{});
    handles.push_back(*handle);
    // The one-second steps give each run a different age. At the prune below they range from 17 s
    // down to 1 s, all under the sixty-second limit, so the limit on their number decides: 17 - 16
    // = 1 run goes, the oldest.
    advance(1'000);
  }
  EXPECT_FALSE(portal_has_active_fills(m_registry));  // prunes
  EXPECT_EQ(status(handles[0]), "unknown portal fill");
  for (int i = 1; i < 17; ++i) EXPECT_EQ(status(handles[i]), R"({"state":"cancelled","page_pdf":null})") << i;
}

TEST_F(PortalCommands, AnswersReachTheLiveRunInOrder) {
  auto handle = start("app", "task");
  ASSERT_TRUE(handle);
  ASSERT_TRUE(portal_answer(m_registry, *handle, Answer(Answer::Kind::code, "123456")));
  ASSERT_TRUE(portal_answer(m_registry, *handle, Answer(Answer::Kind::resend)));
  // Sending an answer does not wait for the run to take it, so the test waits until both have been
  // recorded before it compares their order.
  ASSERT_TRUE(m_runs.wait([&] { return m_runs.answers.size() == 2; }));
  EXPECT_EQ(m_runs.answers, (std::vector<std::string>{"code:123456", "1"}));

  auto unknown = portal_answer(m_registry, "ffffffffffffffff", Answer(Answer::Kind::cancel));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "unknown portal fill");

  // The run ends; its entry stays, but no answer can reach it any more.
  ASSERT_TRUE(portal_answer(m_registry, *handle, Answer(Answer::Kind::finish)));
  // Waiting for the Done phase would not be enough, because the run sets it before it drops its
  // receiver, and an answer sent in between could still be accepted.
  ASSERT_TRUE(m_runs.wait([&] { return m_runs.ended == 1; }));
  EXPECT_EQ(status(*handle).substr(0, 16), R"({"state":"done",)");
  auto late = portal_answer(m_registry, *handle, Answer(Answer::Kind::cancel));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "unknown portal fill");
}

TEST_F(PortalCommands, ARunWhoseTaskEndsWhileLiveIsCancelled) {
  for (const char* how : {"returns", "throws"}) {
    SCOPED_TRACE(how);
    auto handle = start("app", how);
    ASSERT_TRUE(handle);
    // Puts the run in a live phase other than the initial one, so the cancelled state at the end
    // cannot depend on the run still being at its start.
    set_run_status(shared(*handle), phase::NeedsFacts{});
    const int ended = m_runs.ended;
    // Two ways out of fake_run without a final phase: relogin leaves the loop and returns
    // normally, and the code "throw" raises an exception.
    const Answer answer =
        std::string(how) == "returns" ? Answer(Answer::Kind::relogin) : Answer(Answer::Kind::code, "throw");
    ASSERT_TRUE(portal_answer(m_registry, *handle, answer));
    // The throwing run never counts itself as ended: wait for the phase instead.
    for (int i = 0; i < 500 && is_live(run_status_snapshot(shared(*handle))); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(status(*handle), R"({"state":"cancelled","page_pdf":null})");
    if (std::string(how) == "returns") {
      // The count goes up inside the coroutine, before the guard sets the phase that the loop
      // above waited for, so it can be read without waiting again.
      EXPECT_EQ(m_runs.ended, ended + 1);
    }
  }
}

TEST_F(PortalCommands, ActiveForListsTheLiveRunsOfTheCase) {
  EXPECT_EQ(portal_active_for(m_registry, "app").dump(), "[]");
  auto handle = start("app", "task-9");
  ASSERT_TRUE(handle);
  // The list holds pairs of task id and handle, enough for a caller to find its way back to a run
  // it has lost the handle of.
  EXPECT_EQ(portal_active_for(m_registry, "app").dump(), R"([["task-9",")" + *handle + R"("]])");
  EXPECT_EQ(portal_active_for(m_registry, "other").dump(), "[]");
  set_run_status(shared(*handle), phase::Done{});
  // The finished run leaves the list at once, although no time has passed that would prune its
  // entry.
  EXPECT_EQ(portal_active_for(m_registry, "app").dump(), "[]");
}

TEST_F(PortalCommands, PagePdfNames) {
  struct Case {
    const char* requested;
    const char* name;  // nullptr: "invalid file name"
  };
  // Both kinds of slash separate folders, and what follows the last one is the name. It must end
  // in ".pdf" in any letter case, which ".pdf" alone satisfies, while "dir/" leaves nothing and a
  // control character is refused.
  const Case cases[] = {
      {"filled.pdf", "filled.pdf"},
      {"FILLED.PDF", "FILLED.PDF"},
      {".pdf", ".pdf"},
      {"a/b\\c.pdf", "c.pdf"},
      {"  spaced.pdf\t", "spaced.pdf"},
      {"pdf", nullptr},
      {"filepdf", nullptr},
      {"x.pdf.txt", nullptr},
      {"", nullptr},
      {"dir/", nullptr},
      {"bad\x01.pdf", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    // Calls the name check directly, so no run is started and the rows cannot get in each other's
    // way.
    auto target = page_pdf_target(c.requested, m_folder, m_known);
    if (!c.name) {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().text, "invalid file name");
    } else {
      ASSERT_TRUE(target) << target.error().text;
      EXPECT_EQ(target->file_name, c.name);
      EXPECT_EQ(target->folder, m_downloads);
    }
  }
}

TEST_F(PortalCommands, PagePdfFoldersAndFailuresRegisterNothing) {
  // A chosen folder that exists is used.
  const fs::path chosen = m_dir.path() / "chosen";
  fs::create_directories(chosen);
  save_folder::SaveFolderState with_folder(m_dir.path() / "s.json", chosen);
  auto target = page_pdf_target("a.pdf", with_folder, m_known);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->folder, chosen);

  // Without a Downloads folder a page PDF fails, even with a chosen folder; null needs no folder.
  FakeFolders none(std::nullopt);
  auto unknown = page_pdf_target("a.pdf", with_folder, none);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "unknown path");
  auto refused = portal_start(m_registry, m_folder, none, "app", "task", {"t", "z"},
                              StartOptions{false, "a.pdf", CreateConfirmation::ask}, m_rt.executor());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "unknown path");
  auto bad_name = start("app", "task", {"t", "z"}, StartOptions{false, "a.txt", CreateConfirmation::ask});
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().text, "invalid file name");
  // The target is worked out before a run is registered, so neither failure leaves an entry that
  // would block later starts. This has to be checked before the next start, which does register
  // one.
  EXPECT_TRUE(m_registry.runs.locked([](const Runs& runs) { return runs.empty(); }));
  auto plain = portal_start(m_registry, m_folder, none, "app", "task", {"t", "z"}, StartOptions{}, m_rt.executor());
  EXPECT_TRUE(plain);
}

TEST(PortalAvailable, ARegularFileAtTheRuntimePath) {
  quillet::testing::TempDir dir;
  const fs::path file = dir.path() / "zirvan-runtime";
  // Written without execute permission and still expected to count as available: the check looks
  // at the kind of file and not at whether it can be run.
  std::ofstream(file) << "#!/bin/sh\n";
  fs::create_directories(dir.path() / "folder");
  fs::create_symlink(file, dir.path() / "link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  struct Case {
    std::optional<fs::path> path;
    bool available;
  };
  // Links are followed: one to a regular file counts, and one whose target does not exist is
  // treated like a missing file.
  const Case cases[] = {{file, true},
                        {dir.path() / "link", true},
                        {dir.path() / "folder", false},
                        {dir.path() / "dangling", false},
                        {dir.path() / "missing", false},
                        {std::nullopt, false}};
  for (const Case& c : cases) {
    PortalConfig config;
    config.runtime_path = c.path;
    EXPECT_EQ(portal_available(config), c.available) << (c.path ? c.path->string() : "none");
  }
}

}  // namespace
