/*
 * Feeds scripted header lines, one at a time, to an HttpHeadReader and compares the head it hands
 * back with an expected one. Each row of the table at the end is one Case. The single
 * parameterized test builds a fresh reader for the row, pushes the lines through take_line, and
 * only then calls take_head, so what is checked is the state after the whole script. The rows
 * cover interim replies, redirects, folded values, framing choice and heads that never complete.
 */
#include "quillet/support/http_head.hpp"

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using quillet::support::BodyFraming;
using quillet::support::HttpHeaders;
using quillet::support::HttpHeadReader;

// One scripted reply and what the reader must make of it. The first fields are input; those from
// complete onwards are expectations.
struct Case {
  const char* name;
  // Handed to the reader's constructor. With 1, a 302 that has a Location is passed over and the
  // next head is the one reported; with 0 the same kind of 302 is itself the final head.
  long redirects;
  std::vector<std::string> lines;  // as the engine hands them, line ends included
  // Expected both from complete() and from the take_line results combined. It is false when the
  // blank line never comes, and also when the status cannot be read although a blank line does
  // come.
  bool complete;
  // Stays 0 when the status line holds no number, as in the "abc" row.
  std::uint16_t status;
  HttpHeaders headers;
  // Checked apart from the framing: a reply with both a length of 10 and chunked coding still
  // reports 10 here while its framing is chunked. Text such as "12a" gives no value rather than
  // 12.
  std::optional<std::uint64_t> length;
  // In these rows, close is what remains when there is neither a usable length nor chunked as the
  // last coding, and the reply is not HTTP/2.
  BodyFraming framing;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing row is reported by its
// name instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HeadReader : public ::testing::TestWithParam<Case> {};

TEST_P(HeadReader, ReadsTheFinalHeadLineByLine) {
  const Case& c = GetParam();
  HttpHeadReader reader(c.redirects);
  bool completed_by = false;
  // take_line stands on the left of the || so that it runs for each line, even after the head has
  // completed. With the operands swapped, short-circuiting would stop feeding lines at that point,
  // and the trailer row would no longer test that later lines are ignored.
  for (const auto& line : c.lines) completed_by = reader.take_line(line) || completed_by;
  EXPECT_EQ(reader.complete(), c.complete);
  EXPECT_EQ(completed_by, c.complete);
  // Called for incomplete heads too: the row cut before its blank line still expects status 200,
  // its one header and a length of 3.
  const auto head = reader.take_head();
  EXPECT_EQ(head.status, c.status);
  EXPECT_EQ(head.headers, c.headers);
  EXPECT_EQ(head.content_length, c.length);
  EXPECT_EQ(head.framing, c.framing);
}

// In the folding row, "one", "  two" and "\tthree " become "one two three": leading and trailing
// blanks go and one space joins each piece. Coding names are matched without regard to case, and
// only the last one counts, so "gzip, Chunked" is chunked framing while "chunked, gzip" is not. A
// new row needs a name that stays distinct after the replacement done below.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadReader,
    ::testing::Values(
        Case{"plain",
             0,
             {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "X-B: 2\r\n", "x-a:1\r\n", "\r\n"},
             true,
             200,
             {{"Content-Length", "5"}, {"X-B", "2"}, {"x-a", "1"}},
             5,
             BodyFraming::length},
        Case{"values trimmed, a line without colon skipped",
             0,
             {"HTTP/1.1 404 Not Found\r\n", "X-A: \t spaced \t\r\n", "garbage line\r\n", "\r\n"},
             true,
             404,
             {{"X-A", "spaced"}},
             std::nullopt,
             BodyFraming::close},
        Case{"interim reply passed over",
             0,
             {"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n", "HTTP/1.1 201 Created\r\n",
              "Content-Length: 0\r\n", "\r\n"},
             true,
             201,
             {{"Content-Length", "0"}},
             0,
             BodyFraming::length},
        Case{"redirect followed by the engine",
             1,
             {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "Content-Length: 0\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
              "Transfer-Encoding: chunked\r\n", "\r\n"},
             true,
             200,
             {{"Transfer-Encoding", "chunked"}},
             std::nullopt,
             BodyFraming::chunked},
        Case{"redirect not followed is the final head",
             0,
             {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "\r\n"},
             true,
             302,
             {{"Location", "/next"}},
             std::nullopt,
             BodyFraming::close},
        Case{"redirect without a location is the final head",
             1,
             {"HTTP/1.1 302 Found\r\n", "\r\n"},
             true,
             302,
             {},
             std::nullopt,
             BodyFraming::close},
        Case{"folded line joins the previous value",
             0,
             {"HTTP/1.1 200 OK\r\n", "X-Long: one\r\n", "  two\r\n", "\tthree \r\n", "\r\n"},
             true,
             200,
             {{"X-Long", "one two three"}},
             std::nullopt,
             BodyFraming::close},
        Case{"chunked wins over a length",
             0,
             {"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", "Transfer-Encoding: gzip, Chunked\r\n", "\r\n"},
             true,
             200,
             {{"Content-Length", "10"}, {"Transfer-Encoding", "gzip, Chunked"}},
             10,
             BodyFraming::chunked},
        Case{"a coding after chunked is not chunked framing",
             0,
             {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked, gzip\r\n", "\r\n"},
             true,
             200,
             {{"Transfer-Encoding", "chunked, gzip"}},
             std::nullopt,
             BodyFraming::close},
        Case{"invalid length is no length",
             0,
             {"HTTP/1.0 200 OK\r\n", "Content-Length: 12a\r\n", "\r\n"},
             true,
             200,
             {{"Content-Length", "12a"}},
             std::nullopt,
             BodyFraming::close},
        Case{"HTTP/2 frames its own bodies",
             0,
             {"HTTP/2 200\r\n", "content-type: text/plain\r\n", "\r\n"},
             true,
             200,
             {{"content-type", "text/plain"}},
             std::nullopt,
             BodyFraming::framed},
        Case{"trailers after the head are not taken",
             0,
             {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n", "X-Trailer: t\r\n", "\r\n"},
             true,
             200,
             {{"Transfer-Encoding", "chunked"}},
             std::nullopt,
             BodyFraming::chunked},
        Case{"head cut before its blank line",
             0,
             {"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n"},
             false,
             200,
             {{"Content-Length", "3"}},
             3,
             BodyFraming::length},
        Case{"status that is not a number",
             0,
             {"HTTP/1.1 abc Odd\r\n", "\r\n"},
             false,
             0,
             {},
             std::nullopt,
             BodyFraming::close}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so other
      // characters become underscores: "HTTP/2 frames its own bodies" turns into
      // "HTTP_2_frames_its_own_bodies".
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p) name.push_back(std::isalnum(*p) != 0 ? *p : '_');
      return name;
    });

}  // namespace
