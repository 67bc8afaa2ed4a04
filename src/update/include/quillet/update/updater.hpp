#pragma once
// The self-updater: fills the endpoint, fetches and reads the manifest, offers a strictly newer
// version, downloads its archive whole into memory and keeps it only once its minisign signature
// holds, and installs a verified archive into the install folder.
#include <compare>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "quillet/config/application.hpp"
#include "quillet/support/result.hpp"
#include "quillet/update/minisign.hpp"
#include "quillet/update/pending_update.hpp"

namespace quillet::support {
class HttpClient;
}

namespace quillet::update {

inline constexpr std::string_view k_download_failed = "Download request failed with status: ";
inline constexpr std::string_view k_manifest_failed = "Manifest request failed with status: ";
inline constexpr std::string_view k_invalid_manifest = "invalid update manifest";
inline constexpr std::string_view k_no_platform = "the update manifest has no entry for ";
inline constexpr std::string_view k_too_large = "the update is larger than allowed";
inline constexpr std::string_view k_manifest_too_large = "the update manifest is larger than allowed";

/// Semantic-version precedence: major, minor, patch, then pre-release (a release ranks above
/// its pre-releases; numeric identifiers compare as numbers and rank below alphanumeric ones; a
/// shorter list of equal identifiers ranks lower). Build metadata is ignored.
[[nodiscard]] std::strong_ordering compare_versions(const config::SemVer& a, const config::SemVer& b);

/// The standard reason phrase of an HTTP status ("Not Found" for 404), empty when unknown.
[[nodiscard]] std::string_view reason_phrase(unsigned status);

/// This build's names in the endpoint: "linux", and "x86_64" or "aarch64".
[[nodiscard]] std::string_view target_name();
[[nodiscard]] std::string_view arch_name();
inline constexpr std::string_view k_bundle_type = "tar.gz";

/// Puts the names in place of {{target}}, {{arch}}, {{current_version}} and {{bundle_type}}.
[[nodiscard]] std::string fill_endpoint(std::string_view templ, std::string_view target, std::string_view arch,
                                        std::string_view current_version);

/// Reads a manifest: {"version", "notes", "pub_date", "platforms": {"<target>-<arch>": {"url",
/// "signature"}}}, the signature being base64 of the signature file. Fails with
/// k_invalid_manifest, or k_no_platform followed by the key when the platform has no entry.
[[nodiscard]] Result<UpdateRelease> parse_manifest(std::string_view body, std::string_view platform_key);

struct UpdaterSettings {
  std::string current_version;
  std::string endpoint;  ///< the address template
  std::string pubkey;    ///< base64 of the public-key file
  bool allow_loopback_http = false;
  std::filesystem::path install_dir;  ///< the folder the running executable lives in
  std::string executable_name;        ///< the executable an archive must hold
  std::size_t max_download_bytes = std::size_t{512} << 20;
};

/// The updater's settings from the configuration's updater section, this build's edition and the
/// executable's path. Fails when the section is missing or malformed.
[[nodiscard]] Result<UpdaterSettings> updater_settings(const config::ApplicationConfiguration& config,
                                                       const std::filesystem::path& executable);

class Updater {
 public:
  /// Reads the key and starts the updater's HTTP client. Fails with k_invalid_public_key or the
  /// client's text.
  [[nodiscard]] static Result<std::shared_ptr<Updater>> create(UpdaterSettings settings);

  /// Fetches the manifest; the update it offers when its version is strictly greater than the
  /// running one, else nothing. Fails with the transport's text, k_manifest_failed with the
  /// status, or a manifest error.
  [[nodiscard]] asio::awaitable<Result<std::optional<UpdateRelease>>> check();

  /// Downloads the archive whole and verifies it. Fails with k_download_failed followed by the
  /// status and its reason phrase for a reply that is not a success, with k_too_large, or with a
  /// signature error; nothing unverified is handed back.
  [[nodiscard]] asio::awaitable<Result<DownloadedUpdate>> download(UpdateRelease release);

  /// Verifies the bytes once more and installs them into the install folder (blocking).
  [[nodiscard]] Result<void> install(const DownloadedUpdate& update) const;

  [[nodiscard]] const UpdaterSettings& settings() const { return m_settings; }

 private:
  Updater(UpdaterSettings settings, MinisignPublicKey key, std::shared_ptr<support::HttpClient> client)
      : m_settings(std::move(settings)), m_key(key), m_client(std::move(client)) {}
  UpdaterSettings m_settings;
  MinisignPublicKey m_key;
  std::shared_ptr<support::HttpClient> m_client;
};

}  // namespace quillet::update
