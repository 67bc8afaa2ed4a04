#pragma once
// The stand-ins of a portal fill for tests of the real run: the stand-in services (a Node process,
// one per test process) with their control port, and a registry whose runs are the portal run,
// driven through portal_start, portal_status and portal_answer, with the stand-in runtime as its
// runtime. What a run did is read back from the phases it published, the services' request log
// and the runtime's event log.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillet/portal/commands.hpp"
#include "quillet/portal/registry.hpp"
#include "quillet/save_folder/state.hpp"
#include "quillet/support/runtime.hpp"
#include "quillet/testing/files.hpp"

namespace quillet::portal::testing {

/// The stand-in services of this test process, started on first use.
class StandInServices {
 public:
  static StandInServices& instance();
  ~StandInServices();

  [[nodiscard]] const nlohmann::json& info() const { return m_info; }
  /// A new case whose portal task is at `step` ("fill" or "create"): {application_id, task_id}.
  [[nodiscard]] nlohmann::json new_case(const char* step);
  /// A call of the control port; the reply's body (null when empty).
  nlohmann::json control(const std::string& method, const std::string& path,
                         const std::optional<nlohmann::json>& body = std::nullopt);

  struct Impl;

 private:
  StandInServices();
  std::unique_ptr<Impl> m_impl;
  nlohmann::json m_info;
};

/// An answer sent once the run has entered `when` (after the previous step's answers, a new phase).
struct AnswerStep {
  std::string when;
  std::vector<Answer> answers;
};

/// One run's world: a registry with the real run, a scenario for the stand-in runtime and its event
/// log, a Downloads folder for page PDFs.
class FillWorld {
 public:
  FillWorld();
  ~FillWorld();

  /// Writes the runtime's scenario (its instances) and empties its event log.
  void scenario(const nlohmann::json& instances);
  /// Starts a run of a new case whose task is at `step`, with the services' `faults` queued ("{app}"
  /// and "{task}" in their paths stand for the case's ids); the request log starts empty.
  std::string start(const char* step, const StartOptions& options, const std::vector<nlohmann::json>& faults = {},
                    const std::optional<std::string>& zirvan_token = std::nullopt);
  /// Answers as `steps` say and waits for the run's final phase; its status view.
  nlohmann::ordered_json finish(const std::string& handle, const std::vector<AnswerStep>& steps);

  /// The state names the run published, repeats in a row shown once.
  [[nodiscard]] std::vector<std::string> phases() const;
  /// Every phase published, as its status view without the page PDF.
  [[nodiscard]] std::vector<std::string> phase_views() const;
  /// The services' requests of the run: payload, issue, release, task-result, web-result.
  [[nodiscard]] std::vector<std::string> requests() const;
  /// The raw request log entries of the run.
  [[nodiscard]] std::vector<nlohmann::json> request_log() const;
  /// The runtime's events: launch, task_start, task_resume, task_cancel, crash, exit (status polls
  /// left out).
  [[nodiscard]] std::vector<std::string> events() const;
  [[nodiscard]] std::vector<nlohmann::json> event_log() const;
  /// Lines the recording of results wrote.
  [[nodiscard]] std::vector<std::string> error_lines() const;
  /// No run folder and no process of a runtime (or of its browser) is left.
  void expect_nothing_left() const;

  /// Receipt ids, days and the runtime's task and run references replaced by fixed texts.
  [[nodiscard]] static std::string normalised(const std::string& text);

  PortalRegistry& registry() { return *m_registry; }
  const std::string& application_id() const { return m_application_id; }
  const std::string& task_id() const { return m_task_id; }
  const std::filesystem::path& downloads() const { return m_downloads; }
  const std::filesystem::path& runs_dir() const { return m_runs_dir; }
  support::Runtime& runtime() { return m_rt; }

 private:
  quillet::testing::TempDir m_dir;
  std::filesystem::path m_downloads;
  std::filesystem::path m_runs_dir;
  std::filesystem::path m_scenario;
  std::filesystem::path m_events;
  save_folder::SaveFolderState m_folder;
  support::Runtime m_rt{2, 2};
  std::shared_ptr<PortalRegistry> m_registry;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_phases;
  std::vector<std::string> m_errors;
  std::string m_application_id;
  std::string m_task_id;
};

}  // namespace quillet::portal::testing
