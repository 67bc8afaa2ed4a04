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

constexpr const char* k_base = "https://tovane.example";
constexpr const char* k_single = "path must start with a single '/'";
constexpr const char* k_traversal = "path contains disallowed traversal or scheme sequence";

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
        Case{"bad_base", "not a url", "/a", nullptr, "invalid service base URL"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
