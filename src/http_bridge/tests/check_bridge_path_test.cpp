#include <gtest/gtest.h>

#include "quillet/http_bridge/api_request.hpp"

namespace {

using quillet::http_bridge::check_bridge_path;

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

constexpr const char* kBase = "https://tovane.example";
constexpr const char* kSingle = "path must start with a single '/'";
constexpr const char* kTraversal = "path contains disallowed traversal or scheme sequence";

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckBridgePath,
    ::testing::Values(
        Case{"root", kBase, "/", "https://tovane.example/", nullptr},
        Case{"plain", kBase, "/v0/persons", "https://tovane.example/v0/persons", nullptr},
        Case{"query_may_hold_colon_and_at", kBase, "/v0/persons?q=a:b@c", "https://tovane.example/v0/persons?q=a:b@c",
             nullptr},
        Case{"encoded_question_mark_starts_query", kBase, "/a%3Fb", "https://tovane.example/a?b", nullptr},
        Case{"space_encoded_again", kBase, "/a%20b", "https://tovane.example/a%20b", nullptr},
        Case{"non_ascii_encoded_as_utf8", kBase, "/caf%C3%A9?n=%C3%A9", "https://tovane.example/caf%C3%A9?n=%C3%A9",
             nullptr},
        Case{"query_quote_encoded", kBase, "/a?x=%27%22", "https://tovane.example/a?x=%27%22", nullptr},
        Case{"punctuation_kept_or_encoded_as_url_parsing_does", kBase, "/a[b]^|%7B%60?x={}|^`",
             "https://tovane.example/a[b]^|%7B%60?x={}|^`", nullptr},
        Case{"plus_and_lone_percent_kept", kBase, "/a+b?c=1%", "https://tovane.example/a+b?c=1%", nullptr},
        Case{"single_dot_segment_removed", kBase, "/a/./b/.", "https://tovane.example/a/b/", nullptr},
        Case{"loopback_base_with_port", "http://127.0.0.1:48702", "/v0/x", "http://127.0.0.1:48702/v0/x", nullptr},
        Case{"base_with_path_keeps_it", "https://h.example/api", "/v0", "https://h.example/api/v0", nullptr},
        Case{"empty", kBase, "", nullptr, kSingle}, Case{"no_leading_slash", kBase, "v0/x", nullptr, kSingle},
        Case{"scheme_relative", kBase, "//evil", nullptr, kSingle},
        Case{"encoded_scheme_relative", kBase, "%2F%2Fx", nullptr, kSingle},
        Case{"absolute_url", kBase, "https://evil.example/", nullptr, kSingle},
        Case{"invalid_utf8", kBase, "/%FF", nullptr, "invalid UTF-8 path"},
        Case{"overlong_utf8", kBase, "/%C0%AF", nullptr, "invalid UTF-8 path"},
        Case{"newline", kBase, "/a%0Ab", nullptr, "path contains control characters"},
        Case{"del", kBase, "/a%7F", nullptr, "path contains control characters"},
        Case{"c1_control_in_query", kBase, "/a?b=%C2%85", nullptr, "path contains control characters"},
        Case{"fragment", kBase, "/a#b", nullptr, "path contains disallowed fragment"},
        Case{"encoded_fragment_in_query", kBase, "/a?b%23c", nullptr, "path contains disallowed fragment"},
        Case{"backslash", kBase, "/a\\b", nullptr, "path contains disallowed characters"},
        Case{"encoded_backslash", kBase, "/a%5Cb", nullptr, "path contains disallowed characters"},
        Case{"at_sign", kBase, "/a@b", nullptr, "path contains disallowed characters"},
        Case{"dot_dot", kBase, "/a/../b", nullptr, kTraversal},
        Case{"encoded_dot_dot", kBase, "/%2e%2e/x", nullptr, kTraversal},
        Case{"double_encoded_dot", kBase, "/%252E", nullptr, kTraversal},
        Case{"double_encoded_backslash", kBase, "/a%255c", nullptr, kTraversal},
        Case{"inner_double_slash", kBase, "/a//b", nullptr, kTraversal},
        Case{"colon_segment", kBase, "/a/b:c", nullptr, "path contains disallowed ':' segment"},
        Case{"bad_base", "not a url", "/a", nullptr, "invalid service base URL"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
