#pragma once
// The scrubbed panic report. In this program a panic is an exception that nothing catches, a call
// of std::terminate, or a call of `fatal`, on any thread. Each writes exactly one line
//   quillet-desktop panic (scrubbed): <message>
// to standard error, the message scrubbed and cut to 2,048 bytes, and ends the process with
// status 101. The raw text, the thread and any backtrace are written nowhere.
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace quillet::common {

/// Exit status of a process ended by a panic.
inline constexpr int k_panic_exit_status = 101;

/// Makes the scrubbed report the process's terminate handler. The first call installs it; later
/// calls do nothing. Call it first thing in main. Any thread.
void install_panic_report();

/// Reports `text` (with the caller's file and line) like an uncaught exception and ends the
/// process with status 101. Works also when `install_panic_report` was never called. Any thread.
[[noreturn]] void fatal(std::string_view text, std::source_location where = std::source_location::current());

/// The text an exception carries: what() of a std::exception, a thrown std::string or C string;
/// "panic" for anything else or for no exception.
[[nodiscard]] std::string panic_payload(std::exception_ptr error) noexcept;

/// The report's message: `payload`, followed by " at <file>:<line>" when `where` is given,
/// scrubbed and cut to 2,048 bytes, with line breaks turned into spaces.
[[nodiscard]] std::string panic_report(std::string_view payload, const std::source_location* where = nullptr);

/// Writes `text`, scrubbed like a panic's message, as one line with the report's prefix, without
/// ending the process: for faults the program survives (a command handler that throws). Never
/// fails. Any thread.
void report_line(std::string_view text) noexcept;

/// Writes the report line for a caught exception without ending the process (for a thread whose
/// caller decides how to end). Never fails; a line that cannot be written is lost. Any thread.
void report_panic(std::exception_ptr error) noexcept;

}  // namespace quillet::common
