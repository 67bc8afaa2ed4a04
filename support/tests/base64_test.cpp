#include "quillet/support/base64.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using quillet::support::base64_decode;
using quillet::support::base64_encode;
using quillet::support::base64url_decode;
using quillet::support::base64url_encode;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesBothAlphabetsAndDecodesThemBack) {
  struct Case {
    std::string raw;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(bytes(c.raw)), c.standard);
    EXPECT_EQ(base64url_encode(bytes(c.raw)), c.url);
    EXPECT_EQ(base64_decode(c.standard), bytes(c.raw));
    EXPECT_EQ(base64url_decode(c.url), bytes(c.raw));
  }
}

TEST(Base64, RefusesTextsThatAreNoEncoding) {
  struct Case {
    const char* text;
    bool url;
  };
  const Case cases[] = {
      {"Zg=", false},       // length
      {"Zg", false},        // padding missing
      {"Z===", false},      // too much padding
      {"Zg=a", false},      // data after padding
      {"Zh==", false},      // set bits after the last byte
      {"Zm9v\n", false},    // white space
      {" Zm9v", false},     // white space
      {"Zm-v", false},      // the other alphabet
      {"Z", true},          // a single character left
      {"Zh", true},         // set bits after the last byte
      {"Zm9v+", true},      // the other alphabet
      {"Zg==", true},       // padding
      {"Zm9v YmFy", true},  // white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.url ? base64url_decode(c.text) : base64_decode(c.text), std::nullopt);
  }
}

}  // namespace
