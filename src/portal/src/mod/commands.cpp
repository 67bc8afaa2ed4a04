/*
 * Starts, polls and answers portal runs, which the registry keeps in a map under their handles. A
 * start puts an entry in that map and spawns a detached task; the entry and the task share one
 * RunShared for phase and tokens, and a channel carries answers from the entry to the run. The map
 * is used here only inside registry.runs.locked, and starting or listing runs prunes finished ones
 * first.
 */
#include "quillet/portal/commands.hpp"

#include <sys/stat.h>

#include <utility>

#include "quillet/common/text.hpp"
#include "quillet/save_folder/names.hpp"
#include "quillet/support/random.hpp"
#include "quillet/support/task.hpp"

namespace quillet::portal {
namespace {

// Runs when the run's task is over, however it ended: a run never stays live without its task.
struct EndOfTask {
  explicit EndOfTask(std::shared_ptr<RunShared> run) : shared(std::move(run)) {}
  std::shared_ptr<RunShared> shared;
  EndOfTask(const EndOfTask&) = delete;
  EndOfTask& operator=(const EndOfTask&) = delete;
  ~EndOfTask() {
    if (shared) cancel_run_if_live(*shared);
  }
};

// The run's task. A plain coroutine function (no lambda captures), and the run's own coroutine is
// created outside any co_await expression.
asio::awaitable<void> guarded_run(RunFactory factory, RunInputs inputs) {
  // The guard copies the shared state before the next line moves inputs away, and it sits in the
  // coroutine frame, so an exception from the factory or the run still reaches its destructor.
  EndOfTask guard{inputs.shared};
  auto run = factory(std::move(inputs));
  co_await std::move(run);
}

// Draws again on a collision. The caller must hold the lock on the runs until the handle is
// inserted, or another start could take the same one.
std::string new_handle(const Runs& runs) {
  for (;;) {
    std::string handle = support::random_hex(8);
    if (!runs.contains(handle)) return handle;
  }
}

}  // namespace

Result<PagePdfTarget> page_pdf_target(std::string_view requested, const save_folder::SaveFolderState& folder,
                                      const save_folder::KnownFolders& folders) {
  auto name = save_folder::safe_file_name(requested);
  // Fails on a name that safe_file_name refuses or that lacks the .pdf ending; case is ignored, so
  // .PDF passes.
  if (!name || !common::ascii_iends_with(*name, ".pdf")) return fail(invalid_file_name_text);
  auto downloads = folders.downloads();
  if (!downloads) return tl::make_unexpected(downloads.error());
  auto effective = save_folder::effective_save_folder(save_folder::stored_save_folder(folder), *downloads);
  return PagePdfTarget{std::move(effective.folder), std::move(*name)};
}

Result<std::string> portal_start(PortalRegistry& registry, const save_folder::SaveFolderState& folder,
                                 const save_folder::KnownFolders& folders, std::string application_id,
                                 std::string task_id, Tokens tokens, const StartOptions& options,
                                 const asio::any_io_executor& executor) {
  std::optional<PagePdfTarget> target;
  if (options.page_pdf) {
    // Checked before the runs are touched: a bad name fails the start without registering a run or
    // renewing tokens.
    auto checked = page_pdf_target(*options.page_pdf, folder, folders);
    if (!checked) return tl::make_unexpected(checked.error());
    target = std::move(*checked);
  }

  std::optional<RunInputs> inputs;
  std::string handle;
  // The live run's own handle, or the refusal, when there is one.
  std::optional<Result<std::string>> answered =
      registry.runs.locked([&](Runs& runs) -> std::optional<Result<std::string>> {
        prune_finished_runs(runs);
        for (auto& [key, entry] : runs) {
          // The first live run decides. For the same application and task it gets the new tokens
          // and its handle is returned, and the options of this call go unused; for another pair
          // the start is refused.
          if (!is_live(run_status_snapshot(*entry.shared))) continue;
          if (entry.application_id == application_id && entry.task_id == task_id) {
            replace_run_tokens(*entry.shared, std::move(tokens));
            return key;
          }
          return fail(portal_active_text);
        }

        // Still under the lock that found no live run, so two starts at once can't both register
        // one.
        handle = new_handle(runs);
        auto [sender, receiver] = zirvan::channel<Answer>();
        auto shared = std::make_shared<RunShared>(std::move(tokens), registry.now, registry.phase_observer);
        // The ids are copied here because they are moved into inputs below; the entry keeps the
        // sending end and the run gets the receiving end.
        runs.emplace(handle, RunEntry{application_id, task_id, shared, std::move(sender)});

        inputs.emplace(std::move(shared), std::move(receiver));
        inputs->config = registry.config;
        inputs->client = registry.portal_client;
        inputs->cleanup = &registry.cleanup_task;
        inputs->application_id = std::move(application_id);
        inputs->task_id = std::move(task_id);
        inputs->settings = registry.run_settings;
        return std::nullopt;
      });
  // An empty answer means a new run was registered, and only then is inputs filled.
  if (answered) return std::move(*answered);
  inputs->page_pdf = std::move(target);
  inputs->show_browser = options.show_browser;
  inputs->create = options.create;

  // Detached: the run reports through its shared state; its end is seen only there.
  auto task = guarded_run(registry.run_factory, std::move(*inputs));
  (void)support::spawn(executor, std::move(task));
  return handle;
}

Result<nlohmann::ordered_json> portal_status(PortalRegistry& registry, const std::string& handle,
                                             std::optional<Tokens> tokens) {
  PortalStatus status;
  const bool known = registry.runs.locked([&](Runs& runs) {
    auto it = runs.find(handle);
    if (it == runs.end()) return false;
    RunShared& shared = *it->second.shared;
    if (tokens) replace_run_tokens(shared, std::move(*tokens));
    // Both copies are taken before pruning, which may drop the entry and with it the state that
    // shared refers to.
    status.phase = run_status_snapshot(shared);
    status.page_pdf = run_page_pdf(shared);
    // The polled run may go here; this reply still carries its status.
    if (is_final(status.phase)) prune_finished_runs(runs);
    return true;
  });
  if (!known) return fail(unknown_portal_fill_text);
  return portal_status_json(status);
}

Result<void> portal_answer(PortalRegistry& registry, const std::string& handle, Answer answer) {
  const bool sent = registry.runs.locked([&](Runs& runs) {
    auto it = runs.find(handle);
    // False for an unknown handle and also when the channel does not take the answer; both give
    // the same error.
    return it != runs.end() && it->second.answers.send(std::move(answer));
  });
  if (!sent) return fail(unknown_portal_fill_text);
  return {};
}

bool portal_available(const PortalConfig& config) {
  if (!config.runtime_path) return false;
  struct stat st {};
  // stat follows links, so a link to a regular file counts, while a folder or a missing path does
  // not.
  return ::stat(config.runtime_path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

nlohmann::ordered_json portal_active_for(PortalRegistry& registry, const std::string& application_id) {
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  registry.runs.locked([&](Runs& runs) {
    prune_finished_runs(runs);
    for (const auto& [handle, entry] : runs) {
      if (entry.application_id == application_id && is_live(run_status_snapshot(*entry.shared))) {
        // One [task id, handle] pair per live run; with none the reply is an empty array.
        pairs.push_back(nlohmann::ordered_json::array({entry.task_id, handle}));
      }
    }
  });
  return pairs;
}

bool portal_has_active_fills(PortalRegistry& registry) {
  return registry.runs.locked([](Runs& runs) {
    prune_finished_runs(runs);
    for (const auto& [handle, entry] : runs) {
      if (is_live(run_status_snapshot(*entry.shared))) return true;
    }
    return false;
  });
}

}  // namespace quillet::portal
