#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "primed_identity.hpp"
#include "quillet/common/sealed_token.hpp"
#include "quillet/testing/files.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;
using quillet::common::testing::ScopedEnv;
using quillet::testing::mode_of;
using quillet::testing::read_text;
using quillet::testing::TempDir;
using quillet::testing::write_text;

namespace {

constexpr const char* k_hardware_id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
constexpr fs::perms k_file_mode = fs::perms::owner_read | fs::perms::owner_write;

std::string hex(const quillet::common::SealingKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : key) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(SealingKey, FixedDerivationOfTheNormalisedId) {
  // Pinned: a change of the derivation's constants would make every stored token unreadable.
  const std::string expected = "3cbc97efaa4ad6d9ab580b129521263d6946628b0d6cba6393715aa781cebf0c";
  auto key = quillet::common::derive_sealing_key(k_hardware_id);
  ASSERT_TRUE(key);
  EXPECT_EQ(hex(*key), expected);
  auto upper = quillet::common::derive_sealing_key("  3D1219C7C4C5404AAA1F6D2A48ADFDA4\n");
  ASSERT_TRUE(upper);
  EXPECT_EQ(hex(*upper), expected);
  for (const char* blank : {"", " \t\n"}) {
    auto empty = quillet::common::derive_sealing_key(blank);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text, "cannot derive sealing key from empty hardware UUID");
  }
}

std::string b64(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A sealed file for any plaintext bytes, made independently of the code under test.
std::string seal_raw(std::string_view plaintext, const std::string& hardware_id = k_hardware_id) {
  auto key = quillet::common::derive_sealing_key(hardware_id);
  std::vector<unsigned char> nonce(12, 7), ct(plaintext.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, final_len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce.data());
  EVP_EncryptUpdate(ctx, ct.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, ct.data() + len, &final_len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, ct.data() + plaintext.size());
  EVP_CIPHER_CTX_free(ctx);
  return R"({"v":1,"nonce":")" + b64(nonce) + R"(","ct":")" + b64(ct) + "\"}\n";
}

class SealedFile : public ::testing::Test {
 protected:
  TempDir m_tmp;
  fs::path m_file = m_tmp.path() / "home" / "desktop" / "quillet-refresh-token.sealed";

  std::optional<std::string> open(const std::string& hardware_id = k_hardware_id) {
    auto got = quillet::common::open_token_file(m_file, hardware_id);
    EXPECT_TRUE(got) << got.error().text;
    return got ? *got : std::nullopt;
  }
};

TEST_F(SealedFile, RoundTripWritesOneCompactLineWithPrivateModes) {
  ASSERT_TRUE(quillet::common::seal_token_file(m_file, k_hardware_id, "rt-\xC3\xA9t\xC3\xA9-123"));
  EXPECT_EQ(open(), "rt-\xC3\xA9t\xC3\xA9-123");
  EXPECT_EQ(open("3D1219C7C4C5404AAA1F6D2A48ADFDA4"), "rt-\xC3\xA9t\xC3\xA9-123");

  const std::string text = read_text(m_file);
  ASSERT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_EQ(text.find(' '), std::string::npos);
  const auto json = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(json.begin().key(), "v");
  EXPECT_EQ(json["v"], 1);
  EXPECT_EQ(json["nonce"].get<std::string>().size(), 16u);
  EXPECT_EQ(mode_of(m_file), k_file_mode);
  EXPECT_EQ(mode_of(m_file.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode_of(m_file.parent_path().parent_path()), fs::perms::owner_all);
}

TEST_F(SealedFile, EverySaveDrawsANewNonce) {
  ASSERT_TRUE(quillet::common::seal_token_file(m_file, k_hardware_id, "same"));
  const auto first = nlohmann::json::parse(read_text(m_file));
  ASSERT_TRUE(quillet::common::seal_token_file(m_file, k_hardware_id, "same"));
  const auto second = nlohmann::json::parse(read_text(m_file));
  EXPECT_NE(first["nonce"], second["nonce"]);
  EXPECT_NE(first["ct"], second["ct"]);
}

TEST_F(SealedFile, FailedRandomSourceKeepsTheOldFile) {
  ASSERT_TRUE(quillet::common::seal_token_file(m_file, k_hardware_id, "old"));
  const std::string before = read_text(m_file);
  auto got = quillet::common::seal_token_file(m_file, k_hardware_id, "new", [](std::span<std::uint8_t>) {
    return quillet::Result<void>(quillet::fail("Function not implemented (os error 38)"));
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "OS random source failed: Function not implemented (os error 38)");
  EXPECT_EQ(read_text(m_file), before);
}

TEST_F(SealedFile, AnotherComputersFileReadsAsNoToken) {
  ASSERT_TRUE(quillet::common::seal_token_file(m_file, "other-machine", "token"));
  EXPECT_EQ(open(), std::nullopt);
  EXPECT_TRUE(fs::exists(m_file));
}

TEST_F(SealedFile, ContentProblemsReadAsNoTokenAndLeaveTheFile) {
  ASSERT_TRUE(quillet::common::seal_token_file(m_file, k_hardware_id, "token"));
  const std::string good = read_text(m_file);
  const auto json = nlohmann::json::parse(good);
  const std::string nonce = json["nonce"], ct = json["ct"];
  std::string flipped = ct;
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  const std::string last_bit = ct.substr(0, ct.size() - 2) + (ct[ct.size() - 2] == 'A' ? "B" : "A") + "=";

  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"changed_ct", R"({"v":1,"nonce":")" + nonce + R"(","ct":")" + flipped + "\"}"},
      {"version_2", R"({"v":2,"nonce":")" + nonce + R"(","ct":")" + ct + "\"}"},
      {"version_as_text", R"({"v":"1","nonce":")" + nonce + R"(","ct":")" + ct + "\"}"},
      {"version_as_float", R"({"v":1.5,"nonce":")" + nonce + R"(","ct":")" + ct + "\"}"},
      {"duplicated_key", R"({"v":1,"v":1,"nonce":")" + nonce + R"(","ct":")" + ct + "\"}"},
      {"missing_ct", R"({"v":1,"nonce":")" + nonce + "\"}"},
      {"only_braces", "{}"},
      {"empty", ""},
      {"array", "[1]"},
      {"trailing_text", good + "x"},
      {"two_values", good + good},
      {"nul_then_text", good + '\0' + "x"},
      {"nul_at_the_end", good + '\0'},
      {"nested_too_deeply", R"({"v":1,"x":)" + std::string(300, '[') + std::string(300, ']') + R"(,"nonce":")" + nonce +
                                R"(","ct":")" + ct + "\"}"},
      {"nonce_too_short", R"({"v":1,"nonce":"AAAAAAAAAAA=","ct":")" + ct + "\"}"},
      {"nonce_unpadded", R"({"v":1,"nonce":")" + nonce.substr(0, 15) + R"(","ct":")" + ct + "\"}"},
      {"ct_not_base64", R"({"v":1,"nonce":")" + nonce + R"(","ct":"*)" + ct.substr(1) + "\"}"},
      {"ct_padding_not_canonical", R"({"v":1,"nonce":")" + nonce + R"(","ct":")" + last_bit + "\"}"},
      {"ct_shorter_than_tag", R"({"v":1,"nonce":")" + nonce + R"(","ct":"AAAA"})"},
      {"empty_token", seal_raw("")},
      {"token_not_utf8", seal_raw("ab\xff")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(m_file, c.content);
    EXPECT_EQ(open(), std::nullopt);
    EXPECT_EQ(read_text(m_file), c.content);
  }
}

TEST_F(SealedFile, LenientWhereTheFormatAllows) {
  ASSERT_TRUE(quillet::common::seal_token_file(m_file, k_hardware_id, "token"));
  const auto json = nlohmann::json::parse(read_text(m_file));
  const std::string nonce = json["nonce"], ct = json["ct"];
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"other_key_order", R"({"ct":")" + ct + R"(","nonce":")" + nonce + R"(","v":1})"},
      {"extra_keys", R"({"v":1,"note":{"v":2,"v":3},"nonce":")" + nonce + R"(","ct":")" + ct + "\"}"},
      {"white_space_around", "\n  {\n \"v\" : 1,\n \"nonce\": \" " + nonce + " \",\n \"ct\": \"" + ct + "\"\n}\n\n"},
      {"independent_sealer", seal_raw("token")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(m_file, c.content);
    EXPECT_EQ(open(), "token");
  }
}

// The commands, on an app home in a fresh folder.
class TokenCommands : public ::testing::Test {
 protected:
  TokenCommands() { m_env.set("DORVELMONT_APP_HOME", m_home.string()); }
  TempDir m_tmp;
  ScopedEnv m_env;
  fs::path m_home = m_tmp.path() / "app";
  fs::path m_file = m_home / "desktop" / "quillet-refresh-token.sealed";
};

TEST_F(TokenCommands, SaveLoadClear) {
  auto none = quillet::common::refresh_token_load({});
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_TRUE(none->is_null());
  auto cleared = quillet::common::refresh_token_clear({});
  ASSERT_TRUE(cleared) << cleared.error().text;
  EXPECT_FALSE(fs::exists(m_home));

  auto saved = quillet::common::refresh_token_save({{"token", "rt-1"}});
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_TRUE(saved->is_null());
  auto loaded = quillet::common::refresh_token_load({});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, "rt-1");

  ASSERT_TRUE(quillet::common::refresh_token_clear({}));
  EXPECT_FALSE(fs::exists(m_file));
  EXPECT_TRUE(fs::is_directory(m_home / "desktop"));
  EXPECT_TRUE(quillet::common::refresh_token_load({})->is_null());
}

TEST_F(TokenCommands, RefusedSavesLeaveTheOldFile) {
  ASSERT_TRUE(quillet::common::refresh_token_save({{"token", "old"}}));
  const std::string before = read_text(m_file);
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* failure;
  } cases[] = {
      {"empty_token", {{"token", ""}}, "cannot seal empty secret"},
      {"missing_token", nlohmann::json::object(), "command refresh_token_save missing required key token"},
      {"token_not_text",
       {{"token", 5}},
       "invalid args `token` for command `refresh_token_save`: invalid type: number, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = quillet::common::refresh_token_save(c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.failure);
    EXPECT_EQ(read_text(m_file), before);
  }
}

TEST_F(TokenCommands, LinksAndFoldersAreRefusedAndNothingIsFollowed) {
  fs::create_directories(m_home / "desktop");
  write_text(m_tmp.path() / "target", "keep");
  fs::create_symlink(m_tmp.path() / "target", m_file);

  auto save = quillet::common::refresh_token_save({{"token", "t"}});
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().text, "refusing symlink: " + m_file.string());
  auto load = quillet::common::refresh_token_load({});
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().text, "refusing symlink: " + m_file.string());
  auto clear = quillet::common::refresh_token_clear({});
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().text, "refusing to remove symlink: " + m_file.string());
  EXPECT_TRUE(fs::is_symlink(m_file));
  EXPECT_EQ(read_text(m_tmp.path() / "target"), "keep");

  fs::remove(m_file);
  fs::create_directory(m_file);
  save = quillet::common::refresh_token_save({{"token", "t"}});
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().text, "refusing non-regular file: " + m_file.string());
  load = quillet::common::refresh_token_load({});
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().text, "refusing non-regular file: " + m_file.string());
  clear = quillet::common::refresh_token_clear({});
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().text, "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(m_file));
}

TEST_F(TokenCommands, FoldersOnTheWayMustBeRealFolders) {
  fs::create_directory(m_tmp.path() / "real");
  fs::create_directory_symlink(m_tmp.path() / "real", m_home);
  auto linked_home = quillet::common::refresh_token_save({{"token", "t"}});
  ASSERT_FALSE(linked_home);
  EXPECT_EQ(linked_home.error().text, "refusing symlink directory: " + m_home.string());

  fs::remove(m_home);
  fs::create_directory(m_home);
  write_text(m_home / "desktop", "");
  auto desktop_file = quillet::common::refresh_token_save({{"token", "t"}});
  ASSERT_FALSE(desktop_file);
  EXPECT_EQ(desktop_file.error().text, "path is not a directory: " + (m_home / "desktop").string());
  EXPECT_TRUE(fs::is_empty(m_tmp.path() / "real"));
}

TEST(TokenCommandsWithoutHome, EveryCommandFails) {
  ScopedEnv env;
  env.set("DORVELMONT_APP_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  env.set("USERPROFILE", std::nullopt);
  for (const auto& got : {quillet::common::refresh_token_save({{"token", "t"}}),
                          quillet::common::refresh_token_load({}), quillet::common::refresh_token_clear({})}) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "no home directory");
  }
}

}  // namespace
