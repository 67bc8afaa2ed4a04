#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quillet/common/scrub.hpp"

namespace {

using quillet::common::bounded_scrub;
using quillet::common::truncate_at_char_boundary;

struct Case {
  std::string name;
  std::string input;
  std::string expected;
  std::size_t limit = quillet::common::k_panic_message_limit;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Scrub : public ::testing::TestWithParam<Case> {};

TEST_P(Scrub, GivesExactOutput) {
  const Case& c = GetParam();
  EXPECT_EQ(bounded_scrub(c.input, c.limit), c.expected);
}

std::string repeat(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The cases the interface's scrubber is checked against as well.
std::vector<Case> shared_cases() {
  std::ifstream file(QUILLET_SCRUB_CASES);
  const auto doc = nlohmann::json::parse(file, nullptr, false);
  if (doc.is_discarded()) throw std::runtime_error("unreadable " QUILLET_SCRUB_CASES);
  std::vector<Case> out;
  for (const auto& c : doc.at("cases")) {
    Case one{c.at("name"), c.at("input"), c.at("expected")};
    if (c.contains("repeat")) one.input = repeat(one.input, c.at("repeat")) + c.at("suffix").get<std::string>();
    if (c.contains("limit")) one.limit = c.at("limit");
    out.push_back(std::move(one));
  }
  return out;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Shared, Scrub, ::testing::ValuesIn(shared_cases()), case_name);

// Bytes that are not UTF-8, which the shared cases (JSON texts) cannot hold.
INSTANTIATE_TEST_SUITE_P(Bytes, Scrub,
                         ::testing::Values(
                             // invalid UTF-8 is repaired first, so a stray byte cannot end a secret early
                             Case{"stray_byte_inside_a_secret",
                                  "password=s3cr\xff"
                                  "et42 rest",
                                  "password=[redacted] rest"},
                             Case{"stray_byte_after_a_key", "token: \xc3(abcdef", "token: [redacted]"},
                             Case{"cut_sequence_becomes_replacement", "caf\xc3", "caf\xEF\xBF\xBD"}),
                         case_name);

TEST(Scrub, KeepsTheBuildsOwnIdentifier) {
  const std::string line = "cannot create /srv/data/" QUILLET_IDENTIFIER ": Permission denied (os error 13)";
  EXPECT_EQ(quillet::common::scrub(line), line);
}

TEST(Scrub, PassLeavesInputUntouchedAndCutKeepsShortText) {
  const std::string input = "password=x";
  EXPECT_EQ(quillet::common::scrub_pass(input), "password=[redacted]");
  EXPECT_EQ(input, "password=x");
  EXPECT_EQ(truncate_at_char_boundary("\xE2\x82\xAC", 3), "\xE2\x82\xAC");
  EXPECT_EQ(truncate_at_char_boundary("\xE2\x82\xAC", 2), "");
}

TEST(Scrub, LongTextIsCutToTheLimit) {
  const std::string input = std::string(2047, 'a') + "\xC3\xA9" + std::string(100, ' ');
  const std::string got = quillet::common::scrub(input);
  EXPECT_EQ(got, std::string(2047, 'a'));
}

}  // namespace
