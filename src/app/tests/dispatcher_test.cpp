/*
 * Checks how commands are looked up, run and answered, first with a small table of test handlers
 * and then with the program's real one. A `Probe` builds each call around a reply that fulfils a
 * promise, so a test can wait for the answer whichever thread gives it. The `Dispatcher` tests
 * mostly go through `dispatch_in` and `k_table`; the `CommandTable` tests use `dispatch` on a fake
 * app holding just the shared values the case needs. Two tests point an environment variable at a
 * temporary folder and must undo that at their end, since the variable belongs to the whole
 * process.
 */
#include "quillet/app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_app.hpp"
#include "quillet/app/args.hpp"
#include "quillet/http_bridge/clients.hpp"
#include "quillet/save_folder/state.hpp"
#include "quillet/update/pending_update.hpp"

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
  Answer answer;
  // The answer text for a rejection, the compact JSON for a value.
  [[nodiscard]] std::string text() const {
    // A value is dumped as JSON, so a string answer keeps its quotes, while a rejection is
    // expected to be a JSON string and comes back bare. `get` would throw for a rejection of
    // another JSON type.
    if (const Json* j = std::get_if<Json>(&answer)) return ok ? j->dump() : j->get<std::string>();
    return "<bytes>";
  }
};

// A call whose answer arrives in a future, from whichever thread answers it.
struct Probe {
  // Must stay above `future`, because members are initialised in order of declaration. It is
  // shared so that an answer arriving after the probe has gone still finds a live promise.
  std::shared_ptr<std::promise<Outcome>> promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = promise->get_future();

  CommandCall call(std::string name, framework::Payload payload, framework::AppHandle* app) {
    auto p = promise;
    framework::Reply reply([p](bool ok, Answer a) {
      // A rejection made of bytes becomes a marker string, which `text` can read and which no
      // expected text matches.
      if (!ok && std::holds_alternative<Bytes>(a)) a = Json("<bytes>");
      // A promise takes one value: a second answer to the same call would throw here, in the
      // thread that gives it.
      p->set_value(Outcome{ok, std::move(a)});
    });
    return CommandCall{std::move(name), std::move(payload), {}, "main", "quillet://localhost", app, std::move(reply)};
  }
  Outcome wait() {
    // The limit turns a lost answer into a failed comparison instead of a hung test run. `get`
    // uses the future up, so `wait` may return an answer only once per probe.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return Outcome{false, Json("<no answer>")};
    return future.get();
  }
};

// A small table of our own, to see what the dispatcher itself does with each kind of handler.
Result<Answer> echo_inline(CommandCall& call) {
  auto word = string_arg(call, "word");
  if (!word) return tl::make_unexpected(word.error());
  return Answer(Json{{"word", *word}});
}
Result<Answer> refuse_inline(CommandCall&) { return fail("no such thing"); }
Result<Answer> throw_inline(CommandCall&) { throw std::runtime_error("broke with Bearer abc.def.ghi"); }
asio::awaitable<Result<Answer>> echo_started(CommandCall& call) {
  auto word = string_arg(call, "word");
  if (!word) co_return tl::make_unexpected(word.error());
  // Answers with raw bytes where `echo_inline` answers with JSON, so both kinds of answer pass
  // through the dispatcher.
  co_return Answer(Bytes(word->begin(), word->end()));
}
// The `co_return` below the throw is never reached, but it makes this function a coroutine.
// Without it the exception would leave the plain call instead of the awaited task.
asio::awaitable<Result<Answer>> throw_started(CommandCall&) {
  // The message contains a byte that is not valid UTF-8 in the middle of the password, so the
  // scrubbing has to cope with it. The hex escape ends before `T`, which is not a hex digit.
  throw std::runtime_error("task broke: password=s3cr\xffT0ken42");
  co_return Answer(Json(nullptr));
}

// Each row fills either the inline slot or the started one, and the dispatcher picks the way to
// run a command by the slot that is set.
constexpr CommandEntry k_table[] = {
    {"echo", echo_inline, nullptr},
    {"refuse", refuse_inline, nullptr},
    {"explode", throw_inline, nullptr},
    {"echo_later", nullptr, echo_started},
    {"explode_later", nullptr, throw_started},
};

class Dispatcher : public ::testing::Test {
 protected:
  // Returns at once for an unknown name, since waiting on the probe could use up the whole time
  // limit. `found` tells such a call apart from one that a handler rejected.
  Outcome run(std::string name, framework::Payload payload, bool* found = nullptr) {
    Probe probe;
    CommandCall call = probe.call(std::move(name), std::move(payload), &m_app);
    const bool known = dispatch_in(k_table, call);
    if (found) *found = known;
    if (!known) return Outcome{false, Json("<unknown>")};
    return probe.wait();
  }
  // GoogleTest builds a new fixture for each test, so values managed in one test do not reach the
  // next.
  fakes::FakeApp m_app;
};

TEST_F(Dispatcher, InlineCommandsAnswerBeforeDispatchReturns) {
  Probe probe;
  CommandCall call = probe.call("echo", json{{"word", "hi"}}, &m_app);
  ASSERT_TRUE(dispatch_in(k_table, call));
  // A wait of zero seconds only asks whether the answer is there. It is an assertion because `get`
  // would block without limit on a missing one.
  ASSERT_EQ(probe.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  Outcome got = probe.future.get();
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(std::get<Json>(got.answer)["word"], "hi");
}

TEST_F(Dispatcher, StartedCommandsAnswerFromTheirTask) {
  Outcome got = run("echo_later", json{{"word", "raw"}});
  ASSERT_TRUE(got.ok) << got.text();
  EXPECT_EQ(std::get<Bytes>(got.answer), (Bytes{'r', 'a', 'w'}));
}

TEST_F(Dispatcher, NamesMatchExactly) {
  // The names differ from `echo` by case, by a space on either side or by length. `echo_` is also
  // a prefix of `echo_later`, so it would expose a match on prefixes.
  for (const char* name : {"Echo", "echo ", " echo", "ech", "echo_", ""}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    // Starts as true so that the check fails if `run` does not write it.
    bool found = true;
    run(name, json::object(), &found);
    EXPECT_FALSE(found);
  }
}

TEST_F(Dispatcher, UnknownNamesAreAnsweredNotFoundByDispatch) {
  Probe probe;
  // Calls `dispatch` itself, because `dispatch_in` only reports an unknown name through its return
  // value and the fixture's `run` makes up its own text for that.
  dispatch(probe.call("portal_Start", json::object(), &m_app));
  Outcome got = probe.wait();
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text(), "Command portal_Start not found");
}

TEST_F(Dispatcher, ArgumentFailures) {
  struct Case {
    const char* name;
    const char* command;
    framework::Payload payload;
    const char* text;
  };
  // An array payload has no keys and so gets the same text as a missing key, while a bytes payload
  // has a text of its own. The `echo_later` row shows that a started handler reports argument
  // failures in the same form.
  const Case cases[] = {
      {"missing key", "echo", json::object(),
       "invalid args `word` for command `echo`: command echo missing required key word"},
      {"not an object", "echo", json::array({"hi"}),
       "invalid args `word` for command `echo`: command echo missing required key word"},
      {"number", "echo", json{{"word", 5}},
       "invalid args `word` for command `echo`: invalid type: number, expected a string"},
      {"null", "echo", json{{"word", nullptr}},
       "invalid args `word` for command `echo`: invalid type: null, expected a string"},
      {"bytes payload", "echo", Bytes{1, 2},
       "invalid args `word` for command `echo`: command echo expected a value for key word but the IPC call used a "
       "bytes "
       "payload"},
      {"in a task", "echo_later", json{{"word", true}},
       "invalid args `word` for command `echo_later`: invalid type: boolean, expected a string"},
      {"handler failure", "refuse", json::object(), "no such thing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = run(c.command, c.payload);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text(), c.text);
  }
}

TEST_F(Dispatcher, AThrowingHandlerAnswersOnePlainTextAndLogsOneScrubbedLine) {
  for (const char* command : {"explode", "explode_later"}) {
    SCOPED_TRACE(command);
    ::testing::internal::CaptureStderr();
    // The capture ends as soon as the answer has arrived, so the log line must be written before
    // the reply, also for the handler that runs as a task.
    Outcome got = run(command, json::object());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text(), unexpected_failure_text);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // `rfind` with position 0 can match only at the start, so a result of 0 means that the log
    // begins with this prefix.
    EXPECT_EQ(log.rfind(std::string("quillet-desktop panic (scrubbed): command ") + command + " failed: ", 0), 0u)
        << log;
    EXPECT_EQ(log.find("abc.def.ghi"), std::string::npos) << log;
    EXPECT_EQ(log.find("T0ken42"), std::string::npos) << log;
  }
}

TEST_F(Dispatcher, StateArgumentsNameTheirKeyWhenNotManaged) {
  Probe probe;
  // No handler runs here: the call only lends its app and its name to `state_arg`, and the name
  // reappears in the error text.
  CommandCall call = probe.call("save_folder", json::object(), &m_app);
  auto state = state_arg<save_folder::SaveFolderState>(call, "state");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text, "state `state` is not managed for command `save_folder`");
}

TEST(CommandTable, ArgumentTextsOfRealCommands) {
  fakes::FakeApp shell;
  // Only the save folder's state is managed, so the cases that need `client`, `pending` or
  // `portal` end at the missing state. The path is just a label here; the expected answers are all
  // rejections.
  shell.values().manage(std::make_shared<save_folder::SaveFolderState>("/nonexistent/save-folder.json", std::nullopt));
  struct Case {
    const char* command;
    framework::Payload payload;
    const char* text;
  };
  const Case cases[] = {
      {"open_saved_file", json::object(),
       "invalid args `path` for command `open_saved_file`: command open_saved_file missing required key path"},
      {"reveal_in_folder", json{{"path", 1}},
       "invalid args `path` for command `reveal_in_folder`: invalid type: number, expected a string"},
      {"choose_save_folder", Bytes{},
       "invalid args `title` for command `choose_save_folder`: command choose_save_folder expected a value for key "
       "title but the IPC call used a bytes payload"},
      {"refresh_token_save", json{{"token", nullptr}},
       "invalid args `token` for command `refresh_token_save`: invalid type: null, expected a string"},
      {"api_request", Bytes{}, "state `client` is not managed for command `api_request`"},
      {"pending_update", json::object(), "state `pending` is not managed for command `pending_update`"},
      {"Save_folder", json::object(), "Command Save_folder not found"},
      {"portal_start", json::object(), "state `portal` is not managed for command `portal_start`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Probe probe;
    dispatch(probe.call(c.command, c.payload, &shell));
    Outcome got = probe.wait();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text(), c.text);
  }
}

TEST(CommandTable, TheBridgeGetsTheCallsBodyAndHeaders) {
  fakes::FakeApp shell;
  auto client = http_bridge::make_api_http_client();
  ASSERT_TRUE(client) << client.error().text;
  // With the client managed, `api_request` gets past the missing-state answer and reaches the
  // checks on its headers.
  shell.values().manage(std::make_shared<http_bridge::ApiHttpClient>(std::move(*client)));
  struct Case {
    framework::Headers headers;
    const char* text;
  };
  const Case cases[] = {
      {{{"x-quillet-service", "nowhere"}}, "unknown service"},
      {{{"x-quillet-service", "tovane"}, {"x-quillet-method", "BREW"}}, "unsupported HTTP method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Probe probe;
    CommandCall call = probe.call("api_request", Bytes{'{', '}'}, &shell);
    // `Probe::call` takes no headers, so they are set on the finished call, before it is moved
    // into `dispatch`.
    call.headers = c.headers;
    dispatch(std::move(call));
    Outcome got = probe.wait();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text(), c.text);
  }
}

// The token commands run on the blocking pool with the token carried into the job: a stored token
// comes back, and a cleared one is gone.
TEST(CommandTable, TheSealedTokenCommandsKeepAndForgetAToken) {
  // `mkdtemp` writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/dispatch-token-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ::setenv("DORVELMONT_APP_HOME", folder, 1);
  fakes::FakeApp shell;
  const auto run = [&shell](const char* command, json args) {
    Probe probe;
    dispatch(probe.call(command, std::move(args), &shell));
    return probe.wait();
  };
  const std::string token(200, 'r');  // longer than a short-string buffer
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The round number makes each token different, so a load that returned the token of an earlier
    // round would fail the comparison. Saving again without a clear also covers replacing a stored
    // token.
    Outcome saved = run("refresh_token_save", json{{"token", token + std::to_string(round)}});
    EXPECT_TRUE(saved.ok) << saved.text();
    Outcome loaded = run("refresh_token_load", json::object());
    EXPECT_TRUE(loaded.ok) << loaded.text();
    // `text` gives a value as JSON, so the expected token is dumped too and both sides carry
    // quotes.
    EXPECT_EQ(loaded.text(), json(token + std::to_string(round)).dump());
  }
  Outcome cleared = run("refresh_token_clear", json::object());
  EXPECT_TRUE(cleared.ok) << cleared.text();
  // From the folder's creation on, the test uses expectations, which do not return early, so a
  // failed check still reaches the clean-up below.
  Outcome after = run("refresh_token_load", json::object());
  EXPECT_EQ(after.text(), "null");
  ::unsetenv("DORVELMONT_APP_HOME");
  std::filesystem::remove_all(folder);
}

TEST(CommandTable, UpdateFlagsAnswerInline) {
  struct Case {
    bool enabled;
    const char* downloaded;
    const char* pending_update;
    const char* updates_enabled;
  };
  // The three rows are updater off, updater on with nothing downloaded, and updater on with a
  // version ready. The version is expected with its JSON quotes.
  for (const Case& c : {Case{false, nullptr, "null", "false"}, Case{true, nullptr, "null", "true"},
                        Case{true, "0.2.0", "\"0.2.0\"", "true"}}) {
    SCOPED_TRACE(c.pending_update);
    fakes::FakeApp shell;
    auto pending = std::make_shared<update::PendingUpdate>(c.enabled);
    if (c.downloaded) {
      update::DownloadedUpdate downloaded;
      downloaded.version = c.downloaded;
      pending->downloaded = std::move(downloaded);
    }
    shell.values().manage(pending);
    for (auto [command, expected] :
         {std::pair{"pending_update", c.pending_update}, std::pair{"updates_enabled", c.updates_enabled}}) {
      Probe probe;
      dispatch(probe.call(command, json::object(), &shell));
      // Nothing is waited for: both commands must have answered by the time `dispatch` returns.
      ASSERT_EQ(probe.future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << command;
      Outcome got = probe.future.get();
      EXPECT_TRUE(got.ok) << command;
      EXPECT_EQ(got.text(), expected) << command;
    }
  }
}

TEST(CommandTable, UpdateCommandsRunAsTasks) {
  fakes::FakeApp shell;
  // With the updater off and nothing downloaded, the check answers with a value and the
  // installation is rejected, so one state covers both outcomes.
  shell.values().manage(std::make_shared<update::PendingUpdate>(false));
  struct Case {
    const char* command;
    bool ok;
    const char* text;
  };
  for (const Case& c : {Case{"check_for_update", true, R"({"status":"disabled"})"},
                        Case{"install_update", false, "no downloaded update"}}) {
    SCOPED_TRACE(c.command);
    Probe probe;
    dispatch(probe.call(c.command, json::object(), &shell));
    Outcome got = probe.wait();
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.text(), c.text);
  }
}

// What the page receives is the handler's key order, byte for byte, not a sorted copy.
TEST(CommandTable, AnswersKeepTheirKeyOrderInTheReplyBytes) {
  char folder[] = "/tmp/dispatch-order-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ::setenv("DORVELMONT_APP_HOME", folder, 1);
  // The test never creates this folder, so the state refers to a place that does not exist.
  const std::filesystem::path gone = std::filesystem::path(folder) / "gone";
  fakes::FakeApp shell;
  shell.values().manage(
      std::make_shared<save_folder::SaveFolderState>(std::filesystem::path(folder) / "save-folder.json", gone));
  const auto reply_text = [&shell](const char* command) {
    Probe probe;
    dispatch(probe.call(command, json::object(), &shell));
    Outcome got = probe.wait();
    EXPECT_TRUE(got.ok) << command << ": " << got.text();
    // Takes the body from the framework's own conversion, because the order has to hold in the
    // bytes sent and not just in the JSON object.
    const Bytes body = framework::answer_body(got.answer);
    return std::string(body.begin(), body.end());
  };
  const auto key_positions = [](const std::string& text, std::initializer_list<const char*> keys) {
    std::vector<std::size_t> at;
    // The quotes and the colon make the search find a key and not the same word inside a value.
    for (const char* key : keys) at.push_back(text.find(std::string("\"") + key + "\":"));
    return at;
  };
  const auto in_order = [](const std::vector<std::size_t>& at) {
    // The search for `npos` is needed because it is the largest position: with a missing last key,
    // 1, 20, `npos` would still count as sorted.
    return std::find(at.begin(), at.end(), std::string::npos) == at.end() && std::is_sorted(at.begin(), at.end());
  };
  const std::string folder_view = reply_text("save_folder");
  // Sorted by name, the keys would be display, missing, path, so finding `path` first rules out a
  // sorted copy.
  EXPECT_TRUE(in_order(key_positions(folder_view, {"path", "display", "missing"}))) << folder_view;
  const std::string identity = reply_text("machine_identity");
  // Alphabetical order would be exactly the reverse of these three keys.
  EXPECT_TRUE(in_order(key_positions(identity, {"machineId", "label", "clientKind"}))) << identity;
  ::unsetenv("DORVELMONT_APP_HOME");
  std::filesystem::remove_all(folder);
}

TEST(CommandTable, NamesAreUniqueAndEachHasOneHandler) {
  std::set<std::string_view> names;
  for (const CommandEntry& e : command_table()) {
    // `insert` reports false in `second` for a name already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // Each comparison counts as 0 or 1, so the sum is 1 only when exactly one handler is set; a
    // row with none gives 0 and one with two gives 2.
    EXPECT_EQ((e.run_inline != nullptr) + (e.run_started != nullptr) + (e.run_replying != nullptr), 1) << e.name;
  }
}

}  // namespace
