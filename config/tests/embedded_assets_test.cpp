/*
 * Runs the asset code against both the real interface table and small hand-made inputs. The
 * fixture wraps the compiled-in table, and its tests follow a request through serve_asset to the
 * body, content type and policy, recomputing the script hashes with OpenSSL. The remaining tests
 * call compose_csp, mime_type and brotli_decode directly or serve from a broken table. File names
 * and counts are those of the bundled interface, so a rebuilt interface with other names needs
 * them updated.
 */
#include "quillet/config/embedded_assets.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quillet::config;

constexpr std::string_view k_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' data: blob:; connect-src ipc: http://ipc.localhost";

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Builds a policy source such as 'sha256-...' with its single quotes. The 32 digest bytes become
// 44 Base64 characters, and `b64` also has room for the zero byte that EVP_EncodeBlock appends.
std::string sha256_hash(const std::string& data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

class Fixture : public ::testing::Test {
 protected:
  EmbeddedAssets assets{interface_table()};
};

TEST_F(Fixture, EveryStoredStreamDecodes) {
  ASSERT_EQ(assets.size(), 6u);
  for (const auto& f : interface_table().files) {
    SCOPED_TRACE(std::string(f.path));
    EXPECT_TRUE(assets.get(f.path).has_value());
  }
}

// The hashes cover the decoded scripts, not the stored Brotli streams, because a browser hashes
// the script text it receives. Sorting makes the comparison independent of the order in which the
// scripts are listed here.
TEST_F(Fixture, ScriptHashesAreSortedShaOfEveryScript) {
  const auto hashes = interface_table().script_hashes;
  ASSERT_EQ(hashes.size(), 2u);
  std::vector<std::string> expected = {sha256_hash(text(*assets.get("/theme-init.js"))),
                                       sha256_hash(text(*assets.get("/assets/app-Ab3_x-9Z.js")))};
  std::sort(expected.begin(), expected.end());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(hashes[i], expected[i]);
    // 8 characters for the opening quote and "sha256-", 44 of Base64 and the closing quote make
    // 53.
    EXPECT_EQ(hashes[i].size(), 53u);
  }
}

// `name` becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct Resolution {
  const char* name;
  const char* request;
  const char* served;  // path whose bytes must come back
  const char* type;
  bool policy;
};

class Resolve : public Fixture, public ::testing::WithParamInterface<Resolution> {};

TEST_P(Resolve, AnswersWithFileTypeAndPolicy) {
  const Resolution& c = GetParam();
  const AssetResponse r = serve_asset(assets, c.request, k_policy);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text(r.body), text(*assets.get(c.served)));
  EXPECT_EQ(r.content_type, c.type);
  EXPECT_EQ(r.content_security_policy.has_value(), c.policy);
}

// Paths that match no stored file end at "/index.html" with status 200. "/assets/" loses its slash
// and tries "/assets", "/assets.html" and "/assets/index.html" before that. The traversal row is
// looked up as a plain table key like any other path.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolve,
    ::testing::Values(
        Resolution{"root", "/", "/index.html", "text/html", true},
        Resolution{"bare_origin", "", "/index.html", "text/html", true},
        Resolution{"page", "/index.html", "/index.html", "text/html", true},
        Resolution{"page_without_extension", "/index", "/index.html", "text/html", true},
        Resolution{"route_of_the_interface", "/persons/p-1", "/index.html", "text/html", true},
        Resolution{"trailing_slash", "/assets/", "/index.html", "text/html", true},
        Resolution{"script", "/assets/app-Ab3_x-9Z.js", "/assets/app-Ab3_x-9Z.js", "text/javascript", false},
        Resolution{"percent_encoded", "/assets/app%2DAb3_x-9Z.js", "/assets/app-Ab3_x-9Z.js", "text/javascript", false},
        Resolution{"style", "/assets/style-Zz8_k2Lq.css", "/assets/style-Zz8_k2Lq.css", "text/css", false},
        Resolution{"icon", "/favicon.svg", "/favicon.svg", "image/svg+xml", false},
        Resolution{"font_by_signature", "/assets/font-Qq1_w2Ee.woff2", "/assets/font-Qq1_w2Ee.woff2",
                   "application/font-woff", false},
        Resolution{"traversal_is_just_unknown", "/../etc/passwd", "/index.html", "text/html", true},
        Resolution{"invalid_utf8", "/%FF%FE", "/index.html", "text/html", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Both hashes follow 'self' in their stored order, and the other directives keep their places. As
// the whole header is compared, it also shows that no further hashes are listed for this page
// alone.
TEST_F(Fixture, PagePolicyCarriesEveryScriptHashInScriptSrc) {
  const AssetResponse r = serve_asset(assets, "/", k_policy);
  ASSERT_TRUE(r.content_security_policy);
  const std::string& csp = *r.content_security_policy;
  const auto hashes = interface_table().script_hashes;
  EXPECT_EQ(csp, "default-src 'self'; script-src 'self' " + std::string(hashes[0]) + " " + std::string(hashes[1]) +
                     "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob:; "
                     "connect-src ipc: http://ipc.localhost");
}

TEST_F(Fixture, NoPolicyConfiguredMeansNoHeader) {
  EXPECT_FALSE(serve_asset(assets, "/", std::nullopt).content_security_policy);
}

TEST(Csp, AddsScriptSrcWhenThePolicyHasNone) {
  EXPECT_EQ(compose_csp("default-src 'self'", {"'sha256-x'"}), "default-src 'self'; script-src 'sha256-x'");
  // Doubled spaces and the empty directive between the semicolons disappear, and without hashes no
  // script-src is added.
  EXPECT_EQ(compose_csp("default-src  'self' ;; img-src data:", {}), "default-src 'self'; img-src data:");
}

// The PNG bytes show the order of the steps: "/a.svg" keeps its text type, while "/x.bin" takes
// image/png from the signature. The plain bytes match no signature, so there the extension
// decides, and an unknown one counts as HTML.
TEST(Mime, ExtensionThenSignatureThenExtension) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  const std::vector<std::uint8_t> plain = {'h', 'i'};
  struct Case {
    const char* path;
    const std::vector<std::uint8_t>* bytes;
    const char* type;
  };
  for (const Case& c :
       {Case{"/a.JS", &plain, "text/javascript"}, Case{"/a.json", &plain, "application/json"},
        Case{"/a.svg", &png, "image/svg+xml"}, Case{"/x.bin", &png, "image/png"},
        Case{"/x.bin", &plain, "application/octet-stream"}, Case{"/x", &plain, "application/octet-stream"},
        Case{"/x.weird", &plain, "text/html"}, Case{"/x.png", &plain, "image/png"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mime_type(c.path, *c.bytes), c.type);
  }
}

TEST(Decode, TruncatedOrTrailingStreamsCountAsNothing) {
  // Longer than the decoder's 16384-byte output buffer, so decoding needs at least seven rounds of
  // output.
  const std::string raw(100000, 'q');
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(raw.size()));
  // BrotliEncoderCompress reads the capacity from `size` and stores the written length in it. The
  // stream must be cut to that length, or the unused rest would count as trailing bytes.
  std::size_t size = stream.size();
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &size, stream.data()));
  stream.resize(size);
  auto whole = brotli_decode(stream);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), raw.size());

  auto truncated = stream;
  truncated.pop_back();
  EXPECT_FALSE(brotli_decode(truncated));
  auto trailing = stream;
  // The decoder reports success before reaching this byte; it is the length check after decoding
  // that refuses the stream.
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing));
}

// The request for "/app.js" finds its entry, fails to decode it and falls back to "/index.html",
// which fails as well. The last case has no table at all, so every lookup comes back empty.
TEST(Serve, MissingOrUndecodablePageIs500) {
  static const std::uint8_t garbage[] = {0xde, 0xad, 0xbe, 0xef};
  // The entries are in path order, as the binary search requires.
  static const StoredFile files[] = {{"/app.js", garbage, sizeof garbage}, {"/index.html", garbage, sizeof garbage}};
  static const EmbeddedTable table{files, {}, {}};
  const EmbeddedAssets broken(table);
  EXPECT_EQ(serve_asset(broken, "/", k_policy).status, 500);
  EXPECT_EQ(serve_asset(broken, "/app.js", k_policy).status, 500);
  EXPECT_EQ(serve_asset(EmbeddedAssets{}, "/", k_policy).status, 500);
}

}  // namespace
