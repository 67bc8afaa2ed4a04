// Checks the table generated from the real interface build (web/dist).
#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <string>

#include "quillet/config/embedded_assets.hpp"

namespace {

using namespace quillet::config;

std::string script_hash(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(InterfaceFiles, HoldsThePageItsStartScriptAndIcon) {
  const EmbeddedAssets assets(interface_table());
  for (const char* path : {"/index.html", "/theme-init.js", "/favicon.svg"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(assets.get(path).has_value());
  }
  for (const auto& file : interface_table().files) {
    const std::string_view p = file.path;
    EXPECT_TRUE(p == "/index.html" || p == "/theme-init.js" || p == "/favicon.svg" || p.starts_with("/assets/")) << p;
    EXPECT_FALSE(p.ends_with(".map")) << p;
  }
}

TEST(InterfaceFiles, EveryStreamDecodesAndEveryScriptIsHashed) {
  const EmbeddedAssets assets(interface_table());
  std::vector<std::string> expected;
  for (const auto& file : interface_table().files) {
    auto bytes = assets.get(file.path);
    ASSERT_TRUE(bytes) << file.path;
    if (file.path.ends_with(".js")) expected.push_back(script_hash(*bytes));
  }
  std::sort(expected.begin(), expected.end());
  const auto hashes = interface_table().script_hashes;
  ASSERT_EQ(hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(hashes[i], expected[i]);
}

TEST(InterfaceFiles, PageCarriesThePolicyWithAllScriptHashes) {
  const EmbeddedAssets assets(interface_table());
  const AssetResponse page =
      serve_asset(assets, "/", std::string_view("script-src 'self'; style-src 'self' 'unsafe-inline'"));
  ASSERT_EQ(page.status, 200);
  ASSERT_TRUE(page.content_security_policy);
  for (auto h : interface_table().script_hashes) EXPECT_NE(page.content_security_policy->find(h), std::string::npos);
  EXPECT_NE(page.content_security_policy->find("style-src 'self' 'unsafe-inline'"), std::string::npos);
}

}  // namespace
