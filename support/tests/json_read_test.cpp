/*
 * Runs each table row through both bounded JSON parsers, the plain one and the one that keeps key
 * order, and expects the same verdict from both. A row names a text, a depth limit and a rule for
 * repeated keys, then either the value read or the exact failure text. Small helpers build texts
 * whose nesting lies at, just over or far beyond the limit.
 */
#include "quillet/support/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillet::json::Keys;
using quillet::json::parse_bounded;
using quillet::json::parse_bounded_ordered;

// nested_arrays(3, "1") gives "[[[1]]]". With nothing inside, the innermost array is empty and
// still counts as a level.
std::string nested_arrays(std::size_t depth, std::string_view inside = "") {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

// nested_objects(2) gives {"a":{"a":1}}: the depth counts the objects, not the number inside.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// A row with a failure text expects refusal. One with neither dump nor failure expects success
// without comparing the value, which suits texts of hundreds of levels.
struct Case {
  const char* name;
  // A std::string and not a C string, because some rows contain NUL bytes that must reach the
  // parsers.
  std::string text;
  std::size_t max_depth;
  Keys keys;
  const char* dump;     // the value read, dumped (ordered)
  const char* failure;  // else the failure text
};

class ParseBounded : public ::testing::TestWithParam<Case> {};

TEST_P(ParseBounded, ReadsOrRefuses) {
  const Case& c = GetParam();
  // Both parsers run before any check, so each row tests that they agree on success or on the
  // error text.
  const auto plain = parse_bounded(c.text, c.max_depth, c.keys);
  const auto ordered = parse_bounded_ordered(c.text, c.max_depth, c.keys);
  if (c.failure != nullptr) {
    ASSERT_FALSE(plain);
    ASSERT_FALSE(ordered);
    EXPECT_EQ(plain.error().text, c.failure);
    EXPECT_EQ(ordered.error().text, c.failure);
    return;
  }
  ASSERT_TRUE(plain) << plain.error().text;
  ASSERT_TRUE(ordered) << ordered.error().text;
  if (c.dump == nullptr) return;  // too deep to spell out
  // Comparing text checks the order of keys as well as the values.
  EXPECT_EQ(ordered->dump(), c.dump);
  // nlohmann::json sorts its keys, so this comparison is blind to their order; the library's own
  // parse of the expected text serves as reference.
  EXPECT_EQ(*plain, nlohmann::json::parse(c.dump));
}

// Keys run from k20 down to k1, so the expected order differs from a sorted one, and then k7 comes
// again. When repeats are allowed, k7 keeps its place between k8 and k6 but takes the later value
// "again".
const std::string k_many_keys = [] {
  std::string text = "{";
  for (int i = 20; i > 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + R"("k7":"again"})";
}();

// Arrays and objects share one depth count: [{"a":[{}]}] is four levels and fails a limit of 3,
// while siblings side by side do not add up. The unclosed run of 100,000 brackets must fail for
// depth, not as malformed text, so the limit has to act before the end of input is reached.
// Strings holding NUL pass an explicit length, such as 12 for seven bytes of JSON, the NUL and
// "junk"; without it the constructor would stop at the NUL and the row would test plain valid
// JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBounded,
    ::testing::Values(
        Case{"scalar", " 5 \n", 3, Keys::any, "5", nullptr},
        Case{"object_keeps_order", R"({"b":1,"a":[true,null,"x",-2,1.5]})", 3, Keys::any,
             R"({"b":1,"a":[true,null,"x",-2,1.5]})", nullptr},
        Case{"arrays_at_the_bound", nested_arrays(3, "1"), 3, Keys::any, "[[[1]]]", nullptr},
        Case{"arrays_one_over", nested_arrays(4, "1"), 3, Keys::any, nullptr, "JSON nested too deeply"},
        Case{"objects_at_the_bound", nested_objects(3), 3, Keys::any, R"({"a":{"a":{"a":1}}})", nullptr},
        Case{"objects_one_over", nested_objects(4), 3, Keys::any, nullptr, "JSON nested too deeply"},
        Case{"mixed_one_over", R"([{"a":[{}]}])", 3, Keys::any, nullptr, "JSON nested too deeply"},
        Case{"siblings_do_not_add_up", "[[[]],[[]],[[]]]", 3, Keys::any, "[[[]],[[]],[[]]]", nullptr},
        Case{"default_bound", nested_arrays(256), 256, Keys::any, nullptr, nullptr},
        Case{"default_bound_one_over", nested_arrays(257), 256, Keys::any, nullptr, "JSON nested too deeply"},
        Case{"hundred_thousand_levels", nested_arrays(100'000), 256, Keys::any, nullptr, "JSON nested too deeply"},
        Case{"unclosed_deep", std::string(100'000, '['), 256, Keys::any, nullptr, "JSON nested too deeply"},
        Case{"nul_then_junk", std::string("{\"a\":1}\0junk", 12), 3, Keys::any, nullptr, "NUL byte in JSON"},
        Case{"nul_at_the_end", std::string("1\0", 2), 3, Keys::any, nullptr, "NUL byte in JSON"},
        Case{"nul_in_a_string", std::string("\"a\0b\"", 5), 3, Keys::any, nullptr, "NUL byte in JSON"},
        Case{"trailing_value", "1 2", 3, Keys::any, nullptr, "not a JSON document"},
        Case{"trailing_bracket", "[]]", 3, Keys::any, nullptr, "not a JSON document"},
        Case{"trailing_text", R"({"a":1} x)", 3, Keys::any, nullptr, "not a JSON document"},
        Case{"empty", "", 3, Keys::any, nullptr, "not a JSON document"},
        Case{"white_space_only", " \n", 3, Keys::any, nullptr, "not a JSON document"},
        Case{"malformed", R"({"a":})", 3, Keys::any, nullptr, "not a JSON document"},
        Case{"repeated_key_last_wins", R"({"a":1,"b":2,"a":3})", 3, Keys::any, R"({"a":3,"b":2})", nullptr},
        Case{"repeated_key_refused", R"({"a":1,"b":2,"a":3})", 3, Keys::unique, nullptr,
             "duplicate key in JSON object"},
        Case{"repeated_key_deeper_refused", R"({"x":[{"a":1,"a":1}]})", 3, Keys::unique, nullptr,
             "duplicate key in JSON object"},
        Case{"same_key_in_two_objects", R"([{"a":1},{"a":2}])", 3, Keys::unique, R"([{"a":1},{"a":2}])", nullptr},
        Case{"outermost_repeats", R"({"a":{"b":1},"a":2})", 3, Keys::unique_outermost, nullptr,
             "duplicate key in JSON object"},
        Case{"inner_repeats_outermost_unique", R"({"a":{"b":1,"b":2}})", 3, Keys::unique_outermost, R"({"a":{"b":2}})",
             nullptr},
        Case{"large_object_repeated_key", k_many_keys, 3, Keys::any,
             R"({"k20":20,"k19":19,"k18":18,"k17":17,"k16":16,"k15":15,"k14":14,"k13":13,"k12":12,"k11":11,)"
             R"("k10":10,"k9":9,"k8":8,"k7":"again","k6":6,"k5":5,"k4":4,"k3":3,"k2":2,"k1":1})",
             nullptr},
        Case{"large_object_repeated_key_refused", k_many_keys, 3, Keys::unique, nullptr,
             "duplicate key in JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
