/*
 * Sends one authorised POST and turns what comes back into typed values or a ServiceError.
 * post_service_json collects the reply up to a cap, hands back the body of a 2xx answer as text,
 * and passes other bodies to error_from_reply. The caller then gives the text to read_payload or
 * read_released, which share a strict parser and accept each record as an object or as an array in
 * field order. No state is kept between calls. Buffers that may hold a token or a login are
 * overwritten along the way, so the order of copying and wiping matters.
 */
#include "quillet/portal/services/service_client.hpp"

#include <cerrno>
#include <utility>

#include "quillet/support/http_client.hpp"
#include "quillet/support/json_read.hpp"
#include "quillet/support/random.hpp"
#include "quillet/support/secret_bytes.hpp"

namespace quillet::portal::services {
namespace {

using Json = nlohmann::json;

// Escapes quotes, backslashes and control bytes so that a service's text cannot break the log line
// it is put in. Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact.
std::string debug_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// Parses `body` as one JSON value (bounded as every outside value is), refusing an object that
// repeats a key anywhere.
std::optional<Json> parse_strict(std::string_view body) {
  auto value = json::parse_bounded(body, json::k_max_depth, json::Keys::unique);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A field of a record given as an object or as an array of its fields in order.
const Json* field(const Json& record, const char* key, std::size_t index) {
  // The result points into `record` and is valid only as long as it lives. A key holding null
  // gives a pointer to a null value, not nullptr, so callers can tell null from missing.
  if (record.is_object()) {
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
  }
  if (record.is_array() && index < record.size()) return &record[index];
  return nullptr;
}

// An object passes whatever its keys, since missing ones show up later in field(); an array has no
// names to check, so its length must match exactly.
bool record_shape(const Json& record, std::size_t fields) {
  return record.is_object() || (record.is_array() && record.size() == fields);
}

// The error texts carry no "web payload:" prefix; read_payload adds it.
Result<LoginRefs> read_login_refs(const Json& value) {
  if (!record_shape(value, 2)) return fail("login_refs: expected an object");
  const Json* username = field(value, "username", 0);
  const Json* password = field(value, "password", 1);
  if (!username || !username->is_string()) return fail("login_refs: missing field `username`");
  if (!password || !password->is_string()) return fail("login_refs: missing field `password`");
  return LoginRefs{username->get<std::string>(), password->get<std::string>()};
}

// The volatile pointer keeps the compiler from dropping writes to memory that is not read again.
// The overwriting must come before clear(), which sets the size the loop relies on to 0.
void wipe_text(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

// Text has one overload for each alternative and no catch-all, so a new ServiceError alternative
// fails to compile until it gets its own text.
std::string service_error_text(const ServiceError& error) {
  struct Text {
    std::string operator()(const service_error::Status& e) const {
      return "Status { status: " + std::to_string(e.status) + ", code: " + debug_quoted(e.code) + " }";
    }
    std::string operator()(const service_error::Network&) const { return "Network"; }
    std::string operator()(const service_error::CreateUnconfirmed& e) const {
      return "CreateUnconfirmed { issued_at: " +
             (e.issued_at ? "Some(" + debug_quoted(*e.issued_at) + ")" : std::string("None")) + " }";
    }
    std::string operator()(const service_error::CreateNeedsConfirmation&) const { return "CreateNeedsConfirmation"; }
  };
  return std::visit(Text{}, error);
}

// Reads both error shapes: with status 409, {"error":{"code":"not_ready"}} gives Status{409,
// "not_ready"}, and {"error":"busy"} gives the code "busy".
ServiceError error_from_reply(std::uint16_t status, std::string_view body) {
  // A body that is not JSON, or nests too deeply to be read, counts as null.
  Json value = json::parse_bounded(body).value_or(nullptr);
  std::string code = "unknown";
  // contains() comes first because operator[] on a non-const object would insert a missing key.
  const Json* error = value.is_object() && value.contains("error") ? &value["error"] : nullptr;
  if (error && error->is_object() && error->contains("code") && (*error)["code"].is_string()) {
    code = (*error)["code"].get<std::string>();
  } else if (error && error->is_string()) {
    code = error->get<std::string>();
  }
  // The two creation answers need both the 409 and the code; the same code under another status
  // stays a plain Status.
  if (status == 409 && code == "portal_create_needs_confirmation") return service_error::CreateNeedsConfirmation{};
  if (status == 409 && code == "portal_create_unconfirmed") {
    service_error::CreateUnconfirmed unconfirmed;
    // The time is optional: when "details" or a text "issued_at" is absent, the answer is still
    // CreateUnconfirmed, with issued_at empty.
    if (error && error->is_object() && error->contains("details") && (*error)["details"].is_object()) {
      const Json& details = (*error)["details"];
      if (details.contains("issued_at") && details["issued_at"].is_string()) {
        unconfirmed.issued_at = details["issued_at"].get<std::string>();
      }
    }
    return unconfirmed;
  }
  return service_error::Status{status, std::move(code)};
}

std::string_view client_version() { return QUILLET_CLIENT_VERSION; }

// Works byte by byte: "a/b?c" becomes "a%2Fb%3Fc". "%" is encoded as well, so pass the raw id; one
// already encoded would be encoded twice.
std::string path_segment(std::string_view id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : id) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  // "." and ".." are segments of their own meaning; as ids they are encoded too.
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

std::optional<std::string> new_idempotency_key() {
  // 16 counts random bytes, each written as two hex digits.
  auto key = support::try_random_hex(16);
  if (!key) return std::nullopt;
  return std::move(*key);
}

// The strings and the body are taken by value, so the coroutine owns them across its suspensions;
// `client` is a reference and must outlive the call.
asio::awaitable<ServiceResult<std::string>> post_service_json(support::HttpClient& client, std::string url,
                                                              std::string token, std::optional<nlohmann::json> body,
                                                              bool idempotent, std::size_t max_body) {
  const auto network = [] { return ServiceResult<std::string>(tl::unexpect, service_error::Network{}); };
  support::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  // The header now holds its own copy, so this one is no longer needed.
  wipe_text(token);
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("X-DV-Client-Version", std::string(client_version()));
  if (idempotent) {
    auto key = new_idempotency_key();
    if (!key) {
      // front() is the Authorization header because it was added first; adding another before it
      // would leave the token unwiped here.
      wipe_text(request.headers.front().second);
      co_return network();
    }
    request.headers.emplace_back("Idempotency-Key", std::move(*key));
  }
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // Invalid UTF-8 is replaced rather than making dump() throw.
    const std::string text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.body.assign(text.begin(), text.end());
  }
  // A reply may carry a released login: every buffer that held it is wiped when it is dropped.
  request.wipe_reply = true;
  auto sending = client.send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return network();
  std::string bytes;
  for (;;) {
    auto reading = response->next_chunk();
    auto chunk = co_await std::move(reading);
    // The size is checked before appending, so `bytes` never exceeds the cap. With a cap of 10 and
    // 8 bytes held, a chunk of 2 is taken and a chunk of 3 ends the call as Network.
    if (!chunk || (*chunk && bytes.size() + (*chunk)->size() > max_body)) {
      if (chunk && *chunk) support::wipe_buffer(**chunk);
      support::wipe_buffer(bytes);
      co_return network();
    }
    // A successful read without a chunk marks the end of the body.
    if (!*chunk) break;
    support::append_wiping(bytes, **chunk);
    support::wipe_buffer(**chunk);
  }
  // The status is looked at only after the whole body is in, so an error answer that breaks off or
  // is too long is reported as Network, not Status.
  const std::uint16_t status = response->status();
  if (status >= 200 && status <= 299) co_return bytes;
  auto error = error_from_reply(status, bytes);
  support::wipe_buffer(bytes);
  co_return ServiceResult<std::string>(tl::unexpect, std::move(error));
}

// Fields are checked in record order and the first bad one decides the error text.
Result<Payload> read_payload(std::string_view body) {
  const auto value = parse_strict(body);
  if (!value) return fail("web payload: not a JSON document");
  const Json& record = *value;
  if (!record_shape(record, 6)) return fail("web payload: expected an object");
  Payload payload;
  const Json* receipt = field(record, "receipt_id", 0);
  if (!receipt || !receipt->is_string()) return fail("web payload: missing field `receipt_id`");
  payload.receipt_id = receipt->get<std::string>();
  const Json* request = field(record, "request", 1);
  // Any JSON value will do, null included; only absence is an error.
  if (!request) return fail("web payload: missing field `request`");
  payload.request = *request;
  const Json* inputs = field(record, "local_inputs", 2);
  if (!inputs || !inputs->is_object()) return fail("web payload: missing field `local_inputs`");
  payload.local_inputs = *inputs;
  const Json* refs = field(record, "login_refs", 3);
  // Missing and null both mean no login; anything else must be well formed or the whole payload is
  // refused.
  if (refs && !refs->is_null()) {
    auto read = read_login_refs(*refs);
    if (!read) return fail("web payload: " + read.error().text);
    payload.login_refs = std::move(*read);
  }
  const Json* binding = field(record, "binding", 4);
  if (!binding || !record_shape(*binding, 1)) return fail("web payload: missing field `binding`");
  const Json* as_of = field(*binding, "as_of", 0);
  if (!as_of || !as_of->is_string()) return fail("web payload: missing field `as_of`");
  payload.as_of = as_of->get<std::string>();
  const Json* step = field(record, "step", 5);
  // A missing step keeps the default, fill. A null or non-text step is present but equals neither
  // name, so it is refused.
  if (step) {
    if (*step == "create") payload.step = PayloadStep::create;
    else if (*step == "fill") payload.step = PayloadStep::fill;
    else return fail("web payload: unknown step");
  }
  return payload;
}

Result<Released> read_released(std::string_view body) {
  auto value = parse_strict(body);
  if (!value || !record_shape(*value, 2)) return fail("released login: expected an object");
  const Json* username = field(*value, "username", 0);
  const Json* password = field(*value, "password", 1);
  // Starts as the failure so that success and failure both reach the wiping loop below instead of
  // returning early.
  Result<Released> out = fail("released login: missing field");
  if (username && username->is_string() && password && password->is_string()) {
    Released released;
    released.username = username->get<std::string>();
    released.password = password->get<std::string>();
    out = std::move(released);
  }
  // The parsed document held the password too.
  for (auto& [key, item] : value->items()) {
    // get_ref reaches the string inside the document; get would wipe a mere copy.
    if (item.is_string()) wipe_text(item.get_ref<std::string&>());
  }
  return out;
}

// Also runs for a moved-from object, where wipe_text handles whatever size is left, zero included.
Released::~Released() {
  wipe_text(username);
  wipe_text(password);
}

}  // namespace quillet::portal::services
