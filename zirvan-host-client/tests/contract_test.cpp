/*
 * Pins down the texts exchanged with the runtime, without starting a process: the ready line and
 * replies that are read, and the launch document and requests that are written. Reading is tested
 * with tables in which an empty optional stands for a refused text. Writing is compared byte for
 * byte, so a change in key order counts as a failure. The last tests cover wiping, which has to
 * empty values of any depth and leave independent copies alone.
 */
#include "quillet/zirvan/contract.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quillet::zirvan;

TEST(ReadyLine, TableOfRecords) {
  struct Case {
    const char* line;
    std::optional<std::uint16_t> port;
  };
  // Key order and surrounding white space are free, but the set of keys is fixed: one extra,
  // missing or repeated key refuses the record. The port has to be a JSON integer from 1 to 65535,
  // so 4711.0 and "4711" fail although they look like the same number.
  const Case cases[] = {
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":4711})", 4711},
      {R"(  {"port":65535,"runtime":"ready","ok":true,"schema":"zirvan-local-runtime-ready-v1"}  )", 65535},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":4711,"pid":1})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":false,"runtime":"ready","port":4711})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"starting","port":4711})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v2","ok":true,"runtime":"ready","port":4711})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":0})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":65536})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":-1})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":4711.0})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":"4711"})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":"true","runtime":"ready","port":4711})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready"})", std::nullopt},
      // A repeated key, even with the same value, makes the record unreadable.
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"ok":true,"runtime":"ready","port":4711})", std::nullopt},
      {R"({"schema":"zirvan-local-runtime-ready-v1","ok":true,"runtime":"ready","port":4711} {})", std::nullopt},
      {R"([4711])", std::nullopt},
      {"starting up...", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ready_line(c.line), c.port) << c.line;
  }
}

TEST(BlankLine, WhiteSpaceOfAnyKind) {
  EXPECT_TRUE(is_blank_line(""));
  EXPECT_TRUE(is_blank_line(" \t\r\x0b\x0c"));
  EXPECT_TRUE(is_blank_line("\xC2\xA0\xE3\x80\x80"));  // no-break space, ideographic space
  EXPECT_FALSE(is_blank_line(" x "));
  // A byte that is not valid UTF-8 counts as content, so such a line is not skipped as blank.
  EXPECT_FALSE(is_blank_line("\xFF"));
}

TEST(Utf8, LossyDecodingReplacesEachBrokenSequence) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  // The literals are split because a hex escape takes in every hex digit that follows: written
  // together, \xFF and b would be read as one escape.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // E2 82 are the first two bytes of a three-byte character. Both together become one U+FFFD, not
  // one each.
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // a cut sequence is one replacement
}

TEST(LaunchDocument, KeysInByteOrderAndOneLineFeed) {
  // The fields are given in the same order as the sorted keys. The line feed at the end is part of
  // the result, so a caller must not add another.
  const LaunchDocument doc{"acct", "http://127.0.0.1:48701", "user", "/r/profile", "/r/state", "tok"};
  EXPECT_EQ(launch_document_line(doc),
            R"({"expected_account_ref":"acct","expected_issuer":"http://127.0.0.1:48701","expected_user_ref":"user",)"
            R"("profile_root":"/r/profile","state_root":"/r/state","token":"tok"})"
            "\n");
}

TEST(Reply, LastNonBlankLineDecides) {
  struct Case {
    std::string answer;
    std::optional<std::string> reply;  // compact JSON, or nothing
  };
  // Only the last line that is not blank is parsed; if it is not JSON, a good line before it does
  // not help. Any JSON value is a reply here, even 42, since judging the content is left to the
  // caller. The case with the NUL passes its length, 17 (11 for the object, 1 for the NUL, 5 for
  // junk and the line feed), because a plain C string would stop at the NUL.
  const Case cases[] = {
      {"{\"ok\":true}\n", R"({"ok":true})"},
      {"{\"ok\":true}", R"({"ok":true})"},
      {"progress 1\nprogress 2\n{\"ok\":true,\"n\":2}\n", R"({"ok":true,"n":2})"},
      {"{\"a\":1}\r\n{\"ok\":true}\r\n", R"({"ok":true})"},
      {"{\"ok\":true}\n\n  \r\n\t\n", R"({"ok":true})"},
      {"{\"ok\":true}\nnot json\n", std::nullopt},
      {"", std::nullopt},
      {"\n \n", std::nullopt},
      {"42\n", "42"},
      // Invalid UTF-8 is replaced, not refused.
      {"{\"t\":\"a\xFF\"}\n", "{\"t\":\"a\xEF\xBF\xBD\"}"},
      // Keys keep the order the runtime wrote.
      {"{\"z\":1,\"a\":2}", R"({"z":1,"a":2})"},
      // A value, a NUL byte and more is not one value.
      {std::string("{\"ok\":true}\0junk\n", 17), std::nullopt},
      // Nesting is bounded: 256 levels are a reply, 257 and 100,000 are none.
      {std::string(256, '[') + std::string(256, ']'), std::string(256, '[') + std::string(256, ']')},
      {std::string(257, '[') + std::string(257, ']'), std::nullopt},
      {std::string(100'000, '[') + std::string(100'000, ']') + "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_reply(c.answer);
    if (!c.reply) {
      EXPECT_FALSE(got.has_value()) << c.answer;
    } else {
      ASSERT_TRUE(got.has_value()) << c.answer;
      EXPECT_EQ(got->dump(), *c.reply) << c.answer;
    }
  }
}

TEST(Contract, MajorVersionMustBeOne) {
  struct Case {
    const char* reply;
    bool accepted;
  };
  // The part before the first dot has to be exactly the text 1, so 10 and 01.0 fail and anything
  // may follow in 1.4.2. Types count too: the number 1 as version and the text "true" as ok are
  // both refused.
  const Case cases[] = {
      {R"({"ok":true,"host_contract_version":"1"})", true},
      {R"({"ok":true,"host_contract_version":"1.0"})", true},
      {R"({"ok":true,"host_contract_version":"1.4.2"})", true},
      {R"({"ok":true,"host_contract_version":"1.0.7"})", true},
      {R"({"ok":true,"host_contract_version":"10"})", false},
      {R"({"ok":true,"host_contract_version":"10.0"})", false},
      {R"({"ok":true,"host_contract_version":"01.0"})", false},
      {R"({"ok":true,"host_contract_version":"2.0"})", false},
      {R"({"ok":true,"host_contract_version":""})", false},
      {R"({"ok":true,"host_contract_version":1})", false},
      {R"({"ok":true})", false},
      {R"({"ok":false,"host_contract_version":"1"})", false},
      {R"({"ok":"true","host_contract_version":"1"})", false},
      {R"(["ok"])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contract_accepted(Json::parse(c.reply)), c.accepted) << c.reply;
}

TEST(Request, TypedCommandsKeepTheirFieldOrder) {
  TaskStart start;
  start.task_id = "t1";
  start.run_id = "r1";
  start.capsule = Json{{"z", 1}, {"a", 2}};
  start.login_capsule = Json("lc");
  // The pairs are laid over the base. input:b is in both, so the new value wins and the key moves
  // to its place among the pairs: the output has x first, then input:b with new, then input:a.
  start.secrets.base = Json{{"input:b", "old"}, {"x", 1}};
  start.secrets.pairs = {{"input:b", "new"}, {"input:a", "pw"}};
  start.credential_custody = "host_supplied_only";
  start.after_fill = "review";
  start.show_browser = true;
  start.page_pdf_path = "/tmp/p.pdf";
  EXPECT_EQ(request_object("quillet-00", "tok", RuntimeCommand{start}).dump(),
            R"({"request_id":"quillet-00","token":"tok","command":"task_start","task_id":"t1","run_id":"r1",)"
            R"("capsule":{"z":1,"a":2},"login_capsule":"lc","secrets":{"x":1,"input:b":"new","input:a":"pw"},)"
            R"("credential_custody":"host_supplied_only","after_fill":"review","show_browser":true,)"
            R"("page_pdf":{"path":"/tmp/p.pdf"}})");

  // A resume carries either an action with the expected epoch or secrets, never both; the type
  // chosen by the caller decides which keys are written.
  EXPECT_EQ(request_object("i", "t", RuntimeCommand{TaskResumeAction{"t1", "request_passcode_resend", 7}}).dump(),
            R"({"request_id":"i","token":"t","command":"task_resume","task_id":"t1",)"
            R"("action":"request_passcode_resend","expected_passcode_epoch":7})");
  EXPECT_EQ(request_object("i", "t", RuntimeCommand{TaskResumeSecrets{"t1", {std::nullopt, {{"k", "v"}}}}}).dump(),
            R"({"request_id":"i","token":"t","command":"task_resume","task_id":"t1","secrets":{"k":"v"}})");
  EXPECT_EQ(request_object("i", "t", RuntimeCommand{TaskCancel{"t1"}}).dump(),
            R"({"request_id":"i","token":"t","command":"task_cancel","task_id":"t1"})");
  EXPECT_EQ(request_object("i", "t", RuntimeCommand{TaskStatus{"t1"}}).dump(),
            R"({"request_id":"i","token":"t","command":"task_status","task_id":"t1"})");
}

TEST(Request, GenericObjectsInByteOrderNullAddsNothingOthersRefused) {
  // nlohmann::json sorts its keys by byte value, so Zeta comes before alpha because capital
  // letters have the lower codes. The id and token still go in front, outside that order.
  const nlohmann::json command = {{"command", "doctor"}, {"Zeta", 1}, {"alpha", 2}};
  EXPECT_EQ(request_object("i", "t", command)->dump(),
            R"({"request_id":"i","token":"t","Zeta":1,"alpha":2,"command":"doctor"})");
  // Null stands for a command without fields, so only the id and token remain.
  EXPECT_EQ(request_object("i", "t", nlohmann::json(nullptr))->dump(), R"({"request_id":"i","token":"t"})");
  EXPECT_FALSE(request_object("i", "t", nlohmann::json::array()).has_value());
  EXPECT_FALSE(request_object("i", "t", nlohmann::json("doctor")).has_value());
}

TEST(Wipe, ClearsTextsInsideValues) {
  // The value has texts both directly under a key and inside a list. wipe() leaves the whole value
  // null, not an object with emptied texts.
  Json value = {{"token", "secret"}, {"list", {"a", "b"}}};
  wipe(value);
  EXPECT_TRUE(value.is_null());
  std::string text = "secret";
  wipe(text);
  EXPECT_TRUE(text.empty());
}

// Builds 100,000 levels, alternating arrays and objects, so that both kinds of container are
// walked. A wipe that called itself once per level could run out of stack here.
TEST(Wipe, AValueOfAnyDepthIsWipedWithoutRecursion) {
  Json value = "secret";
  for (int i = 0; i < 100'000; ++i) {
    Json outer = i % 2 == 0 ? Json::array() : Json::object();
    if (outer.is_array()) {
      // Moved, not copied: a copy would walk the whole nesting again in every round.
      outer.push_back(std::move(value));
    } else {
      outer["k"] = std::move(value);
    }
    value = std::move(outer);
  }
  wipe(value);
  EXPECT_TRUE(value.is_null());
}

TEST(Wipe, SecretsAreWipedAndAnAssignedCopyWipesWhatItHeld) {
  RuntimeSecrets secrets{Json{{"input:a", "local"}}, {{"input:user", "pickles"}, {"input:password", "brine-42"}}};
  // The copy has its own base and pairs, so wiping the original must not reach it.
  RuntimeSecrets copy = secrets;
  EXPECT_EQ(copy.to_json(), secrets.to_json());
  secrets.wipe();
  EXPECT_FALSE(secrets.base.has_value());
  EXPECT_TRUE(secrets.pairs.empty());
  EXPECT_EQ(secrets.to_json(), Json::object());
  // The copy keeps its own until it is replaced.
  EXPECT_EQ(copy.pairs.size(), 2u);
  // Assignment replaces everything the copy held, the base included, so only the new pair shows up
  // in the output.
  copy = RuntimeSecrets{std::nullopt, {{"input:otp", "123456"}}};
  EXPECT_EQ(copy.to_json().dump(), R"({"input:otp":"123456"})");
}

}  // namespace
