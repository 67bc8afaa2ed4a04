/*
 * Checks the random hex and run token functions against byte sources the tests choose, and against
 * the source already in place for length, alphabet and freshness. The source is shared state: a
 * SourceScope swaps one in and puts the earlier one back on leaving its block. Inside such a block
 * the expected text is exact or the failure certain.
 */
#include "quillet/support/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace quillet::support;

bool failing_source(std::span<std::uint8_t>) { return false; }
bool counting_source(std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 17 + 0xA5);
  return true;
}

// The initializer installs the new source and keeps the returned old one, so the destructor
// restores it even when an ASSERT leaves the test early.
struct SourceScope {
  explicit SourceScope(RandomSource s) : previous(set_random_source(s)) {}
  ~SourceScope() { set_random_source(previous); }
  RandomSource previous;
};

TEST(RandomHex, LowercaseDigitsHighNibbleFirst) {
  SourceScope scope(counting_source);
  auto text = try_random_hex(3);  // bytes a5 b6 c7
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a5b6c7");
  EXPECT_EQ(random_hex(0), "");
}

TEST(RandomHex, KernelValuesAreFreshAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string handle = random_hex(8);
    ASSERT_EQ(handle.size(), 16u);
    EXPECT_EQ(handle.find_first_not_of("0123456789abcdef"), std::string::npos) << handle;
    seen.insert(handle);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(RandomHex, AFailingSourceIsReported) {
  SourceScope scope(failing_source);
  auto text = try_random_hex(8);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text, "secure random unavailable");
  EXPECT_TRUE(try_random_hex(0)) << "n = 0 does not ask the source";
  EXPECT_THROW((void)random_hex(8), RandomSourceFailure);
  auto token = random_run_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text, "secure random unavailable");
}

TEST(RunToken, UrlSafeBase64WithoutPadding) {
  {
    SourceScope scope(counting_source);
    auto token = random_run_token();
    ASSERT_TRUE(token);
    // The first three bytes a5 b6 c7 encode as "pbbH".
    EXPECT_EQ(token->substr(0, 4), "pbbH");
  }
  for (int i = 0; i < 50; ++i) {
    auto token = random_run_token();
    ASSERT_TRUE(token);
    // 43 is the length of 32 bytes in unpadded base64: 256 bits at six per character round up from
    // 42.67.
    ASSERT_EQ(token->size(), 43u);
    EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << *token;
  }
}

}  // namespace
