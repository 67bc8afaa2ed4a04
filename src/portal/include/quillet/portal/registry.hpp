#pragma once
// The shared value of the portal fill: its configuration, its HTTP client, the slot of the
// start-up clean-up job that the first portal run waits for, and the map of runs.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "quillet/portal/run_shared.hpp"
#include "quillet/portal/stale_cleanup.hpp"
#include "quillet/zirvan/async_client.hpp"

namespace quillet::support {
class HttpClient;
}

namespace quillet::portal {

/// File name of the automation runtime's executable, installed beside the program.
inline constexpr const char* runtime_file_name = "zirvan-runtime";
/// Folder of the runs' working folders in the application data folder.
inline constexpr const char* runs_dir_name = "portal-runs";

/// Settings shared by every portal run; created once at set-up and never changed.
struct PortalConfig {
  std::string tovane_base_url;
  std::string account_base_url;
  /// The runtime beside the running executable; nothing when the executable's folder is unknown
  /// (the runtime then counts as missing: it is never looked up by its bare name).
  std::optional<std::filesystem::path> runtime_path;
  std::filesystem::path runs_dir;
  std::string expected_issuer;
};

/// The runtime's path beside `executable`: nothing when `executable` is empty, relative or has no
/// parent folder. Pure; any thread.
[[nodiscard]] std::optional<std::filesystem::path> runtime_path_beside(const std::filesystem::path& executable);

/// Completion of a blocking job, awaitable from coroutines and waitable from plain threads. Copies
/// share one job. Any thread.
class JobHandle {
 public:
  JobHandle();
  /// Marks the job finished and wakes every waiter; later calls do nothing.
  void finish();
  [[nodiscard]] bool finished() const;
  /// Resumes once the job has finished, on the awaiting coroutine's executor.
  [[nodiscard]] asio::awaitable<void> wait() const;
  void wait_blocking() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

/// Runs `job` on `pool`; the handle finishes when `job` returns or throws (how it ended is not
/// reported: waiters only need to know that it is over).
[[nodiscard]] JobHandle start_blocking_job(asio::thread_pool& pool, std::function<void()> job);

/// The slot of the start-up clean-up job. Its lock is held only to put or take the handle, never
/// while the job is awaited. Any thread.
class CleanupSlot {
 public:
  void put(JobHandle job);
  /// Takes the handle out, leaving the slot empty.
  [[nodiscard]] std::optional<JobHandle> take();

 private:
  std::mutex m_mutex;
  std::optional<JobHandle> m_job;
};

/// One run of the map.
struct RunEntry {
  std::string application_id;
  std::string task_id;
  std::shared_ptr<RunShared> shared;
  /// Dropped with the entry, which tells the run that no answer can come any more.
  AnswerSender answers;
};

/// The runs by handle.
using Runs = std::map<std::string, RunEntry>;

/// The registry's runs behind their lock, reached only through `locked`, which holds the lock
/// for the call of `work` alone: never across a wait, taken before any lock of a run and never by
/// a run's own task. Any thread.
class RunMap {
 public:
  template <class Work>
  decltype(auto) locked(Work&& work) {
    std::lock_guard lock(m_mutex);
    return std::forward<Work>(work)(m_runs);
  }

 private:
  std::mutex m_mutex;
  Runs m_runs;
};

/// How runs wait and whom they report to; the defaults are the program's, tests shorten them.
struct RunSettings {
  /// The blocking pool of the runtime's shutdown clean-up (the program's; lives for the process).
  asio::thread_pool* blocking_pool = nullptr;
  /// The limits of the runtime client (the ready record's 60 s, the shutdown's 15 s and 15 s).
  zirvan::RuntimeLimits runtime_limits;
  /// The status poll while a fill waits for the representative.
  std::chrono::milliseconds status_poll{2000};
  /// Where the "portal: " lines of a fill's recording go; standard error when empty.
  std::function<void(std::string_view)> error_lines;
};

/// What a new run's task receives.
struct RunInputs {
  RunInputs(std::shared_ptr<RunShared> run_shared, AnswerReceiver receiver)
      : shared(std::move(run_shared)), answers(std::move(receiver)) {}

  std::shared_ptr<const PortalConfig> config;
  std::shared_ptr<support::HttpClient> client;
  /// The registry's clean-up slot; lives for the process.
  CleanupSlot* cleanup = nullptr;
  std::shared_ptr<RunShared> shared;
  AnswerReceiver answers;
  std::string application_id;
  std::string task_id;
  std::optional<PagePdfTarget> page_pdf;
  bool show_browser = false;
  CreateConfirmation create = CreateConfirmation::ask;
  RunSettings settings;
};

/// Starts the task of a new run: the portal run, or a test's own. The returned coroutine runs
/// detached; it publishes the run's phases through its RunShared and ends when the run is over.
/// The function is kept by the registry for the life of the process.
using RunFactory = std::function<asio::awaitable<void>(RunInputs)>;

/// The portal run (portal_run.cpp): from the start-up clean-up to the run's final phase.
[[nodiscard]] asio::awaitable<void> portal_run(RunInputs inputs);

/// The portal fill's shared value (state key "portal").
struct PortalRegistry {
  PortalRegistry(std::shared_ptr<const PortalConfig> config, std::shared_ptr<support::HttpClient> client)
      : config(std::move(config)), portal_client(std::move(client)) {}
  PortalRegistry(const PortalRegistry&) = delete;
  PortalRegistry& operator=(const PortalRegistry&) = delete;

  std::shared_ptr<const PortalConfig> config;
  std::shared_ptr<support::HttpClient> portal_client;
  CleanupSlot cleanup_task;
  RunMap runs;
  /// The task of every new run: the portal run, or a test's own.
  RunFactory run_factory = [](RunInputs inputs) { return portal_run(std::move(inputs)); };
  /// What every new run is given.
  RunSettings run_settings;
  /// The clock of the runs' finished times and of pruning.
  RunShared::Now now = RunShared::Clock::now;
  /// Told of every phase every run publishes (tests follow a run's phases with it).
  RunShared::PhaseObserver phase_observer;
  /// The instance lock of the runs folder, held for the life of the process once taken.
  std::optional<InstanceLock> instance_lock;
};

/// Finished runs stay this long after their final phase.
inline constexpr std::chrono::seconds finished_run_lifetime{60};
/// At most this many finished runs are kept.
inline constexpr std::size_t max_finished_runs = 16;

/// Removes the runs that finished at least 60 s ago, then all but the 16 most recently finished.
/// Live runs are never removed. Called inside `RunMap::locked`.
void prune_finished_runs(Runs& runs);

/// What every portal run does before it prepares its folder: takes the clean-up job out of the
/// slot and, when there was one, waits for it to end. Only the first run can find a job.
[[nodiscard]] asio::awaitable<void> wait_for_startup_cleanup(PortalRegistry& registry);

}  // namespace quillet::portal
