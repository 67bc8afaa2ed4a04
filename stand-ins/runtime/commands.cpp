// The stand-in runtime's commands: the doctor, the shutdown, and the tasks, which follow the
// scenario's script step by step.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin.hpp"

// Answers one parsed request at a time: counts the command, then builds a reply text from the
// scenario's JSON and says whether the process ends afterwards. A task enters g_tasks at
// task_start and walks its script from there, moved on by status polls or by accepted answers.
// Entering a step sets its poll count and may write a PDF, and task_reply then lays the task's own
// state over the step's fields. The caller passes g_mutex locked; it is released around step
// effects and hangs, so one slow task does not hold up other connections.
extern char** environ;

namespace standin {

namespace {

// Counts start at 1 and include unknown names; crash_on picks its victim by this number.
std::map<std::string, int> g_command_counts;
std::vector<pid_t> g_browsers;

// One task's place in its script plus what has happened to it so far. A second task_start with the
// same id replaces the whole record, back to step 0 and epoch 1.
struct Task {
  std::string task_id;
  std::string run_id;
  Json script = Json::array();
  std::size_t step = 0;
  int polls_left = -1;  // for the current step, when it ends by polls
  // Goes up with each accepted resend and survives step changes, unlike the two flags below.
  std::uint64_t passcode_epoch = 1;
  bool resent = false;
  bool last_incorrect = false;
  bool cancelled = false;
  // Taken from the task_start request. Without it no PDF is written, even when a step asks for
  // one.
  std::optional<std::string> page_pdf_path;
  Json page_pdf = nullptr;  // reported once written
};
// A std::map keeps references to its elements valid while others are inserted, which handle relies
// on when it holds a Task& across an unlock. Nothing is erased.
std::map<std::string, Task> g_tasks;

// A fake browser: this program again, named after the profile folder, asleep until killed.
void start_browser(const std::string& profile, int inherited = -1) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Must equal the name main compares argv[0] with, or the child would start as a second runtime
  // and claim a scenario instance.
  std::string arg0 = "zirvan-standin-browser";
  std::string arg1 = "--user-data-dir=" + profile;
  // Points into the two local strings, so they must live until posix_spawn returns.
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser can outlive the runtime, so it must not keep the runtime's own stdin and stdout
  // open.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // With `inherited`, the browser holds that descriptor (as fd 3) for as long as it lives.
  if (inherited >= 0) posix_spawn_file_actions_adddup2(&actions, inherited, 3);
  // File actions run in the order they were added, so this comes after the copy to fd 3. With an
  // inherited descriptor closing starts at 4 and spares that copy, otherwise at 3.
  posix_spawn_file_actions_addclosefrom_np(&actions, inherited >= 0 ? 4 : STDERR_FILENO + 1);
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) == 0) {
    g_browsers.push_back(pid);
    log_event({{"event", "browser_started"}, {"browser_pid", pid}});
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Writes a one-page PDF at exactly `path`, never over an existing file or through a link.
bool write_page_pdf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_event({{"event", "page_pdf_refused"}, {"path", path}, {"errno", errno}});
    return false;
  }
  const std::string pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  const bool ok = ::write(fd, pdf.data(), pdf.size()) == static_cast<ssize_t>(pdf.size());
  ::close(fd);
  log_event({{"event", "page_pdf_written"}, {"path", path}});
  return ok;
}

// An empty script counts as a single completed step, and an index past the end is held at the last
// step. The reference points into the task's script, so copy the step before releasing g_mutex or
// advancing.
const Json& current_step(const Task& task) {
  // Static, because the function returns a reference to it.
  static const Json done = Json{{"status", "completed"}};
  if (task.script.empty()) return done;
  return task.script.at(std::min(task.step, task.script.size() - 1));
}

// A step without a status gives null here and is no end; task_reply shows it as "running".
bool is_end(const Json& step) {
  const Json status = get(step, "status");
  return status == "completed" || status == "failed" || status == "cancelled";
}

// Entering a step: its side effects and its poll count.
void enter_step(Task& task) {
  const Json& step = current_step(task);
  // "polls" wins over "advance_polls", and with neither the count is 1. With polls 3, two
  // task_status calls stay on the step (3 to 2, 2 to 1) and the third reaches 0 and already
  // answers with the next step.
  task.polls_left = static_cast<int>(get(step, "polls", get(step, "advance_polls", 1)).get<long>());
  // A PDF is written at most once per task: a non-null page_pdf blocks later steps from writing
  // again, while a failed attempt leaves it null so a later step may try.
  if (get(step, "page_pdf", false) == true && task.page_pdf.is_null() && task.page_pdf_path) {
    // The scenario may report a path other than the one written.
    const std::string reported = get(step, "page_pdf_reported_path", *task.page_pdf_path).get<std::string>();
    if (write_page_pdf(*task.page_pdf_path)) task.page_pdf = Json{{"path", reported}, {"pages", 1}};
  }
  task.resent = false;
  task.last_incorrect = false;
}

// On the last step the index stays put, but the step is entered again, so its poll count restarts
// and the hint flags clear.
void advance(Task& task) {
  if (task.step + 1 < task.script.size()) ++task.step;
  enter_step(task);
}

Json task_reply(Task& task) {
  const Json& step = current_step(task);
  Json result = Json::object();
  // A cancel hides whatever status the script has.
  result["status"] = task.cancelled ? Json("cancelled") : get(step, "status", "running");
  // The number stays the same for one task id within this process; std::hash promises no more than
  // that. The remainder keeps it to five digits, so different ids can share one.
  result["task_ref"] =
      "zt_" + std::to_string(g_instance_index) + "_" + std::to_string(std::hash<std::string>{}(task.task_id) % 100000);
  result["run_ref"] = "zr_" + std::to_string(std::hash<std::string>{}(task.run_id) % 100000);
  if (get(step, "review", false) == true) result["review"] = true;
  if (step.contains("needs")) {
    // A copy, since the hints added below must not end up in the script.
    Json needs = step.at("needs");
    for (auto& need : needs) {
      // Passcode needs carry the epoch in each reply, so the caller can quote it when asking for a
      // resend. Other needs get a hint only after a wrong answer.
      if (get(need, "phase") == "passcode") {
        Json hints = get(need, "hints", Json::object());
        hints["passcode_epoch"] = task.passcode_epoch;
        if (task.resent) hints["resent"] = true;
        if (task.last_incorrect) hints["last_answer_incorrect"] = true;
        need["hints"] = hints;
      } else if (task.last_incorrect) {
        Json hints = get(need, "hints", Json::object());
        hints["last_answer_incorrect"] = true;
        need["hints"] = hints;
      }
    }
    result["needs"] = needs;
  }
  for (const char* key : {"readback", "portal_case_number", "failure_code", "failure_form"}) {
    if (step.contains(key)) result[key] = step.at(key);
  }
  if (!task.page_pdf.is_null()) result["page_pdf"] = task.page_pdf;
  Json reply = {{"ok", true}, {"result", result}};
  // Identity goes out only with a final reply. The step's own value wins over the instance's, and
  // an explicit null in the step suppresses it altogether.
  if (is_end(step) || task.cancelled) {
    const Json identity = get(step, "server_identity", get(get(g_instance, "task"), "server_identity"));
    if (!identity.is_null()) reply["server_identity"] = identity;
  }
  return reply;
}

// What a step does before its reply is written: a crash, a hang, a pause.
void step_effects(const Json& step) {
  // Call without g_mutex, since this may sleep or never return. A crash comes first and skips the
  // delay; a hang begins after it.
  if (get(step, "crash", false) == true) {
    // keep_connection: a child keeps the connection open after the runtime is gone.
    if (get(step, "keep_connection", false) == true)
      start_browser(get(g_launch, "profile_root", "").get<std::string>(), t_connection);
    die(9, "crash");
  }
  sleep_ms(get(step, "delay_ms", 0).get<long>());
  if (get(step, "hang", false) == true) {
    log_event({{"event", "hang"}});
    hang_forever();
  }
}

}  // namespace

// One command; the reply and whether the process ends after writing it. Holds g_mutex.
std::pair<std::optional<std::string>, bool> handle(const Json& request, std::unique_lock<std::mutex>& lock) {
  // A command that is not text is treated as the empty name, which matches no branch below.
  const std::string command =
      get(request, "command", "").is_string() ? get(request, "command", "").get<std::string>() : "";
  // With crash_on naming "doctor" and nth 2, the first doctor is answered and the second ends the
  // process with code 9 before any reply. Without nth, the first one does.
  const int nth = ++g_command_counts[command];
  const Json crash_on = get(g_instance, "crash_on");
  if (crash_on.is_object() && get(crash_on, "command") == command && get(crash_on, "nth", 1) == nth) die(9, "crash");

  if (command == "doctor") {
    const Json doctor = get(g_instance, "doctor", Json::object());
    const std::string mode = get(doctor, "mode", "ok");
    // An empty reply makes serve close the connection without sending a byte.
    if (mode == "no_reply") return {std::string(), false};
    if (mode == "hang") {
      // A hang under the lock would freeze all other connections too.
      lock.unlock();
      hang_forever();
    }
    if (mode == "raw") return {get(doctor, "raw", "").get<std::string>(), false};
    return {Json{{"ok", get(doctor, "ok", true)},
                 {"host_contract_version", get(doctor, "version", "1.0")},
                 {"runtime", "zirvan-stand-in"}}
                .dump(),
            false};
  }
  if (command == "shutdown") {
    const std::string mode = get(get(g_instance, "shutdown", Json::object()), "mode", "exit");
    if (mode == "hang") {
      lock.unlock();
      hang_forever();
    }
    // Claims success but keeps the process running.
    if (mode == "ignore") return {Json{{"ok", true}}.dump(), false};
    // The flag lets serve deliver this reply before the process exits.
    return {Json{{"ok", true}}.dump(), true};
  }

  const std::string task_id =
      get(request, "task_id", "").is_string() ? get(request, "task_id", "").get<std::string>() : "";
  if (command == "task_start") {
    // Checks shape only; the capsule's content is compared next, unless the scenario turns that
    // off.
    if (task_id.empty() || !get(request, "run_id").is_string() || !request.contains("capsule") ||
        !get(request, "secrets").is_object() || !get(request, "credential_custody").is_string() ||
        !get(request, "after_fill").is_string() || !get(request, "show_browser").is_boolean()) {
      return {error_reply("invalid_task_start").dump(), false};
    }
    const Json& capsule = request.at("capsule");
    if (get(get(g_instance, "task", Json::object()), "check_capsule", true) == true) {
      // The capsule must name this task and the issuer, user and account given in the launch
      // document.
      const bool fits = capsule.is_object() && get(capsule, "task") == task_id &&
                        get(capsule, "iss") == get(g_launch, "expected_issuer") &&
                        get(capsule, "user_ref") == get(g_launch, "expected_user_ref") &&
                        get(capsule, "account_ref") == get(g_launch, "expected_account_ref");
      if (!fits) {
        log_event({{"event", "capsule_refused"}, {"task_id", task_id}});
        return {error_reply("capsule_mismatch").dump(), false};
      }
    }
    Task task;
    task.task_id = task_id;
    task.run_id = request.at("run_id").get<std::string>();
    task.script = get(get(g_instance, "task", Json::object()), "script", Json::array());
    const Json page_pdf = get(request, "page_pdf");
    if (page_pdf.is_object() && get(page_pdf, "path").is_string())
      task.page_pdf_path = page_pdf.at("path").get<std::string>();
    if (get(get(g_instance, "task", Json::object()), "browser", false) == true)
      start_browser(get(g_launch, "profile_root", "").get<std::string>());
    // Names of the secrets go to the log, not their values.
    Json secret_keys = Json::array();
    for (const auto& [key, value] : request.at("secrets").items()) secret_keys.push_back(key);
    log_event({{"event", "task_start"},
               {"task_id", task_id},
               {"secret_keys", secret_keys},
               {"after_fill", request.at("after_fill")},
               {"show_browser", request.at("show_browser")},
               {"page_pdf", page_pdf}});
    // The local task is moved from here; use the stored one from now on.
    auto& stored = g_tasks[task_id] = std::move(task);
    enter_step(stored);
    // Copied because another request may change the task once the lock is released.
    const Json step = current_step(stored);
    // A raw step is sent as it stands, without its crash, delay or hang.
    if (step.contains("raw")) return {step.at("raw").get<std::string>(), false};
    lock.unlock();
    step_effects(step);
    lock.lock();
    // Built after the pause from the task as it is by then, so a cancel that arrived meanwhile
    // shows in this reply.
    return {task_reply(g_tasks[task_id]).dump(), false};
  }

  // The id is looked up before the command name is judged, so an unknown command with an unknown
  // id gets "unknown_task".
  auto found = g_tasks.find(task_id);
  if (found == g_tasks.end()) return {error_reply("unknown_task").dump(), false};
  Task& task = found->second;

  if (command == "task_cancel") {
    // The script position stays where it is; status polls no longer move it.
    task.cancelled = true;
    log_event({{"event", "task_cancel"}, {"task_id", task_id}});
    return {task_reply(task).dump(), false};
  }
  if (command == "task_status") {
    const Json step = current_step(task);
    // A running step moves on after its polls; so does a waiting one that says "advance_polls"
    // (a task that ends while the shell waits for the representative).
    const bool moves = get(step, "status", "running") == "running" || step.contains("advance_polls");
    // The decrement comes last, so polls on a cancelled, finished or plainly waiting task use up
    // nothing.
    if (!task.cancelled && !is_end(step) && moves && --task.polls_left <= 0) advance(task);
    // Read again after a possible advance, so the effects are those of the step being reported.
    // They run on each poll that lands on the step, not just the first.
    const Json now = current_step(task);
    log_event({{"event", "task_status"}, {"task_id", task_id}, {"status", get(now, "status")}});
    if (now.contains("raw")) return {now.at("raw").get<std::string>(), false};
    lock.unlock();
    step_effects(now);
    lock.lock();
    return {task_reply(task).dump(), false};
  }
  if (command == "task_resume") {
    const Json step = current_step(task);
    // A text "action" takes precedence, and any secrets sent with it are ignored.
    if (get(request, "action").is_string()) {
      const std::string action = request.at("action").get<std::string>();
      log_event({{"event", "task_resume"},
                 {"task_id", task_id},
                 {"action", action},
                 {"expected_passcode_epoch", get(request, "expected_passcode_epoch")}});
      if (action == "request_passcode_resend") {
        // At epoch 1, a resend quoting 1 raises it to 2; the same request repeated still quotes 1
        // and is refused as stale.
        if (get(request, "expected_passcode_epoch") != task.passcode_epoch)
          return {error_reply("stale_passcode_epoch").dump(), false};
        ++task.passcode_epoch;
        task.resent = true;
        // A resend stays on the same step and leaves its poll count alone.
        return {task_reply(task).dump(), false};
      }
      return {error_reply("unknown_action").dump(), false};
    }
    const Json secrets = get(request, "secrets");
    if (!secrets.is_object()) return {error_reply("invalid_task_resume").dump(), false};
    Json keys = Json::array();
    for (const auto& [key, value] : secrets.items()) keys.push_back(key);
    log_event({{"event", "task_resume"}, {"task_id", task_id}, {"secret_keys", keys}});
    // "accept": the answers this step takes; a wrong one keeps the step with last_answer_incorrect.
    const Json accept = get(step, "accept", Json::object());
    // Each listed answer must match exactly, and a missing one reads as null. Extra secrets are
    // ignored, and with no "accept" any secrets object moves the task on.
    for (const auto& [key, value] : accept.items()) {
      if (get(secrets, key.c_str()) != value) {
        task.last_incorrect = true;
        return {task_reply(task).dump(), false};
      }
    }
    // Also clears the wrong-answer flag through enter_step.
    advance(task);
    const Json now = current_step(task);
    if (now.contains("raw")) return {now.at("raw").get<std::string>(), false};
    lock.unlock();
    step_effects(now);
    lock.lock();
    return {task_reply(task).dump(), false};
  }
  return {error_reply("unknown_command").dump(), false};
}

}  // namespace standin
