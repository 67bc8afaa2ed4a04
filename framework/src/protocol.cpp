/*
 * Small pieces of the page bridge that work on plain text and tables. Request helpers check a
 * page's URI and turn the path, call headers and body of an IPC request into a command name, a
 * header list and JSON arguments, returning a failure text for bad input. EventListeners records
 * which page callbacks want which event, and event_delivery_script turns such a list and a payload
 * into script for the page. Text that came percent-encoded is decoded first and then repaired to
 * valid UTF-8.
 */
#include "protocol.hpp"

#include <utility>

#include "quillet/common/text.hpp"
#include "quillet/config/embedded_assets.hpp"
#include "quillet/support/json_read.hpp"

namespace quillet::framework::detail {

bool is_app_origin_uri(std::string_view uri) {
  if (!uri.starts_with(k_app_origin)) return false;
  const auto rest = uri.substr(k_app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Leading slashes go before decoding, so an encoded "%2F" at the front stays part of the name.
Result<std::string> command_from_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Repair must follow decoding, because escapes such as "%FF" can produce bytes that are not
  // UTF-8.
  auto name = common::repair_utf8(common::percent_decode(path));
  if (name.empty()) return fail("missing command name");
  return name;
}

// One malformed entry fails the whole call rather than being skipped. The list form keeps order
// and repeats, so "X-A" and "x-a" come back as two entries named "x-a".
Result<Headers> parse_call_headers(std::optional<std::string_view> encoded) {
  Headers headers;
  if (!encoded || encoded->empty()) return headers;
  const auto text = common::repair_utf8(common::percent_decode(*encoded));
  const auto read = json::parse_bounded(text);
  if (!read) return fail("invalid call headers");
  const nlohmann::json& json = *read;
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
  // Commands without arguments thus see an empty object rather than null.
  if (body.empty()) return nlohmann::json::object();
  // A repeated key is refused anywhere: the page never writes one, and readers of typed records
  // (the portal's start options) must refuse it, which they cannot see once the value is read.
  auto parsed = json::parse_bounded(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                    json::k_max_depth, json::Keys::unique);
  if (!parsed) return fail("invalid JSON arguments");
  return std::move(*parsed);
}

// Ids come from one counter shared by all events, and clear() does not reset it, so a late
// unlisten from a replaced page cannot hit a newer listener.
std::uint64_t EventListeners::listen(const std::string& event, std::uint64_t handler) {
  const auto id = m_next++;
  m_events[event].emplace(id, handler);
  return id;
}

void EventListeners::unlisten(const std::string& event, std::uint64_t id) {
  auto it = m_events.find(event);
  if (it == m_events.end()) return;
  it->second.erase(id);
  // Empty inner maps are removed because has() only looks for the event's key.
  if (it->second.empty()) m_events.erase(it);
}

bool EventListeners::has(const std::string& event) const { return m_events.contains(event); }

// The result is a copy, so the table may change while the caller walks it.
std::vector<std::pair<std::uint64_t, std::uint64_t>> EventListeners::of(const std::string& event) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  if (auto it = m_events.find(event); it != m_events.end()) out.assign(it->second.begin(), it->second.end());
  return out;
}

std::string event_delivery_script(const std::string& event,
                                  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& listeners,
                                  const nlohmann::json& payload) {
  nlohmann::json targets = nlohmann::json::array();
  // Listeners (1, 7) and (3, 9) become [[1,7],[3,9]].
  for (const auto& [id, handler] : listeners) targets.push_back({id, handler});
  // The texts go in as JSON, which is also a valid script literal; dump escapes what a script
  // literal could not hold, and invalid UTF-8 is replaced rather than thrown.
  const auto dump = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  // The && guard makes the script do nothing on a page without the bridge object.
  return "window.__QUILLET__&&window.__QUILLET__.__deliver(" + dump(event) + "," + dump(targets) + "," + dump(payload) +
         ");";
}

}  // namespace quillet::framework::detail
