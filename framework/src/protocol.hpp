#pragma once
// The pieces of the page bridge that need no window: the invoke key and the page script
// (page_script.cpp), the shape of an IPC request, the event listener table (protocol.cpp). They
// touch neither GTK nor WebKit, so they are tested without a display.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillet/framework/command.hpp"
#include "quillet/support/result.hpp"

namespace quillet::framework::detail {

/// The application's own origin: the asset scheme on host "localhost".
inline constexpr std::string_view k_asset_scheme = "quillet";
inline constexpr std::string_view k_app_origin = "quillet://localhost";
/// Commands travel as POST requests to ipc://localhost/<percent-encoded command name>.
inline constexpr std::string_view k_ipc_scheme = "ipc";
inline constexpr std::string_view k_key_header = "Quillet-Invoke-Key";
inline constexpr std::string_view k_call_headers_header = "Quillet-Call-Headers";
/// The event through which the page learns of the window's close request.
inline constexpr std::string_view k_close_requested_event = "quillet://close-requested";

inline constexpr std::string_view k_reply_dropped = "command reply dropped";
inline constexpr std::string_view k_invalid_key = "invalid invoke key";

/// Z85 text of `bytes`, whose length must be a multiple of 4 (5 characters per 4 bytes).
[[nodiscard]] std::string z85_encode(std::span<const std::uint8_t> bytes);
/// A new per-process invoke key: 16 bytes of the system random source as 20 Z85 characters.
[[nodiscard]] std::string new_invoke_key();
/// Compares two keys in time independent of where they differ.
[[nodiscard]] bool keys_equal(std::string_view a, std::string_view b);

/// True when `uri` is a page of the application's own origin.
[[nodiscard]] bool is_app_origin_uri(std::string_view uri);

/// The command named by the path of an IPC request ("/plugin%3Aevent%7Clisten" gives
/// "plugin:event|listen"); fails on an empty name.
[[nodiscard]] Result<std::string> command_from_path(std::string_view path);

/// The call headers sent by the page: the percent-encoded JSON list of [name, value] pairs, or
/// an object of name to value. Names come back lower case; an absent header gives none.
[[nodiscard]] Result<Headers> parse_call_headers(std::optional<std::string_view> encoded);

/// The arguments of a JSON call: an empty body gives {}, otherwise the body must be one JSON
/// value (bounded, without a repeated key); else "invalid JSON arguments".
[[nodiscard]] Result<nlohmann::json> parse_json_arguments(std::span<const std::uint8_t> body);

/// Listeners of the page by event name. Main thread only.
class EventListeners {
 public:
  /// Registers the page callback `handler` for `event`; answers the listener's id (from 1).
  std::uint64_t listen(const std::string& event, std::uint64_t handler);
  /// Removes listener `id` of `event`; unknown ids are ignored.
  void unlisten(const std::string& event, std::uint64_t id);
  [[nodiscard]] bool has(const std::string& event) const;
  /// The (listener id, page callback) pairs of `event`, oldest first.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> of(const std::string& event) const;
  /// Forgets every listener (the page was reloaded).
  void clear() { m_events.clear(); }

 private:
  std::uint64_t m_next = 1;
  std::map<std::string, std::map<std::uint64_t, std::uint64_t>> m_events;
};

/// The script that delivers one event to the page callbacks of `listeners`.
[[nodiscard]] std::string event_delivery_script(const std::string& event,
                                                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& listeners,
                                                const nlohmann::json& payload);

/// The page API installed at document start on the application's own pages.
[[nodiscard]] std::string page_script(std::string_view invoke_key);

}  // namespace quillet::framework::detail
