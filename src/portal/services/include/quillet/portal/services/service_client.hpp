#pragma once
// The service calls of a portal run: one POST helper for every call to the case service and the
// account service, the error it reports, and the readers of the replies the run uses. The run-level
// calls (the web payload, the task and web results) are in run_calls.hpp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quillet/support/result.hpp"

namespace quillet::support {
class HttpClient;
}

namespace quillet::portal::services {

/// The error of a service call, four variants in this order.
namespace service_error {
/// The service answered outside 200..299 (the two creation answers excepted).
struct Status {
  std::uint16_t status = 0;
  std::string code;
  friend bool operator==(const Status&, const Status&) = default;
};
/// No usable answer: not built or sent, no reply, a body that could not be read or not the record
/// expected, or one longer than the reply cap.
struct Network {
  friend bool operator==(const Network&, const Network&) = default;
};
/// 409 "portal_create_unconfirmed".
struct CreateUnconfirmed {
  std::optional<std::string> issued_at;
  friend bool operator==(const CreateUnconfirmed&, const CreateUnconfirmed&) = default;
};
/// 409 "portal_create_needs_confirmation".
struct CreateNeedsConfirmation {
  friend bool operator==(const CreateNeedsConfirmation&, const CreateNeedsConfirmation&) = default;
};
}  // namespace service_error

using ServiceError = std::variant<service_error::Status, service_error::Network, service_error::CreateUnconfirmed,
                                  service_error::CreateNeedsConfirmation>;

template <class T>
using ServiceResult = tl::expected<T, ServiceError>;

/// The error as the standard-error lines write it: `Network`, `Status { status: 409, code:
/// "not_ready" }`, `CreateUnconfirmed { issued_at: Some("...") }`, `CreateNeedsConfirmation`.
[[nodiscard]] std::string service_error_text(const ServiceError& error);

/// The error of a non-2xx answer: its code is "error"."code" when a text, else "error" when a
/// text, else "unknown" (a body that is not JSON reads as null).
[[nodiscard]] ServiceError error_from_reply(std::uint16_t status, std::string_view body);

/// The longest reply body read; a longer one is a Network error.
inline constexpr std::size_t max_reply_bytes = 32 * 1024 * 1024;

/// The application's version, sent as X-DV-Client-Version.
[[nodiscard]] std::string_view client_version();

/// One identifier as a path segment: every byte outside the unreserved set (letters, digits,
/// "-", ".", "_", "~") percent-encoded, so that an id can never add a segment or a query.
[[nodiscard]] std::string path_segment(std::string_view id);

/// 32 lowercase hex digits from the system's random source; nothing when it fails.
[[nodiscard]] std::optional<std::string> new_idempotency_key();

/// POSTs to `url` with "Authorization: Bearer <token>", "Accept: application/json",
/// "X-DV-Client-Version", with `idempotent` a fresh "Idempotency-Key", and with a body
/// "Content-Type: application/json" and the body as compact JSON with sorted keys. The 2xx body,
/// or the error. `max_body` caps the body read (tests lower it).
[[nodiscard]] asio::awaitable<ServiceResult<std::string>> post_service_json(support::HttpClient& client,
                                                                            std::string url, std::string token,
                                                                            std::optional<nlohmann::json> body,
                                                                            bool idempotent,
                                                                            std::size_t max_body = max_reply_bytes);

/// Where the released portal login goes in the runtime's secrets.
struct LoginRefs {
  std::string username;
  std::string password;
  friend bool operator==(const LoginRefs&, const LoginRefs&) = default;
};

enum class PayloadStep { create, fill };

/// The reply of the web-payload call.
struct Payload {
  std::string receipt_id;
  nlohmann::json request;
  nlohmann::json local_inputs;  ///< an object
  std::optional<LoginRefs> login_refs;
  std::string as_of;  ///< the binding's "as_of"
  PayloadStep step = PayloadStep::fill;
};

/// {"receipt_id": text, "request": any, "local_inputs": object, "login_refs": LoginRefs or null
/// (may be missing), "binding": {"as_of": text}, "step": "create" | "fill" (missing = fill)},
/// other keys ignored, or the six values as an array. A duplicate key is an error. Fails with the
/// reader's text.
[[nodiscard]] Result<Payload> read_payload(std::string_view body);

/// The released portal login: {"username": text, "password": text} or a two-element array.
struct Released {
  std::string username;
  std::string password;
  Released() = default;
  Released(Released&&) noexcept = default;
  Released& operator=(Released&&) noexcept = default;
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  /// The login is a secret: its bytes are overwritten before they are released.
  ~Released();
};
[[nodiscard]] Result<Released> read_released(std::string_view body);

}  // namespace quillet::portal::services
