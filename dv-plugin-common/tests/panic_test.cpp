#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "quillet/common/panic.hpp"

namespace {

struct Ended {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string stderr_text;
};

// Runs `body` in a forked child with its standard error captured.
Ended run_in_child(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    // Outside any handler of the test framework, as in the program: an exception that leaves a
    // noexcept function is uncaught.
    [&]() noexcept { body(); }();
    std::_Exit(0);
  }
  ::close(fds[1]);
  Ended ended;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) ended.stderr_text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  return ended;
}

constexpr const char* k_prefix = "quillet-desktop panic (scrubbed): ";

TEST(PanicReport, EveryKindOfPanicWritesOneScrubbedLineAndEnds101) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string line;
  } cases[] = {
      {"uncaught_on_main_thread",
       [] {
         quillet::common::install_panic_report();
         throw std::runtime_error("sign-in failed: password=hunter2");
       },
       "sign-in failed: password=[redacted]"},
      {"uncaught_on_other_thread",
       [] {
         quillet::common::install_panic_report();
         std::thread([] { throw std::string("token: abc for ann@example.com"); }).join();
       },
       "token: [redacted] for <email>"},
      {"line_breaks_kept_on_one_line",
       [] {
         quillet::common::install_panic_report();
         throw std::runtime_error("first\r\nsecret: x\nlast");
       },
       "first  secret: [redacted] last"},
      {"thrown_c_string",
       [] {
         quillet::common::install_panic_report();
         throw "plain text";
       },
       "plain text"},
      {"payload_without_text",
       [] {
         quillet::common::install_panic_report();
         throw 42;
       },
       "panic"},
      {"terminate_without_exception",
       [] {
         quillet::common::install_panic_report();
         std::terminate();
       },
       "panic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = run_in_child(c.body);
    EXPECT_EQ(ended.status, quillet::common::k_panic_exit_status);
    EXPECT_EQ(ended.stderr_text, k_prefix + c.line + "\n");
  }
}

TEST(PanicReport, FatalAddsTheCallersLocation) {
  const auto where = std::source_location::current();
  const Ended ended = run_in_child([&] { quillet::common::fatal("bad secret=s3cr3t", where); });
  EXPECT_EQ(ended.status, 101);
  EXPECT_EQ(ended.stderr_text, std::string(k_prefix) + "bad secret=[redacted] at " + where.file_name() + ":" +
                                   std::to_string(where.line()) + "\n");
}

TEST(PanicReport, LongMessageIsCutAndStaysOneLine) {
  const Ended ended = run_in_child([] {
    quillet::common::install_panic_report();
    throw std::runtime_error(std::string(5000, 'x') + "\n");
  });
  EXPECT_EQ(ended.status, 101);
  EXPECT_EQ(ended.stderr_text, std::string(k_prefix) + std::string(2048, 'x') + "\n");
}

TEST(PanicReport, InstallsOnlyOnce) {
  const Ended ended = run_in_child([] {
    quillet::common::install_panic_report();
    std::set_terminate([] {
      (void)!::write(STDERR_FILENO, "other\n", 6);
      std::_Exit(7);
    });
    quillet::common::install_panic_report();
    std::terminate();
  });
  EXPECT_EQ(ended.status, 7);
  EXPECT_EQ(ended.stderr_text, "other\n");
}

TEST(PanicReport, ReportForCaughtExceptionKeepsProcessRunning) {
  const Ended ended = run_in_child([] {
    quillet::common::report_panic(std::make_exception_ptr(std::runtime_error("config: key=v")));
    std::_Exit(3);
  });
  EXPECT_EQ(ended.status, 3);
  EXPECT_EQ(ended.stderr_text, std::string(k_prefix) + "config: key=[redacted]\n");
}

}  // namespace
