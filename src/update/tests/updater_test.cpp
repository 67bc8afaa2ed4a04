/*
 * Exercises updating from version comparison and manifest parsing up to a downloaded, verified
 * archive, against a local UpdateServer. The pure functions are driven by tables. The server tests
 * publish a signed offer, call check for a release and hand that release to download; since check
 * succeeds with an empty result when nothing newer exists, they assert that a release is there
 * before using it. Offers are signed with the fixture's key, whose public half goes into the
 * settings, so a test provokes a failure by changing the offer after it is built.
 */
#include "quillet/update/updater.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quillet::update {
namespace {

using testing::Bytes;
using testing::FakeApp;
using testing::SigningKey;
using testing::TempDir;
using testing::UpdateServer;

TEST(CompareVersions, FollowsSemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  };
  // Numeric parts compare as numbers, so 0.1.10 is above 0.1.9 and beta.11 above beta.2. A
  // prerelease is below its release, a numeric identifier below a textual one (alpha.1 before
  // alpha.beta), and a longer list wins when the shared part is equal. Build metadata doesn't
  // count.
  const Case cases[] = {
      {"0.1.9", "0.1.8", 1},
      {"0.1.8", "0.1.8", 0},
      {"0.1.7", "0.1.8", -1},
      {"0.2.0", "0.1.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.10", "0.1.9", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.5", "1.0.0+build.7", 0},
      {"0.1.9-rc.1", "0.1.8", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = config::parse_semver(c.a), b = config::parse_semver(c.b);
    ASSERT_TRUE(a && b);
    auto got = compare_versions(*a, *b);
    // Reduced to -1, 0 or 1, because the table gives only the sign.
    EXPECT_EQ(got < 0 ? -1 : (got > 0 ? 1 : 0), c.order);
    // Swapping the arguments must flip the sign, which catches a comparison that treats its two
    // sides differently.
    auto back = compare_versions(*b, *a);
    EXPECT_EQ(back < 0 ? -1 : (back > 0 ? 1 : 0), -c.order);
  }
}

TEST(FillEndpoint, ReplacesEveryPlaceholder) {
  // The bundle type is not an argument; it is filled in as tar.gz.
  EXPECT_EQ(fill_endpoint("https://u.example/{{target}}/{{arch}}/latest.json?v={{current_version}}&t={{bundle_type}}",
                          "linux", "aarch64", "0.1.8"),
            "https://u.example/linux/aarch64/latest.json?v=0.1.8&t=tar.gz");
  // A repeated placeholder is replaced each time, and an unknown one stays as it is.
  EXPECT_EQ(fill_endpoint("{{target}}{{target}}{{unknown}}", "linux", "x86_64", "1"), "linuxlinux{{unknown}}");
}

TEST(ParseManifest, ReadsTheEntryOfThisPlatform) {
  // The manifest carries the signature file in base64, and the parser returns it decoded, as
  // checked below.
  const std::string sig = encode_base64(testing::to_bytes("signature file\n"));
  const std::string good = R"({"version":"0.2.0","notes":"Fixes","pub_date":"2026-12-20T00:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://u.example/a.tar.gz","signature":")" +
                           sig + R"("}}})";
  auto r = parse_manifest(good, "linux-x86_64");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->version, "0.2.0");
  EXPECT_EQ(r->notes, "Fixes");
  EXPECT_EQ(r->url, "https://u.example/a.tar.gz");
  EXPECT_EQ(r->signature, "signature file\n");

  // Leaves out notes and pub_date, which shows that both are optional.
  const std::string for_this =
      R"({"version":"0.2.0","platforms":{"linux-aarch64":{"url":"u","signature":")" + sig + R"("}}})";
  // Established first, so that cases built on this text fail because of what they add.
  ASSERT_TRUE(parse_manifest(for_this, "linux-aarch64"));
  // substr(1) drops the opening brace, so the members of for_this continue the object begun here.
  // The brackets balance and the syntax holds, leaving an array 256 levels deep; version appears
  // twice with the same value.
  const std::string deep =
      R"({"version":"0.2.0","x":)" + std::string(256, '[') + std::string(256, ']') + "," + for_this.substr(1);
  struct Case {
    const char* name;
    std::string body;
    std::string failure;
  };
  // The NUL is added as a one-character string so that it stays in the body; a parser stopping
  // there would accept the good text before it. The "v2" case has no platforms either, yet the
  // version is what gets reported, so it is checked first.
  const Case cases[] = {
      {"other platform only", good, std::string(k_no_platform) + "linux-aarch64"},
      {"text, NUL and junk", for_this + std::string(1, '\0') + "junk", std::string(k_invalid_manifest)},
      {"nested too deeply", deep, std::string(k_invalid_manifest)},
      {"not json", "<html>", std::string(k_invalid_manifest)},
      {"no version", R"({"platforms":{}})", std::string(k_invalid_manifest)},
      {"version not semantic", R"({"version":"v2","platforms":{}})", std::string(k_invalid_manifest) + ": version v2"},
      {"no url", R"({"version":"0.2.0","platforms":{"linux-aarch64":{"signature":"QQ=="}}})",
       std::string(k_invalid_manifest)},
      {"signature not base64", R"({"version":"0.2.0","platforms":{"linux-aarch64":{"url":"u","signature":"!"}}})",
       std::string(k_invalid_signature)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_manifest(c.body, "linux-aarch64");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.failure);
  }
}

class UpdaterAgainstServer : public ::testing::Test {
 protected:
  std::shared_ptr<Updater> make_updater() {
    UpdaterSettings s;
    // The offers made in this class are measured against this version.
    s.current_version = "0.1.8";
    s.endpoint = server.endpoint();
    s.pubkey = key.configured();
    s.allow_loopback_http = true;
    auto u = Updater::create(std::move(s));
    EXPECT_TRUE(u) << u.error().text;
    return *u;
  }
  UpdateServer::Offer offer(const std::string& version) {
    UpdateServer::Offer o;
    o.version = version;
    o.archive = testing::release_archive(version);
    // Signs the finished archive, so it must come after the archive is set. Changing o.archive
    // later makes the signature stale.
    o.signature = key.sign(o.archive);
    return o;
  }

  TempDir dir;
  // Needs dir to exist, so the order of these members matters.
  SigningKey key{dir.path()};
  UpdateServer server;
  FakeApp app;
};

TEST_F(UpdaterAgainstServer, OffersOnlyAStrictlyNewerVersion) {
  auto updater = make_updater();
  // 0.1.8-rc.1 sorts below the current 0.1.8 and isn't offered, while 0.1.9-rc.1 sorts above it
  // and is, prerelease or not. 0.1.8+build.2 counts as equal.
  for (auto [version, offered] : {std::pair{"0.1.9", true},
                                  {"0.1.8", false},
                                  {"0.1.7", false},
                                  {"0.1.8-rc.1", false},
                                  {"0.1.9-rc.1", true},
                                  {"0.1.8+build.2", false}}) {
    SCOPED_TRACE(version);
    server.offer(offer(version));
    auto got = app.run(updater->check());
    // Having nothing to offer is not an error: the result holds an empty optional.
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->has_value(), offered);
    if (offered) {
      EXPECT_EQ((*got)->version, version);
    }
  }
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // The path depends on the machine running the test, so the expected text is built from
  // arch_name().
  EXPECT_EQ(requests[0].target, "/linux/" + std::string(arch_name()) + "/latest.json");
  EXPECT_EQ(requests[0].values("accept"), std::vector<std::string>{"application/json"});
}

TEST_F(UpdaterAgainstServer, DownloadsAndVerifiesTheArchive) {
  auto updater = make_updater();
  server.offer(offer("0.1.9"));
  auto release = app.run(updater->check());
  // Two layers are checked: that the request succeeded and that it found a release.
  ASSERT_TRUE(release && *release);
  auto got = app.run(updater->download(**release));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->version, "0.1.9");
  // The expected archive is built anew, so release_archive has to give identical bytes for the
  // same version.
  EXPECT_EQ(got->archive, testing::release_archive("0.1.9"));
  auto requests = server.requests();
  EXPECT_EQ(requests.back().target, "/archive.tar.gz");
  EXPECT_EQ(requests.back().values("accept"), std::vector<std::string>{"application/octet-stream"});
}

TEST_F(UpdaterAgainstServer, FailsWithTheServersStatusOrABadSignature) {
  TempDir other_dir;
  SigningKey other(other_dir.path());
  struct Case {
    const char* name;
    std::function<void(UpdateServer::Offer&)> change;
    std::string failure;
  };
  // The status cases keep the archive and signature valid, so the status alone causes the failure.
  // The flipped byte is changed after signing, and the other key signs the unchanged archive.
  const Case cases[] = {
      {"archive missing", [](auto& o) { o.archive_status = 404; },
       "Download request failed with status: 404 Not Found"},
      {"server error", [](auto& o) { o.archive_status = 503; },
       "Download request failed with status: 503 Service Unavailable"},
      {"flipped byte", [](auto& o) { o.archive[o.archive.size() / 2] ^= 0x10; }, std::string(k_signature_mismatch)},
      {"another key", [&](auto& o) { o.signature = other.sign(o.archive); }, std::string(k_other_key)},
  };
  auto updater = make_updater();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = offer("0.1.9");
    c.change(o);
    server.offer(o);
    // Still succeeds in each case: check doesn't look at the archive, so these faults surface in
    // download.
    auto release = app.run(updater->check());
    ASSERT_TRUE(release && *release);
    auto got = app.run(updater->download(**release));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.failure);
  }

  auto o = offer("0.1.9");
  // Here check itself fails, with wording that names the manifest rather than the download.
  o.manifest_status = 404;
  server.offer(o);
  auto manifest = app.run(updater->check());
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().text, "Manifest request failed with status: 404 Not Found");

  o = offer("0.1.9");
  // A newer version without an entry for this platform is an error, not "no update", and the
  // message names the platform that was looked for.
  o.platform = "windows-x86_64";
  server.offer(o);
  manifest = app.run(updater->check());
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().text, std::string(k_no_platform) + "linux-" + std::string(arch_name()));
}

TEST_F(UpdaterAgainstServer, RefusesAnArchiveLargerThanTheCap) {
  UpdaterSettings s;
  s.current_version = "0.1.8";
  s.endpoint = server.endpoint();
  s.pubkey = key.configured();
  s.allow_loopback_http = true;
  // The offer is otherwise good, so the size is what ends the download. The cap doesn't stop the
  // manifest request, which has to succeed first.
  s.max_download_bytes = 64;
  auto updater = Updater::create(std::move(s));
  ASSERT_TRUE(updater);
  server.offer(offer("0.1.9"));
  auto release = app.run((*updater)->check());
  ASSERT_TRUE(release && *release);
  auto got = app.run((*updater)->download(**release));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, k_too_large);
}

TEST_F(UpdaterAgainstServer, RefusesPlainHttpUnlessLoopbackHttpIsAllowed) {
  UpdaterSettings s;
  s.current_version = "0.1.8";
  s.endpoint = server.endpoint();
  s.pubkey = key.configured();
  s.allow_loopback_http = false;
  auto updater = Updater::create(std::move(s));
  // Creating the updater accepts the plain http endpoint; the refusal comes when check tries to
  // use it.
  ASSERT_TRUE(updater);
  server.offer(offer("0.1.9"));
  auto got = app.run((*updater)->check());
  ASSERT_FALSE(got);
  // Zero manifests served shows that the refusal came before the server answered, not after.
  EXPECT_EQ(server.manifests(), 0);
}

TEST(UpdaterSettingsFromConfiguration, NeedsTheUpdaterSection) {
  config::ApplicationConfiguration c;
  c.version = "0.1.8";
  // Without an updater section there are no settings to build, even with a version set.
  EXPECT_FALSE(updater_settings(c, "/opt/quillet/quillet-desktop"));
  // The configuration holds a list of endpoints and the settings a single one, whose placeholders
  // are passed on unfilled.
  c.plugins["updater"] = {{"endpoints", {"https://u.example/{{target}}/{{arch}}/latest.json"}}, {"pubkey", "AAAA"}};
  auto s = updater_settings(c, "/opt/quillet/quillet-desktop");
  ASSERT_TRUE(s) << s.error().text;
  // The executable's path is split into its folder and its file name.
  EXPECT_EQ(s->install_dir, "/opt/quillet");
  EXPECT_EQ(s->executable_name, "quillet-desktop");
  EXPECT_EQ(s->endpoint, "https://u.example/{{target}}/{{arch}}/latest.json");
  // updater_settings passes the key on without parsing it, so "AAAA" gets through above and is
  // refused by create.
  auto bad_key = Updater::create(*s);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().text, k_invalid_public_key);
}

}  // namespace
}  // namespace quillet::update
