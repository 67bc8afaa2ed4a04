// The portal run and its fill driver end to end, through portal_start, portal_status and
// portal_answer, against the stand-in services and the stand-in runtime. One row per way a run
// can go: the phases it published, its final status view, the services' requests and the
// runtime's events; and after every ending, no runtime process and no run folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "flow/fact_refs.hpp"
#include "portal_fill_support.hpp"

namespace {

using namespace quillet;
using namespace quillet::portal;
using namespace quillet::portal::testing;
using nlohmann::json;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The value stays empty unless a kind carries text; in these tests only the code answers pass one.
Answer answer(Answer::Kind kind, std::string value = {}) { return Answer(kind, std::move(value)); }
const Answer k_cancel = answer(Answer::Kind::cancel);
const Answer k_relogin = answer(Answer::Kind::relogin);
const Answer k_finish = answer(Answer::Kind::finish);
const Answer k_resend = answer(Answer::Kind::resend);

// A runtime instance whose tasks follow `script`, with a server identity at their end.
json runtime_with(json script) {
  // One such object describes one runtime start. When the array given to scenario() has a single
  // entry, later launches behave like the first, which is how the rows with a repeated crash work.
  // The script's steps are replies in order: an accepted answer or a cancel in review moves from
  // one step to the next, and "fs1" is the final state reference that the results can name.
  return json{{"task", {{"script", std::move(script)}, {"server_identity", {{"final_state_ref", "fs1"}}}}}};
}

// The need's phase "passcode" is what the run publishes as needs_code. Keys in `extra` are merged
// at the top level of the step, so a row can add "accept", "delay_ms", "hang" or "advance_polls",
// and a key that is already there would be replaced.
json passcode_step(const json& extra = json::object()) {
  json step = {{"status", "human_required"},
               {"needs", json::array({{{"phase", "passcode"}, {"fact_ref", "input:otp"}, {"label", "Code"}}})}};
  step.update(extra);
  return step;
}

// A fault replaces the service's reply for `times` requests, after which the normal reply comes
// back. With the default of 1 a second release succeeds, so a row that needs the repeat to fail as
// well passes 2. A std::string body becomes a JSON string value, so text with very deep nesting is
// never built up as nested json here.
json fault(const char* service, const std::string& path, int status, json body, int times = 1) {
  return json{{"service", service}, {"method", "POST"},        {"path", path},
              {"status", status},   {"body", std::move(body)}, {"times", times}};
}

// The shape the services use for a refusal: the run chooses its next move from error.code, as with
// "portal_credential_missing" and "web_payload_required", which share status 409 but lead to
// different phases.
json error_body(const char* code) { return json{{"error", {{"code", code}}}}; }

// The parts in braces stand for ids that a row cannot know when it is written.
const std::string k_payload = "/v0/applications/{app}/tasks/{task}/web-payload";
const std::string k_release = "/v0/applications/{app}/portal-credentials/release";
const std::string k_issue = "/zirvan/v1/tasks";

// The prefix and 64 lowercase hex digits make a reference that is_input_fact_ref accepts. The
// views list only references of this shape, so a shorter made-up one would vanish from kept_refs
// and mismatch_refs.
const std::string k_ref_a = "input:" + std::string(64, 'a');

// Rows are filled by position, so the field order matters to every table below. `step` and
// `options` come last with defaults, which lets a plain fill stop after its events. Each entry of
// `answers` names a phase and the answers to give when the run reaches it; a phase listed twice is
// answered on two separate visits.
struct Row {
  const char* name;
  json instances;
  std::vector<json> faults;
  std::vector<AnswerStep> answers;
  Strings phases;
  // Compared as text after normalisation, so the order of the keys counts as well as their values.
  // DAY, RCPT, ZT and ZR take the place of what differs from run to run.
  std::string final_view;
  Strings requests;
  Strings events;
  const char* step = "fill";
  StartOptions options{};
};

class PortalFill : public ::testing::Test {
 protected:
  // Each row gets its own FillWorld, so no service log, runtime event or folder carries over. The
  // logs are read only after finish() has returned the final view, when the run has nothing more
  // to add. The checks are EXPECTs, so a row that fails still lets the later rows run, and the
  // trace names it.
  void run_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      FillWorld world;
      world.scenario(row.instances);
      const std::string handle = world.start(row.step, row.options, row.faults);
      const auto final_view = world.finish(handle, row.answers);
      EXPECT_EQ(world.phases(), row.phases);
      EXPECT_EQ(FillWorld::normalised(final_view.dump()), row.final_view);
      EXPECT_EQ(world.requests(), row.requests);
      EXPECT_EQ(world.events(), row.events);
      world.expect_nothing_left();
    }
  }
};

// What a fill ends with when the runtime's completion had no readback and no page was asked for:
// both are null, while the day and the payload's receipt are still given.
const std::string k_done =
    R"({"state":"done","readback":null,"as_of":"DAY","payload_receipt_id":"RCPT","page_pdf":null})";
const std::string k_cancelled = R"({"state":"cancelled","page_pdf":null})";

// `reason` and `stage` are put inside quotes here, but the other arguments are pasted in as raw
// JSON: a text needs its own quotes, as in R"("portal_error")", and an absent value is the word
// null. The receipt is the default for `support_ref`; rows that fail before a payload was read
// pass "null". `form` is the last argument though it is printed right after the code. "create" is
// fixed to false, so this helper does not fit a failed creation.
std::string failed_view(const char* reason, const char* stage, const char* code = "null", const char* trace = "null",
                        const char* support_ref = R"("RCPT")", const char* form = "null") {
  // For example failed_view("service", "before") gives reason "service", stage "before", null for
  // code, form and trace, and "RCPT" as support_ref.
  return std::string(R"({"state":"failed","reason":")") + reason + R"(","stage":")" + stage + R"(","code":)" + code +
         R"(,"form":)" + form + R"(,"support_ref":)" + support_ref + R"(,"create":false,"trace":)" + trace +
         R"(,"page_pdf":null})";
}

// The one run checked in full detail: the free file name, the counts in the view, and where the
// login and the input values may appear. The tables below check only the outline of a run.
TEST_F(PortalFill, AFillFromTheLoginToTheSavedPage) {
  FillWorld world;
  // The view turns this into counts and lists: the empty mismatches array becomes 0, and the
  // portal_kept entry with "different" false goes to kept_refs, which leaves left_refs empty.
  const json readback = {{"status", "ok"},
                         {"fields_written", 3},
                         {"fields_compared", 3},
                         {"mismatches", json::array()},
                         {"portal_kept", json::array({{{"fact_ref", k_ref_a}, {"different", false}}})}};
  world.scenario(json::array(
      {runtime_with(json::array({{{"status", "completed"}, {"page_pdf", true}, {"readback", readback}}}))}));
  // A page of that name exists already: the fill asks for the next free name.
  std::ofstream(world.downloads() / "filled.pdf") << "older";
  // The first option asks for a review before the end; with false the task is told to complete by
  // itself.
  const std::string handle = world.start("fill", StartOptions{false, "filled.pdf", CreateConfirmation::ask});
  const auto final_view = world.finish(handle, {});

  // The number goes before the extension, and the older file keeps its name.
  const std::string page = (world.downloads() / "filled (1).pdf").string();
  EXPECT_EQ(FillWorld::normalised(final_view.dump()),
            R"({"state":"done","readback":{"status":"ok","written":3,"compared":3,"mismatches":0,"kept_refs":[")" +
                k_ref_a + R"("],"left_refs":[]},"as_of":"DAY","payload_receipt_id":"RCPT","page_pdf":{"path":")" +
                page + R"(","pages":1}})");
  EXPECT_TRUE(fs::is_regular_file(page));
  EXPECT_EQ(world.phases(), (Strings{"starting", "filling", "done"}));
  // The order matters: the task is issued before the runtime is launched, and the login is
  // released only once the runtime has passed its contract check. The row with a refused runtime
  // shows this, since its requests stop at "issue".
  EXPECT_EQ(world.requests(), (Strings{"payload", "issue", "release", "task-result", "web-result"}));
  // events() leaves out the "request" entries that event_log() also holds, so the contract check
  // does not show here.
  EXPECT_EQ(world.events(), (Strings{"launch", "task_start", "exit"}));
  EXPECT_TRUE(world.error_lines().empty());

  // The task carried the payload's inputs and the released login under their references, never
  // their values in the runtime's log; the release named the case's task.
  const auto log = world.request_log();
  // Index 2 is the release, after payload and issue in the list checked above.
  EXPECT_EQ(json::parse(log[2]["body"].get<std::string>()), (json{{"task_id", world.task_id()}}));
  // Counted because the checks below sit inside a loop: without a task_start event they would be
  // skipped and the test would pass without having looked at anything.
  int task_starts = 0;
  for (const json& event : world.event_log()) {
    // Neither the released login ("pickles", "brine-42") nor an input's value (the business
    // number 123456789) is anywhere in what the runtime saw outside its secrets.
    const std::string line = event.dump();
    // This runs before the `continue` below, so launch, request and exit events are searched too
    // and not just the task's start.
    for (const char* value : {"pickles", "brine-42", "123456789"}) {
      EXPECT_EQ(line.find(value), std::string::npos) << value << " in " << line;
    }
    if (event["event"] != "task_start") continue;
    ++task_starts;
    // "complete" follows from the false review option given to start().
    EXPECT_EQ(event["after_fill"], "complete");
    // The path is already the free name, so the choice between "filled.pdf" and "filled (1).pdf"
    // is made before the task starts and the runtime only writes where it is told.
    EXPECT_EQ(event["page_pdf"], (json{{"path", page}}));
    // The inputs and the two parts of the login, each under its reference.
    EXPECT_GE(event["secret_keys"].size(), 3u);
    // The least count of 3 is one input and the two parts of the login. A key with a plain name in
    // place of a reference would fail the shape check.
    for (const json& key : event["secret_keys"]) {
      EXPECT_TRUE(is_input_fact_ref(key.get<std::string>())) << key;
    }
  }
  // Exactly one start: a fill that succeeds must not be sent to the portal a second time.
  EXPECT_EQ(task_starts, 1);
  world.expect_nothing_left();
}

}  // namespace

namespace {

// The release is the last request before task_start, so each row here either reaches "filling" or
// ends with a runtime that was launched and shut down without a task.
TEST_F(PortalFill, TheLoginRelease) {
  // A single completed step without a readback, so a row that gets as far as the task ends in
  // k_done.
  const json completes = runtime_with(json::array({{{"status", "completed"}}}));
  // The two refusals are repaired differently. A missing login waits in needs_login, and relogin
  // repeats only the release, with the same payload, issued task and runtime; a code sent in that
  // wait changes nothing. A required payload is fetched again without asking anyone, then the
  // release is repeated, but only once: with two faults the second refusal ends the run as
  // "service". A 200 whose body is not a login counts as "network", the reason used for replies
  // that cannot be read.
  run_rows({
      {"login stored: the task starts with it",
       json::array({completes}),
       {},
       {},
       {"starting", "filling", "done"},
       k_done,
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "exit"}},
      {"no login stored: the representative stores one; a code meanwhile is dropped",
       json::array({completes}),
       {fault("tovane", k_release, 409, error_body("portal_credential_missing"))},
       {{"needs_login", {answer(Answer::Kind::code, "123456"), k_relogin}}},
       {"starting", "needs_login", "starting", "filling", "done"},
       k_done,
       {"payload", "issue", "release", "release", "task-result", "web-result"},
       {"launch", "task_start", "exit"}},
      {"no login stored: cancelled in the login wait",
       json::array({completes}),
       {fault("tovane", k_release, 409, error_body("portal_credential_missing"))},
       {{"needs_login", {k_cancel}}},
       {"starting", "needs_login", "cancelled"},
       k_cancelled,
       {"payload", "issue", "release"},
       {"launch", "exit"}},
      {"the payload is fetched again once",
       json::array({completes}),
       {fault("tovane", k_release, 409, error_body("web_payload_required"))},
       {},
       {"starting", "filling", "done"},
       k_done,
       {"payload", "issue", "release", "payload", "release", "task-result", "web-result"},
       {"launch", "task_start", "exit"}},
      {"the payload asked for a second time ends the fill",
       json::array({completes}),
       {fault("tovane", k_release, 409, error_body("web_payload_required"), 2)},
       {},
       {"starting", "failed"},
       failed_view("service", "before"),
       {"payload", "issue", "release", "payload", "release"},
       {"launch", "exit"}},
      {"a release reply that is no login",
       json::array({completes}),
       {fault("tovane", k_release, 200, json{{"user", 1}})},
       {},
       {"starting", "failed"},
       failed_view("network", "before"),
       {"payload", "issue", "release"},
       {"launch", "exit"}},
  });
}

// Each wait is left by an answer that fits it, by a cancel or by the task ending on its own. The
// number of task_resume events shows how many answers reached the runtime.
TEST_F(PortalFill, TheWaitsForTheRepresentative) {
  // There is no mismatches or portal_kept key here: the view must show 0 and two empty lists for
  // them rather than fail.
  const json readback = {{"status", "ok"}, {"fields_written", 1}, {"fields_compared", 1}};
  // Cancel means different things by phase. In review it resumes the task just as finish does and
  // the run is "done"; in needs_code and needs_facts it sends task_cancel, and both results are
  // still recorded. A wrong code leaves the script on its passcode step, so "000000" and then
  // "123456" give two needs_code phases and two task_resume events; a resend is also a resume. In
  // needs_facts a finish is dropped and the wait goes on. With advance_polls the script moves on
  // while nobody answers, and the fill must notice the end by itself.
  run_rows({
      {"review, then finish",
       json::array({runtime_with(json::array(
           {{{"status", "human_required"}, {"review", true}, {"readback", readback}}, {{"status", "completed"}}}))}),
       {},
       {{"review", {k_finish}}},
       {"starting", "filling", "review", "done"},
       R"({"state":"done","readback":{"status":"ok","written":1,"compared":1,"mismatches":0,"kept_refs":[],"left_refs":[]},"as_of":"DAY","payload_receipt_id":"RCPT","page_pdf":null})",
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "task_resume", "exit"},
       "fill",
       StartOptions{true, std::nullopt, CreateConfirmation::ask}},
      {"review, then cancel: the runtime goes on as after finish",
       json::array(
           {runtime_with(json::array({{{"status", "human_required"}, {"review", true}}, {{"status", "completed"}}}))}),
       {},
       {{"review", {k_cancel}}},
       {"starting", "filling", "review", "done"},
       k_done,
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "task_resume", "exit"},
       "fill",
       StartOptions{true, std::nullopt, CreateConfirmation::ask}},
      {"a code, wrong and then right",
       json::array({runtime_with(
           json::array({passcode_step({{"accept", {{"input:otp", "123456"}}}}), {{"status", "completed"}}}))}),
       {},
       {{"needs_code", {answer(Answer::Kind::code, "000000")}}, {"needs_code", {answer(Answer::Kind::code, "123456")}}},
       {"starting", "filling", "needs_code", "filling", "needs_code", "filling", "done"},
       k_done,
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "task_resume", "task_resume", "exit"}},
      {"a new code asked for, then given",
       json::array({runtime_with(json::array({passcode_step(), {{"status", "completed"}}}))}),
       {},
       {{"needs_code", {k_resend}}, {"needs_code", {answer(Answer::Kind::code, "1")}}},
       {"starting", "filling", "needs_code", "filling", "needs_code", "filling", "done"},
       k_done,
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "task_resume", "task_resume", "exit"}},
      {"a code wait cancelled",
       json::array({runtime_with(json::array({passcode_step()}))}),
       {},
       {{"needs_code", {k_cancel}}},
       {"starting", "filling", "needs_code", "cancelled"},
       k_cancelled,
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "task_cancel", "exit"}},
      {"missing details, cancelled",
       json::array({runtime_with(json::array(
           {{{"status", "human_required"},
             {"needs", json::array({{{"phase", "fact"}, {"fact_ref", "input:x"}, {"label", "Passport number"}}})}}}))}),
       {},
       {{"needs_facts", {k_finish, k_cancel}}},
       {"starting", "filling", "needs_facts", "cancelled"},
       k_cancelled,
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "task_cancel", "exit"}},
      {"the task ends while the fill waits for a code",
       json::array({runtime_with(json::array(
           {passcode_step({{"advance_polls", 2}}), {{"status", "failed"}, {"failure_code", "wait_expired"}}}))}),
       {},
       {},
       {"starting", "filling", "needs_code", "failed"},
       failed_view("wait_ended", "portal", R"("wait_expired")", R"({"ended":"failed","task_ref":"ZT","run_ref":"ZR"})"),
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "exit"}},
  });
}

// Here the task itself decides the ending. What the view says depends on the runtime's status, its
// failure code and the readback, and the trace is filled only where a failed view can name how the
// task ended.
TEST_F(PortalFill, TheEndsOfATask) {
  // Two entries, but only the first has a reference of the accepted shape: the view counts 2
  // mismatches and lists one reference.
  const json mismatch = {{"status", "mismatch"},
                         {"fields_written", 2},
                         {"fields_compared", 2},
                         {"mismatches", json::array({{{"fact_ref", k_ref_a}}, {{"fact_ref", "other"}}})}};
  // A failed task with a readback that does not match ends in "mismatch", not "failed". A need or
  // status that the run cannot handle must not leave a task open, so task_cancel goes out first;
  // the "paused" row keeps the code from before that cancel and "paused" as its ending. The form
  // "lmia" is passed on, while "Work_Permit" becomes null. The delay of 1500 ms keeps task_start
  // unanswered long enough for the cancel to arrive meanwhile. After a rejected login, relogin
  // starts over with a new payload, task and runtime, but when the same login is released again no
  // second task_start follows.
  run_rows({
      {"failed with a code and a form",
       json::array({runtime_with(
           json::array({{{"status", "failed"}, {"failure_code", "portal_error"}, {"failure_form", "lmia"}}}))}),
       {},
       {},
       {"starting", "filling", "failed"},
       failed_view("fill_failed", "portal", R"("portal_error")", R"({"ended":"failed","task_ref":"ZT","run_ref":"ZR"})",
                   R"("RCPT")", R"("lmia")"),
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "exit"}},
      {"failed with a readback that does not match",
       json::array({runtime_with(json::array({{{"status", "failed"}, {"readback", mismatch}}}))}),
       {},
       {},
       {"starting", "filling", "mismatch"},
       R"({"state":"mismatch","readback":{"status":"mismatch","written":2,"compared":2,"mismatches":2,"kept_refs":[],"left_refs":[]},"as_of":"DAY","payload_receipt_id":"RCPT","mismatch_refs":[")" +
           k_ref_a + R"("],"page_pdf":null})",
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "exit"}},
      {"a need the shell cannot ask for: the task is cancelled, the fill fails",
       json::array({runtime_with(
           json::array({{{"status", "human_required"},
                         {"needs", json::array({{{"phase", "credentials"}, {"fact_ref", "input:x"}}})}}}))}),
       {},
       {},
       {"starting", "filling", "failed"},
       failed_view("internal", "portal"),
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "task_cancel", "exit"}},
      {"a status the shell does not know: cancelled, failed with the first status's fields",
       json::array({runtime_with(
           json::array({{{"status", "paused"}, {"failure_code", "site_slow"}, {"failure_form", "Work_Permit"}}}))}),
       {},
       {},
       {"starting", "filling", "failed"},
       failed_view("fill_failed", "portal", R"("site_slow")", R"({"ended":"paused","task_ref":"ZT","run_ref":"ZR"})"),
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "task_cancel", "exit"}},
      {"a reply that is not ok, and a probe that does not help",
       json::array({runtime_with(json::array({{{"raw", R"({"ok":false,"error":"busy"})"}}}))}),
       {},
       {},
       {"starting", "filling", "failed"},
       failed_view("internal", "portal"),
       {"payload", "issue", "release"},
       {"launch", "task_start", "exit"}},
      {"a cancel while task_start is out",
       json::array({runtime_with(json::array({passcode_step({{"delay_ms", 1500}})}))}),
       {},
       {{"filling", {k_cancel}}},
       {"starting", "filling", "cancelled"},
       k_cancelled,
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "task_cancel", "exit"}},
      {"the portal rejects the login, and the same login comes back after relogin",
       json::array({runtime_with(json::array({{{"status", "failed"}, {"failure_code", "login_rejected"}}}))}),
       {},
       {{"needs_login", {k_relogin}}, {"needs_login", {k_cancel}}},
       {"starting", "filling", "needs_login", "starting", "needs_login", "cancelled"},
       k_cancelled,
       {"payload", "issue", "release", "task-result", "web-result", "payload", "issue", "release"},
       {"launch", "task_start", "exit", "launch", "exit"}},
  });
}

}  // namespace

namespace {

// The ids are text and a capsule is present, so this passes as an issued task, unlike the
// {"task_id": 1} reply in the table below, which ends as "network".
const json k_issued_elsewhere = {{"task_id", "ztask_x"}, {"run_id", "zrun_x"}, {"capsule", json::object()}};

// A cycle is one payload, one issued task and one attempt at it. A run can have several: a
// creation followed by the fill, or a second try after a runtime was lost.
TEST_F(PortalFill, TheCyclesOfARun) {
  const json completes = runtime_with(json::array({{{"status", "completed"}}}));
  // Without this option a creation stops at create_needs_confirmation, after the payload and
  // before a task is issued or a runtime launched.
  const StartOptions confirmed{false, std::nullopt, CreateConfirmation::confirmed};
  // The portal_case_number is what separates the first two rows: with it the creation is followed
  // by a fill, without it the run ends in create_unconfirmed. The fill asks for its own payload,
  // task and release, but there is one launch for two task_starts. The failures before the launch
  // have no events at all, and only the case that is not ready lacks a support_ref, because it has
  // no payload. A runtime that exits while starting is replaced once, with a new payload and task;
  // the second loss in a row ends as "lost". A runtime of the wrong version is not retried.
  run_rows({
      {"a creation confirmed, then the fill, on the same runtime",
       json::array({runtime_with(json::array({{{"status", "completed"}, {"portal_case_number", "40002"}}}))}),
       {},
       {},
       {"starting", "creating", "starting", "filling", "done"},
       k_done,
       {"payload", "issue", "release", "task-result", "web-result", "payload", "issue", "release", "task-result",
        "web-result"},
       {"launch", "task_start", "task_start", "exit"},
       "create",
       confirmed},
      {"a creation the case service does not confirm",
       json::array({completes}),
       {},
       {},
       {"starting", "creating", "create_unconfirmed"},
       R"({"state":"create_unconfirmed","issued_at":null,"page_pdf":null})",
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "exit"},
       "create",
       confirmed},
      {"a creation not confirmed yet starts nothing",
       json::array({completes}),
       {},
       {},
       {"starting", "create_needs_confirmation"},
       R"({"state":"create_needs_confirmation","page_pdf":null})",
       {"payload"},
       {},
       "create"},
      {"the case is not ready",
       json::array({completes}),
       {fault("tovane", k_payload, 409, error_body("not_ready"))},
       {},
       {"starting", "failed"},
       failed_view("not_ready", "before", "null", "null", "null"),
       {"payload"},
       {}},
      {"the task cannot be opened on the portal",
       json::array({completes}),
       {fault("accountd", k_issue, 422, error_body("task_not_open"))},
       {},
       {"starting", "failed"},
       failed_view("not_open", "before"),
       {"payload", "issue"},
       {}},
      {"an issue reply that is no task",
       json::array({completes}),
       {fault("accountd", k_issue, 200, json{{"task_id", 1}})},
       {},
       {"starting", "failed"},
       failed_view("network", "before"),
       {"payload", "issue"},
       {}},
      {"a runtime refused by its contract check",
       json::array({{{"doctor", {{"mode", "ok"}, {"version", "2.0"}}}}}),
       {},
       {},
       {"starting", "failed"},
       failed_view("executor_incompatible", "before"),
       {"payload", "issue"},
       {"launch", "exit"}},
      {"a runtime that fails to start once",
       json::array({{{"ready", {{"mode", "exit"}}}}, completes}),
       {},
       {},
       {"starting", "reconnecting", "filling", "done"},
       k_done,
       {"payload", "issue", "payload", "issue", "release", "task-result", "web-result"},
       {"launch", "launch", "task_start", "exit"}},
      {"a runtime that fails to start twice",
       json::array({{{"ready", {{"mode", "exit"}}}}}),
       {},
       {},
       {"starting", "reconnecting", "failed"},
       failed_view("lost", "before"),
       {"payload", "issue", "payload", "issue"},
       {"launch", "launch"}},
  });
}

// A lost runtime is replaced once, and the new attempt fetches the payload, task and login again
// because nothing of the old attempt is reused. No result is recorded for an attempt that was
// lost.
TEST_F(PortalFill, LostRuntimes) {
  // The fill polls with task_status while it waits for a code, so crash_on hits the first poll
  // after needs_code. The new runtime then starts from "filling", without a further "starting".
  // The stage tells how far the run got: "portal" once a task had been started, "before" for a
  // runtime that never became ready. In the rows with one instance the replacement fails in the
  // same way, which makes the second loss.
  run_rows({
      {"lost during task_start, the next runtime fills",
       json::array(
           {runtime_with(json::array({{{"crash", true}}})), runtime_with(json::array({{{"status", "completed"}}}))}),
       {},
       {},
       {"starting", "filling", "reconnecting", "filling", "done"},
       k_done,
       {"payload", "issue", "release", "payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "crash", "launch", "task_start", "exit"}},
      {"exited while the fill waits for a code: no cancel is sent",
       json::array({json{{"crash_on", {{"command", "task_status"}, {"nth", 1}}},
                         {"task", {{"script", json::array({passcode_step()})}}}},
                    runtime_with(json::array({{{"status", "completed"}}}))}),
       {},
       {},
       {"starting", "filling", "needs_code", "reconnecting", "filling", "done"},
       k_done,
       {"payload", "issue", "release", "payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "crash", "launch", "task_start", "exit"}},
      {"lost twice in a row",
       json::array({runtime_with(json::array({{{"crash", true}}}))}),
       {},
       {},
       {"starting", "filling", "reconnecting", "filling", "failed"},
       failed_view("lost", "portal"),
       {"payload", "issue", "release", "payload", "issue", "release"},
       {"launch", "task_start", "crash", "launch", "task_start", "crash"}},
      {"a runtime that never gets ready, twice",
       json::array({{{"ready", {{"mode", "none"}}}}}),
       {},
       {},
       {"starting", "reconnecting", "failed"},
       failed_view("lost", "before"),
       {"payload", "issue", "payload", "issue"},
       {"launch", "launch"}},
  });
}

// A reply whose "result" holds a value nested so that the whole reply is `depth` levels deep.
std::string completed_reply(std::size_t depth) {
  // The reply object and "result" are the first two levels, so depth - 2 arrays go inside: 256
  // gives 254 brackets on each side. The depth must be at least 2, since the subtraction is
  // unsigned and would wrap to a huge length.
  return R"({"ok":true,"result":{"status":"completed","deep":)" + std::string(depth - 2, '[') +
         std::string(depth - 2, ']') + R"(},"server_identity":{"final_state_ref":"fs1"}})";
}

// Plain text of empty arrays inside one another: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Both sides are bounded, the runtime's replies and the services'. What is too deep is treated as
// unreadable, so it ends like other broken replies.
TEST_F(PortalFill, DeeplyNestedReplies) {
  // "raw" is sent as it stands in place of a reply built from the step, so the test controls the
  // exact nesting.
  const auto replying = [](const std::string& raw) {
    return json::array({runtime_with(json::array({{{"raw", raw}}}))});
  };
  // These rows need a working runtime only in principle: the service replies fail before it is
  // launched.
  const json completes = json::array({runtime_with(json::array({{{"status", "completed"}}}))});
  // 256 and 257 pin the bound from both sides. The runtime here is still alive, so it leaves with
  // "exit" and not "crash", yet its unreadable reply counts as a loss; the next launch gets the
  // same reply and the run ends as "lost". 100,000 levels is far beyond the bound, where a reader
  // that recursed once per level could exhaust its stack. A service reply is not retried: it fails
  // at once as "network", with a support_ref only when the payload had been read.
  run_rows({
      {"a runtime reply at the bound is read",
       replying(completed_reply(256)),
       {},
       {},
       {"starting", "filling", "done"},
       k_done,
       {"payload", "issue", "release", "task-result", "web-result"},
       {"launch", "task_start", "exit"}},
      {"one level more is no reply: the runtime is lost, twice",
       replying(completed_reply(257)),
       {},
       {},
       {"starting", "filling", "reconnecting", "filling", "failed"},
       failed_view("lost", "portal"),
       {"payload", "issue", "release", "payload", "issue", "release"},
       {"launch", "task_start", "exit", "launch", "task_start", "exit"}},
      {"a runtime reply of 100,000 levels is no reply",
       replying(nested(100'000)),
       {},
       {},
       {"starting", "filling", "reconnecting", "filling", "failed"},
       failed_view("lost", "portal"),
       {"payload", "issue", "release", "payload", "issue", "release"},
       {"launch", "task_start", "exit", "launch", "task_start", "exit"}},
      {"a web payload of 100,000 levels is a network failure",
       completes,
       {fault("tovane", k_payload, 200, nested(100'000))},
       {},
       {"starting", "failed"},
       failed_view("network", "before", "null", "null", "null"),
       {"payload"},
       {}},
      {"an issued task of 100,000 levels is a network failure",
       completes,
       {fault("accountd", k_issue, 200, nested(100'000))},
       {},
       {"starting", "failed"},
       failed_view("network", "before"),
       {"payload", "issue"},
       {}},
  });
}

// A cancel has to work before there is a runtime to send it to.
TEST_F(PortalFill, StoppedWhileTheRuntimeStarts) {
  FillWorld world;
  // This runtime never reports ready, so the run cannot get past its start before the cancel
  // arrives.
  world.scenario(json::array({{{"ready", {{"mode", "none"}}}}}));
  const std::string handle = world.start("fill", StartOptions{});
  // Sent directly after start() instead of through finish(), so it does not wait for a named
  // phase. True means that the run took the answer.
  EXPECT_TRUE(portal_answer(world.registry(), handle, k_cancel));
  // Nothing in the cancelled view changes from run to run, so it is compared without normalising.
  EXPECT_EQ(world.finish(handle, {}).dump(), k_cancelled);
  EXPECT_EQ(world.phases(), (Strings{"starting", "cancelled"}));
  // The task had been issued: its end is recorded as cancelled (no runtime, so no task result).
  EXPECT_EQ(world.requests(), (Strings{"payload", "issue", "web-result"}));
  // The web result is the last request, so back() is the record of the task's end.
  const json recorded = json::parse(world.request_log().back()["body"].get<std::string>());
  EXPECT_EQ(recorded["status"], "cancelled");
  // The reference comes from the runtime's reply, and here there was none.
  EXPECT_TRUE(recorded["zirvan"]["final_state_ref"].is_null());
  world.expect_nothing_left();
}

// The opposite of the row with a delayed task_start: there the reply arrives late and the task's
// result is recorded, here it never arrives and the run has to end without it.
TEST_F(PortalFill, ARuntimeSilentAfterTheCancelIsStoppedAndTheNextFillStarts) {
  FillWorld world;
  // The time a cancelled task is given to end. It is shortened before the run starts so that the
  // test waits about a second for the silent runtime.
  world.registry().run_settings.runtime_limits.cancel_grace = 1s;
  // The first runtime answers task_cancel but never task_start; the second completes.
  world.scenario(json::array({runtime_with(json::array({passcode_step({{"hang", true}})})),
                              runtime_with(json::array({{{"status", "completed"}}}))}));
  const std::string first = world.start("fill", StartOptions{});
  // The cancel is given in "filling", while task_start is still unanswered.
  EXPECT_EQ(world.finish(first, {{"filling", {k_cancel}}}).dump(), k_cancelled);
  EXPECT_EQ(world.phases(), (Strings{"starting", "filling", "cancelled"}));
  // There is no task-result, because the runtime never said how the task ended; the web result is
  // still sent.
  EXPECT_EQ(world.requests(), (Strings{"payload", "issue", "release", "web-result"}));
  // The cancel went out (it may reach the runtime before the task does), and the runtime was
  // stopped rather than asked to shut down.
  Strings commands;
  // The "request" entries are one per command received, which also shows commands that were never
  // answered.
  for (const json& event : world.event_log()) {
    if (event["event"] == "request") commands.push_back(event["command"].get<std::string>());
  }
  // Sorted because task_cancel and task_start may arrive in either order, so only the set of
  // commands is fixed.
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (Strings{"doctor", "task_cancel", "task_start"}));
  const Strings events = world.events();
  // A runtime that shuts down by itself logs "exit". This is read before the second fill, which
  // adds an exit of its own.
  EXPECT_EQ(std::count(events.begin(), events.end(), "exit"), 0);
  world.expect_nothing_left();

  // The same registry is used again and the second launch takes the second instance, so this shows
  // that the stopped run holds nothing the next one needs.
  const std::string second = world.start("fill", StartOptions{});
  EXPECT_EQ(FillWorld::normalised(world.finish(second, {}).dump()), k_done);
}

// The issue reply is readable, but "abc" has no claims in it to read. The run must stop there,
// before a runtime is launched.
TEST_F(PortalFill, ARuntimeTokenWithoutItsClaims) {
  FillWorld world;
  const std::string handle =
      world.start("fill", StartOptions{}, {fault("accountd", k_issue, 200, k_issued_elsewhere)}, std::string("abc"));
  // The reason is "service" and not "network": the reply arrived and could be read, but what it
  // brought cannot be used.
  EXPECT_EQ(FillWorld::normalised(world.finish(handle, {}).dump()), failed_view("service", "before"));
  EXPECT_EQ(world.requests(), (Strings{"payload", "issue"}));
  EXPECT_TRUE(world.events().empty());
}

// The missing runtime is found after the task was issued but before anything is written to disk.
TEST_F(PortalFill, WithoutTheRuntimeNoFolderIsMade) {
  FillWorld world;
  // The configuration is copied, changed and then put in place as a whole, so the object that
  // others may share stays as it was. This has to happen before start().
  auto config = std::make_shared<PortalConfig>(*world.registry().config);
  config->runtime_path = world.runs_dir().parent_path() / "no-runtime";
  world.registry().config = std::move(config);
  const std::string handle = world.start("fill", StartOptions{});
  // "executor_missing" is kept apart from "executor_incompatible", which needs a runtime that
  // could be launched and asked.
  EXPECT_EQ(FillWorld::normalised(world.finish(handle, {}).dump()), failed_view("executor_missing", "before"));
  EXPECT_EQ(world.phases(), (Strings{"starting", "failed"}));
  EXPECT_EQ(world.requests(), (Strings{"payload", "issue"}));
  // The folder that holds the run folders must not exist either, so a check that it is empty would
  // not be enough.
  EXPECT_FALSE(fs::exists(world.runs_dir()));
}

}  // namespace

namespace {

// The clean-up at start-up removes what earlier runs left behind, so a run that began too soon
// could have its own folder in the way. The first run therefore waits for the job in the
// registry's slot.
TEST_F(PortalFill, TheFirstRunWaitsForTheStartUpCleanUp) {
  FillWorld world;
  world.scenario(json::array({runtime_with(json::array({{{"status", "completed"}}}))}));
  // A job that has not ended until finish() is called on it, which lets the test decide how long
  // the run is held back.
  JobHandle cleanup;
  world.registry().cleanup_task.put(cleanup);
  const std::string first = world.start("fill", StartOptions{});
  // An absence needs time to show: 300 ms is room for a run that did not wait to send its payload
  // request.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(world.requests().empty()) << "nothing is asked before the clean-up has ended";
  cleanup.finish();
  // finish() can return only after the clean-up was ended above; in the other order the test would
  // block.
  EXPECT_EQ(FillWorld::normalised(world.finish(first, {}).dump()), k_done);

  // The slot is empty now: the next run goes on at once.
  EXPECT_FALSE(world.registry().cleanup_task.take());
  // Nobody ends a job for this run, so it would hang if it still waited for one.
  const std::string second = world.start("fill", StartOptions{});
  EXPECT_EQ(FillWorld::normalised(world.finish(second, {}).dump()), k_done);
  world.expect_nothing_left();
}

}  // namespace

namespace {

// The runtime is told where to write the page and reports another path. Only the path that was
// asked for counts, so the page is left out of the view, but the fill itself stays done.
TEST_F(PortalFill, APagePdfReportedElsewhereIsNotTaken) {
  FillWorld world;
  world.scenario(json::array({runtime_with(json::array(
      {{{"status", "completed"}, {"page_pdf", true}, {"page_pdf_reported_path", "/tmp/elsewhere.pdf"}}}))}));
  // A name must be given here: without one page_pdf would be null anyway and the test would show
  // nothing.
  const std::string handle = world.start("fill", StartOptions{false, "page.pdf", CreateConfirmation::ask});
  EXPECT_EQ(FillWorld::normalised(world.finish(handle, {}).dump()), k_done);
  world.expect_nothing_left();
}

// Recording comes after the portal work, so a refusal there is written to the error output and
// does not change the ending. Neither body is a JSON error, which is why both lines say "unknown".
TEST_F(PortalFill, AResultTheServicesRefuseDoesNotFailTheFill) {
  FillWorld world;
  world.scenario(json::array({runtime_with(json::array({{{"status", "completed"}}}))}));
  const std::string handle =
      world.start("fill", StartOptions{},
                  {fault("accountd", "/zirvan/v1/task-results", 503, "down"),
                   fault("tovane", "/v0/applications/{app}/receipts/*", 500, "<html>oops</html>")});
  EXPECT_EQ(FillWorld::normalised(world.finish(handle, {}).dump()), k_done);
  // The whole text is compared, so the order is fixed too: the task result is sent before the web
  // result, and the first refusal does not keep the second from being tried.
  EXPECT_EQ(world.error_lines(),
            (Strings{"portal: task result not recorded by Zirvan (Status { status: 503, code: \"unknown\" })\n",
                     "portal: web result not recorded by Tovane (Status { status: 500, code: \"unknown\" })\n"}));
  world.expect_nothing_left();
}

// The first creation had already been started on the portal when the login was rejected, so the
// second payload request has to say that a repeat is wanted.
TEST_F(PortalFill, ACreationWhoseLoginWasRejectedAsksForTheCreationAgain) {
  FillWorld world;
  world.scenario(
      json::array({runtime_with(json::array({{{"status", "failed"}, {"failure_code", "login_rejected"}}}))}));
  // The creation is confirmed from the start, so both requests carry confirm_create without a
  // further question.
  const std::string handle = world.start("create", StartOptions{false, std::nullopt, CreateConfirmation::confirmed});
  // The same login comes back after relogin, so a second needs_login follows without a second
  // "creating" phase, and the cancel ends the run there.
  EXPECT_EQ(world.finish(handle, {{"needs_login", {k_relogin}}, {"needs_login", {k_cancel}}}).dump(), k_cancelled);
  EXPECT_EQ(world.phases(), (Strings{"starting", "creating", "needs_login", "starting", "needs_login", "cancelled"}));
  std::vector<json> payloads;
  // Picked by the end of the path because the application and task ids in it vary.
  for (const json& entry : world.request_log()) {
    if (entry["path"].get<std::string>().ends_with("/web-payload"))
      payloads.push_back(json::parse(entry["body"].get<std::string>()));
  }
  // Exactly two requests in this order; confirm_create_again must be absent from the first, where
  // nothing has been tried yet.
  EXPECT_EQ(payloads, (std::vector<json>{{{"confirm_create", true}},
                                         {{"confirm_create", true}, {"confirm_create_again", true}}}));
  world.expect_nothing_left();
}

}  // namespace
