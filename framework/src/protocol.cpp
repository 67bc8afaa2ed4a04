#include "protocol.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "quillet/common/text.hpp"
#include "quillet/config/embedded_assets.hpp"

namespace quillet::framework::detail {

namespace {

constexpr std::string_view k_z85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    std::array<char, 5> digits{};
    for (int d = 4; d >= 0; --d) {
      digits[static_cast<std::size_t>(d)] = k_z85[value % 85];
      value /= 85;
    }
    out.append(digits.data(), digits.size());
  }
  return out;
}

std::string new_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a random source there is no key that a page could not guess.
      throw std::runtime_error("system random source unavailable");
    }
    filled += static_cast<std::size_t>(got);
  }
  return z85_encode(bytes);
}

bool keys_equal(std::string_view a, std::string_view b) {
  // Every key has the same length, so the length says nothing; the bytes are compared by OpenSSL
  // in time independent of where they differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_app_origin_uri(std::string_view uri) {
  if (!uri.starts_with(k_app_origin)) return false;
  const auto rest = uri.substr(k_app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Result<std::string> command_from_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto name = common::repair_utf8(common::percent_decode(path));
  if (name.empty()) return fail("missing command name");
  return name;
}

Result<Headers> parse_call_headers(std::optional<std::string_view> encoded) {
  Headers headers;
  if (!encoded || encoded->empty()) return headers;
  const auto text = common::repair_utf8(common::percent_decode(*encoded));
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_array()) {
    for (const auto& pair : json) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return fail("invalid call headers");
      headers.emplace_back(common::ascii_lower(pair[0].get<std::string>()), pair[1].get<std::string>());
    }
    return headers;
  }
  if (json.is_object()) {
    for (const auto& [name, value] : json.items()) {
      if (!value.is_string()) return fail("invalid call headers");
      headers.emplace_back(common::ascii_lower(name), value.get<std::string>());
    }
    return headers;
  }
  return fail("invalid call headers");
}

Result<nlohmann::json> parse_json_arguments(std::span<const std::uint8_t> body) {
  if (body.empty()) return nlohmann::json::object();
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) return fail("invalid JSON arguments");
  return json;
}

std::uint64_t EventListeners::listen(const std::string& event, std::uint64_t handler) {
  const auto id = m_next++;
  m_events[event].emplace(id, handler);
  return id;
}

void EventListeners::unlisten(const std::string& event, std::uint64_t id) {
  auto it = m_events.find(event);
  if (it == m_events.end()) return;
  it->second.erase(id);
  if (it->second.empty()) m_events.erase(it);
}

bool EventListeners::has(const std::string& event) const { return m_events.contains(event); }

std::vector<std::pair<std::uint64_t, std::uint64_t>> EventListeners::of(const std::string& event) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  if (auto it = m_events.find(event); it != m_events.end()) out.assign(it->second.begin(), it->second.end());
  return out;
}

std::string event_delivery_script(const std::string& event,
                                  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& listeners,
                                  const nlohmann::json& payload) {
  nlohmann::json targets = nlohmann::json::array();
  for (const auto& [id, handler] : listeners) targets.push_back({id, handler});
  // The texts go in as JSON, which is also a valid script literal; dump escapes what a script
  // literal could not hold, and invalid UTF-8 is replaced rather than thrown.
  const auto dump = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  return "window.__QUILLET__&&window.__QUILLET__.__deliver(" + dump(event) + "," + dump(targets) + "," + dump(payload) +
         ");";
}

std::string page_script(std::string_view invoke_key) {
  std::string script = R"JS((() => {
  'use strict';
  if (window.__QUILLET__ || location.protocol !== 'quillet:' || location.host !== 'localhost') return;
  const KEY = '@KEY@';
  const CLOSE_EVENT = 'quillet://close-requested';
  // Taken now, before any page script could replace them and see the key go by.
  const send = window.fetch.bind(window);
  const toJson = JSON.stringify;
  const encode = encodeURIComponent;
  const callbacks = new Map();
  let nextCallback = 1;

  function headerPairs(headers) {
    if (!headers) return [];
    if (headers instanceof Headers) { const pairs = []; headers.forEach((v, n) => pairs.push([n, v])); return pairs; }
    if (Array.isArray(headers)) return headers.map(([n, v]) => [String(n), String(v)]);
    return Object.entries(headers).map(([n, v]) => [n, String(v)]);
  }

  async function invoke(command, payload, options) {
    const raw = payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
    const body = raw ? payload : toJson(payload === undefined ? {} : payload);
    let response;
    try {
      response = await send('ipc://localhost/' + encode(command), {
        method: 'POST',
        body,
        headers: {
          'Content-Type': raw ? 'application/octet-stream' : 'application/json',
          'Quillet-Invoke-Key': KEY,
          'Quillet-Call-Headers': encode(toJson(headerPairs(options && options.headers))),
        },
      });
    } catch (error) {
      throw 'IPC request failed: ' + String(error && error.message ? error.message : error);
    }
    const type = response.headers.get('Content-Type') || '';
    let answer;
    if (type.startsWith('application/octet-stream')) {
      answer = await response.arrayBuffer();
    } else {
      const text = await response.text();
      answer = text === '' ? null : JSON.parse(text);
    }
    if (!response.ok) throw typeof answer === 'string' ? answer : toJson(answer);
    return answer;
  }

  function keepCallback(fn) {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  function deliver(event, targets, payload) {
    for (const [id, handler] of targets) {
      const fn = callbacks.get(handler);
      if (fn) {
        try { fn({ event, id, payload }); } catch (error) { console.error(error); }
      }
    }
  }

  async function listenRaw(event, fn) {
    const handler = keepCallback(fn);
    let id;
    try {
      id = await invoke('plugin:event|listen', { event, handler });
    } catch (error) {
      callbacks.delete(handler);
      throw error;
    }
    return () => {
      callbacks.delete(handler);
      invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
    };
  }

  const listen = (event, handler) => listenRaw(event, (message) => handler(message.payload));

  const destroyWindow = async () => { await invoke('plugin:window|destroy', { label: 'main' }); };

  const onCloseRequested = (handler) => listenRaw(CLOSE_EVENT, async () => {
    let prevented = false;
    const event = { preventDefault() { prevented = true; } };
    try {
      await handler(event);
    } catch (error) {
      console.error(error);
    }
    if (!prevented) await destroyWindow();
  });

  const api = Object.freeze({
    invoke,
    listen,
    onCloseRequested,
    destroyWindow,
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    __deliver: deliver,
  });
  Object.defineProperty(window, '__QUILLET__', { value: api, writable: false, configurable: false, enumerable: false });

  // The native dialog facility's page script: alert and confirm go to its message command.
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: String(message), kind: 'info' }).catch(() => undefined);
  };
  window.confirm = (message) =>
    invoke('plugin:dialog|message', { message: String(message), buttons: 'OkCancel' }).then((r) => r === 'Ok');
})();
)JS";
  const std::string marker = "@KEY@";
  script.replace(script.find(marker), marker.size(), invoke_key);
  return script;
}

}  // namespace quillet::framework::detail
