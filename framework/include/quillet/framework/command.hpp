#pragma once
// What the framework hands to the command dispatcher for one call of the page, and the one-shot
// reply through which the call is answered exactly once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::framework {

class AppHandle;

using Bytes = std::vector<std::uint8_t>;
/// Call headers as sent by the page; names are lower case.
using Headers = std::vector<std::pair<std::string, std::string>>;
/// A call's payload: a JSON arguments object, or a raw body.
using Payload = std::variant<nlohmann::json, Bytes>;
/// A JSON answer keeps the key order its handler built, up to the bytes sent to the page.
using Json = nlohmann::ordered_json;
/// A call's answer: a JSON value (sent compact) or raw bytes (an ArrayBuffer on the page).
using Answer = std::variant<Json, Bytes>;

/// The bytes of an answer as the page receives them: raw bytes as they are, a JSON value as compact
/// text in the order it was built (invalid UTF-8 in a string replaced by U+FFFD).
[[nodiscard]] Bytes answer_body(const Answer& answer);

/// One-shot reply of a call. Thread-safe; the first resolve/reject wins and later ones are ignored.
/// A reply destroyed without an answer rejects the call with "command reply dropped".
class Reply {
 public:
  using Sink = std::function<void(bool ok, Answer answer)>;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(Answer answer);
  /// Rejects the call with one plain text (sent to the page as a JSON string).
  void reject(std::string text);
  [[nodiscard]] bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

/// One call of a command from the page.
struct CommandCall {
  std::string name;
  Payload payload;
  Headers headers;
  std::string window_label;  ///< the window the call came from ("main")
  std::string origin;        ///< the page's origin, e.g. "quillet://localhost"
  AppHandle* app = nullptr;  ///< gives shared values, events, exit and restart; outlives the call
  Reply reply;
};

}  // namespace quillet::framework
