// The page script and the invoke key: the per-process key (random, Z85), its comparison, and the
// page API installed at document start on the application's own pages, which carries the key.
#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "app_impl.hpp"
#include "quillet/support/random.hpp"

namespace quillet::framework::detail {

namespace {

// A character's position is its digit value, so the order must not change. The set has no quote or
// backslash, which lets page_script put a key into a quoted JavaScript string without escaping.
constexpr std::string_view k_z85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

}  // namespace

// Turns each four bytes into five base-85 digits, which always suffice because 85 to the fifth
// power exceeds 2 to the 32nd. The input length should be a multiple of four, since a shorter tail
// is not encoded. The bytes 0, 0, 1, 0 make 256, which is 3 * 85 + 1, and give 00031.
std::string z85_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    // The first byte is the most significant. Widening before the shift matters: a plain byte
    // would be promoted to signed int, where a first byte of 128 or more reaches the sign bit.
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    std::array<char, 5> digits{};
    // The remainder yields the lowest digit first, so the array is filled from its end; small
    // values keep leading 0 characters.
    for (int d = 4; d >= 0; --d) {
      digits[static_cast<std::size_t>(d)] = k_z85[value % 85];
      value /= 85;
    }
    out.append(digits.data(), digits.size());
  }
  return out;
}

// Sixteen random bytes give a key of 20 characters. run_app calls this once before the loop starts
// and turns the exception into a fatal start-up error.
std::string new_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  // Without a random source there is no key that a page could not guess.
  if (!support::try_random_bytes(bytes)) throw std::runtime_error("system random source unavailable");
  return z85_encode(bytes);
}

// The size test must stay first, because CRYPTO_memcmp reads a.size() bytes from both views.
bool keys_equal(std::string_view a, std::string_view b) {
  // Every key has the same length, so the length says nothing; the bytes are compared by OpenSSL
  // in time independent of where they differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The script keeps the key inside its closure and sends it as a header with each invoke. A
// listener's function stays in the callbacks map, and only its number goes to the native side as
// handler; deliver later uses that number to find the function. listenRaw stores the function
// before asking to listen, so an event arriving right after registration finds it, and removes it
// again if the call fails. Answers sent as application/octet-stream become an ArrayBuffer, others
// are parsed as JSON, and an empty text gives null.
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
  // Only the first marker is replaced, so it must occur once in the script. If it were gone, find
  // would return npos and replace would throw std::out_of_range.
  script.replace(script.find(marker), marker.size(), invoke_key);
  return script;
}

GPtr<WebKitUserContentManager> App::content_with_page_script() const {
  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The pattern covers every path under the application's origin; the script repeats the origin
  // test itself before it installs anything.
  const std::string allow = std::string(detail::k_app_origin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  // The key is copied into the text here, so set_key must have run before; run_app calls it ahead
  // of run.
  const auto script_text = detail::page_script(m_key);
  // Top frame only, so embedded frames do not receive the key. Document start is needed because
  // the script must take window.fetch before the page's own scripts can replace it.
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  // The manager holds its own reference to the script, so the one from webkit_user_script_new is
  // given up here.
  webkit_user_script_unref(script);
  return content;
}

}  // namespace quillet::framework::detail
