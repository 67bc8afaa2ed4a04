/*
 * Lets the page, window focus and a background timer look for updates, and lets the page install
 * one. The page's check, the focus check and the timer all run through check_and_download_update,
 * which stores a verified archive in the shared PendingUpdate and emits an event with its version.
 * Installing takes that archive out under the lock, runs the updater on the blocking pool and
 * restarts the application. The gate lets one check run at a time, while short mutex blocks guard
 * the stored update and the time of the last check.
 */
#include "quillet/update/commands.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "quillet/support/runtime.hpp"
#include "quillet/update/updater.hpp"

namespace quillet::update {
namespace {

UpdateCheckResult ready(std::string version) {
  return {.status = UpdateCheckResult::Status::ready, .version = std::move(version)};
}

// A replacement writer receives the line without a line break; only the standard error path
// appends one.
void write_line(const PendingUpdate& pending, std::string line) {
  if (pending.services.write_error_line) {
    pending.services.write_error_line(line);
    return;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

Result<std::shared_ptr<Updater>> make_updater(framework::AppHandle& app, const PendingUpdate& pending) {
  if (pending.services.make_updater) return pending.services.make_updater(app);
  auto settings = updater_settings(app.context().config, app.executable_path());
  if (!settings) return tl::make_unexpected(settings.error());
  return Updater::create(std::move(*settings));
}

// Spawned detached, so nobody receives its result and a failure is only written as a line. Both
// references must stay valid until the coroutine ends.
asio::awaitable<void> focus_update_check(framework::AppHandle& app, PendingUpdate& pending) {
  auto result = co_await check_and_download_update(app, pending, false);
  if (!result) write_line(pending, std::string(k_focus_check_failed) + result.error().text);
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateCheckResult& result) {
  switch (result.status) {
    case UpdateCheckResult::Status::disabled: return {{"status", "disabled"}};
    case UpdateCheckResult::Status::up_to_date: return {{"status", "up_to_date"}};
    case UpdateCheckResult::Status::ready: return {{"status", "ready"}, {"version", result.version}};
  }
  return {{"status", "up_to_date"}};
}

// `wait` decides what happens when another check holds the gate. With true the caller queues for
// the permit and reports a real outcome; with false it answers up_to_date at once, which then says
// nothing about whether a newer version exists.
asio::awaitable<Result<UpdateCheckResult>> check_and_download_update(framework::AppHandle& app, PendingUpdate& pending,
                                                                     bool wait) {
  if (!pending.enabled()) co_return UpdateCheckResult{.status = UpdateCheckResult::Status::disabled, .version = {}};
  if (auto version = pending_update_version(pending)) co_return ready(std::move(*version));

  // The permit is given back on every way out of the check.
  std::optional<support::Semaphore::Permit> permit;
  if (wait) {
    permit.emplace(co_await pending.check_gate.acquire());
  } else {
    permit = pending.check_gate.try_acquire();
    if (!permit) co_return UpdateCheckResult{.status = UpdateCheckResult::Status::up_to_date, .version = {}};
  }

  // The check that held the gate may just have stored an update.
  if (auto version = pending_update_version(pending)) co_return ready(std::move(*version));
  {
    // Stamped before any request goes out, so a check that fails also holds back the next focus
    // checks.
    std::lock_guard lock(pending.last_check_mutex);
    pending.last_check = pending.services.now();
  }

  auto updater = make_updater(app, pending);
  if (!updater) co_return tl::make_unexpected(updater.error());
  auto offered = co_await (*updater)->check();
  if (!offered) co_return tl::make_unexpected(offered.error());
  // Two layers are unwrapped: the Result tells whether the check worked, the optional inside it
  // whether a newer version is offered.
  if (!*offered) co_return UpdateCheckResult{.status = UpdateCheckResult::Status::up_to_date, .version = {}};

  auto downloaded = co_await (*updater)->download(std::move(**offered));
  if (!downloaded) co_return tl::make_unexpected(downloaded.error());
  // Copied first because the whole update is moved into the shared state below, while the event
  // and the answer still need the version.
  std::string version = downloaded->version;
  {
    std::lock_guard lock(pending.downloaded_mutex);
    pending.downloaded = std::move(*downloaded);
  }
  app.emit(std::string(k_update_ready_event), version);
  co_return ready(std::move(version));
}

asio::awaitable<Result<nlohmann::ordered_json>> check_for_update(framework::AppHandle& app, PendingUpdate& pending) {
  auto result = co_await check_and_download_update(app, pending, true);
  if (!result) co_return tl::make_unexpected(result.error());
  co_return to_json(*result);
}

Result<nlohmann::ordered_json> pending_update(PendingUpdate& pending) {
  if (auto version = pending_update_version(pending)) return nlohmann::ordered_json(std::move(*version));
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> updates_enabled(PendingUpdate& pending) {
  return nlohmann::ordered_json(pending.enabled());
}

// Taking the update out under the lock makes a second call during an installation fail with
// k_no_downloaded_update instead of installing twice. Failures that are returned, not thrown, put
// it back, so a retry needs no new download.
asio::awaitable<Result<nlohmann::ordered_json>> install_update(framework::AppHandle& app, PendingUpdate& pending) {
  std::optional<DownloadedUpdate> taken;
  {
    std::lock_guard lock(pending.downloaded_mutex);
    taken.swap(pending.downloaded);
  }
  if (!taken) co_return fail(std::string(k_no_downloaded_update));

  auto put_back = [&pending](DownloadedUpdate update) {
    std::lock_guard lock(pending.downloaded_mutex);
    pending.downloaded = std::move(update);
  };
  auto updater = make_updater(app, pending);
  if (!updater) {
    put_back(std::move(*taken));
    co_return tl::make_unexpected(updater.error());
  }

  // The job captures only references into this frame, which outlives the wait (g++ 12: see
  // runtime.hpp).
  DownloadedUpdate work = std::move(*taken);
  // The raw pointer stays valid because `updater` in this frame keeps ownership until the job has
  // ended.
  const Updater* installer = updater->get();
  // Tells an exception apart from a failure that install() returned, since both reach the code
  // below as an error in `installed`.
  bool broke = false;
  auto run = [&work, &broke, installer]() -> Result<void> {
    try {
      return installer->install(work);
    } catch (const std::exception& e) {
      broke = true;
      return fail(std::string("update installation task panicked: ") + e.what());
    }
  };
  // Unpacking and renaming block, so they run on the pool while this coroutine is suspended.
  Result<void> installed = co_await support::run_blocking(app.blocking_pool(), run);
  // A job that broke loses the update until a later check downloads it again.
  if (broke) co_return tl::make_unexpected(installed.error());
  if (!installed) {
    put_back(std::move(work));
    co_return tl::make_unexpected(installed.error());
  }
  // The process is started anew; the page may or may not see this answer before it ends.
  app.restart();
  co_return nlohmann::ordered_json(nullptr);
}

// The page hears of the focus even when updates are disabled; the conditions after the emit only
// decide whether a check starts.
void on_window_event(framework::AppHandle& app, framework::WindowEvent event) {
  if (event != framework::WindowEvent::focused) return;
  app.emit(std::string(k_window_focused_event), nullptr);

  PendingUpdate* pending = app.state<PendingUpdate>();
  if (pending == nullptr || !pending->enabled()) return;
  {
    std::lock_guard lock(pending->downloaded_mutex);
    if (pending->downloaded) return;
  }
  // The time is copied out so that the lock is released before the clock is called and the check
  // is spawned.
  std::optional<std::chrono::steady_clock::time_point> last;
  {
    std::lock_guard lock(pending->last_check_mutex);
    last = pending->last_check;
  }
  const auto now = pending->services.now();
  if (last) {
    if (now < *last) return;
    // The elapsed time is cut to whole seconds, so 59.9 s counts as 59. An elapsed time equal to
    // the interval lets the check through.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *last) < k_focus_check_interval) return;
  }
  asio::co_spawn(app.executor(), focus_update_check(app, *pending), asio::detached);
}

void on_window_event(framework::AppHandle& app, std::string_view, framework::WindowEvent event) {
  on_window_event(app, event);
}

// Failed checks are written as lines and do not end the loop. It ends at the first tick that finds
// an update waiting.
asio::awaitable<void> periodic_update_checks(framework::AppHandle& app, PendingUpdate& pending) {
  if (auto first = co_await check_and_download_update(app, pending, false); !first)
    write_line(pending, std::string(k_start_check_failed) + first.error().text);

  // The timer starts when the first check has ended; its first tick is that moment.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Deadlines advance by a fixed period, not from the end of the previous check. With a period of
  // 4 hours, ticks fall 4, 8 and 12 hours after the first check ended, even if one check takes ten
  // minutes. A deadline already past fires at once.
  auto next = std::chrono::steady_clock::now() + pending.services.check_period;
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next += pending.services.check_period;
    if (pending_update_version(pending)) co_return;
    if (auto checked = co_await check_and_download_update(app, pending, false); !checked)
      write_line(pending, std::string(k_periodic_check_failed) + checked.error().text);
  }
}

// Each call starts another loop. Nothing starts when the state is not registered or updates are
// disabled.
void spawn_periodic_update_check(framework::AppHandle& app) {
  PendingUpdate* pending = app.state<PendingUpdate>();
  if (pending == nullptr || !pending->enabled()) return;
  asio::co_spawn(app.executor(), periodic_update_checks(app, *pending), asio::detached);
}

}  // namespace quillet::update
