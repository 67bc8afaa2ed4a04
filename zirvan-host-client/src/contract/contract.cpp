/*
 * Turns what the client says to the runtime into single JSON lines and judges what the runtime
 * sends back. A launch goes out through launch_document_line and its first non-blank answer line
 * comes in through read_ready_line, which yields the port. After that each command becomes a
 * request object carrying an id and the token, and read_reply parses the answer. Objects that
 * carried a token or secrets are passed to wipe once they have been turned into text or merged.
 */
#include "quillet/zirvan/contract.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "quillet/common/text.hpp"
#include "quillet/support/json_read.hpp"

namespace quillet::zirvan {
namespace {

// The lines of `text`: split at line feeds, a carriage return before one removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The bound includes the end of the text, so "a\n" gives "a" and then an empty line, and an
  // empty text gives one empty line. The views point into the caller's text, which must outlive
  // them.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Parses `text` as exactly one JSON value, bounded as every outside value is; nothing when it is
// not one, or when an object in it repeats a key (checked only when `unique_keys`).
std::optional<Json> parse_one(std::string_view text, bool unique_keys) {
  auto value = json::parse_bounded_ordered(text, json::k_max_depth, unique_keys ? json::Keys::unique : json::Keys::any);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return common::is_valid_utf8(bytes); }

std::string lossy_utf8(std::string_view bytes) { return common::repair_utf8(bytes); }

// A Linux path may hold any bytes while JSON text must be UTF-8, so the path is repaired before it
// enters the launch document.
std::string path_text(std::string_view native_path) { return common::repair_utf8(native_path); }

bool is_blank_line(std::string_view line) { return common::trim_unicode(line).empty(); }

std::string launch_document_line(const LaunchDocument& document) {
  // The keys of this generic object, written in ascending byte order.
  Json object = Json::object();
  object["expected_account_ref"] = document.expected_account_ref;
  object["expected_issuer"] = document.expected_issuer;
  object["expected_user_ref"] = document.expected_user_ref;
  object["profile_root"] = document.profile_root;
  object["state_root"] = document.state_root;
  object["token"] = document.token;
  // Compact output escapes line feeds inside strings, so the one appended below is the only one
  // and ends the document. The replace handler keeps invalid UTF-8 from throwing.
  std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  wipe(object);
  return line;
}

std::optional<std::uint16_t> read_ready_line(std::string_view line) {
  auto value = parse_one(line, /*unique_keys=*/true);
  // Exactly four members, together with the four lookups below, means that an extra key is refused
  // as firmly as a missing one.
  if (!value || !value->is_object() || value->size() != 4) return std::nullopt;
  const auto ok = value->find("ok");
  const auto schema = value->find("schema");
  const auto runtime = value->find("runtime");
  const auto port = value->find("port");
  if (ok == value->end() || schema == value->end() || runtime == value->end() || port == value->end()) {
    return std::nullopt;
  }
  if (!ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  if (!schema->is_string() || schema->get_ref<const std::string&>() != ready_schema) return std::nullopt;
  if (!runtime->is_string() || runtime->get_ref<const std::string&>() != "ready") return std::nullopt;
  if (!port->is_number_integer()) return std::nullopt;
  // The range is checked at full width before narrowing: 65537 cast first would become port 1. The
  // parser stores negative numbers as signed, so -1 is refused in the second branch.
  if (port->is_number_unsigned()) {
    const auto p = port->get<std::uint64_t>();
    if (p == 0 || p > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(p);
  }
  const auto p = port->get<std::int64_t>();
  if (p <= 0 || p > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(p);
}

// Wiping first zeroes the old secrets instead of merely freeing them. The self-check is essential,
// since wipe would otherwise destroy the source before it is copied.
RuntimeSecrets& RuntimeSecrets::operator=(const RuntimeSecrets& other) {
  if (this != &other) {
    wipe();
    base = other.base;
    pairs = other.pairs;
  }
  return *this;
}

RuntimeSecrets& RuntimeSecrets::operator=(RuntimeSecrets&& other) noexcept {
  if (this != &other) {
    wipe();
    base = std::move(other.base);
    pairs = std::move(other.pairs);
  }
  return *this;
}

RuntimeSecrets::~RuntimeSecrets() { wipe(); }

void RuntimeSecrets::wipe() {
  // The qualification is needed because this member's name hides the free wipe functions.
  if (base) zirvan::wipe(*base);
  base.reset();
  for (auto& [key, text] : pairs) {
    zirvan::wipe(key);
    zirvan::wipe(text);
  }
  pairs.clear();
}

// Merges the two sources, with pairs winning: base {"a":"1","b":"2"} and a pair ("a","9") give b
// as "2" and a as "9". Replaced base values are skipped, so they are never copied into the result.
// If pairs repeats a key, the last one stands; a base that is not an object is ignored.
Json RuntimeSecrets::to_json() const {
  Json out = Json::object();
  if (base && base->is_object()) {
    for (const auto& [key, value] : base->items()) {
      bool replaced = false;
      for (const auto& pair : pairs) {
        if (pair.first == key) {
          replaced = true;
          break;
        }
      }
      if (!replaced) out[key] = value;
    }
  }
  for (const auto& [key, text] : pairs) out[key] = text;
  return out;
}

Json command_fields(const RuntimeCommand& command) {
  Json out = Json::object();
  struct Fields {
    Json& out;
    void operator()(const TaskStart& c) const {
      out["command"] = "task_start";
      out["task_id"] = c.task_id;
      out["run_id"] = c.run_id;
      out["capsule"] = c.capsule;
      // An absent optional leaves its key out altogether; it is not sent as null.
      if (c.preparation) out["preparation"] = *c.preparation;
      if (c.login_capsule) out["login_capsule"] = *c.login_capsule;
      out["secrets"] = c.secrets.to_json();
      out["credential_custody"] = c.credential_custody;
      out["after_fill"] = c.after_fill;
      out["show_browser"] = c.show_browser;
      // The inner braces form a key and value, so this builds an object with one member, not an
      // array.
      if (c.page_pdf_path) out["page_pdf"] = Json{{"path", *c.page_pdf_path}};
    }
    void operator()(const TaskResumeSecrets& c) const {
      out["command"] = "task_resume";
      out["task_id"] = c.task_id;
      out["secrets"] = c.secrets.to_json();
    }
    // Shares the command name with the secrets form; the runtime gets an action and an expected
    // passcode epoch in place of secrets.
    void operator()(const TaskResumeAction& c) const {
      out["command"] = "task_resume";
      out["task_id"] = c.task_id;
      out["action"] = c.action;
      out["expected_passcode_epoch"] = c.expected_passcode_epoch;
    }
    void operator()(const TaskCancel& c) const {
      out["command"] = "task_cancel";
      out["task_id"] = c.task_id;
    }
    void operator()(const TaskStatus& c) const {
      out["command"] = "task_status";
      out["task_id"] = c.task_id;
    }
  };
  // std::visit needs a call for every alternative, so a new command type needs its own overload
  // above.
  std::visit(Fields{out}, command);
  return out;
}

Json request_object(std::string_view request_id, std::string_view token, const RuntimeCommand& command) {
  Json out = Json::object();
  out["request_id"] = std::string(request_id);
  out["token"] = std::string(token);
  Json fields = command_fields(command);
  // Values are moved so that secrets are not duplicated on the way. The result still holds them
  // and the token, and the caller wipes it after writing it out.
  for (auto& [key, value] : fields.items()) out[key] = std::move(value);
  wipe(fields);
  return out;
}

std::optional<Json> request_object(std::string_view request_id, std::string_view token, const nlohmann::json& command) {
  // Null stands for a command without fields and still yields a request; an array, string or
  // number yields nothing.
  if (!command.is_object() && !command.is_null()) return std::nullopt;
  Json out = Json::object();
  out["request_id"] = std::string(request_id);
  out["token"] = std::string(token);
  if (command.is_object()) {
    // Keys already in ascending byte order; a key "request_id" or "token" would replace ours, which
    // no command of ours has.
    for (const auto& [key, value] : command.items()) out[key] = Json(value);
  }
  return out;
}

std::optional<Json> read_reply(std::string_view answer) {
  const std::string text = lossy_utf8(answer);
  const auto lines = split_lines(text);
  // The last non-blank line alone decides: "note\n{"ok":true}\n\n" yields the object, but if that
  // line does not parse, earlier ones are not tried.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (is_blank_line(*it)) continue;
    return parse_one(*it, /*unique_keys=*/false);
  }
  return std::nullopt;
}

bool contract_accepted(const Json& reply) {
  if (!reply.is_object()) return false;
  const auto ok = reply.find("ok");
  if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) return false;
  const auto version = reply.find("host_contract_version");
  if (version == reply.end() || !version->is_string()) return false;
  const auto& text = version->get_ref<const std::string&>();
  // Only the part before the first dot counts: "1.4" and "1" are accepted, "10.2" is not.
  return text.substr(0, text.find('.')) == "1";
}

void wipe(std::string& text) {
  if (!text.empty()) {
    // Writes through a volatile pointer cannot be dropped as dead stores before the buffer is
    // freed. They must come before clear, which sets the size to zero.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
  text.clear();
  text.shrink_to_fit();
}

void wipe(Json& value) {
  // Without recursion, whatever the depth: every container is emptied into the list of what is
  // still to wipe, so nothing nested is left to be freed recursively either.
  std::vector<Json> pending;
  pending.push_back(std::move(value));
  value = nullptr;
  while (!pending.empty()) {
    // The item is moved out before the pop because the pushes below may reallocate the list and
    // invalidate a reference into it.
    Json item = std::move(pending.back());
    pending.pop_back();
    if (item.is_string()) {
      wipe(item.get_ref<std::string&>());
    } else if (item.is_object()) {
      for (auto& member : item.get_ref<Json::object_t&>()) pending.push_back(std::move(member.second));
    } else if (item.is_array()) {
      for (auto& element : item.get_ref<Json::array_t&>()) pending.push_back(std::move(element));
    }
  }
}

}  // namespace quillet::zirvan
