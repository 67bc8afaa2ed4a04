/*
 * Asks one endpoint whether a newer release exists, downloads its archive and passes it to the
 * installer. The application configuration becomes settings, and creation turns those into an HTTP
 * client and a parsed public key that later steps share. A check yields either a release or an
 * empty optional, a download turns that release into bytes whose signature has been verified, and
 * an install takes that download. Failures travel back as error results, so callers test each step
 * before starting the next.
 */
#include "quillet/update/updater.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillet/config/application.hpp"
#include "quillet/support/http_client.hpp"
#include "quillet/support/json_read.hpp"
#include "quillet/update/installer.hpp"

namespace quillet::update {
namespace {

// 1,048,576 bytes. The limit is applied while the body is being read, so an oversized manifest is
// refused before any JSON parsing starts.
constexpr std::size_t k_max_manifest_bytes = std::size_t{1} << 20;

bool all_digits(std::string_view s) {
  // An empty identifier, such as the middle one in "1..2", does not count as a number and is
  // compared as text.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The parts are views into the caller's string, which must outlive them. "rc.2" gives "rc" and
// "2", a trailing dot gives a last empty part, and empty input gives no parts at all.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  for (;;) {
    auto dot = s.find('.');
    // Without a dot, `dot` is npos and substr takes the whole rest, so the last part is stored
    // before the loop ends.
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Follows SemVer precedence for one pre-release identifier: numbers compare by value, text by
// character order, and a number ranks below text. So "2" is less than "10", and "11" is less than
// "rc".
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Compare as numbers of any length: drop leading zeros, then longer is larger.
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths, text order equals numeric order. Nothing is converted to an integer, so
    // a very long number cannot overflow.
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Gives "404 Not Found" for a listed code and just the number, without a trailing space, for one
// that reason_phrase does not know.
std::string status_text(unsigned status) {
  std::string out = std::to_string(status);
  if (auto reason = reason_phrase(status); !reason.empty()) {
    out += ' ';
    out += reason;
  }
  return out;
}

// Reads the whole body, failing once it grows past `cap`.
asio::awaitable<Result<std::vector<std::uint8_t>>> read_body(support::HttpResponse& reply, std::size_t cap,
                                                             std::string_view too_large) {
  // A declared length over the cap fails before any chunk is read. The length may be absent, so
  // the loop below still counts the bytes that really arrive.
  if (auto declared = reply.content_length(); declared && *declared > cap) co_return fail(std::string(too_large));
  std::vector<std::uint8_t> body;
  for (;;) {
    auto chunk = co_await reply.next_chunk();
    if (!chunk) co_return tl::make_unexpected(chunk.error());
    // A successful result holding nothing marks the end of the body; a read error was already
    // returned above.
    if (!*chunk) break;
    // body.size() never exceeds cap here, so the subtraction cannot wrap, whereas adding the two
    // sizes might. With a cap of 100 and 90 bytes held, a chunk of 10 fits and one of 11 fails.
    if ((*chunk)->size() > cap - body.size()) co_return fail(std::string(too_large));
    body.insert(body.end(), (*chunk)->begin(), (*chunk)->end());
  }
  co_return body;
}

std::string user_agent(std::string_view version) { return "quillet-updater/" + std::string(version); }

}  // namespace

// The numeric fields decide first, then the pre-release part. Giving 1.0.0-rc.1 < 1.0.0-rc.2 <
// 1.0.0 needs both the empty-part rule and the identifier loop below.
std::strong_ordering compare_versions(const config::SemVer& a, const config::SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // An empty pre-release part means a finished release, which ranks above its own pre-releases:
  // 0.1.8 is greater than 0.1.8-rc.2. This must be settled before splitting, because an empty list
  // would otherwise rank lowest.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  auto ia = split_dots(a.pre), ib = split_dots(b.pre);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i)
    if (auto c = compare_identifier(ia[i], ib[i]); c != 0) return c;
  // When all shared identifiers are equal, the longer list wins, so "rc.1" ranks above "rc".
  return ia.size() <=> ib.size();
}

// An empty result means the code is not listed; status_text relies on that to leave the phrase
// out. The views refer to string literals, so they stay valid for the whole run.
std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string_view target_name() { return "linux"; }

// Chosen when compiling, not by asking the running machine. The value fills {{arch}} in the
// endpoint and also forms the manifest's platform key, such as "linux-x86_64", so changing it
// affects both.
std::string_view arch_name() {
#if defined(__aarch64__)
  return "aarch64";
#else
  return "x86_64";
#endif
}

// Walks the template once, left to right, and never rescans inserted text, so a value containing
// braces is not expanded again. "/{{target}}/{{arch}}/latest.json" becomes
// "/linux/x86_64/latest.json" on an x86_64 build.
std::string fill_endpoint(std::string_view templ, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  const std::pair<std::string_view, std::string_view> names[] = {{"{{target}}", target},
                                                                 {"{{arch}}", arch},
                                                                 {"{{current_version}}", current_version},
                                                                 {"{{bundle_type}}", k_bundle_type}};
  std::string out;
  for (std::size_t i = 0; i < templ.size();) {
    bool replaced = false;
    for (const auto& [from, to] : names) {
      if (templ.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    // No placeholder starts here, so one character is copied. An unknown name in braces therefore
    // reaches the result unchanged.
    if (!replaced) out += templ[i++];
  }
  return out;
}

Result<UpdateRelease> parse_manifest(std::string_view body, std::string_view platform_key) {
  auto read = json::parse_bounded(body);
  if (!read || !read->is_object()) return fail(std::string(k_invalid_manifest));
  const nlohmann::json& doc = *read;
  // An empty optional means the manifest is invalid: a required field is missing or null, or a
  // field is not a string. A missing or null optional field becomes "". A required field may still
  // be an empty string, which is why the URL gets its own emptiness test further down.
  auto text = [&](const nlohmann::json& obj, const char* key, bool required) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return required ? std::nullopt : std::optional<std::string>("");
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UpdateRelease r;
  auto version = text(doc, "version", true);
  auto notes = text(doc, "notes", false);
  auto pub_date = text(doc, "pub_date", false);
  if (!version || !notes || !pub_date) return fail(std::string(k_invalid_manifest));
  r.version = *version;
  r.notes = *notes;
  r.pub_date = *pub_date;
  if (!config::parse_semver(r.version)) return fail(std::string(k_invalid_manifest) + ": version " + r.version);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail(std::string(k_invalid_manifest));
  auto entry = platforms->find(std::string(platform_key));
  // A manifest without this platform is well formed, so it gets its own error naming the key
  // instead of the general one.
  if (entry == platforms->end()) return fail(std::string(k_no_platform) + std::string(platform_key));
  if (!entry->is_object()) return fail(std::string(k_invalid_manifest));
  auto url = text(*entry, "url", true);
  auto signature = text(*entry, "signature", true);
  if (!url || !signature || url->empty()) return fail(std::string(k_invalid_manifest));
  // The manifest carries the signature file as base64. The decoded text is what the release keeps,
  // and verify_minisign later receives it in that form.
  auto sig_file = decode_base64(*signature);
  if (!sig_file) return fail(std::string(k_invalid_signature));
  r.url = *url;
  r.signature.assign(sig_file->begin(), sig_file->end());
  return r;
}

Result<UpdaterSettings> updater_settings(const config::ApplicationConfiguration& config,
                                         const std::filesystem::path& executable) {
  // Must stay ahead of the lookup below: `config` is const, and operator[] on a const JSON object
  // is undefined for a missing key.
  if (!config::updater_configured(config)) return fail("updates are not configured");
  const auto& section = config.plugins["updater"];
  const auto endpoints = section.find("endpoints");
  const auto pubkey = section.find("pubkey");
  // Exactly one endpoint is accepted. The array and size tests come before [0] so that the index
  // always exists.
  if (endpoints == section.end() || !endpoints->is_array() || endpoints->size() != 1 || !(*endpoints)[0].is_string() ||
      pubkey == section.end() || !pubkey->is_string())
    return fail("invalid updater configuration");
  UpdaterSettings s;
  s.current_version = config.version;
  s.endpoint = (*endpoints)[0].get<std::string>();
  s.pubkey = pubkey->get<std::string>();
  s.allow_loopback_http = config::compiled().allow_loopback_http;
  // The update goes into the folder that holds the running program, and the program's file name is
  // passed on to the installer with it.
  s.install_dir = executable.parent_path();
  s.executable_name = executable.filename().string();
  return s;
}

Result<std::shared_ptr<Updater>> Updater::create(UpdaterSettings settings) {
  // A bad key or version fails here, before a client exists, so an Updater that was created holds
  // a parsed key and a version that parses.
  auto key = parse_public_key(settings.pubkey);
  if (!key) return tl::make_unexpected(key.error());
  if (!config::parse_semver(settings.current_version)) return fail("invalid version: " + settings.current_version);
  support::HttpClientSettings http;
  http.max_redirects = 10;
  http.connect_timeout = std::chrono::seconds(30);
  // A stalled transfer must not hold the check gate for ever; a large archive on a slow line
  // still fits.
  http.request_timeout = std::chrono::minutes(30);
  http.max_idle_per_host = 2;
  http.expected_hosts = 2;
  http.allow_loopback_http = settings.allow_loopback_http;
  auto client = support::HttpClient::create(std::move(http));
  if (!client) return tl::make_unexpected(client.error());
  return std::shared_ptr<Updater>(new Updater(std::move(settings), *key, std::move(*client)));
}

asio::awaitable<Result<std::optional<UpdateRelease>>> Updater::check() {
  const std::string url = fill_endpoint(m_settings.endpoint, target_name(), arch_name(), m_settings.current_version);
  support::HttpRequest request{
      .method = "GET",
      .url = url,
      .headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(m_settings.current_version)}},
      .body = {}};
  auto reply = co_await m_client->send(std::move(request));
  if (!reply) co_return tl::make_unexpected(reply.error());
  // Only 200 to 299 counts as success, so a redirect status that still reaches this point is
  // reported as a failure.
  if (reply->status() < 200 || reply->status() > 299)
    co_return fail(std::string(k_manifest_failed) + status_text(reply->status()));
  auto body = co_await read_body(*reply, k_max_manifest_bytes, k_manifest_too_large);
  if (!body) co_return tl::make_unexpected(body.error());

  const std::string platform = std::string(target_name()) + "-" + std::string(arch_name());
  // The view borrows the body's bytes without copying them; the release owns its strings, so it
  // does not depend on the body afterwards.
  auto release = parse_manifest(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), platform);
  if (!release) co_return tl::make_unexpected(release.error());
  auto offered = config::parse_semver(release->version);
  auto running = config::parse_semver(m_settings.current_version);
  if (!offered || !running) co_return fail(std::string(k_invalid_manifest));
  // An equal or older offer is a success without a release, not an error. Running 0.1.8 and being
  // offered 0.1.8-rc.2 ends here.
  if (compare_versions(*offered, *running) != std::strong_ordering::greater) co_return std::optional<UpdateRelease>{};
  co_return std::optional<UpdateRelease>(std::move(*release));
}

// The release is taken by value so that the coroutine owns it across its suspensions, whatever the
// caller does with its own object meanwhile.
asio::awaitable<Result<DownloadedUpdate>> Updater::download(UpdateRelease release) {
  support::HttpRequest request{
      .method = "GET",
      .url = release.url,
      .headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent(m_settings.current_version)}},
      .body = {}};
  auto reply = co_await m_client->send(std::move(request));
  if (!reply) co_return tl::make_unexpected(reply.error());
  if (reply->status() < 200 || reply->status() > 299)
    co_return fail(std::string(k_download_failed) + status_text(reply->status()));
  auto body = co_await read_body(*reply, m_settings.max_download_bytes, k_too_large);
  if (!body) co_return tl::make_unexpected(body.error());
  // Verification needs the complete archive, so it follows the read. A mismatch drops the bytes,
  // and no DownloadedUpdate is built from them.
  if (auto verified = verify_minisign(m_key, release.signature, *body); !verified)
    co_return tl::make_unexpected(verified.error());
  co_return DownloadedUpdate{.version = std::move(release.version),
                             .archive = std::move(*body),
                             .signature = std::move(release.signature),
                             .url = std::move(release.url),
                             .notes = std::move(release.notes),
                             .pub_date = std::move(release.pub_date)};
}

// Not a coroutine: verification and unpacking run to the end on the calling thread.
Result<void> Updater::install(const DownloadedUpdate& update) const {
  // The bytes were verified when they were downloaded; they are checked again right before they
  // reach the disk so that nothing but signed bytes is ever unpacked.
  if (auto verified = verify_minisign(m_key, update.signature, update.archive); !verified)
    return tl::make_unexpected(verified.error());
  return install_archive(update.archive, m_settings.install_dir, m_settings.executable_name);
}

}  // namespace quillet::update
