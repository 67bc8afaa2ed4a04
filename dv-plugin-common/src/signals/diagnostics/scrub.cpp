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

// What a pattern's match is replaced by (see scrub-rules.json, from which k_rules comes).
enum class RuleKind {
  after_name,             // group 1 (the name and its separator), then "[redacted]"
  secret_value,           // group 1, then "[redacted]" inside the value's own quotes
  replace,                // the replacement text
  replace_but_own_names,  // the replacement text, but the program's own names stay
  high_entropy,           // the replacement text when the run looks random
};

struct Rule {
  const char* pattern;
  bool ignore_case;
  RuleKind kind;
  std::string_view with;
};

// RE2's \b is the ASCII word boundary, its negated classes match any character, alternation is
// leftmost-first and its matching time is linear in the text, which is what these patterns need.
#include "scrub_rules.inc"

std::unique_ptr<RE2> compile_redaction_pattern(const Rule& rule) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!rule.ignore_case);
  auto re = std::make_unique<RE2>(rule.pattern, options);
  if (!re->ok()) {
    // The patterns are constants: a failure is a bug in the table, never caused by input.
    constexpr std::string_view message = "constant diagnostic regex\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    std::abort();
  }
  return re;
}

struct CompiledRules {
  std::array<std::unique_ptr<RE2>, k_rules.size()> patterns;
  const RE2* secret_key = nullptr;  // the pattern of a secret-named key with its separator
};

const CompiledRules& redaction_patterns() {
  static const CompiledRules table = [] {
    CompiledRules compiled;
    for (std::size_t i = 0; i < k_rules.size(); ++i) {
      compiled.patterns[i] = compile_redaction_pattern(k_rules[i]);
      if (k_rules[i].kind == RuleKind::secret_value && compiled.secret_key == nullptr) {
        compiled.secret_key = compiled.patterns[i].get();
      }
    }
    return compiled;
  }();
  return table;
}

// Replaces every match of `re` in `text`, left to right and without overlap, by what `replace`
// appends for it. groups[0] is the whole match; groups the pattern does not reach are empty.
// `replace` answers where the search goes on: the match's end, or a later position up to which
// it has copied the text itself.
using Replacer = std::function<std::size_t(std::string& out, const re2::StringPiece* groups, std::size_t end)>;

std::string replace_all(const RE2& re, std::string_view text, const Replacer& replace) {
  constexpr int k_max_groups = 3;
  const int n = std::min(re.NumberOfCapturingGroups() + 1, k_max_groups);
  re2::StringPiece groups[k_max_groups];
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, n)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const auto end = start + groups[0].size();
    out.append(text.substr(pos, start - pos));
    const std::size_t next = replace(out, groups, end);
    if (next == start) {
      // No pattern matches the empty text; guard anyway so a future one cannot loop forever.
      if (start < text.size()) out.push_back(text[start]);
      pos = start + 1;
    } else {
      pos = next;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string replace_with(const RE2& re, std::string_view text, std::string_view replacement) {
  return replace_all(re, text, [replacement](std::string& out, const re2::StringPiece*, std::size_t end) {
    out.append(replacement);
    return end;
  });
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The longest of the program's own names that the text holds at `at`, followed by the end or by
// a character that cannot continue the name; 0 when there is none.
std::size_t own_name_at(std::string_view text, std::size_t at) {
  std::size_t longest = 0;
  for (const std::string_view name : k_own_names) {
    const std::string_view rest = text.substr(at);
    if (name.size() > longest && rest.substr(0, name.size()) == name &&
        (rest.size() == name.size() || !is_name_char(rest[name.size()]))) {
      longest = name.size();
    }
  }
  return longest;
}

// The program's own identifier names its folders ("…/app.dorvelmont.quillet.local/…"); it is no
// secret, and a failure line that hides it no longer says which folder failed.
std::string replace_but_own_names(const RE2& re, std::string_view text, std::string_view replacement) {
  return replace_all(re, text, [&](std::string& out, const re2::StringPiece* groups, std::size_t end) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    if (const std::size_t kept = own_name_at(text, start); kept != 0) {
      out.append(text.substr(start, kept));
      return start + kept;
    }
    out.append(replacement);
    return end;
  });
}

// A long run is only redacted when it looks random: at least 8 distinct byte values. This keeps
// runs such as "==========" or "aaaa..." readable.
std::string redact_high_entropy(const RE2& re, std::string_view text, std::string_view replacement) {
  return replace_all(re, text, [replacement](std::string& out, const re2::StringPiece* groups, std::size_t end) {
    std::bitset<256> seen;
    for (const char c : groups[0]) seen.set(static_cast<unsigned char>(c));
    if (seen.count() >= k_min_distinct_bytes) {
      out.append(replacement);
    } else {
      out.append(groups[0].data(), groups[0].size());
    }
    return end;
  });
}

// Where a secret-named key with its separator (the second pattern) starts inside
// text[from, to), or npos: a value that holds a key is that key, not a value. The search looks only
// a little past `to`, so each check costs about the length of the value.
std::size_t key_inside(const RE2& key_value, std::string_view text, std::size_t from, std::size_t to) {
  if (from >= to) return std::string_view::npos;
  re2::StringPiece m;
  const re2::StringPiece input(text.data(), text.size());
  const std::size_t end = std::min(text.size(), to + 1024);
  if (!key_value.Match(input, from, end, RE2::UNANCHORED, &m, 1)) return std::string_view::npos;
  const auto at = static_cast<std::size_t>(m.data() - text.data());
  return at < to ? at : std::string_view::npos;
}

// The opening of a quoted value that is kept around "[redacted]": a quote, or the backslashes and
// quote of a string inside a JSON string (\" or \\\" …); empty for a bare value or a list.
std::string_view value_opening(std::string_view value) {
  std::size_t n = 0;
  while (n < value.size() && value[n] == '\\') ++n;
  if (n < value.size() && (value[n] == '"' || (n == 0 && value[n] == '\''))) return value.substr(0, n + 1);
  return {};
}

// The replace-all of the first two patterns, with one difference: when the value of a match holds
// a secret-named key and its separator ("token: password: x", {"token": "password": "x"},
// "Authorization= api-key= x", or a quote left open before a later key), only the value's text
// before that key is redacted and the search goes on at the inner key, so that its own value is
// found and redacted; otherwise that value would come through untouched. With `quoted`, the value
// is group 2 and keeps its quotes.
std::string replace_key_values(const RE2& re, const RE2& key_value, std::string_view text, bool quoted,
                               std::string_view replacement) {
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
    const std::string_view opening = quoted ? value_opening(std::string_view(g[2].data(), g[2].size())) : "";
    const std::size_t inner = key_inside(key_value, text, value_start, end);
    if (inner == std::string_view::npos || inner > value_start) {
      out.append(opening).append(replacement).append(opening);
    }
    // Past `start` either way: the key and its separator came first.
    pos = inner == std::string_view::npos ? end : inner;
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
  const CompiledRules& rules = redaction_patterns();
  std::string s(text);
  for (std::size_t i = 0; i < k_rules.size(); ++i) {
    const RE2& re = *rules.patterns[i];
    const std::string_view with = k_rules[i].with;
    switch (k_rules[i].kind) {
      case RuleKind::after_name: s = replace_key_values(re, *rules.secret_key, s, false, with); break;
      case RuleKind::secret_value: s = replace_key_values(re, *rules.secret_key, s, true, with); break;
      case RuleKind::replace: s = replace_with(re, s, with); break;
      case RuleKind::replace_but_own_names: s = replace_but_own_names(re, s, with); break;
      case RuleKind::high_entropy: s = redact_high_entropy(re, s, with); break;
    }
  }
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
