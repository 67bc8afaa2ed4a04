#pragma once
// The command `api_request`: the one way the interface reaches the maker's services. It checks the
// call's service, method, path and forwarded headers, sends one request with the shared client,
// and answers the framed reply: a 4-byte big-endian head length, the head
// {"status":N,"headers":[[name,value],...]} as compact JSON, then the body.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "quillet/config/application.hpp"
#include "quillet/framework/command.hpp"
#include "quillet/http_bridge/clients.hpp"
#include "quillet/support/result.hpp"

namespace quillet::http_bridge {

/// Largest reply body answered: 32 MiB.
inline constexpr std::uint64_t k_max_body_bytes = 33'554'432;

/// Runs the command for one call: `payload` is the call's raw body (JSON arguments are refused with
/// "expected raw request body", after the header checks), `call_headers` the call's headers with
/// lower-case names. Sends to this build's service table. Fails with exactly one of the bridge's
/// texts; an HTTP error status is an ordinary answer. Runs on any executor; holds no lock.
[[nodiscard]] asio::awaitable<Result<framework::Bytes>> api_request(ApiHttpClient& client, framework::Payload payload,
                                                                    framework::Headers call_headers);

/// The same against a given service table; `raw_body` is empty when the call carried JSON arguments.
[[nodiscard]] asio::awaitable<Result<framework::Bytes>> api_request(ApiHttpClient& client,
                                                                    std::span<const config::ServiceBase> services,
                                                                    std::optional<framework::Bytes> raw_body,
                                                                    framework::Headers call_headers);

/// The command without a coroutine: checks the call on the calling thread (a refusal calls `done`
/// at once, there), then collects the reply in the HTTP client's engine and calls `done` there,
/// exactly once, with the framed answer or one of the bridge's texts. `done` must not block (hand
/// the result on, e.g. to the call's reply). This is the dispatcher's path: on the main loop's
/// client, the request is sent and answered on the main thread.
void start_api_request(ApiHttpClient& client, framework::Payload payload, const framework::Headers& call_headers,
                       std::function<void(Result<framework::Bytes>)> done);

/// The same against a given service table; `raw_body` is empty when the call carried JSON arguments.
void start_api_request(ApiHttpClient& client, std::span<const config::ServiceBase> services,
                       std::optional<framework::Bytes> raw_body, const framework::Headers& call_headers,
                       std::function<void(Result<framework::Bytes>)> done);

/// The answer for a reply collected by the bridge's client: its body buffer, which begins with the
/// framed head, when the reply arrived whole; else "network request failed" (no head), "response
/// body exceeded 32 MiB limit", "failed reading response body" (the transfer broke, or the body
/// differs from its declared length) or "response metadata too large". Pure; any thread.
[[nodiscard]] Result<framework::Bytes> frame_reply(std::string_view method, support::CollectedResponse reply);

/// The target URL for `raw_path` (the percent-encoded path and query) on the service at `base_url`,
/// or the path failure text. Pure; callable from any thread.
[[nodiscard]] Result<std::string> check_bridge_path(std::string_view base_url, std::string_view raw_path);

}  // namespace quillet::http_bridge
