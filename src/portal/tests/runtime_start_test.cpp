/*
 * Checks the helpers a portal start depends on, then the start itself with real child processes.
 * The first tests are plain calls: reading account claims from a token, the keyed login
 * fingerprint, and choosing and accepting the path of a page PDF. The fixture tests write a
 * scenario file, call start_runtime on a background runtime and block until its coroutine ends.
 * They then look at the runs folder, because a failed start must leave nothing in it and a
 * shutdown must empty it.
 */
#include "quillet/portal/runtime_start.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>

#include "quillet/support/runtime.hpp"
#include "quillet/testing/files.hpp"

namespace {

using namespace quillet;
using namespace quillet::portal;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Encodes without padding, six bits at a time. The bytes fb ff give "-_8": 62, then 63, then the
// four bits left over, 1111, filled up to 111100, which is 60.
std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  // Read as unsigned char, because a signed char above 7f would be sign-extended and set all the
  // higher bits of acc.
  for (unsigned char c : bytes) {
    // Old bits simply fall off the top. At most four bits are pending here, so 32 bits are plenty,
    // and the mask of 63 hides whatever stays above them.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 63]);
  return out;
}

// The last piece is the plain text "sig", so rows that expect success also show that reading the
// claims does not need a genuine signature.
std::string token_with(const std::string& payload) { return "eyJhbGciOiJFZERTQSJ9." + base64url(payload) + ".sig"; }

TEST(TokenClaims, Table) {
  const std::string claims = R"({"platform_user_ref":"user_1","platform_account_ref":"acct_1","exp":1})";
  const RuntimeAccountClaims expected{"user_1", "acct_1"};
  // The arrays sit inside the claims object, so the JSON is one level deeper than the argument:
  // nested(100) is 101 levels deep.
  const auto nested = [](int levels) {
    return R"({"platform_user_ref":"user_1","platform_account_ref":"acct_1","x":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  struct Case {
    const char* name;
    std::string token;
    bool reads;
  };
  // The padding row cuts off the four characters of ".sig" and puts "==" before it. Two signs are
  // right because the claims are 70 bytes, one more than a multiple of three. The NUL row builds
  // its NUL with std::string(1, '\0'), since a literal passed as a C string would end there.
  const Case cases[] = {
      {"three pieces", token_with(claims), true},
      {"two pieces", "h." + base64url(claims), true},
      {"padding at the end", token_with(claims).substr(0, token_with(claims).size() - 4) + "==.sig", true},
      {"no dot", base64url(claims), false},
      {"claims are numbers", token_with(R"({"platform_user_ref":1,"platform_account_ref":"a"})"), false},
      {"a claim missing", token_with(R"({"platform_user_ref":"u"})"), false},
      {"not an object", token_with(R"(["platform_user_ref"])"), false},
      {"not JSON", token_with("{nope"), false},
      {"text after the JSON", token_with(claims + " x"), false},
      {"not base64", "h.!!!!.s", false},
      {"standard base64 alphabet", "h." + base64url("\xfb\xff") + "+/.s", false},
      {"text, NUL and junk after the JSON", token_with(claims + std::string(1, '\0') + "x"), false},
      {"deep, within the limit", token_with(nested(100)), true},
      // The claims object and the arrays in it: 128 levels read, 129 do not.
      {"at the limit", token_with(nested(127)), true},
      {"one over the limit", token_with(nested(128)), false},
      {"too deep", token_with(nested(200)), false},
      {"empty payload", "h..s", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_token_claims(c.token);
    EXPECT_EQ(got.has_value(), c.reads);
    // A token that reads against expectation has already failed the check above, so its claims are
    // not compared too.
    if (got && c.reads) {
      EXPECT_EQ(*got, expected);
    }
  }
}

// Computes SipHash with one compression and three finalization rounds through OpenSSL, as an
// independent result to hold siphash against.
std::uint64_t openssl_siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  unsigned char key[16];
  // Both key halves are laid out lowest byte first, as SipHash reads them: k0 = 1 gives 01
  // followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<unsigned char>(k0 >> (8 * i));
    key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // These must be variables that live until EVP_MAC_init, because each OSSL_PARAM keeps a pointer
  // to its value. The size of 8 matches both out and the 64-bit result of siphash.
  unsigned int c = 1, d = 3, size = 8;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_init(ctx, key, sizeof key, params), 1);
  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char out[8];
  std::size_t len = 0;
  EVP_MAC_final(ctx, out, &len, sizeof out);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  std::uint64_t v = 0;
  // Widened before the shift, since shifting an int by up to 56 bits would be undefined.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{out[i]} << (8 * i);
  return v;
}

TEST(LoginFingerprint, SipHash) {
  // The reference vectors of SipHash-2-4 (key 00..0f).
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash(k0, k1, "", 2, 4), 0x726fdb47dd0e0e31ULL);
  std::string fifteen;
  // The bytes 00 to 0e: one full block of eight and a last block with seven, the longest tail
  // there can be.
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash(k0, k1, fifteen, 2, 4), 0xa129ca6149be45e5ULL);
  // SipHash-1-3 as the system's crypto library computes it, for lengths around a block.
  for (std::size_t n : {0, 1, 7, 8, 9, 16, 31}) {
    const std::string bytes(n, '\x5a');
    EXPECT_EQ(siphash(1, 2, bytes, 1, 3), openssl_siphash13(1, 2, bytes)) << n;
  }

  const std::array<std::uint64_t, 2> keys{11, 22};
  EXPECT_EQ(login_fingerprint(keys, "rep", "pw"), login_fingerprint(keys, "rep", "pw"));
  // Simply joining user and password would give "abc" on both sides, so the boundary between them
  // has to enter the hash.
  EXPECT_NE(login_fingerprint(keys, "ab", "c"), login_fingerprint(keys, "a", "bc"));
  EXPECT_NE(login_fingerprint(keys, "rep", "pw"), login_fingerprint(keys, "rep", "pw2"));
  EXPECT_NE(login_fingerprint(keys, "rep", "pw"), login_fingerprint({11, 23}, "rep", "pw"));
}

TEST(PagePdfPath, FirstFreeCandidateAndOnlyTheRequestedPath) {
  quillet::testing::TempDir dir;
  const PagePdfTarget target{dir.path(), "filled.pdf"};
  EXPECT_EQ(choose_page_pdf_path(target), dir.path() / "filled.pdf");
  quillet::testing::write_text(dir.path() / "filled.pdf", "x");
  EXPECT_EQ(choose_page_pdf_path(target), dir.path() / "filled (1).pdf");
  // fs::exists follows links and would report this name as free, so the choice has to look at the
  // link itself.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "filled (1).pdf");
  EXPECT_EQ(choose_page_pdf_path(target), dir.path() / "filled (2).pdf") << "a dangling link counts as there";

  const fs::path asked = dir.path() / "filled (2).pdf";
  struct Case {
    PagePdf reported;
    std::optional<fs::path> requested;
    bool accepted;
  };
  // Acceptance needs at least one page, a request, a .pdf ending in either case and the very path
  // that was asked for. The "/../" row leads to the same name once normalized and is still
  // refused. None of these files is created here, so acceptance does not depend on the file being
  // there.
  const Case cases[] = {
      {{asked.string(), 3}, asked, true},
      {{asked.string(), 0}, asked, false},
      {{(dir.path() / "other.pdf").string(), 3}, asked, false},
      {{asked.string() + "/../filled (2).pdf", 3}, asked, false},
      {{asked.string(), 3}, std::nullopt, false},
      {{(dir.path() / "x.txt").string(), 1}, dir.path() / "x.txt", false},
      {{(dir.path() / "X.PDF").string(), 1}, dir.path() / "X.PDF", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_page_pdf(c.reported, c.requested).has_value(), c.accepted) << c.reported.path;
  }
}

class StartRuntime : public ::testing::Test {
 protected:
  // Each test has its own temporary folder, so both variables are overwritten for each test,
  // before any runtime is started.
  StartRuntime() {
    m_scenario = m_dir.path() / "scenario.json";
    ::setenv("ZIRVAN_STANDIN_SCENARIO", m_scenario.c_str(), 1);
    ::setenv("ZIRVAN_STANDIN_EVENTS", (m_dir.path() / "events.jsonl").c_str(), 1);
    m_config.runtime_path = fs::path(ZIRVAN_STANDIN_RUNTIME);
    m_config.runs_dir = m_dir.path() / "portal-runs";
    m_config.expected_issuer = "http://127.0.0.1:48701";
  }
  // Joined in the destructor body, while the folder and the config that running work may use still
  // exist.
  ~StartRuntime() override { m_rt.join(); }

  // The temporary stream is closed at the end of its statement, so the file is complete before a
  // runtime starts. Removing the ".claims" file lets a test that loops over scenarios begin each
  // one afresh; a missing file is no error.
  void scenario(const json& instance) {
    std::ofstream(m_scenario) << json{{"instances", json::array({instance})}}.dump();
    fs::remove(fs::path(m_scenario.string() + ".claims"));
  }
  zirvan::RuntimeEnvironment environment() {
    zirvan::RuntimeEnvironment e;
    e.executor = m_rt.executor();
    e.blocking_pool = &m_rt.blocking_pool();
    e.cleanup = clean_up_run_folder;
    return e;
  }
  // A value asio can make empty (tl::expected of a client cannot be).
  template <class T>
  static asio::awaitable<std::optional<T>> wrapped(asio::awaitable<T> work) {
    co_return co_await std::move(work);
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(m_rt.executor(), wrapped(std::move(work)), asio::use_future);
    // There is no T to return after a timeout, and the coroutine may still be using the fixture,
    // so the whole process ends here.
    if (future.wait_for(40s) != std::future_status::ready) {
      ADD_FAILURE() << "timed out";
      std::abort();
    }
    // get() rethrows what the coroutine threw. After a normal end the optional is always filled.
    return std::move(*future.get());
  }
  // A runs folder that does not exist counts as zero, the same as an empty one.
  std::size_t run_folders() {
    std::error_code ec;
    if (!fs::exists(m_config.runs_dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_config.runs_dir), fs::directory_iterator()));
  }
  // Returns a bool because run() needs a value to put into its optional.
  static asio::awaitable<bool> shut_down(zirvan::RuntimeClient client) {
    co_await zirvan::shutdown_runtime(std::move(client));
    co_return true;
  }

  quillet::testing::TempDir m_dir;
  fs::path m_scenario;
  PortalConfig m_config;
  RuntimeAccountClaims m_claims{"user_1", "acct_1"};
  support::Runtime m_rt{2, 2};
};

TEST_F(StartRuntime, AReadyRuntimeInANewRunFolderWhichItsShutdownRemoves) {
  scenario(json::object());
  auto client = run(start_runtime(m_config, m_claims, environment()));
  ASSERT_TRUE(client);
  const fs::path folder = client->run_folder();
  EXPECT_EQ(folder.parent_path(), m_config.runs_dir);
  EXPECT_EQ(folder.filename().string().size(), 8u);
  EXPECT_TRUE(fs::is_directory(folder / "state"));
  EXPECT_TRUE(fs::is_directory(folder / "profile"));
  EXPECT_EQ(quillet::testing::mode_of(folder), fs::perms(0700));
  EXPECT_TRUE(run(shut_down(std::move(*client))));
  EXPECT_EQ(run_folders(), 0u);
}

// All cases share one runs folder, so a run folder left by one would also show in the count of the
// next.
TEST_F(StartRuntime, FailuresAndWhatTheyLeave) {
  struct Case {
    const char* name;
    json instance;
    LaunchFailure failure;
  };
  const Case cases[] = {
      {"contract version 2", {{"doctor", {{"mode", "ok"}, {"version", "2.0"}}}}, LaunchFailure::incompatible},
      {"no doctor reply", {{"doctor", {{"mode", "no_reply"}}}}, LaunchFailure::start_failed},
      {"exits before ready", {{"ready", {{"mode", "exit"}}}}, LaunchFailure::start_failed},
      {"a log line first", {{"ready", {{"mode", "log_first"}}}}, LaunchFailure::start_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(c.instance);
    auto got = run(start_runtime(m_config, m_claims, environment()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.failure);
    EXPECT_EQ(run_folders(), 0u) << "the run folder is removed again";
  }
}

TEST_F(StartRuntime, WithoutTheExecutableNothingIsCreated) {
  // A path with nothing there, a folder in place of a program, and no path at all. The last check
  // shows that the path is examined before the runs folder is made.
  for (const std::optional<fs::path>& path : {std::optional<fs::path>(m_dir.path() / "missing"),
                                              std::optional<fs::path>(m_dir.path()), std::optional<fs::path>()}) {
    m_config.runtime_path = path;
    auto got = run(start_runtime(m_config, m_claims, environment()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), LaunchFailure::missing);
    EXPECT_FALSE(fs::exists(m_config.runs_dir));
  }
}

}  // namespace
