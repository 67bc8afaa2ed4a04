#include "quillet/common/scrub.hpp"

#include "quillet/common/text.hpp"

#include <unistd.h>

#include <array>
#include <bitset>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include <re2/re2.h>

namespace quillet::common {
namespace {

// RE2's \b is the ASCII word boundary, its negated classes match any character, alternation is
// leftmost-first and its matching time is linear in the text, which is what these patterns need.
//
// The first pattern takes any scheme word in front of the credential (e.g. "Basic", "Digest"),
// not just "bearer", so that "Authorization: Basic <credential>" loses the credential too.
//
// The second pattern's bare value takes a scheme word with the credential after it ("token: Bearer
// <credential>" loses the whole credential), and a value that is itself the name of a secret key
// is read as that key (see replace_key_values).
constexpr std::array<const char*, 10> k_patterns = {
    R"re((?i)(authorization[ \t\n\f\r]*[:=][ \t\n\f\r]*)([A-Za-z][A-Za-z0-9_-]*[ \t\n\f\r]+)?[A-Za-z0-9._\-+/=]+)re",
    R"re((?i)((?:\b|["'])(?:[A-Za-z0-9_.-]*(?:authorization|bearer|token|secret|password|passwd|credential)[A-Za-z0-9_.-]*|[A-Za-z0-9_.-]*(?:api[_-]?key|private[_-]?key)|key)["']?[ \t\n\f\r]*[:=][ \t\n\f\r]*)("(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|(?:(?:bearer|basic|digest|negotiate|ntlm|token|dpop|mac|hoba)[ \t\n\f\r]+)?[^ \t\n\f\r"']+))re",
    R"re((?i)\bbearer[ \t\n\f\r]+[A-Za-z0-9._~+/_-]+=*)re",
    R"re(\b[A-Za-z0-9_-]{3,}\.[A-Za-z0-9_-]{3,}\.[A-Za-z0-9_-]{3,}\b)re",
    R"re((?i)\b(?:dv_|zv_|sk-|ghp_|github_pat_|xox[a-z0-9-]*-|AKIA)[A-Za-z0-9._/+=-]{6,})re",
    R"re(\b[A-Za-z0-9+/]{32,}\b)re",
    R"re(\b[A-Za-z0-9_-]{32,}\b)re",
    R"re((?i)(?:[A-Za-z]:)?(?:\\*/|\\+)(?:Users|home)(?:\\*/|\\+)[^/\\ \t\n\f\r'"<>]+(?:\\*/|\\+)?)re",
    R"re((?i)file://[^ \t\n\f\r'"<>]+)re",
    R"re((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)re",
};

constexpr std::string_view k_redacted = "[redacted]";

std::unique_ptr<RE2> compile_redaction_pattern(const char* pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) {
    // The patterns are constants: a failure is a bug in this file, never caused by input.
    constexpr std::string_view message = "constant diagnostic regex\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    std::abort();
  }
  return re;
}

const std::array<std::unique_ptr<RE2>, 10>& redaction_patterns() {
  static const auto table = [] {
    std::array<std::unique_ptr<RE2>, 10> compiled;
    for (std::size_t i = 0; i < k_patterns.size(); ++i) compiled[i] = compile_redaction_pattern(k_patterns[i]);
    return compiled;
  }();
  return table;
}

// Replaces every match of `re` in `text`, left to right and without overlap, by what `replace`
// appends for it. groups[0] is the whole match; groups the pattern does not reach are empty.
using Replacer = std::function<void(std::string& out, const re2::StringPiece* groups)>;

std::string replace_all(const RE2& re, std::string_view text, const Replacer& replace) {
  constexpr int k_max_groups = 3;
  const int n = re.NumberOfCapturingGroups() + 1;
  re2::StringPiece groups[k_max_groups];
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, n)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const auto end = start + groups[0].size();
    out.append(text.substr(pos, start - pos));
    replace(out, groups);
    if (end == start) {
      // No pattern matches the empty text; guard anyway so a future one cannot loop forever.
      if (end < text.size()) out.push_back(text[end]);
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string replace_with(const RE2& re, std::string_view text, std::string_view replacement) {
  return replace_all(re, text, [replacement](std::string& out, const re2::StringPiece*) { out.append(replacement); });
}

// A long run is only redacted when it looks random: at least 8 distinct byte values. This keeps
// runs such as "==========" or "aaaa..." readable.
std::string redact_high_entropy(const RE2& re, std::string_view text) {
  return replace_all(re, text, [](std::string& out, const re2::StringPiece* groups) {
    std::bitset<256> seen;
    for (const char c : groups[0]) seen.set(static_cast<unsigned char>(c));
    if (seen.count() >= 8) {
      out.append(k_redacted);
    } else {
      out.append(groups[0].data(), groups[0].size());
    }
  });
}

// True when a secret-named key with its separator (the second pattern) starts inside
// text[from, to): a value that holds a key is that key, not a value. The search looks only a little
// past `to`, so each check costs about the length of the value.
bool holds_key(const RE2& key_value, std::string_view text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  re2::StringPiece m;
  const re2::StringPiece input(text.data(), text.size());
  const std::size_t end = std::min(text.size(), to + 1024);
  return key_value.Match(input, from, end, RE2::UNANCHORED, &m, 1) &&
         static_cast<std::size_t>(m.data() - text.data()) < to;
}

// The replace-all of the first two patterns, with one difference: when the value of a match holds
// a secret-named key and its separator ("token: password: x", {"token": "password": "x"},
// "Authorization= api-key= x"), only the part before the value is kept as it is and the search goes
// on at the value, so that the inner key's own value is found and redacted; otherwise that value
// would come through untouched. `value_group` is the group where the value begins.
std::string replace_key_values(const RE2& re, const RE2& key_value, std::string_view text, int value_group) {
  re2::StringPiece g[3];
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, g, 3)) {
    const auto start = static_cast<std::size_t>(g[0].data() - text.data());
    const auto end = start + g[0].size();
    const auto value_start = start + g[1].size();
    out.append(text.substr(pos, start - pos));
    out.append(g[1].data(), g[1].size());
    if (holds_key(key_value, text, value_start, end)) {
      pos = value_start;  // past `start`: the key and its separator came first
      continue;
    }
    const re2::StringPiece& value = g[value_group];
    const char first = value.empty() ? '\0' : value[0];
    if (value_group == 2 && (first == '"' || first == '\'')) {
      out.push_back(first);
      out.append(k_redacted);
      out.push_back(first);
    } else {
      out.append(k_redacted);
    }
    pos = end;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string scrub_pass(std::string_view raw) {
  // The patterns work on characters: a stray byte would end a match early and leave the rest of a
  // secret behind it, so the text is repaired first.
  const std::string repaired = is_valid_utf8(raw) ? std::string() : repair_utf8(raw);
  const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
  const auto& p = redaction_patterns();
  std::string s = replace_key_values(*p[0], *p[1], text, 1);
  s = replace_key_values(*p[1], *p[1], s, 2);
  s = replace_with(*p[2], s, k_redacted);
  s = replace_with(*p[3], s, k_redacted);
  s = replace_with(*p[4], s, k_redacted);
  s = redact_high_entropy(*p[5], s);
  s = redact_high_entropy(*p[6], s);
  s = replace_with(*p[7], s, "~/");
  s = replace_with(*p[8], s, "file://<redacted>");
  s = replace_with(*p[9], s, "<email>");
  return s;
}

std::string_view truncate_at_char_boundary(std::string_view text, std::size_t limit) {
  std::size_t i = std::min(text.size(), limit);
  while (i < text.size() && i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return text.substr(0, i);
}

std::string bounded_scrub(std::string_view text, std::size_t limit) {
  std::string current(truncate_at_char_boundary(scrub_pass(repair_utf8(text)), limit));
  for (int pass = 0; pass < k_max_scrub_repasses; ++pass) {
    std::string next(truncate_at_char_boundary(scrub_pass(current), limit));
    if (next == current) return current;
    current = std::move(next);
  }
  return {};
}

std::string scrub(std::string_view text) { return bounded_scrub(text, k_panic_message_limit); }

}  // namespace quillet::common
