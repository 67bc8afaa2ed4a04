#include "quillet/http_bridge/api_request.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include <curl/curl.h>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quillet/common/text.hpp"
#include "quillet/support/json_read.hpp"
#include "quillet/support/resume.hpp"

namespace quillet::http_bridge {

namespace {

using common::ascii_lower;
using framework::Bytes;
using framework::Headers;
using support::HttpHeaders;

constexpr std::string_view k_service_header = "x-quillet-service";
constexpr std::string_view k_method_header = "x-quillet-method";
constexpr std::string_view k_path_header = "x-quillet-path";
constexpr std::string_view k_headers_header = "x-quillet-headers";

constexpr const char* k_unknown_service = "unknown service";
constexpr const char* k_unsupported_method = "unsupported HTTP method";
constexpr const char* k_invalid_utf8_path = "invalid UTF-8 path";
constexpr const char* k_single_slash = "path must start with a single '/'";
constexpr const char* k_control_characters = "path contains control characters";
constexpr const char* k_fragment = "path contains disallowed fragment";
constexpr const char* k_disallowed_characters = "path contains disallowed characters";
constexpr const char* k_traversal = "path contains disallowed traversal or scheme sequence";
constexpr const char* k_colon_segment = "path contains disallowed ':' segment";
constexpr const char* k_invalid_base_url = "invalid service base URL";
constexpr const char* k_invalid_target_url = "invalid target URL";
constexpr const char* k_escaped_origin = "target URL escaped service origin";
constexpr const char* k_invalid_headers = "invalid x-quillet-headers";
constexpr const char* k_invalid_utf8_headers = "invalid UTF-8 x-quillet-headers";
constexpr const char* k_malformed_headers = "malformed x-quillet-headers JSON";
constexpr const char* k_invalid_header_value = "invalid header value";
constexpr const char* k_expected_raw_body = "expected raw request body";
constexpr const char* k_network_failed = "network request failed";
constexpr const char* k_body_too_large = "response body exceeded 32 MiB limit";
constexpr const char* k_body_read_failed = "failed reading response body";
constexpr const char* k_metadata_too_large = "response metadata too large";

constexpr std::array<std::string_view, 7> k_methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

// The request headers the page may have forwarded (lower case); every other one is dropped.
constexpr std::string_view k_forwardable[] = {
#include "forwarded_headers.inc"
};

bool printable_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

/// Control characters of a valid UTF-8 text: below U+0020, and U+007F to U+009F.
bool has_control_characters(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

/// The bytes a serialised path or query holds percent-encoded: control characters, space, bytes
/// past ASCII, and `extra`.
struct EncodeSet {
  bool encoded[256] = {};
  constexpr explicit EncodeSet(std::string_view extra) {
    for (int c = 0; c < 256; ++c) encoded[c] = c <= 0x20 || c >= 0x7F;
    for (char c : extra) encoded[static_cast<unsigned char>(c)] = true;
  }
};
constexpr EncodeSet k_path_set("\"#<>?`{}");
constexpr EncodeSet k_query_set("\"#<>'");

void percent_encode_into(std::string& out, std::string_view s, const EncodeSet& set) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (set.encoded[c]) {
      out.push_back('%');
      out.push_back(k_hex[c >> 4]);
      out.push_back(k_hex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

/// Appends a path and query serialised the way URL parsing does for http(s): bytes outside the
/// path or query code-point sets are percent-encoded (existing escapes kept), single-dot segments
/// removed.
void serialise_path_and_query_into(std::string& out, std::string_view text) {
  const auto q = text.find('?');
  const std::string_view path = text.substr(0, q);
  const std::size_t start_size = out.size();
  for (std::size_t start = 1;;) {  // the path begins with "/"
    const auto slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
    if (segment == ".") {
      if (last) out.push_back('/');
    } else {
      out.push_back('/');
      percent_encode_into(out, segment, k_path_set);
    }
    if (last) break;
    start = slash + 1;
  }
  if (out.size() == start_size) out.push_back('/');
  if (q != std::string_view::npos) {
    out.push_back('?');
    percent_encode_into(out, text.substr(q + 1), k_query_set);
  }
}

struct UrlParts {
  std::string scheme, host, port, path;
  bool has_user = false, has_password = false;
};

std::optional<UrlParts> parse_url(const std::string& text) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    UrlParts p;
    auto get = [&](CURLUPart what, std::string& into, unsigned flags) {
      char* v = nullptr;
      const CURLUcode rc = curl_url_get(u, what, &v, flags);
      if (rc == CURLUE_OK && v != nullptr) into = v;
      curl_free(v);
      return rc == CURLUE_OK;
    };
    std::string ignored;
    get(CURLUPART_SCHEME, p.scheme, 0);
    get(CURLUPART_HOST, p.host, 0);
    get(CURLUPART_PORT, p.port, CURLU_DEFAULT_PORT);
    get(CURLUPART_PATH, p.path, 0);
    p.has_user = get(CURLUPART_USER, ignored, 0);
    p.has_password = get(CURLUPART_PASSWORD, ignored, 0);
    p.scheme = ascii_lower(p.scheme);
    p.host = ascii_lower(p.host);
    if (!p.host.empty() && (p.scheme == "http" || p.scheme == "https")) parts = std::move(p);
  }
  curl_url_cleanup(u);
  return parts;
}

/// A service's base address as the path check needs it, worked out once per thread (the table
/// holds a few): its parts as URL parsing reads them, its origin and what follows it, and whether
/// it is plain enough that a target built on it needs no second parse (see `plain_target`).
struct BaseUrl {
  std::string text;
  std::optional<UrlParts> parts;
  bool has_scheme = false;
  bool query_or_fragment_first = false;  // "?" or "#" right after the authority: no path to build on
  std::string origin, rest;
  bool plain = false;
};

constexpr bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

BaseUrl read_base_url(std::string_view text) {
  BaseUrl b;
  b.text = std::string(text);
  b.parts = parse_url(b.text);
  const auto scheme_end = b.text.find("://");
  b.has_scheme = scheme_end != std::string::npos;
  if (!b.parts || !b.has_scheme) return b;
  const auto authority_end = b.text.find_first_of("/?#", scheme_end + 3);
  b.origin = b.text.substr(0, authority_end);
  b.rest = authority_end == std::string::npos ? std::string() : b.text.substr(authority_end);
  b.query_or_fragment_first = !b.rest.empty() && b.rest.front() != '/';
  // Plain: "http(s)://" with an authority of letters, digits, dots, hyphens and a port, then at
  // most a path of letters, digits, "-", "_" and "/" that URL parsing reads back as it is.
  const std::string_view scheme = std::string_view(b.text).substr(0, scheme_end);
  const std::string_view authority = std::string_view(b.origin).substr(scheme_end + 3);
  const bool plain_authority = !authority.empty() && authority.front() != ':' &&
                               std::all_of(authority.begin(), authority.end(),
                                           [](char c) { return is_alnum(c) || c == '.' || c == '-' || c == ':'; });
  const bool plain_rest =
      std::all_of(b.rest.begin(), b.rest.end(), [](char c) { return is_alnum(c) || c == '-' || c == '_' || c == '/'; });
  const std::string_view parsed_path = b.parts->path.empty() ? std::string_view("/") : b.parts->path;
  b.plain = (scheme == "http" || scheme == "https") && plain_authority && plain_rest && !b.parts->has_user &&
            !b.parts->has_password && (b.rest.empty() ? parsed_path == "/" : parsed_path == b.rest);
  return b;
}

const BaseUrl& base_url_of(std::string_view text) {
  thread_local std::vector<BaseUrl> known;
  for (const BaseUrl& b : known) {
    if (b.text == text) return b;
  }
  if (known.size() >= 16) known.clear();
  return known.emplace_back(read_base_url(text));
}

// The bytes a plain target holds as they are, anywhere in it: letters, digits, "-._~!$&'()*+,;=/".
struct KeptSet {
  bool kept[256] = {};
  constexpr KeptSet() {
    for (int c = 0; c < 256; ++c) kept[c] = is_alnum(static_cast<char>(c));
    for (char c : std::string_view("-._~!$&'()*+,;=/")) kept[static_cast<unsigned char>(c)] = true;
  }
};
constexpr KeptSet k_plain_target_set;

/// Whether a serialised path and query, put behind a plain base, makes a target that URL parsing
/// reads with the base's scheme, host and port, no user, and a path that begins with the base's:
/// it holds only characters that parsing takes as they are (letters, digits, "-._~!$&'()*+,;=/",
/// and ":@?" in the query), each "%" starts an escape, and it is not long. Anything else is parsed.
bool plain_target(std::string_view path_and_query) {
  if (path_and_query.size() > 8192 || path_and_query.empty() || path_and_query.front() != '/') return false;
  bool query = false;
  for (std::size_t i = 0; i < path_and_query.size(); ++i) {
    const char c = path_and_query[i];
    if (k_plain_target_set.kept[static_cast<unsigned char>(c)]) continue;
    if (c == '%') {
      if (i + 2 >= path_and_query.size() || common::hex_digit_value(path_and_query[i + 1]) < 0 ||
          common::hex_digit_value(path_and_query[i + 2]) < 0)
        return false;
    } else if (c == '?') {
      query = true;
    } else if (!(query && (c == ':' || c == '@'))) {
      return false;
    }
  }
  return true;
}

/// Whether `s` holds "%" followed by `a` and then `b` or its upper case.
bool has_escape(std::string_view s, char a, char b) {
  for (auto i = s.find('%'); i != std::string_view::npos && i + 2 < s.size(); i = s.find('%', i + 1)) {
    if (s[i + 1] == a && common::ascii_lower(s[i + 2]) == b) return true;
  }
  return false;
}

const std::string* find_call_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (common::ascii_iequals(n, name)) return &v;
  }
  return nullptr;
}

/// The header's value when it is present and plain printable ASCII, else "missing " + its name.
Result<std::string_view> request_header_value(const Headers& headers, std::string_view name) {
  const std::string* v = find_call_header(headers, name);
  if (v == nullptr || !printable_ascii(*v)) return fail("missing " + std::string(name));
  return std::string_view(*v);
}

Result<std::string> parse_bridge_method(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (std::find(k_methods.begin(), k_methods.end(), upper) == k_methods.end()) return fail(k_unsupported_method);
  return upper;
}

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

/// The usual shape of the forwarded headers, read without building a JSON document: an array of
/// [name, value] pairs whose strings hold printable ASCII without escapes, with JSON white space
/// between the tokens. Anything else is left to the JSON reader (nullopt), which reads the same
/// pairs from this shape.
std::optional<HeaderPairs> read_plain_pairs(std::string_view s) {
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  const auto take = [&](char c) {
    skip_space();
    if (i == s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  const auto take_string = [&](std::string& out) {
    if (!take('"')) return false;
    const std::size_t start = i;
    for (; i < s.size() && s[i] != '"'; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    }
    if (i == s.size()) return false;
    out.assign(s.substr(start, i - start));
    ++i;
    return true;
  };
  HeaderPairs pairs;
  if (!take('[')) return std::nullopt;
  if (!take(']')) {
    do {
      std::string name, value;
      if (!take('[') || !take_string(name) || !take(',') || !take_string(value) || !take(']')) return std::nullopt;
      pairs.emplace_back(std::move(name), std::move(value));
    } while (take(','));
    if (!take(']')) return std::nullopt;
  }
  skip_space();
  if (i != s.size()) return std::nullopt;
  return pairs;
}

Result<HeaderPairs> parse_forwarded_headers(std::string_view raw) {
  if (!printable_ascii(raw)) return fail(k_invalid_headers);
  const std::string text = common::percent_decode(raw);
  if (!common::is_valid_utf8(text)) return fail(k_invalid_utf8_headers);
  if (auto plain = read_plain_pairs(text)) return std::move(*plain);
  const auto read = json::parse_bounded(text);
  if (!read || !read->is_array()) return fail(k_malformed_headers);
  const nlohmann::json& json = *read;
  HeaderPairs pairs;
  pairs.reserve(json.size());
  for (const auto& element : json) {
    if (!element.is_array() || element.size() != 2 || !element[0].is_string() || !element[1].is_string())
      return fail(k_malformed_headers);
    pairs.emplace_back(element[0].get<std::string>(), element[1].get<std::string>());
  }
  return pairs;
}

// By value: the loop moves each kept value out (clang-tidy 14 misses moves through a structured binding).
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Result<HttpHeaders> build_forwarded_headers(HeaderPairs pairs) {
  HttpHeaders out;
  for (auto& [name, value] : pairs) {
    std::string lower = ascii_lower(name);
    if (std::find(std::begin(k_forwardable), std::end(k_forwardable), lower) == std::end(k_forwardable)) continue;
    const bool valid = std::none_of(value.begin(), value.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return (c < 0x20 && c != '\t') || c == 0x7F;
    });
    if (!valid) return fail(k_invalid_header_value);
    out.emplace_back(std::move(lower), std::move(value));
  }
  return out;
}

/// Writes `s` as a JSON string, each byte read as the character of the same number (ISO-8859-1)
/// and written as UTF-8; `lower` folds ASCII letters to lower case on the way.
void write_latin1_json_string(std::string& out, std::string_view s, bool lower) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      switch (c) {
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(k_hex[c >> 4]);
          out.push_back(k_hex[c & 0xF]);
      }
    } else {
      out.push_back(lower ? common::ascii_lower(ch) : ch);
    }
  }
  out.push_back('"');
}

/// The reply's header pairs as a JSON array of [name, value] arrays: names in lower case, values
/// as ISO-8859-1 text, the set-cookie pairs left out.
void write_header_pairs(std::string& out, const HttpHeaders& headers) {
  out.push_back('[');
  bool first = true;
  for (const auto& [name, value] : headers) {
    if (common::ascii_iequals(name, "set-cookie") || common::ascii_iequals(name, "set-cookie2")) continue;
    if (!first) out.push_back(',');
    first = false;
    out.push_back('[');
    write_latin1_json_string(out, name, true);
    out.push_back(',');
    write_latin1_json_string(out, value, false);
    out.push_back(']');
  }
  out.push_back(']');
}

bool reply_has_no_body(std::string_view method, std::uint16_t status) {
  return method == "HEAD" || status < 200 || status == 204 || status == 304;
}

}  // namespace

Result<std::string> check_bridge_path(std::string_view base_url, std::string_view raw_path) {
  const std::string text = common::percent_decode(raw_path);
  if (!common::is_valid_utf8(text)) return fail(k_invalid_utf8_path);
  if (text.empty() || text[0] != '/' || text.starts_with("//")) return fail(k_single_slash);
  if (has_control_characters(text)) return fail(k_control_characters);
  if (text.find('#') != std::string::npos) return fail(k_fragment);
  const std::string_view path = std::string_view(text).substr(0, text.find('?'));
  if (path.find_first_of("\\@") != std::string_view::npos) return fail(k_disallowed_characters);
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos ||
      has_escape(path, '2', 'e') || has_escape(path, '5', 'c'))
    return fail(k_traversal);
  // No segment may hold a colon: none may be anywhere in the path.
  if (path.find(':') != std::string_view::npos) return fail(k_colon_segment);

  const BaseUrl& base = base_url_of(base_url);
  if (!base.parts || !base.has_scheme || base.query_or_fragment_first) return fail(k_invalid_base_url);
  const auto& base_parts = *base.parts;
  std::string target;
  target.reserve(base.origin.size() + base.rest.size() + text.size() + 16);
  target.append(base.origin);
  if (base.plain) {
    // The base's path is kept as it is, so the text's path and query are serialised on their own.
    target.append(base.rest);
    serialise_path_and_query_into(target, text);
    if (plain_target(std::string_view(target).substr(base.origin.size() + base.rest.size()))) return target;
    target.resize(base.origin.size());
  }
  serialise_path_and_query_into(target, base.rest + text);
  const auto target_parts = parse_url(target);
  if (!target_parts) return fail(k_invalid_target_url);
  if (target_parts->scheme != base_parts.scheme || target_parts->host != base_parts.host ||
      target_parts->port != base_parts.port || target_parts->has_user || target_parts->has_password ||
      !target_parts->path.starts_with(base_parts.path.empty() ? "/" : base_parts.path))
    return fail(k_escaped_origin);
  return target;
}

asio::awaitable<Result<Bytes>> api_request(ApiHttpClient& client, framework::Payload payload, Headers call_headers) {
  std::optional<Bytes> raw;
  if (auto* bytes = std::get_if<Bytes>(&payload)) raw = std::move(*bytes);
  const auto& services = config::compiled().services;
  co_return co_await api_request(client, std::span<const config::ServiceBase>(services.data(), services.size()),
                                 std::move(raw), std::move(call_headers));
}

namespace {

struct Prepared {
  std::string method;
  support::HttpRequest request;
};

// Every check comes before anything is sent, in this order; the first failure ends the call.
Result<Prepared> prepare_request(std::span<const config::ServiceBase> services, std::optional<Bytes>& raw_body,
                                 const Headers& call_headers) {
  auto key = request_header_value(call_headers, k_service_header);
  if (!key) return tl::make_unexpected(key.error());
  const auto service = std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.key == *key; });
  if (service == services.end()) return fail(k_unknown_service);

  auto method_text = request_header_value(call_headers, k_method_header);
  if (!method_text) return tl::make_unexpected(method_text.error());
  auto method = parse_bridge_method(*method_text);
  if (!method) return tl::make_unexpected(method.error());

  auto path = request_header_value(call_headers, k_path_header);
  if (!path) return tl::make_unexpected(path.error());
  auto url = check_bridge_path(service->base_url, *path);
  if (!url) return tl::make_unexpected(url.error());

  HttpHeaders forwarded;
  if (const std::string* listed = find_call_header(call_headers, k_headers_header)) {
    auto pairs = parse_forwarded_headers(*listed);
    if (!pairs) return tl::make_unexpected(pairs.error());
    auto built = build_forwarded_headers(std::move(*pairs));
    if (!built) return tl::make_unexpected(built.error());
    forwarded = std::move(*built);
  }

  if (!raw_body) return fail(k_expected_raw_body);
  return Prepared{*method, support::HttpRequest{*method, std::move(*url), std::move(forwarded), std::move(*raw_body)}};
}

// The answer's first part: 4 bytes of head length (big-endian), then the head {"status",
// "headers"}; the body follows it in the same buffer, which has room for `body_size` more bytes.
// Empty when the head is too large to frame.
Bytes frame_head(std::uint16_t status, const HttpHeaders& headers, std::size_t body_size) {
  thread_local std::string head;  // kept between calls: its room is reused
  head.assign(4, '\0');           // the length, written last
  head.append("{\"status\":").append(std::to_string(status)).append(",\"headers\":");
  write_header_pairs(head, headers);
  head.push_back('}');
  const std::size_t n = head.size() - 4;
  if (n > 0xFFFF'FFFFull) return {};
  for (int i = 0; i < 4; ++i) head[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
  Bytes framed;
  framed.reserve(head.size() + body_size);
  framed.assign(head.begin(), head.end());
  return framed;
}

}  // namespace

Result<Bytes> frame_reply(std::string_view method, support::CollectedResponse reply) {
  if (!reply.head_arrived) return fail(k_network_failed);
  if (reply.too_large) return fail(k_body_too_large);
  if (reply.failure) return fail(k_body_read_failed);
  // A body that ends short of (or beyond) its declared length is no reply.
  const std::size_t body_size = reply.body.size() - reply.prefix_size;
  if (!reply_has_no_body(method, reply.status) && reply.content_length && body_size != *reply.content_length)
    return fail(k_body_read_failed);
  // The framed head is never empty; an empty one is a head too large to frame.
  if (reply.prefix_size == 0) return fail(k_metadata_too_large);
  return std::move(reply.body);
}

void start_api_request(ApiHttpClient& client, std::span<const config::ServiceBase> services,
                       std::optional<Bytes> raw_body, const Headers& call_headers,
                       std::function<void(Result<Bytes>)> done) {
  auto prepared = prepare_request(services, raw_body, call_headers);
  if (!prepared) return done(tl::make_unexpected(prepared.error()));
  if (!client.client) return done(fail(k_network_failed));
  std::string method = prepared->method;
  // The head is framed as it arrives, so the body is read straight into the answer behind it.
  auto head_check = [method](const support::ReplyHead& head) {
    support::HeadVerdict verdict;
    const bool too_large =
        !reply_has_no_body(method, head.status) && head.content_length && *head.content_length > k_max_body_bytes;
    if (too_large) {
      verdict.accept = false;
      return verdict;
    }
    // Room for a declared body within the limit, as the client would make, so that the body is
    // read in behind the head without moving it.
    const bool declared = head.content_length && *head.content_length <= k_max_body_bytes;
    verdict.prefix =
        frame_head(head.status, head.headers, declared ? static_cast<std::size_t>(*head.content_length) : 0);
    return verdict;
  };
  client.client->start(std::move(prepared->request), k_max_body_bytes, std::move(head_check),
                       [method = std::move(method), done = std::move(done)](support::CollectedResponse reply) {
                         done(frame_reply(method, std::move(reply)));
                       });
}

void start_api_request(ApiHttpClient& client, framework::Payload payload, const Headers& call_headers,
                       std::function<void(Result<Bytes>)> done) {
  std::optional<Bytes> raw;
  if (auto* bytes = std::get_if<Bytes>(&payload)) raw = std::move(*bytes);
  const auto& services = config::compiled().services;
  start_api_request(client, std::span<const config::ServiceBase>(services.data(), services.size()), std::move(raw),
                    call_headers, std::move(done));
}

asio::awaitable<Result<Bytes>> api_request(ApiHttpClient& client, std::span<const config::ServiceBase> services,
                                           std::optional<Bytes> raw_body, Headers call_headers) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<Bytes>)>(
      [&client, services, &raw_body, &call_headers](auto handler) {
        // Answered on the HTTP client's I/O thread; resumed on the awaiting coroutine's executor.
        start_api_request(client, services, std::move(raw_body), call_headers,
                          support::resume_on_executor(std::move(handler), support::WhileParked::busy));
      },
      asio::use_awaitable);
}

}  // namespace quillet::http_bridge
