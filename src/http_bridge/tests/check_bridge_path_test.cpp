/*
 * Tests check_bridge_path, which joins a service's base URL and a percent-encoded path into a
 * target URL or refuses with a fixed text. A table of named cases pins the exact target or the
 * exact refusal for each rule. A random mix of awkward pieces then looks for combinations the
 * table does not list, with libcurl's URL parser as an independent judge of where each accepted
 * target leads.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "quillet/common/text.hpp"
#include "quillet/http_bridge/api_request.hpp"

namespace {

using quillet::http_bridge::check_bridge_path;

// Exactly one of target and failure is set in each case. The test looks at failure first, and a
// null there means the call must succeed with the given target.
struct Case {
  const char* name;
  const char* base;
  const char* raw;
  const char* target;   // expected URL, or nullptr
  const char* failure;  // expected failure text, or nullptr
};

class CheckBridgePath : public ::testing::TestWithParam<Case> {};

TEST_P(CheckBridgePath, BuildsTheTargetOrRefuses) {
  const Case& c = GetParam();
  auto got = check_bridge_path(c.base, c.raw);
  if (c.failure != nullptr) {
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().text, c.failure);
    return;
  }
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, c.target);
}

constexpr const char* k_base = "https://tovane.example";
constexpr const char* k_single = "path must start with a single '/'";
constexpr const char* k_traversal = "path contains disallowed traversal or scheme sequence";

// The path is decoded once, checked, and encoded again where a URL needs it. So "%3F" turns into a
// real '?' and starts the query, and "%2541" comes out as "%41" without a second decoding. "%252E"
// becomes "%2E" and is refused, because a service decoding it again would see a dot. Several rules
// apply to the path alone: "..", "//", ':', '@' and backslash may stand in the query, while
// controls and fragments are refused there too. The names become test names, so they hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckBridgePath,
    ::testing::Values(
        Case{"root", k_base, "/", "https://tovane.example/", nullptr},
        Case{"plain", k_base, "/v0/persons", "https://tovane.example/v0/persons", nullptr},
        Case{"query_may_hold_colon_and_at", k_base, "/v0/persons?q=a:b@c", "https://tovane.example/v0/persons?q=a:b@c",
             nullptr},
        Case{"encoded_question_mark_starts_query", k_base, "/a%3Fb", "https://tovane.example/a?b", nullptr},
        Case{"space_encoded_again", k_base, "/a%20b", "https://tovane.example/a%20b", nullptr},
        Case{"non_ascii_encoded_as_utf8", k_base, "/caf%C3%A9?n=%C3%A9", "https://tovane.example/caf%C3%A9?n=%C3%A9",
             nullptr},
        Case{"query_quote_encoded", k_base, "/a?x=%27%22", "https://tovane.example/a?x=%27%22", nullptr},
        Case{"punctuation_kept_or_encoded_as_url_parsing_does", k_base, "/a[b]^|%7B%60?x={}|^`",
             "https://tovane.example/a[b]^|%7B%60?x={}|^`", nullptr},
        Case{"plus_and_lone_percent_kept", k_base, "/a+b?c=1%", "https://tovane.example/a+b?c=1%", nullptr},
        Case{"single_dot_segment_removed", k_base, "/a/./b/.", "https://tovane.example/a/b/", nullptr},
        Case{"loopback_base_with_port", "http://127.0.0.1:48702", "/v0/x", "http://127.0.0.1:48702/v0/x", nullptr},
        Case{"base_with_path_keeps_it", "https://h.example/api", "/v0", "https://h.example/api/v0", nullptr},
        Case{"base_path_with_trailing_slash", "https://h.example/api/", "/v0", "https://h.example/api//v0", nullptr},
        Case{"base_with_dot_segment", "https://h.example/a/./b", "/v0", "https://h.example/a/b/v0", nullptr},
        Case{"base_in_upper_case", "HTTPS://H.Example", "/v0", "HTTPS://H.Example/v0", nullptr},
        Case{"base_with_default_port", "https://h.example:443", "/v0", "https://h.example:443/v0", nullptr},
        Case{"ipv6_base", "https://[::1]:8080", "/v0", "https://[::1]:8080/v0", nullptr},
        Case{"base_with_user", "https://u@h.example", "/v0", nullptr, "target URL escaped service origin"},
        Case{"escape_left_after_decoding_kept", k_base, "/a%2541", "https://tovane.example/a%41", nullptr},
        Case{"query_may_hold_traversal_and_slashes", k_base, "/a?next=/../b//c",
             "https://tovane.example/a?next=/../b//c", nullptr},
        Case{"query_may_hold_backslash_and_bar", k_base, "/?%5C|%2F%25", "https://tovane.example/?\\|/%", nullptr},
        Case{"upper_case_encoded_dot", k_base, "/%252E%252e", nullptr, k_traversal},
        Case{"encoded_colon_segment", k_base, "/a%3Ab", nullptr, "path contains disallowed ':' segment"},
        Case{"empty", k_base, "", nullptr, k_single}, Case{"no_leading_slash", k_base, "v0/x", nullptr, k_single},
        Case{"scheme_relative", k_base, "//evil", nullptr, k_single},
        Case{"encoded_scheme_relative", k_base, "%2F%2Fx", nullptr, k_single},
        Case{"absolute_url", k_base, "https://evil.example/", nullptr, k_single},
        Case{"invalid_utf8", k_base, "/%FF", nullptr, "invalid UTF-8 path"},
        Case{"overlong_utf8", k_base, "/%C0%AF", nullptr, "invalid UTF-8 path"},
        Case{"newline", k_base, "/a%0Ab", nullptr, "path contains control characters"},
        Case{"del", k_base, "/a%7F", nullptr, "path contains control characters"},
        Case{"c1_control_in_query", k_base, "/a?b=%C2%85", nullptr, "path contains control characters"},
        Case{"fragment", k_base, "/a#b", nullptr, "path contains disallowed fragment"},
        Case{"encoded_fragment_in_query", k_base, "/a?b%23c", nullptr, "path contains disallowed fragment"},
        Case{"backslash", k_base, "/a\\b", nullptr, "path contains disallowed characters"},
        Case{"encoded_backslash", k_base, "/a%5Cb", nullptr, "path contains disallowed characters"},
        Case{"at_sign", k_base, "/a@b", nullptr, "path contains disallowed characters"},
        Case{"dot_dot", k_base, "/a/../b", nullptr, k_traversal},
        Case{"encoded_dot_dot", k_base, "/%2e%2e/x", nullptr, k_traversal},
        Case{"double_encoded_dot", k_base, "/%252E", nullptr, k_traversal},
        Case{"double_encoded_backslash", k_base, "/a%255c", nullptr, k_traversal},
        Case{"inner_double_slash", k_base, "/a//b", nullptr, k_traversal},
        Case{"colon_segment", k_base, "/a/b:c", nullptr, "path contains disallowed ':' segment"},
        Case{"bad_base", "not a url", "/a", nullptr, "invalid service base URL"},
        Case{"base_with_query_and_no_path", "https://h.example?x", "/a", nullptr, "invalid service base URL"},
        Case{"base_with_fragment_and_no_path", "https://h.example#f", "/a", nullptr, "invalid service base URL"}),
    [](const auto& info) { return std::string(info.param.name); });

// The path has 40,004 characters, none of which needs encoding, so it must come back whole behind
// the base, neither cut short nor refused for its length.
TEST(CheckBridgePathLong, AVeryLongPathIsTheTargetsPath) {
  const std::string path = "/" + std::string(20000, 'a') + "?q=" + std::string(20000, 'b');
  auto got = check_bridge_path(k_base, path);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, k_base + path);
}

// The parts of a URL as libcurl reads them; when ok is false the other fields keep their defaults.
struct ParsedUrl {
  bool ok = false;
  std::string scheme, host, port, path;
  bool has_user = false, has_password = false;
};

ParsedUrl parse(const std::string& url) {
  ParsedUrl p;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    p.ok = true;
    // Fetches one part and returns whether the URL has it, leaving the target string alone if not.
    // libcurl allocates the returned text, so it is copied and then freed with curl_free, which
    // accepts null.
    auto get = [&](CURLUPart part, std::string& into, unsigned flags) {
      char* v = nullptr;
      const bool got = curl_url_get(u, part, &v, flags) == CURLUE_OK;
      if (got && v != nullptr) into = v;
      curl_free(v);
      return got;
    };
    std::string ignored;
    get(CURLUPART_SCHEME, p.scheme, 0);
    get(CURLUPART_HOST, p.host, 0);
    get(CURLUPART_PORT, p.port, CURLU_DEFAULT_PORT);
    get(CURLUPART_PATH, p.path, 0);
    p.has_user = get(CURLUPART_USER, ignored, 0);
    p.has_password = get(CURLUPART_PASSWORD, ignored, 0);
    p.scheme = quillet::common::ascii_lower(p.scheme);
    p.host = quillet::common::ascii_lower(p.host);
  }
  curl_url_cleanup(u);
  return p;
}

// Paths put together from pieces that each touch one of the checks (escapes, separators, dots,
// punctuation that is or is not encoded, controls, UTF-8): every target the check hands back must
// be one that URL parsing reads on the service's own scheme, host and port, with no user, under
// the base's path; and none of them is refused as escaping the origin.
TEST(CheckBridgePathMixed, EveryTargetStaysOnTheServicesOrigin) {
  // Neighbouring pieces can combine into something new: "%2" followed by "0" makes an encoded
  // space, and two single slashes make a double one. The array size must match the list, since
  // unfilled entries would be null pointers.
  const std::array<const char*, 62> pieces = {
      "a",      "Z",        "0",   "/",   "%2F", "%3F", "?",   "=",   "&",     "+",    ".",   "~",   "%25",
      "%41",    "[",        "]",   "{",   "}",   "|",   "^",   "`",   "'",     "\"",   "<",   ">",   "%5C",
      "\\",     ":",        "@",   "%40", "$",   "!",   "*",   "(",   ")",     ",",    ";",   "%20", " ",
      "%C3%A9", "\xC3\xA9", "..",  "%2e", "//",  "%",   "%2",  "%zz", "#",     "%23",  "%00", "%0A", "-",
      "_",      "%2E",      "%7F", "%09", "/./", "/.",  "x:y", "%3A", "%252e", "%255C"};
  const std::array<const char*, 8> bases = {
      "https://tovane.example", "http://127.0.0.1:48702",  "https://h.example/api", "https://h.example/api/",
      "HTTPS://H.Example",      "https://h.example/a/./b", "https://[::1]:8080",    "https://h.example/a%20b"};
  // A fixed seed, and plain remainders instead of a library distribution, give the same paths on
  // every run and platform, so a failure can be repeated.
  std::mt19937 random(20261227);
  int accepted = 0;
  for (int n = 0; n < 40000; ++n) {
    // Starts with the slash the check demands, followed by one to eight pieces; otherwise most
    // paths would be refused at the first rule.
    std::string raw = "/";
    for (unsigned k = 1 + random() % 8; k > 0; --k) raw += pieces[random() % pieces.size()];
    const std::string base = bases[random() % bases.size()];
    auto got = check_bridge_path(base, raw);
    // A refusal is a fine outcome here except for these two texts. None of the bases holds a user
    // and all of them parse, so either text would mean that an earlier check had let a harmful
    // piece through.
    if (!got) {
      EXPECT_NE(got.error().text, "target URL escaped service origin") << base << " " << raw;
      EXPECT_NE(got.error().text, "invalid target URL") << base << " " << raw;
      continue;
    }
    ++accepted;
    // The base goes through the same parser, so both sides are normalised alike: "/a/./b" is
    // compared as "/a/b", and a base without a port compares by its scheme's default, 443 for
    // https.
    const ParsedUrl b = parse(base), t = parse(*got);
    ASSERT_TRUE(t.ok) << base << " " << raw << " -> " << *got;
    EXPECT_EQ(t.scheme, b.scheme) << *got;
    EXPECT_EQ(t.host, b.host) << *got;
    EXPECT_EQ(t.port, b.port) << *got;
    EXPECT_FALSE(t.has_user || t.has_password) << *got;
    EXPECT_TRUE(t.path.starts_with(b.path.empty() ? "/" : b.path)) << *got;
  }
  // At least one path in ten has to be accepted, or the origin checks above would hardly run.
  EXPECT_GT(accepted, 4000);  // the mix reaches the target's own check often enough to mean something
}

}  // namespace
