/*
 * Builds the head of the final reply from header lines fed in one at a time. take_line starts over
 * at each status line and returns true once, at the blank line ending a head that is neither
 * interim nor a redirect still to be followed. take_head then moves the result out and works out
 * from it how the body's end will be known. The redirect budget carries over from reply to reply,
 * while status and headers do not.
 */
#include "quillet/support/http_head.hpp"

#include <algorithm>
#include <charconv>

#include "quillet/common/text.hpp"

namespace quillet::support {

namespace {

using common::ascii_lower;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_name(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return common::ascii_iequals(h.first, name); });
}

}  // namespace

bool HttpHeadReader::take_line(std::string_view line) {
  if (m_complete) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new reply (an interim 1xx, a followed redirect, or the final one) starts afresh.
    m_head = HttpHead{};
    const auto sp = line.find(' ');
    // For "HTTP/1.1 200 OK" the space is at 8, so this takes "1.1" and the major version is 1.
    const std::string_view version = line.substr(5, sp == std::string_view::npos ? std::string_view::npos : sp - 5);
    m_major_version = version.empty() ? 1 : version.front() - '0';
    if (sp != std::string_view::npos) {
      const auto code = line.substr(sp + 1, 3);
      unsigned v = 0;
      auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
      // All the characters taken must be digits: "20x" stops parsing early and sets no status.
      if (ec == std::errc{} && p == code.data() + code.size() && v <= 999)
        m_head.status = static_cast<std::uint16_t>(v);
    }
    return false;
  }
  if (line.empty()) {
    if (m_head.status < 200) return false;  // an interim reply; the real one follows
    // A redirect without a Location, or one met when the budget is spent, falls through and counts
    // as the final reply.
    if (m_redirects_left > 0 && is_redirect(m_head.status) && has_name(m_head.headers, "location")) {
      --m_redirects_left;  // followed by the engine; the next reply's head is the one that counts
      return false;
    }
    m_complete = true;
    return true;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !m_head.headers.empty()) {
    // An obsolete folded line continues the previous header's value.
    m_head.headers.back().second.append(" ").append(trim_blanks(line));
    return false;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  m_head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  return false;
}

HttpHead HttpHeadReader::take_head() {
  HttpHead head = std::move(m_head);
  m_head = HttpHead{};
  bool chunked = false;
  for (const auto& [name, value] : head.headers) {
    if (common::ascii_iequals(name, "content-length")) {
      std::uint64_t n = 0;
      const auto* end = value.data() + value.size();
      auto [p, ec] = std::from_chars(value.data(), end, n);
      if (ec == std::errc{} && p == end && !value.empty()) head.content_length = n;
    } else if (common::ascii_iequals(name, "transfer-encoding")) {
      const std::string codings = ascii_lower(value);
      const auto comma = codings.rfind(',');
      // Just the last coding decides: "gzip, chunked" is cut after its comma and trimmed to
      // "chunked".
      chunked = trim_blanks(std::string_view(codings).substr(comma == std::string::npos ? 0 : comma + 1)) == "chunked";
    }
  }
  // Order matters: HTTP/2 and later delimit bodies with their own frames whatever the headers say,
  // and chunked overrides a Content-Length.
  if (m_major_version >= 2) head.framing = BodyFraming::framed;
  else if (chunked) head.framing = BodyFraming::chunked;
  else if (head.content_length) head.framing = BodyFraming::length;
  else head.framing = BodyFraming::close;
  return head;
}

}  // namespace quillet::support
