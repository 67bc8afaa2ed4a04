#pragma once
// The application configuration compiled into the program, and the record built from it once
// per process at start (GeneratedContext).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillet/config/embedded_assets.hpp"
#include "quillet/support/result.hpp"

namespace quillet::config {

/// One service the bridge can reach: its key ("accountd", "tovane", "morvex") and base address.
struct ServiceBase {
  std::string_view key;
  std::string_view base_url;
};

/// The constants of this build's edition, generated from config/app.json and config/editions/.
struct CompiledValues {
  std::string_view edition;  ///< "local" or "production"
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
  std::string_view content_security_policy;
  std::string_view dev_url;
  std::string_view frontend_dist;
  std::array<ServiceBase, 3> services;
  bool allow_loopback_http;           ///< plain http to loopback addresses (local edition only)
  bool automation_allowed;            ///< WebDriver automation sessions (local edition only)
  std::string_view updater_endpoint;  ///< empty when this build has no updater
  std::string_view updater_pubkey;    ///< base64 of the minisign public-key file
  std::array<std::string_view, 5> bundle_icons;
  std::string_view bundle_external_bin;
  std::string_view macos_minimum_version;
  std::string_view ios_minimum_version;
};

/// This build's values. Callable from any thread.
[[nodiscard]] const CompiledValues& compiled();

/// The service base address for `key`, or nothing for an unknown key.
[[nodiscard]] std::optional<std::string_view> service_base_url(std::string_view key);

struct WindowConfig {
  std::string label;
  std::string url;  ///< a path inside the embedded interface files
  std::string title;
  double width = 0;
  double height = 0;
  bool drag_drop_enabled = false;
  bool create = true;
  bool center = false;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool focus = true, focusable = true, visible = true, decorations = true, shadow = true;
  bool always_on_top = false, always_on_bottom = false, content_protected = false, skip_taskbar = false;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, incognito = false;
  bool javascript_disabled = false, use_https_scheme = false;
  bool browser_accelerator_keys = true, general_autofill_enabled = true, allow_link_preview = true;
  std::optional<bool> devtools;
  std::optional<std::string> theme, user_agent, data_directory;
};

struct SecurityConfig {
  std::string content_security_policy;  ///< held as one policy text
};

struct BuildConfig {
  std::string dev_url;  ///< parsed (validated) as a URL when the context is built
  std::string frontend_dist;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
};

struct ApplicationConfiguration {
  std::optional<std::string> schema;
  std::string product_name;
  std::optional<std::string> main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  /// Plugin name to its settings; holds "updater" only when this build has an updater.
  nlohmann::json plugins = nlohmann::json::object();
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    ///< pre-release part, empty when none
  std::string build;  ///< build metadata, empty when none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

/// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (no leading zeros in numeric parts).
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

struct PackageInformation {
  std::string name;
  SemVer version;
  std::string_view authors;  ///< the empty text, never absent
  std::string_view description;
  std::string_view package_name;
};

struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The generated application context: built once per process on the configuration thread, then
/// read-only.
struct GeneratedContext {
  ApplicationConfiguration config;
  PackageInformation package_info;
  std::optional<Icon> default_window_icon;
  EmbeddedAssets assets;
};

/// Builds the configuration record from this build's compiled values.
[[nodiscard]] Result<ApplicationConfiguration> build_configuration(const CompiledValues& values);

/// Builds the whole context, moving `assets` in as its asset provider. Fails only when a
/// compiled-in value does not parse (the development URL or the version).
[[nodiscard]] Result<GeneratedContext> generated_context(EmbeddedAssets assets);

/// True for identifiers of test configurations (ending in ".test"), which the program refuses
/// to run with.
[[nodiscard]] bool is_test_identifier(std::string_view identifier);

/// The updater entry of the plugin settings, when present.
[[nodiscard]] bool updater_configured(const ApplicationConfiguration& config);

}  // namespace quillet::config
