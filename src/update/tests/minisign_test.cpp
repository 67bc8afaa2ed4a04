#include "quillet/update/minisign.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quillet::update {
namespace {

using testing::Bytes;
using testing::SigningKey;
using testing::TempDir;
using testing::to_bytes;

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    auto end = file.find('\n', start);
    // Without a further newline, end is npos and the count becomes huge; substr clips it to the
    // rest of the text.
    lines.push_back(file.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // at() throws when the file has too few lines, so an edit can't silently miss. A final newline
  // adds no empty line: "a\nb\n" gives two.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class Minisign : public ::testing::Test {
 protected:
  TempDir dir;
  // Built in dir, so dir must be declared first; key.pub is read from there later.
  SigningKey key{dir.path()};
  Bytes payload = to_bytes("the archive's bytes\n");
};

TEST_F(Minisign, AcceptsSignaturesOfTheTool) {
  auto pub = parse_public_key(key.configured());
  ASSERT_TRUE(pub) << pub.error().text;
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    auto ok = verify_minisign(*pub, key.sign(payload, legacy), payload);
    EXPECT_TRUE(ok) << ok.error().text;
  }
  // An empty payload still needs, and gets, a valid signature.
  const Bytes empty;
  EXPECT_TRUE(verify_minisign(*pub, key.sign(empty), empty));
}

TEST_F(Minisign, RefusesWhatDoesNotMatch) {
  auto pub = parse_public_key(key.configured());
  ASSERT_TRUE(pub);
  const std::string good = key.sign(payload);
  TempDir other_dir;
  SigningKey other(other_dir.path());

  Bytes flipped = payload;
  flipped[3] ^= 0x01;

  // A trusted comment changed after signing: the file check still holds, the global one not.
  std::string tampered_comment = with_line(good, 2, "trusted comment: version 9.9.9");

  // The same signature bytes with the algorithm switched from prehashed to legacy.
  std::string sig_line = good.substr(good.find('\n') + 1);
  sig_line = sig_line.substr(0, sig_line.find('\n'));
  // The decoded bytes begin with the two algorithm letters, so writing index 1 turns ED into Ed
  // and leaves the key id and signature as they were.
  auto raw = decode_base64(sig_line);
  ASSERT_TRUE(raw);
  (*raw)[1] = 'd';
  std::string switched = with_line(good, 1, encode_base64(*raw));

  struct Case {
    const char* name;
    std::string signature;
    Bytes bytes;
    std::string_view failure;
  };
  // The other key's signature would not match either, yet k_other_key is expected, so the key ids
  // have to be compared before the signature.
  const Case cases[] = {
      {"flipped byte", good, flipped, k_signature_mismatch},
      {"truncated file", good, Bytes(payload.begin(), payload.end() - 1), k_signature_mismatch},
      {"another key", other.sign(payload), payload, k_other_key},
      {"tampered trusted comment", tampered_comment, payload, k_comment_mismatch},
      {"algorithm switched", switched, payload, k_signature_mismatch},
      {"not base64", with_line(good, 1, "@@@@"), payload, k_invalid_signature},
      {"missing lines", good.substr(0, good.find('\n') + 1), payload, k_invalid_signature},
      {"empty", "", payload, k_invalid_signature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = verify_minisign(*pub, c.signature, c.bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.failure);
  }
}

TEST_F(Minisign, ReadsThePublicKeyAsConfiguredOrAsItsKeyLine) {
  const std::string file = testing::read_text(dir.path() / "key.pub");
  // 56 base64 characters hold 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  auto from_file = parse_public_key(key.configured());
  auto from_line = parse_public_key(key_line);
  ASSERT_TRUE(from_file);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_EQ(from_file->key_id, from_line->key_id);
  EXPECT_EQ(key.configured().size(), 152u);

  for (const char* bad : {"", "not base64!", "QUJD", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    SCOPED_TRACE(bad);
    auto got = parse_public_key(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, k_invalid_public_key);
  }
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  // Lengths 0 to 6 cover each remainder modulo 3, so endings with no, two and one "=" are
  // exercised.
  for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto bytes = to_bytes(s);
    auto back = decode_base64(encode_base64(bytes));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(encode_base64(to_bytes("fo")), "Zm8=");
  // In turn: padding missing, padding inside a group, too much padding, data after padding, and a
  // space. The last has four characters, so a length check alone would let it through.
  for (const char* bad : {"Zm8", "Zm=8", "Z===", "Zm8=Zm8=", "Zm 8"}) EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace quillet::update
