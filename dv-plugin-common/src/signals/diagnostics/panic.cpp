#include "quillet/common/panic.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "../../internal.hpp"
#include "quillet/common/scrub.hpp"
#include "quillet/common/text.hpp"

namespace quillet::common {
namespace {

constexpr std::string_view k_line_prefix = "quillet-desktop panic (scrubbed): ";

// One write(2) while holding the stdio lock of stderr, so that the lines of two panicking threads
// (and any stdio output) never interleave.
void write_line(std::string_view report) noexcept {
  std::string line;
  try {
    line.reserve(k_line_prefix.size() + report.size() + 1);
    line.append(k_line_prefix).append(report).push_back('\n');
  } catch (...) {
    line.clear();
  }
  std::string_view rest = line.empty() ? std::string_view("quillet-desktop panic (scrubbed): panic\n") : line;
  ::flockfile(stderr);
  std::fflush(stderr);
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::funlockfile(stderr);
}

std::string safe_report(std::string_view payload, const std::source_location* where) noexcept {
  try {
    return panic_report(payload, where);
  } catch (...) {
    return "panic";
  }
}

[[noreturn]] void on_terminate() noexcept {
  write_line(safe_report(panic_payload(std::current_exception()), nullptr));
  std::_Exit(k_panic_exit_status);
}

}  // namespace

void install_panic_report() {
  static std::once_flag once;
  std::call_once(once, [] { std::set_terminate(on_terminate); });
}

void fatal(std::string_view text, std::source_location where) {
  write_line(safe_report(text, &where));
  std::_Exit(k_panic_exit_status);
}

std::string panic_payload(std::exception_ptr error) noexcept {
  try {
    if (!error) return "panic";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    } catch (const std::string& text) {
      return text;
    } catch (const char* text) {
      return text != nullptr ? text : "panic";
    } catch (...) {
      return "panic";
    }
  } catch (...) {
    return "panic";
  }
}

std::string panic_report(std::string_view payload, const std::source_location* where) {
  // The scrubber's patterns work on characters; a stray byte must not hide a secret from them.
  std::string message = repair_utf8(payload);
  if (where != nullptr) {
    message += " at ";
    message += where->file_name();
    message += ':';
    message += std::to_string(where->line());
  }
  std::string report = bounded_scrub(message, k_panic_message_limit);
  // One panic, one line: line breaks inside the message would split the report.
  for (char& c : report) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return report;
}

void report_line(std::string_view text) noexcept { write_line(safe_report(text, nullptr)); }

void report_panic(std::exception_ptr error) noexcept {
  write_line(safe_report(panic_payload(std::move(error)), nullptr));
}

}  // namespace quillet::common
