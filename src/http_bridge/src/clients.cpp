/*
 * Builds the connection settings and the clients for two kinds of outbound HTTP: the bridge's API
 * calls and the portal's. The portal settings start from the API ones and override four values, so
 * a change to any other API value reaches both. Both factories read the loopback permission from
 * the compiled configuration.
 */
#include "quillet/http_bridge/clients.hpp"

#include "quillet/config/application.hpp"

namespace quillet::http_bridge {

support::HttpClientSettings api_client_settings(bool allow_loopback_http) {
  support::HttpClientSettings s;
  // With no redirects allowed, a 302 reaches the caller as an ordinary answer, its location header
  // included.
  s.max_redirects = 0;
  s.connect_timeout = std::chrono::seconds(10);
  s.request_timeout = std::chrono::seconds(120);
  s.keepalive_idle = std::chrono::seconds(30);
  s.keepalive_interval = std::chrono::seconds(15);
  s.keepalive_probes = 3;
  s.max_idle_per_host = 8;
  s.expected_hosts = 3;  // the three services of the bridge's table
  s.idle_timeout = std::chrono::seconds(90);
  s.decode_compressed = true;
  s.allow_loopback_http = allow_loopback_http;
  return s;
}

support::HttpClientSettings portal_client_settings(bool allow_loopback_http) {
  support::HttpClientSettings s = api_client_settings(allow_loopback_http);
  s.max_redirects = 10;
  s.request_timeout = std::chrono::seconds(60);
  s.max_idle_per_host = 4;
  s.expected_hosts = 2;  // the case service and the account service
  return s;
}

Result<ApiHttpClient> make_api_http_client() {
  auto client = support::HttpClient::create_on_main_loop(api_client_settings(config::compiled().allow_loopback_http));
  if (!client) return tl::make_unexpected(client.error());
  return ApiHttpClient{std::move(*client)};
}

Result<std::shared_ptr<support::HttpClient>> make_portal_http_client() {
  return support::HttpClient::create(portal_client_settings(config::compiled().allow_loopback_http));
}

}  // namespace quillet::http_bridge
