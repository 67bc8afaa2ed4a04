// The portal commands through the dispatcher, with a fake run in place of the portal run.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "fake_app.hpp"
#include "quillet/app/dispatcher.hpp"
#include "quillet/portal/binding_ref.hpp"
#include "quillet/portal/registry.hpp"
#include "quillet/save_folder/state.hpp"
#include "quillet/testing/files.hpp"

namespace {

using namespace quillet;
using namespace quillet::app;
using framework::Answer;
using framework::Bytes;
using framework::CommandCall;
using framework::Json;
using nlohmann::json;

struct Outcome {
  bool ok = false;
  std::string body;  // the reply's bytes for a value, the text for a rejection
};

// Sends one command through the dispatcher and blocks the calling thread until the reply comes, so
// a test can compare the answer in one expression. The reply callback shares ownership of the
// promise, so a reply that arrives after the 10 second limit still has a live promise to set,
// although this function has returned.
Outcome call(framework::AppHandle& app, std::string name, framework::Payload payload) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  framework::Reply reply([promise](bool ok, Answer answer) {
    if (ok) {
      const Bytes body = framework::answer_body(answer);
      promise->set_value(Outcome{true, std::string(body.begin(), body.end())});
    } else {
      const Json* text = std::get_if<Json>(&answer);
      // A rejection is expected to carry a JSON string. One that carries bytes gets a marker text,
      // so the comparison in the test fails and shows the reason.
      promise->set_value(Outcome{false, text ? text->get<std::string>() : "<bytes>"});
    }
  });
  dispatch(CommandCall{std::move(name), std::move(payload), {}, "main", "quillet://localhost", &app, std::move(reply)});
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Outcome{false, "<no answer>"};
  return future.get();
}

// A run that waits for answers until "finish", which makes it done.
asio::awaitable<void> waiting_run(portal::RunInputs inputs) {
  // An empty result from recv ends the run. Answers of other kinds are taken and have no effect.
  while (auto answer = co_await inputs.answers.recv()) {
    if (answer->kind == portal::Answer::Kind::finish) {
      portal::set_run_status(*inputs.shared, portal::phase::Done{});
      break;
    }
  }
}

// Members are destroyed in reverse order, so m_app goes first and joins its runtime while the
// registry pointer and the temporary folder still exist.
class PortalDispatch : public ::testing::Test {
 protected:
  PortalDispatch() {
    m_app.data_dir = m_dir.path() / "data";
    auto config = std::make_shared<portal::PortalConfig>();
    // Only the path is set here. The file does not exist until a test writes it, which is what
    // makes portal_available answer false at first.
    config->runtime_path = m_dir.path() / "zirvan-runtime";
    m_registry = std::make_shared<portal::PortalRegistry>(std::move(config), nullptr);
    // The registry makes its runs through this factory, so portal_start goes through the real
    // command code but ends up in waiting_run.
    m_registry->run_factory = [](portal::RunInputs inputs) { return waiting_run(std::move(inputs)); };
    m_app.values().manage(m_registry);
    m_app.values().manage(
        std::make_shared<save_folder::SaveFolderState>(m_dir.path() / "save-folder.json", std::nullopt));
  }
  ~PortalDispatch() override {
    m_registry->runs.locked(
        [](portal::Runs& runs) { runs.clear(); });  // ends the waiting runs before the runtime stops
  }

  // Only the task differs between calls. The application stays the same, which lets a test start
  // the same task twice or a second task beside a running one.
  static json start_args(const char* task) {
    return json{{"applicationId", "app-1"},
                {"taskId", task},
                {"tokens", {{"tovane", "t"}, {"zirvan", "z"}}},
                {"options", {{"show_browser", false}, {"page_pdf", nullptr}, {"create", "ask"}}}};
  }

  quillet::testing::TempDir m_dir;
  std::shared_ptr<portal::PortalRegistry> m_registry;
  fakes::FakeApp m_app;
};

TEST_F(PortalDispatch, AFillFromStartToDone) {
  EXPECT_EQ(call(m_app, "portal_has_active_fills", json::object()).body, "false");
  Outcome started = call(m_app, "portal_start", start_args("task-1"));
  ASSERT_TRUE(started.ok) << started.body;
  // 16 characters of the handle plus the two JSON quotes give 18.
  ASSERT_EQ(started.body.size(), 18u) << started.body;  // a JSON string of 16 digits
  const std::string handle = json::parse(started.body).get<std::string>();

  // waiting_run sets no status before it is told to finish, so the state is still "starting"
  // however long this call takes.
  Outcome status = call(m_app, "portal_status", json{{"handle", handle}, {"tokens", nullptr}});
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.body, R"({"state":"starting","page_pdf":null})");
  EXPECT_EQ(call(m_app, "portal_active_for", json{{"applicationId", "app-1"}}).body,
            R"([["task-1",")" + handle + R"("]])");
  EXPECT_EQ(call(m_app, "portal_has_active_fills", json::object()).body, "true");
  // While task-1 is active, a start for another task is refused. Starting task-1 again, below, is
  // not an error and gives back the handle of the run that is already there.
  Outcome other = call(m_app, "portal_start", start_args("task-2"));
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.body, "portal_active");
  EXPECT_EQ(call(m_app, "portal_start", start_args("task-1")).body, started.body);

  // The reply says only that the answer was accepted. The run picks it up on a runtime thread, so
  // the new status can appear later than this reply.
  Outcome answered = call(m_app, "portal_answer", json{{"handle", handle}, {"answer", {{"kind", "finish"}}}});
  EXPECT_TRUE(answered.ok);
  EXPECT_EQ(answered.body, "null");
  std::string done;
  // Polls for about 2 seconds, 200 rounds of 10 ms. The loop looks at the start of the text only;
  // the full comparison after it then shows the last status seen if the run never got there.
  for (int i = 0; i < 200; ++i) {
    done = call(m_app, "portal_status", json{{"handle", handle}}).body;
    if (done.rfind(R"({"state":"done")", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(done, R"({"state":"done","readback":null,"as_of":null,"payload_receipt_id":null,"page_pdf":null})");
  // A finished run no longer counts as active, although its handle still answered portal_status
  // just above.
  EXPECT_EQ(call(m_app, "portal_active_for", json{{"applicationId", "app-1"}}).body, "[]");
  EXPECT_EQ(call(m_app, "portal_has_active_fills", json::object()).body, "false");
}

TEST_F(PortalDispatch, ArgumentAndLookupFailures) {
  struct Case {
    const char* command;
    framework::Payload payload;
    const char* text;
  };
  // No run exists here, so the handle of zeros is unknown, and well-formed arguments reach the
  // lookup and get "unknown portal fill". Malformed ones are reported before that: tokens without
  // zirvan give the argument error although the handle is unknown too. The first bad argument
  // decides the text: with taskId 1 and no tokens or options, only taskId is named. Tokens given
  // as the array ["t","z"] pass, since the error in that case is about options.
  const Case cases[] = {
      {"portal_active_for", json::object(),
       "invalid args `applicationId` for command `portal_active_for`: command portal_active_for missing required key "
       "applicationId"},
      {"portal_status", Bytes{1},
       "invalid args `handle` for command `portal_status`: command portal_status expected a value for key handle but "
       "the IPC call used a bytes payload"},
      {"portal_status", json{{"handle", "0000000000000000"}}, "unknown portal fill"},
      {"portal_status", json{{"handle", "0000000000000000"}, {"tokens", {{"tovane", "t"}}}},
       "invalid args `tokens` for command `portal_status`: missing field `zirvan`"},
      {"portal_answer", json{{"handle", "0000000000000000"}, {"answer", {{"kind", "code"}}}},
       "invalid args `answer` for command `portal_answer`: missing field `value`"},
      {"portal_answer", json{{"handle", "0000000000000000"}, {"answer", {{"kind", "cancel"}}}}, "unknown portal fill"},
      {"portal_start", json{{"applicationId", "a"}, {"taskId", 1}},
       "invalid args `taskId` for command `portal_start`: invalid type: number, expected a string"},
      {"portal_start", json{{"applicationId", "a"}, {"taskId", "t"}, {"tokens", json::array({"t", "z"})}},
       "invalid args `options` for command `portal_start`: command portal_start missing required key options"},
      {"portal_start",
       json{{"applicationId", "a"},
            {"taskId", "t"},
            {"tokens", {{"tovane", "t"}, {"zirvan", "z"}}},
            {"options", {{"show_browser", true}, {"page_pdf", "scan.png"}, {"create", "ask"}}}},
       "invalid file name"},
      {"zirvan_binding_ref", json{{"userId", nullptr}},
       "invalid args `userId` for command `zirvan_binding_ref`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome got = call(m_app, c.command, c.payload);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.body, c.text);
  }
  // None of the refused starts may leave a run behind, not even the one whose arguments all decode
  // and which fails on its file name.
  EXPECT_TRUE(m_registry->runs.locked([](const portal::Runs& runs) { return runs.empty(); }));
}

TEST_F(PortalDispatch, AvailableWhenTheRuntimeIsThere) {
  EXPECT_EQ(call(m_app, "portal_available", json::object()).body, "false");
  // A plain text file at the configured path is enough, and the answer changes between two calls,
  // so it is not remembered from the first one.
  quillet::testing::write_text(m_dir.path() / "zirvan-runtime", "runtime");
  EXPECT_EQ(call(m_app, "portal_available", json::object()).body, "true");
}

TEST_F(PortalDispatch, BindingReferencePerUser) {
  Outcome first = call(m_app, "zirvan_binding_ref", json{{"userId", "user-1"}});
  ASSERT_TRUE(first.ok) << first.body;
  const std::string value = json::parse(first.body).get<std::string>();
  EXPECT_TRUE(portal::is_binding_value(value)) << value;
  // The first call made the value for user-1 and later calls must repeat it, while another user
  // gets a different one.
  EXPECT_EQ(call(m_app, "zirvan_binding_ref", json{{"userId", "user-1"}}).body, first.body);
  EXPECT_NE(call(m_app, "zirvan_binding_ref", json{{"userId", "user-2"}}).body, first.body);
  // The file holds the bare value, without the JSON quotes of the reply.
  EXPECT_EQ(quillet::testing::read_text(m_app.data_dir / "zirvan-binding" / portal::binding_file_name("user-1")),
            value);

  // Its data folder is empty and no shared values are registered, so the failure comes from the
  // missing folder and not from a missing registry.
  fakes::FakeApp no_folder;
  Outcome unknown = call(no_folder, "zirvan_binding_ref", json{{"userId", "user-1"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.body, "unknown path");
}

}  // namespace
