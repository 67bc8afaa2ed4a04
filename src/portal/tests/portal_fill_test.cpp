// The portal run and its fill driver end to end, through portal_start, portal_status and
// portal_answer, against the stand-in services and the stand-in runtime. One row per way a run
// can go: the phases it published, its final status view, the services' requests and the
// runtime's events; and after every ending, no runtime process and no run folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "portal_fill_support.hpp"

namespace {

using namespace quillet;
using namespace quillet::portal;
using namespace quillet::portal::testing;
using nlohmann::json;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

Answer answer(Answer::Kind kind, std::string value = {}) { return Answer(kind, std::move(value)); }
const Answer k_cancel = answer(Answer::Kind::cancel);
const Answer k_relogin = answer(Answer::Kind::relogin);
const Answer k_finish = answer(Answer::Kind::finish);
const Answer k_resend = answer(Answer::Kind::resend);

// A runtime instance whose tasks follow `script`, with a server identity at their end.
json runtime_with(json script) {
  return json{{"task", {{"script", std::move(script)}, {"server_identity", {{"final_state_ref", "fs1"}}}}}};
}

json passcode_step(json extra = json::object()) {
  json step = {{"status", "human_required"},
               {"needs", json::array({{{"phase", "passcode"}, {"fact_ref", "input:otp"}, {"label", "Code"}}})}};
  step.update(extra);
  return step;
}

json fault(const char* service, const std::string& path, int status, json body, int times = 1) {
  return json{{"service", service}, {"method", "POST"}, {"path", path}, {"status", status}, {"body", std::move(body)},
              {"times", times}};
}

json error_body(const char* code) { return json{{"error", {{"code", code}}}}; }

const std::string k_payload = "/v0/applications/{app}/tasks/{task}/web-payload";
const std::string k_release = "/v0/applications/{app}/portal-credentials/release";
const std::string k_issue = "/zirvan/v1/tasks";

const std::string k_ref_a = "input:" + std::string(64, 'a');

struct Row {
  const char* name;
  json instances;
  std::vector<json> faults;
  std::vector<AnswerStep> answers;
  Strings phases;
  std::string final_view;
  Strings requests;
  Strings events;
  const char* step = "fill";
  StartOptions options{};
};

class PortalFill : public ::testing::Test {
 protected:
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

const std::string k_done = R"({"state":"done","readback":null,"as_of":"DAY","payload_receipt_id":"RCPT","page_pdf":null})";
const std::string k_cancelled = R"({"state":"cancelled","page_pdf":null})";

std::string failed_view(const char* reason, const char* stage, const char* code = "null", const char* trace = "null",
                        const char* support_ref = R"("RCPT")", const char* form = "null") {
  return std::string(R"({"state":"failed","reason":")") + reason + R"(","stage":")" + stage + R"(","code":)" + code +
         R"(,"form":)" + form + R"(,"support_ref":)" + support_ref + R"(,"create":false,"trace":)" + trace +
         R"(,"page_pdf":null})";
}

TEST_F(PortalFill, AFillFromTheLoginToTheSavedPage) {
  FillWorld world;
  const json readback = {{"status", "ok"},
                         {"fields_written", 3},
                         {"fields_compared", 3},
                         {"mismatches", json::array()},
                         {"portal_kept", json::array({{{"fact_ref", k_ref_a}, {"different", false}}})}};
  world.scenario(
      json::array({runtime_with(json::array({{{"status", "completed"}, {"page_pdf", true}, {"readback", readback}}}))}));
  // A page of that name exists already: the fill asks for the next free name.
  std::ofstream(world.downloads() / "filled.pdf") << "older";
  const std::string handle = world.start("fill", StartOptions{false, "filled.pdf", CreateConfirmation::ask});
  const auto final_view = world.finish(handle, {});

  const std::string page = (world.downloads() / "filled (1).pdf").string();
  EXPECT_EQ(FillWorld::normalised(final_view.dump()),
            R"({"state":"done","readback":{"status":"ok","written":3,"compared":3,"mismatches":0,"kept_refs":[")" +
                k_ref_a + R"("],"left_refs":[]},"as_of":"DAY","payload_receipt_id":"RCPT","page_pdf":{"path":")" +
                page + R"(","pages":1}})");
  EXPECT_TRUE(fs::is_regular_file(page));
  EXPECT_EQ(world.phases(), (Strings{"starting", "filling", "done"}));
  EXPECT_EQ(world.requests(), (Strings{"payload", "issue", "release", "task-result", "web-result"}));
  EXPECT_EQ(world.events(), (Strings{"launch", "task_start", "exit"}));
  EXPECT_TRUE(world.error_lines().empty());

  // The task carried the payload's inputs and the released login under their references, never
  // their values in the runtime's log; the release named the case's task.
  const auto log = world.request_log();
  EXPECT_EQ(json::parse(log[2]["body"].get<std::string>()), (json{{"task_id", world.task_id()}}));
  for (const json& event : world.event_log()) {
    if (event["event"] != "task_start") continue;
    EXPECT_EQ(event["after_fill"], "complete");
    EXPECT_EQ(event["page_pdf"], (json{{"path", page}}));
    EXPECT_GE(event["secret_keys"].size(), 2u);
  }
  world.expect_nothing_left();
}

}  // namespace
