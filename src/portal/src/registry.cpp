#include "quillet/portal/registry.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <condition_variable>

#include "quillet/support/resume.hpp"
#include "quillet/support/task.hpp"

namespace quillet::portal {

std::optional<std::filesystem::path> runtime_path_beside(const std::filesystem::path& executable) {
  if (executable.empty() || !executable.is_absolute() || !executable.has_relative_path()) return std::nullopt;
  const std::filesystem::path folder = executable.parent_path();
  if (folder.empty()) return std::nullopt;
  return folder / runtime_file_name;
}

struct JobHandle::State {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::vector<std::function<void()>> waiters;
};

JobHandle::JobHandle() : m_state(std::make_shared<State>()) {}

void JobHandle::finish() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->done) return;
    m_state->done = true;
    waiters.swap(m_state->waiters);
  }
  m_state->done_cv.notify_all();
  for (auto& resume : waiters) resume();
}

bool JobHandle::finished() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->done;
}

void JobHandle::wait_blocking() const {
  std::unique_lock lock(m_state->mutex);
  m_state->done_cv.wait(lock, [&] { return m_state->done; });
}

namespace {

// Parks the awaiting coroutine until the job finishes. A named function object, not a lambda
// inside the co_await (g++ 12: see runtime.hpp).
struct WaitForJob {
  std::shared_ptr<JobHandle::State> state;

  template <class Handler>
  void operator()(Handler handler) const {
    std::function<void()> resume = support::resume_on_executor(std::move(handler));
    std::unique_lock lock(state->mutex);
    if (state->done) {
      lock.unlock();
      resume();
      return;
    }
    state->waiters.emplace_back(std::move(resume));
  }
};

}  // namespace

asio::awaitable<void> JobHandle::wait() const {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(WaitForJob{m_state}, asio::use_awaitable);
}

JobHandle start_blocking_job(asio::thread_pool& pool, std::function<void()> job) {
  JobHandle handle;
  asio::post(pool, [handle, job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
      // The job never fails by design: an exception is a fault, reported on the panic line. The
      // waiters only need to know that the job is over.
      if (auto observer = support::panic_observer().load()) observer(std::current_exception());
    }
    handle.finish();
  });
  return handle;
}

void CleanupSlot::put(JobHandle job) {
  std::lock_guard lock(m_mutex);
  m_job = std::move(job);
}

std::optional<JobHandle> CleanupSlot::take() {
  std::lock_guard lock(m_mutex);
  std::optional<JobHandle> job;
  job.swap(m_job);
  return job;
}

void prune_finished_runs(Runs& runs) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  std::vector<std::pair<RunShared::Clock::duration, std::string>> finished;
  for (auto it = runs.begin(); it != runs.end();) {
    const RunEntry& entry = it->second;
    // A run's finished time is set after its phase: a final phase without one yet is just
    // finishing and counts as finished now.
    if (is_live(run_status_snapshot(*entry.shared))) {
      ++it;
      continue;
    }
    const auto age = time_since_finished(*entry.shared).value_or(RunShared::Clock::duration::zero());
    if (duration_cast<seconds>(age) >= finished_run_lifetime) {
      it = runs.erase(it);
      continue;
    }
    finished.emplace_back(age, it->first);
    ++it;
  }
  if (finished.size() <= max_finished_runs) return;
  std::sort(finished.begin(), finished.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < finished.size() - max_finished_runs; ++i) runs.erase(finished[i].second);
}

asio::awaitable<void> wait_for_startup_cleanup(PortalRegistry& registry) {
  std::optional<JobHandle> job = registry.cleanup_task.take();
  if (job) co_await job->wait();
}

}  // namespace quillet::portal
