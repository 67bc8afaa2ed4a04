// The two URL schemes of the view: the asset scheme serving the embedded interface, and the IPC
// scheme carrying the page's commands (checked, parsed and handed to the command router).
#include <libsoup/soup.h>

#include "app_impl.hpp"

namespace quillet::framework::detail {

namespace {

// Reads in blocking steps of up to 64 KiB. A null stream, which a request without a body may give,
// yields an empty vector.
std::vector<std::uint8_t> read_all(GInputStream* stream) {
  std::vector<std::uint8_t> out;
  if (!stream) return out;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

// The page's origin is quillet: while the request goes to ipc:, so without these headers WebKit
// would keep the answer from the page. The two bridge headers must be listed or the preflight
// fails.
void add_cors(SoupMessageHeaders* headers) {
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(detail::k_app_origin).c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_replace(
      headers, "Access-Control-Allow-Headers",
      ("Content-Type, " + std::string(detail::k_key_header) + ", " + std::string(detail::k_call_headers_header))
          .c_str());
}

/// Answers `request` with `body`; takes over nothing (the caller keeps its reference).
void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
            std::vector<std::uint8_t> body, SoupMessageHeaders* headers /* transfer full, may be null */) {
  // The size is taken before the move below empties `body`.
  const auto size = static_cast<gint64>(body.size());
  // Moving the vector to the heap lets the response stream read it in place, so large bodies are
  // not copied. GBytes deletes it when the last reference goes.
  auto* moved = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      moved->data(), moved->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, moved);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference, so dropping this one keeps the data alive until WebKit has
  // read it.
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, soup_status_get_phrase(status));
  const std::string type(content_type);
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  if (headers) {
    // The header set replaces what the response had, so it carries the type as well.
    if (!type.empty()) soup_message_headers_replace(headers, "Content-Type", type.c_str());
    // This call takes ownership of `headers`, so they must not be freed or used afterwards.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

// Serves one embedded file. The URI check comes first, so another host under the asset scheme gets
// an empty 404 without a lookup.
void App::handle_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !detail::is_app_origin_uri(uri)) {
    finish(request, 404, "text/plain", {}, nullptr);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto& csp = m_spec.context.config.security.content_security_policy;
  std::optional<std::string_view> policy;
  // An empty configured policy is passed on as no policy at all, not as an empty header value.
  if (!csp.empty()) policy = csp;
  auto answer = config::serve_asset(m_spec.context.assets, path ? path : "/", policy);
  // Stays null when the answer has no policy; finish then leaves the response's own headers alone.
  SoupMessageHeaders* headers = nullptr;
  if (answer.content_security_policy) {
    headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Security-Policy", answer.content_security_policy->c_str());
  }
  finish(request, static_cast<guint>(answer.status), answer.content_type, std::move(answer.body), headers);
}

// The checks run from who is asking to what is asked: page, method, key, name, headers, body. Each
// failure answers at once and returns, so route() sees only calls that passed them all.
void App::handle_ipc(WebKitURISchemeRequest* request) {
  // The error text goes out as a JSON string, quotes included, in the same form as a rejected
  // command. CORS headers are added here too, or the page could not read the reason.
  auto refuse = [request](guint status, std::string_view text) {
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    add_cors(headers);
    finish(request, status, "application/json", text_bytes(nlohmann::json(std::string(text)).dump()), headers);
  };
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = method_text ? method_text : "GET";
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const auto header = [in](std::string_view name) -> std::optional<std::string_view> {
    if (!in) return std::nullopt;
    const char* v = soup_message_headers_get_one(in, std::string(name).c_str());
    return v ? std::optional<std::string_view>(v) : std::nullopt;
  };

  // Only our own view showing one of our own pages may call, and only with this process's key.
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  const char* page = from ? webkit_web_view_get_uri(from) : nullptr;
  const auto origin = header("Origin");
  // The view's current URI must belong to the application, and an Origin header, when present,
  // must equal it exactly. A missing Origin alone is not refused.
  if (from != m_view || !page || !detail::is_app_origin_uri(page) || (origin && *origin != detail::k_app_origin)) {
    refuse(403, "IPC refused for this page");
    return;
  }
  // A preflight asks whether the key header may be sent and does not carry its value, so it has to
  // be answered before the key check and before the POST check.
  if (method == "OPTIONS") {
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    add_cors(headers);
    finish(request, 204, "", {}, headers);
    return;
  }
  if (method != "POST") {
    refuse(405, "IPC requests must be POST");
    return;
  }
  const auto key = header(detail::k_key_header);
  if (!key || !detail::keys_equal(*key, m_key)) {
    refuse(403, detail::k_invalid_key);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path becomes an empty one and fails with "missing command name".
  auto name = detail::command_from_path(path ? path : "");
  if (!name) {
    refuse(400, name.error().text);
    return;
  }
  auto call_headers = detail::parse_call_headers(header(detail::k_call_headers_header));
  if (!call_headers) {
    refuse(400, call_headers.error().text);
    return;
  }
  // The request hands over a reference to the body stream, which GPtr releases.
  GPtr<GInputStream> body_stream(webkit_uri_scheme_request_get_http_body(request));
  auto body = read_all(body_stream.get());
  const auto type = header("Content-Type").value_or("");
  Payload payload;
  // The prefix test allows parameters after the type. Anything else, a missing type included, is
  // read as JSON, where an empty body gives {}.
  if (type.starts_with("application/octet-stream")) {
    payload = std::move(body);
  } else {
    auto args = detail::parse_json_arguments(body);
    if (!args) {
      refuse(400, args.error().text);
      return;
    }
    payload = std::move(*args);
  }

  // The answer may come long after this handler returns, so the request is kept alive here. The
  // matching unref is in `send`, and Reply runs the sink once, which keeps the pair balanced.
  g_object_ref(request);
  auto sink = [request](bool ok, Answer answer) {
    // Owns the answer so it can outlive the sink call; `mutable` lets the bytes be moved out
    // instead of copied.
    auto send = [request, ok, answer = std::move(answer)]() mutable {
      auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      add_cors(headers);
      if (auto* bytes = std::get_if<Bytes>(&answer)) {
        // The status tells success from rejection: 200 for resolve, 400 for reject.
        finish(request, ok ? 200 : 400, "application/octet-stream", std::move(*bytes), headers);
      } else {
        finish(request, ok ? 200 : 400, "application/json", answer_body(answer), headers);
      }
      g_object_unref(request);
    };
    // WebKit objects may be used on the main thread only, so an answer from another thread is
    // posted there.
    if (on_main_thread()) send();
    else post_to_main(std::move(send));
  };
  // From here the Reply owns the sink; if the router drops the call, its destructor still answers
  // the request.
  route(CommandCall{std::move(*name), std::move(payload), std::move(*call_headers), std::string(k_main_label),
                    std::string(detail::k_app_origin), this, Reply(std::move(sink))});
}

}  // namespace quillet::framework::detail
