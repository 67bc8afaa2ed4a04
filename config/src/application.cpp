/*
 * Turns the compiled constants of this build into owned configuration text, a parsed version and a
 * decoded window icon, gathered in one context. The context builder makes the configuration first
 * and parses the version second, and an error from either step is handed on before the icon is
 * decoded. The text helpers match whole strings, so a value with stray characters is refused
 * instead of being cut short. No mutable state is shared between calls.
 */
#include "quillet/config/application.hpp"

#include <png.h>

#include <charconv>

#include "window_icon.hpp"

namespace quillet::config {
namespace {

constexpr std::string_view k_test_suffix = ".test";

// "0" passes but "01" is refused. Comparing ptr with the end rejects trailing text such as "1a",
// and a value beyond 64 bits fails through ec.
bool parse_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
  const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc{} && ptr == part.data() + part.size();
}

bool valid_identifiers(std::string_view part) {
  if (part.empty()) return false;
  std::size_t start = 0;
  // The bound includes part.size() so that a trailing dot is caught: "rc." leads to a last pass
  // with start 3, which finds an empty identifier and fails.
  while (start <= part.size()) {
    auto end = part.find('.', start);
    if (end == std::string_view::npos) end = part.size();
    const auto id = part.substr(start, end - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    start = end + 1;
  }
  return true;
}

// Accepts absolute http(s) URLs with a host; enough for the compiled-in development address.
bool looks_like_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.starts_with(scheme)) {
      const auto rest = url.substr(scheme.size());
      return !rest.empty() && rest.front() != '/' && rest.find_first_of(" \t\r\n") == std::string_view::npos;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string_view> service_base_url(std::string_view key) {
  for (const auto& s : compiled().services)
    if (s.key == key) return s.base_url;
  return std::nullopt;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata is cut off before the dash is searched for, because it may hold dashes itself:
  // "1.2.3-rc.1+a-b" gives build "a-b", then pre "rc.1", then core "1.2.3".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return fail("invalid version: " + std::string(text));
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return fail("invalid version: " + std::string(text));
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_number(core.substr(d2 + 1), v.patch))
    return fail("invalid version: " + std::string(text));
  return v;
}

bool is_test_identifier(std::string_view identifier) { return identifier.ends_with(k_test_suffix); }

bool updater_configured(const ApplicationConfiguration& config) {
  return config.plugins.is_object() && config.plugins.contains("updater");
}

Result<ApplicationConfiguration> build_configuration(const CompiledValues& values) {
  ApplicationConfiguration c;
  c.product_name = std::string(values.product_name);
  c.version = std::string(values.version);
  c.identifier = std::string(values.identifier);

  // The label must equal the window pattern of the capability in command_authority.cpp, or plugin
  // calls from this window are refused. Fields not set here keep the defaults of WindowConfig.
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(values.product_name);
  w.width = 1280;
  w.height = 900;
  c.windows.push_back(std::move(w));

  c.security.content_security_policy = std::string(values.content_security_policy);
  if (!looks_like_url(values.dev_url)) return fail("invalid development server URL: " + std::string(values.dev_url));
  c.build.dev_url = std::string(values.dev_url);
  c.build.frontend_dist = std::string(values.frontend_dist);
  for (auto icon : values.bundle_icons) c.bundle.icons.emplace_back(icon);
  c.bundle.external_bin.emplace_back(values.bundle_external_bin);
  c.bundle.macos_minimum_system_version = std::string(values.macos_minimum_version);
  c.bundle.ios_minimum_system_version = std::string(values.ios_minimum_version);

  // Both values are needed; with just one of them no entry is made and updater_configured stays
  // false.
  if (!values.updater_endpoint.empty() && !values.updater_pubkey.empty()) {
    c.plugins["updater"] = nlohmann::json{{"endpoints", nlohmann::json::array({std::string(values.updater_endpoint)})},
                                          {"pubkey", std::string(values.updater_pubkey)}};
  }
  return c;
}

namespace detail {

std::optional<Icon> decode_icon(std::span<const unsigned char> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it: 32 by 32 pixels at four bytes each need 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  Icon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (icon.width == 0 || icon.height == 0 ||
      png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

}  // namespace detail

Result<GeneratedContext> generated_context(EmbeddedAssets assets) {
  auto config = build_configuration(compiled());
  if (!config) return tl::make_unexpected(config.error());
  auto version = parse_semver(compiled().version);
  if (!version) return tl::make_unexpected(version.error());
  // The description and package name stay views into the compiled values, whose text must outlive
  // the context.
  GeneratedContext ctx{
      .config = std::move(*config),
      .package_info = PackageInformation{.name = std::string(compiled().product_name),
                                         .version = std::move(*version),
                                         .authors = "",
                                         .description = compiled().description,
                                         .package_name = compiled().package_name},
      // Any failure leaves the window without an icon, silently.
      .default_window_icon = detail::decode_icon(detail::window_icon_png()),
      .assets = assets,
  };
  return ctx;
}

}  // namespace quillet::config
