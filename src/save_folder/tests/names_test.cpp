/*
 * Checks the text rules that turn a requested name into a file name to save under. Percent
 * decoding can bring separators back, as "..%2F..%2Fnotes.txt" becomes "../../notes.txt";
 * safe_file_name then keeps just "notes.txt" or refuses the name, and unique_name_candidates lists
 * numbered alternatives to it. Bytes that are not UTF-8 become U+FFFD on the way. The tests share
 * no state and may run in any order.
 */
#include "quillet/save_folder/names.hpp"

#include <gtest/gtest.h>

namespace {

using quillet::save_folder::lossy_utf8;
using quillet::save_folder::percent_decode;
using quillet::save_folder::safe_file_name;
using quillet::save_folder::unique_name_candidates;

struct NameCase {
  const char* name;
  // A std::string rather than a C string, so that a case can contain a NUL byte.
  std::string requested;
  const char* kept;  // nullptr: refused
};

class SafeFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeFileName, KeepsLastComponentTrimmedOrRefuses) {
  const NameCase& c = GetParam();
  const auto got = safe_file_name(c.requested);
  // The streamed *got is evaluated only when the expectation fails, thus only when there is a name
  // to print. The return keeps a null `kept` away from the comparison below.
  if (c.kept == nullptr) {
    EXPECT_FALSE(got) << *got;
    return;
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeFileName,
    ::testing::Values(
        NameCase{"plain", "form.pdf", "form.pdf"}, NameCase{"climbing_slashes", "../../notes.txt", "notes.txt"},
        NameCase{"backslashes", "a\\b\\form.pdf", "form.pdf"}, NameCase{"mixed_separators", "a/b\\c/d.txt", "d.txt"},
        NameCase{"blanks_trimmed", "  a.pdf \t", "a.pdf"},
        NameCase{"unicode_blanks_trimmed", "\u3000a.pdf\u00a0\u2029", "a.pdf"},
        NameCase{"inner_blank_kept", "my form.pdf", "my form.pdf"},
        NameCase{"non_ascii_kept", "表格 é.pdf", "表格 é.pdf"}, NameCase{"empty", "", nullptr},
        NameCase{"only_blanks", " \u3000 ", nullptr}, NameCase{"trailing_separator", "dir/", nullptr},
        NameCase{"dot", ".", nullptr}, NameCase{"dotdot", "..", nullptr},
        NameCase{"dotdot_after_folder", "a/..", nullptr}, NameCase{"dotdot_with_blanks", " .. ", nullptr},
        NameCase{"nul_inside", std::string("a\0b.pdf", 7), nullptr}, NameCase{"control_inside", "a\x01.pdf", nullptr},
        NameCase{"tab_inside", "a\tb.pdf", nullptr}, NameCase{"newline_inside", "a\nb.pdf", nullptr},
        NameCase{"delete_char", "a\x7f.pdf", nullptr}, NameCase{"c1_control", "a\u0090.pdf", nullptr},
        // bidirectional controls go, wherever they stand, before the name is trimmed and checked
        NameCase{"right_to_left_override", "report\u202Efdp.exe", "reportfdp.exe"},
        NameCase{"every_bidi_control", "\u061Ca\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069.pdf",
                 "a.pdf"},
        NameCase{"bidi_between_blanks", " \u202E a.pdf", "a.pdf"}, NameCase{"only_bidi", "\u202E\u2069", nullptr},
        NameCase{"bidi_hiding_dotdot", ".\u202E.", nullptr}, NameCase{"joiner_kept", "a\u200Db.pdf", "a\u200Db.pdf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UniqueNameCandidates, NumbersBeforeTheLastExtension) {
  struct Case {
    const char* name;
    const char* first_numbered;
  };
  // The number goes before the last dot, so "archive.tar.gz" splits into "archive.tar" and ".gz".
  // A leading dot starts no extension, which leaves ".env" whole, while the final dot of "a." does
  // count as one.
  for (const Case c : {Case{"report.pdf", "report (1).pdf"}, Case{"archive.tar.gz", "archive.tar (1).gz"},
                       Case{".env", ".env (1)"}, Case{"notes", "notes (1)"}, Case{"a.", "a (1)."}}) {
    SCOPED_TRACE(c.name);
    const auto got = unique_name_candidates("/save", c.name);
    // The plain name at index 0 and the numbers 1 to 999 make 1000 entries, so each index equals
    // its number. ASSERT stops here because the lines below index into the list.
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_EQ(got[0], std::filesystem::path("/save") / c.name);
    EXPECT_EQ(got[1], std::filesystem::path("/save") / c.first_numbered);
  }
  const auto report = unique_name_candidates("/save", "report.pdf");
  EXPECT_EQ(report[2], "/save/report (2).pdf");
  EXPECT_EQ(report[999], "/save/report (999).pdf");
}

TEST(PercentDecode, DecodesAndRepairsUtf8) {
  struct Case {
    const char* encoded;
    std::string decoded;
  };
  // A percent sign without two hex digits after it stays as it is, and so does a plus sign. Repair
  // follows decoding: %E2%82 is a three-byte character cut short and gives one U+FFFD. %00 decodes
  // to a real NUL, so that expected text needs its length of 3.
  for (const Case& c :
       {Case{"..%2F..%2Fnotes.txt", "../../notes.txt"}, Case{"%2E%2e", ".."}, Case{"%E2%82%AC.pdf", "€.pdf"},
        Case{"a%FFb", "a\uFFFDb"}, Case{"%E2%82", "\uFFFD"}, Case{"100%", "100%"}, Case{"%zz%4", "%zz%4"},
        Case{"a%00b", std::string("a\0b", 3)}, Case{"a+b", "a+b"}}) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(percent_decode(c.encoded), c.decoded);
  }
}

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // A valid start that is cut short is replaced once, so F0 9F 98 gives one U+FFFD. Bytes that can
  // never belong together are replaced one by one: A0 may not follow ED, which gives three, and C0
  // is never valid, which leaves AF on its own and gives two.
  for (const Case& c : {Case{"plain", "plain"}, Case{"\xC3\xA9", "é"}, Case{"a\xC3", "a\uFFFD"},
                        Case{"\xF0\x9F\x98", "\uFFFD"}, Case{"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
                        Case{"\xC0\xAF", "\uFFFD\uFFFD"}, Case{"\xF0\x9F\x98\x80", "\U0001F600"}}) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
  }
}

}  // namespace
