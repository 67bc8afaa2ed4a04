/*
 * Builds a short printable-ASCII device name that ends in " (Linux)". device_label takes the raw
 * name from COMPUTERNAME, then HOSTNAME, then gethostname, and passes the first usable one to
 * device_label_for, which cleans and shortens it. Nothing is cached here, so each call looks the
 * name up again.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "../internal.hpp"
#include "quillet/common/machine_identity.hpp"
#include "quillet/common/text.hpp"

namespace quillet::common {
namespace {

// Limits the name alone; with the 8 characters of " (Linux)" a label is at most 62 long.
constexpr std::size_t k_max_label_chars = 54;

bool ends_with_local(std::string_view text) {
  constexpr std::string_view suffix = ".local";
  if (text.size() <= suffix.size()) return false;
  return ascii_iends_with(text, suffix);
}

std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value) || trim_unicode(value).empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string device_label_for(std::string_view computer_name) {
  const std::string valid = repair_utf8(computer_name);
  std::string_view name = trim_unicode(valid);
  if (ends_with_local(name)) name.remove_suffix(6);

  // Example: "Zoë’s  Mac.local" gives "Zo 's Mac (Linux)"; the ë and the double blank each become
  // one space.
  std::string out;
  bool in_run = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + len > name.size()) len = name.size() - i;
    const std::string_view ch = name.substr(i, len);
    i += len;
    if (ch == "\xE2\x80\x98" || ch == "\xE2\x80\x99") {  // U+2018, U+2019
      out.push_back('\'');
      in_run = false;
    } else if (len == 1 && b >= 0x21 && b <= 0x7E) {
      out.push_back(static_cast<char>(b));
      in_run = false;
    } else if (!out.empty() && !in_run) {
      out.push_back(' ');
      in_run = true;
    }
  }

  std::string_view label = detail::trim_ascii(out);
  // `out` is pure ASCII, so a cut at any byte is clean, but it can leave a space at the end, hence
  // the second trim.
  label = label.substr(0, std::min(label.size(), k_max_label_chars));
  label = detail::trim_ascii(label);
  return std::string(label.empty() ? "unknown" : label) + " (Linux)";
}

std::string device_label() {
  if (auto name = usable_env("COMPUTERNAME")) return device_label_for(*name);
  if (auto name = usable_env("HOSTNAME")) return device_label_for(*name);
  // The last byte stays zero, so the text is terminated even if gethostname cuts a long name.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    const std::string name = repair_utf8(host);
    if (!trim_unicode(name).empty()) return device_label_for(name);
  }
  return device_label_for("unknown");
}

}  // namespace quillet::common
