/*
 * Pins down the values compiled into the application and the configuration built from them. Most
 * tests pass compiled() through build_configuration and compare single fields; those that need
 * other input change their own copy of the values first. The rest check the helpers for
 * identifiers, service addresses and version numbers, and the generated context that joins package
 * data, assets and the window icon. Many expectations are literal product values, so changing such
 * a value means changing the test as well.
 */
#include "quillet/config/application.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillet::config;

// The check is a case-sensitive suffix match that includes the dot: ".test" alone is refused,
// whereas "test", ".testing", ".TEST" and an inner ".test." pass.
TEST(TestIdentifier, RefusesOnlyIdentifiersEndingInDotTest) {
  struct Case {
    const char* id;
    bool refused;
  };
  for (const Case& c : {Case{"app.dorvelmont.quillet", false}, Case{"app.dorvelmont.quillet.local", false},
                        Case{"app.dorvelmont.quillet.test", true}, Case{".test", true}, Case{"test", false},
                        Case{"app.dorvelmont.quillet.testing", false}, Case{"app.test.quillet", false},
                        Case{"app.dorvelmont.quillet.TEST", false}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_test_identifier(c.id), c.refused);
  }
}

// Runs against the identifier actually compiled in, so a build whose identifier ends in ".test"
// fails here.
TEST(Configuration, ThisEditionPassesTheTestIdentifierCheck) {
  EXPECT_FALSE(is_test_identifier(compiled().identifier));
}

TEST(Configuration, SecurityPolicyIsExactlyTheProductPolicy) {
  auto config = build_configuration(compiled());
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->security.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "img-src 'self' data: blob:; connect-src ipc: http://ipc.localhost");
  EXPECT_EQ(config->security.content_security_policy.size(), 161u);
}

TEST(Configuration, OneMainWindowOfTheProductSize) {
  auto config = build_configuration(compiled());
  ASSERT_TRUE(config);
  ASSERT_EQ(config->windows.size(), 1u);
  const WindowConfig& w = config->windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quillet");
  EXPECT_EQ(w.width, 1280.0);
  EXPECT_EQ(w.height, 900.0);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.drag_drop_enabled);
  // No minimum size and no centring are part of the expected configuration, so a default that
  // starts to fill them in is noticed.
  EXPECT_FALSE(w.min_width.has_value());
  EXPECT_FALSE(w.min_height.has_value());
  EXPECT_FALSE(w.center);
}

TEST(Configuration, ProductValues) {
  auto config = build_configuration(compiled());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->product_name, "Quillet");
  EXPECT_EQ(config->version, "0.1.8");
  EXPECT_FALSE(config->main_binary_name.has_value());
  ASSERT_EQ(config->bundle.icons.size(), 5u);
  EXPECT_EQ(config->bundle.icons.front(), "icons/32x32.png");
  EXPECT_EQ(config->bundle.external_bin, std::vector<std::string>{"binaries/zirvan-runtime"});
}

// The endpoint's {{target}} and {{arch}} placeholders must come through unexpanded, and the entry
// holds exactly the two keys checked here.
TEST(Configuration, UpdaterEntryOnlyWithEndpointAndKey) {
  CompiledValues values = compiled();
  values.updater_endpoint = "https://updates.example/{{target}}/{{arch}}/latest.json";
  values.updater_pubkey = "cHVia2V5";
  auto with = build_configuration(values);
  ASSERT_TRUE(with);
  ASSERT_TRUE(updater_configured(*with));
  const auto& updater = with->plugins.at("updater");
  EXPECT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.at("endpoints"),
            nlohmann::json::array({"https://updates.example/{{target}}/{{arch}}/latest.json"}));
  EXPECT_EQ(updater.at("pubkey"), "cHVia2V5");

  // Only the endpoint is cleared and the key stays, which shows that a key alone does not create
  // the entry. The window count confirms that the rest of the configuration is still built.
  values.updater_endpoint = "";
  auto without = build_configuration(values);
  ASSERT_TRUE(without);
  EXPECT_FALSE(updater_configured(*without));
  EXPECT_EQ(without->windows.size(), 1u);
}

TEST(Configuration, BadDevelopmentUrlStopsTheBuild) {
  CompiledValues values = compiled();
  values.dev_url = "not a url";
  EXPECT_FALSE(build_configuration(values));
}

TEST(Configuration, EveryServiceHasABaseAddress) {
  for (const char* key : {"accountd", "tovane", "morvex"}) {
    SCOPED_TRACE(key);
    auto base = service_base_url(key);
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->starts_with("https://") ||
                (compiled().allow_loopback_http && base->starts_with("http://127.0.0.1:")));
    EXPECT_NE(base->back(), '/');
  }
  EXPECT_FALSE(service_base_url("zirvan"));
}

// An asset object without a table is enough here, so the icon does not depend on the interface
// files.
TEST(Configuration, TheWindowIconIsTheBundlesFirstIconDecoded) {
  auto ctx = quillet::config::generated_context(quillet::config::EmbeddedAssets());
  ASSERT_TRUE(ctx) << ctx.error().text;
  ASSERT_TRUE(ctx->default_window_icon);
  const auto& icon = *ctx->default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  // Pixels take four bytes with alpha last, so index 3 is the alpha of the top left pixel. The
  // next line reads row 16, column 4: (16 * 32 + 4) * 4 + 3 = 2067.
  EXPECT_EQ(icon.rgba[3], 0) << "the tile's corner is transparent";
  EXPECT_EQ(icon.rgba[(16 * 32 + 4) * 4 + 3], 255) << "the tile itself is opaque";
}

// Refused are a leading zero, a missing or non-numeric part, an empty pre-release after the hyphen
// and empty text. In the parsed result, `pre` and `build` come without their "-" and "+".
TEST(SemVer, ParsesAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : {Case{"0.1.8", true}, Case{"1.2.3-beta.1+build.5", true}, Case{"01.2.3", false},
                        Case{"1.2", false}, Case{"1.2.3-", false}, Case{"1.2.x", false}, Case{"", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_semver(c.text).has_value(), c.ok);
  }
  auto v = parse_semver("1.2.3-beta.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build.5");
}

// Unlike the icon test, this one passes the real interface table, so the asset count must be above
// zero.
TEST(GeneratedContext, PackageInformation) {
  auto ctx = generated_context(EmbeddedAssets(interface_table()));
  ASSERT_TRUE(ctx) << ctx.error().text;
  EXPECT_EQ(ctx->package_info.name, "Quillet");
  EXPECT_EQ(ctx->package_info.version, (SemVer{0, 1, 8, "", ""}));
  EXPECT_EQ(ctx->package_info.authors, "");
  EXPECT_EQ(ctx->package_info.package_name, "quillet-desktop");
  EXPECT_GT(ctx->assets.size(), 0u);
}

}  // namespace
