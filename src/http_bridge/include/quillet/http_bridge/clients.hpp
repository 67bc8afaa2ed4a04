#pragma once
// The program's two long-lived HTTP clients: the service bridge's shared client and the portal
// fill's own client, each with its fixed profile.
#include <memory>

#include "quillet/support/http_client.hpp"
#include "quillet/support/result.hpp"

namespace quillet::http_bridge {

/// The service bridge's shared HTTP client, kept as a shared value (state key "client") for the
/// life of the process. Every bridged request goes through this one connection pool; the handle is
/// safe to use from any number of tasks at once.
struct ApiHttpClient {
  std::shared_ptr<support::HttpClient> client;
};

/// The bridge's profile: no redirects followed (a 3xx reply is handed back as it is), connect 10 s,
/// whole request 120 s including the body, TCP keep-alive 30 s, at most 8 idle connections per host
/// closed after 90 s idle, compressed replies decoded. `allow_loopback_http` comes from the edition.
[[nodiscard]] support::HttpClientSettings api_client_settings(bool allow_loopback_http);

/// The portal fill's profile: at most 10 redirects followed, connect 10 s, whole request 60 s, TCP
/// keep-alive 30 s, at most 4 idle connections per host closed after 90 s idle.
[[nodiscard]] support::HttpClientSettings portal_client_settings(bool allow_loopback_http);

/// Builds the bridge's client for this build's edition, driven by the GLib main loop of the default
/// main context (the window's), where the dispatcher starts every bridged request: up to two in
/// flight no thread hop lies between a call and its request, nor between the reply and the call's
/// answer; past that, a burst's transfers are shared between the loop and one I/O helper thread.
/// Fails with the engine's text; the start routine ends the start with "API HTTP client: " + that
/// text. Call it before the main loop runs or on its thread.
[[nodiscard]] Result<ApiHttpClient> make_api_http_client();

/// Builds the portal fill's client for this build's edition. Fails with the engine's text; the
/// set-up step ends the program with "HTTP client: " + that text. Callable from any thread.
[[nodiscard]] Result<std::shared_ptr<support::HttpClient>> make_portal_http_client();

}  // namespace quillet::http_bridge
