#include "quillet/zirvan/contract.hpp"

#include <cstring>
#include <set>
#include <vector>

namespace quillet::zirvan {
namespace {

// Length of the UTF-8 sequence starting at `s[i]` when it is valid there, else 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c == 0xE0) {
    n = 3;
    lo = 0xA0;
  } else if (c >= 0xE1 && c <= 0xEC) {
    n = 3;
  } else if (c == 0xED) {
    n = 3;
    hi = 0x9F;  // no UTF-16 surrogates
  } else if (c >= 0xEE && c <= 0xEF) {
    n = 3;
  } else if (c == 0xF0) {
    n = 4;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
  } else if (c == 0xF4) {
    n = 4;
    hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) {
    return 0;
  }
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

// Bytes of the longest prefix of a broken sequence at `i` that a decoder replaces as one unit: the
// lead byte plus the continuation bytes that were still acceptable.
std::size_t broken_prefix(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) {
    n = 3;
    lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = 3;
  else if (c == 0xED) {
    n = 3;
    hi = 0x9F;
  } else if (c == 0xF0) {
    n = 4;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) {
    n = 4;
    hi = 0x8F;
  } else return 1;
  std::size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  return k;
}

std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The lines of `text`: split at line feeds, a carriage return before one removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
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

// Parses `text` as exactly one JSON value; nothing when it is not, or when an object in it repeats
// a key (checked only when `unique_keys`).
std::optional<Json> parse_one(std::string_view text, bool unique_keys) {
  bool duplicate = false;
  std::vector<std::set<std::string>> seen;
  Json::parser_callback_t check = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    if (!unique_keys) return true;
    switch (event) {
      case Json::parse_event_t::object_start: seen.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default: break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += broken_prefix(bytes, i);
    }
  }
  return out;
}

std::string path_text(std::string_view native_path) { return lossy_utf8(native_path); }

bool is_blank_line(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = utf8_sequence(line, i);
    if (n == 0 || !is_white_space(decode_at(line, i, n))) return false;
    i += n;
  }
  return true;
}

std::string launch_document_line(const LaunchDocument& document) {
  // The keys of this generic object, written in ascending byte order.
  Json object = Json::object();
  object["expected_account_ref"] = document.expected_account_ref;
  object["expected_issuer"] = document.expected_issuer;
  object["expected_user_ref"] = document.expected_user_ref;
  object["profile_root"] = document.profile_root;
  object["state_root"] = document.state_root;
  object["token"] = document.token;
  std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  wipe(object);
  return line;
}

std::optional<std::uint16_t> read_ready_line(std::string_view line) {
  auto value = parse_one(line, /*unique_keys=*/true);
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
  if (port->is_number_unsigned()) {
    const auto p = port->get<std::uint64_t>();
    if (p == 0 || p > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(p);
  }
  const auto p = port->get<std::int64_t>();
  if (p <= 0 || p > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(p);
}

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
      if (c.preparation) out["preparation"] = *c.preparation;
      if (c.login_capsule) out["login_capsule"] = *c.login_capsule;
      out["secrets"] = c.secrets.to_json();
      out["credential_custody"] = c.credential_custody;
      out["after_fill"] = c.after_fill;
      out["show_browser"] = c.show_browser;
      if (c.page_pdf_path) out["page_pdf"] = Json{{"path", *c.page_pdf_path}};
    }
    void operator()(const TaskResumeSecrets& c) const {
      out["command"] = "task_resume";
      out["task_id"] = c.task_id;
      out["secrets"] = c.secrets.to_json();
    }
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
  std::visit(Fields{out}, command);
  return out;
}

Json request_object(std::string_view request_id, std::string_view token, const RuntimeCommand& command) {
  Json out = Json::object();
  out["request_id"] = std::string(request_id);
  out["token"] = std::string(token);
  Json fields = command_fields(command);
  for (auto& [key, value] : fields.items()) out[key] = std::move(value);
  wipe(fields);
  return out;
}

std::optional<Json> request_object(std::string_view request_id, std::string_view token, const nlohmann::json& command) {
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
  return text.substr(0, text.find('.')) == "1";
}

void wipe(std::string& text) {
  if (!text.empty()) {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
  text.clear();
  text.shrink_to_fit();
}

void wipe(Json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) wipe(item);
  } else if (value.is_array()) {
    for (auto& item : value) wipe(item);
  }
  value = nullptr;
}

}  // namespace quillet::zirvan
