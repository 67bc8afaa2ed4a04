/*
 * Checks the helpers between the page and the native side: key encoding and comparison, the origin
 * test, decoding of a command's name, headers and JSON arguments, listener bookkeeping, and the
 * scripts handed to the page. Each test calls its helper directly, without a running page. Refused
 * input comes back as a result that tests false and carries an error. The tests share no state, so
 * their order does not matter.
 */
#include "protocol.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

using namespace quillet::framework::detail;

TEST(Z85, EncodesKnownVectorAndKeysAreTwentyCharacters) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  // Z85 turns four bytes into five characters: zero gives "00000", and the largest 32-bit value
  // gives "%nSc0", whose first digit, 82, is written as '%'.
  const std::uint8_t extremes[] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(extremes), "00000%nSc0");

  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    const auto key = new_invoke_key();
    EXPECT_EQ(key.size(), 20u);
    // page_script puts the key between single quotes in JavaScript, where a quote, backslash or
    // newline would end or change the literal.
    EXPECT_EQ(key.find_first_of("\"'\\ \n"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(KeysEqual, ComparesWholeKeys) {
  EXPECT_TRUE(keys_equal("abcde", "abcde"));
  EXPECT_FALSE(keys_equal("abcde", "abcdf"));
  EXPECT_FALSE(keys_equal("abcde", "abcd"));
  EXPECT_FALSE(keys_equal("", "a"));
}

TEST(AppOrigin, AcceptsOnlyTheAppOriginItself) {
  struct Case {
    const char* uri;
    bool ok;
  };
  // After the host, only the end of the text, '/' or '?' is accepted here. A bare prefix
  // comparison would also let "localhost.evil.example" and "localhost:8080" through.
  for (const Case& c : {Case{"quillet://localhost", true}, Case{"quillet://localhost/", true},
                        Case{"quillet://localhost/index.html#/persons", true}, Case{"quillet://localhost?x", true},
                        Case{"quillet://localhost.evil.example/", false}, Case{"quillet://localhost:8080/", false},
                        Case{"quillet://other/", false}, Case{"http://localhost/", false}, Case{"", false}}) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_origin_uri(c.uri), c.ok);
  }
}

TEST(CommandFromPath, DecodesTheName) {
  EXPECT_EQ(command_from_path("/plugin%3Aevent%7Clisten").value(), "plugin:event|listen");
  EXPECT_EQ(command_from_path("/api_request").value(), "api_request");
  ASSERT_FALSE(command_from_path("/"));
  EXPECT_EQ(command_from_path("").error().text, "missing command name");
}

TEST(CallHeaders, ReadsPairsOrObjectsWithLowerCaseNames) {
  using quillet::framework::Headers;
  // 257 balanced brackets: well-formed JSON, one level deeper than the JsonArguments test accepts.
  const std::string too_deep = repeat("%5B", 257) + repeat("%5D", 257);
  struct Case {
    const char* name;
    std::optional<std::string_view> encoded;
    // Empty means the text must be refused; an empty Headers means success with no entries, as for
    // an absent header.
    std::optional<Headers> want;
  };
  // The pairs text decodes to [["X-Quillet-Service","tovane"],["a","%"]]: names are lowered,
  // values and order are kept.
  const Case cases[] = {
      {"absent", std::nullopt, Headers{}},
      {"pairs in order", "%5B%5B%22X-Quillet-Service%22%2C%22tovane%22%5D%2C%5B%22a%22%2C%22%25%22%5D%5D",
       Headers{{"x-quillet-service", "tovane"}, {"a", "%"}}},
      {"object", "%7B%22X-Filename%22%3A%22a.pdf%22%7D", Headers{{"x-filename", "a.pdf"}}},
      {"not json", "%5B", std::nullopt},
      {"number value", "%5B%5B%22a%22%2C1%5D%5D", std::nullopt},
      {"scalar", "3", std::nullopt},
      {"text, NUL and junk", "%5B%5D%00junk", std::nullopt},
      {"nested past the bound", too_deep, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_call_headers(c.encoded);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, "invalid call headers");
      continue;
    }
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, *c.want);
  }
}

TEST(JsonArguments, EmptyBodyIsAnEmptyObject) {
  EXPECT_EQ(parse_json_arguments({}).value(), nlohmann::json::object());
  const std::string body = R"({"path":"/x"})";
  EXPECT_EQ(parse_json_arguments({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}).value()["path"],
            "/x");
  const auto parse = [](const std::string& text) {
    return parse_json_arguments({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  EXPECT_FALSE(parse("{"));
  // The explicit length of 7 keeps the NUL and what follows it; without it the string would end at
  // "{}", which is valid JSON.
  EXPECT_FALSE(parse(std::string("{}\0junk", 7)));
  // A key repeated within one nested object is refused; the same key in two sibling objects, as on
  // the next line, is fine.
  EXPECT_FALSE(parse(R"({"options":{"show_browser":false,"create":"ask","create":"again"}})"));
  EXPECT_TRUE(parse(R"({"a":{"create":"ask"},"b":{"create":"again"}})"));
  EXPECT_TRUE(parse(repeat("[", 256) + repeat("]", 256)));
  EXPECT_FALSE(parse(repeat("[", 257) + repeat("]", 257)));
  // Far past the bound, the parser must return a failure, not exhaust the stack.
  EXPECT_FALSE(parse(repeat("[", 100'000) + repeat("]", 100'000)));
}

TEST(EventListeners, ListenUnlistenAndClear) {
  EventListeners l;
  const auto a = l.listen("update-ready", 7);
  const auto b = l.listen("update-ready", 9);
  const auto c = l.listen("window-focused", 11);
  EXPECT_NE(a, b);
  // Each entry pairs the id from listen with the number passed to it, in order of registration.
  EXPECT_EQ(l.of("update-ready"), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{a, 7}, {b, 9}}));
  l.unlisten("update-ready", a);
  l.unlisten("update-ready", 999);
  l.unlisten("window-focused", a);  // an id of another event leaves this one alone
  EXPECT_EQ(l.of("update-ready").size(), 1u);
  EXPECT_TRUE(l.has("window-focused"));
  l.unlisten("window-focused", c);
  EXPECT_FALSE(l.has("window-focused"));
  // b is still registered here, so the check after clear depends on clear itself.
  l.clear();
  EXPECT_FALSE(l.has("update-ready"));
}

TEST(EventDelivery, PayloadCannotBreakOutOfTheScript) {
  const auto script = event_delivery_script("update-ready", {{1, 2}}, nlohmann::json("</script>\u2028');alert(1)//"));
  // rfind starting at 0 can match only at the very beginning, so this is a prefix check.
  EXPECT_EQ(script.rfind("window.__QUILLET__&&window.__QUILLET__.__deliver(\"update-ready\",[[1,2]],", 0), 0u);
  // Non-ASCII is escaped, and the quote of the payload stays inside its JSON string literal.
  EXPECT_NE(script.find("\\u2028"), std::string::npos);
  EXPECT_NE(script.find("\"</script>\\u2028');alert(1)//\""), std::string::npos);
}

TEST(PageScript, CarriesTheKeyOnce) {
  const auto script = page_script("0123456789abcdefghij");
  EXPECT_NE(script.find("const KEY = '0123456789abcdefghij';"), std::string::npos);
  // The placeholder must be gone from the whole script, not just from the KEY line.
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
}

}  // namespace
