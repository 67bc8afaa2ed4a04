/*
 * Feeds tables of named cases to the text helpers: ASCII case folding, hex and percent decoding,
 * UTF-8 checking and repair, and Unicode trimming. The loops compare each result with the expected
 * value and tag failures with the case. Many inputs sit on the edges of ranges or are cut short,
 * since that is where byte-wise code easily goes wrong.
 */
#include "quillet/common/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace quillet::common;

TEST(Text, AsciiCaseFoldingTouchesOnlyAToZ) {
  struct Case {
    const char* name;
    std::string text;
    std::string lowered;
  };
  // '@' and '[' border A to Z, as '`' and '{' border a to z. Adding 32 one character too far on
  // either side would turn '@' into '`' or '[' into '{'.
  for (const Case& c : {
           Case{"mixed", "Content-Type", "content-type"},
           Case{"edges_of_the_range", "@AZ[`az{", "@az[`az{"},
           Case{"utf8_bytes_untouched", "\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // ÉTé: É stays
           Case{"latin1_bytes_untouched", "\xC0\xDE", "\xC0\xDE"},
           Case{"empty", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ascii_lower(c.text), c.lowered);
  }
  EXPECT_TRUE(ascii_iequals("X-Request-ID", "x-request-id"));
  EXPECT_FALSE(ascii_iequals("x-request-id", "x-request-i"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é differ: the fold is ASCII only
  EXPECT_TRUE(ascii_iends_with("FORM.PDF", ".pdf"));
  EXPECT_TRUE(ascii_iends_with(".pdf", ".pdf"));
  // Text shorter than the suffix must give false, without a look before its start.
  EXPECT_FALSE(ascii_iends_with("pdf", ".pdf"));
  EXPECT_FALSE(ascii_iends_with("form.pdf.txt", ".pdf"));
}

TEST(Text, HexDigitsAndPercentDecoding) {
  // Most rejected characters are the neighbours of the digit ranges: '/' and ':' around 0 to 9,
  // '@' and 'G' around A to F, '`' and 'g' around a to f.
  for (const auto& [digit, value] : {std::pair{'0', 0},
                                     {'9', 9},
                                     {'a', 10},
                                     {'f', 15},
                                     {'A', 10},
                                     {'F', 15},
                                     {'g', -1},
                                     {'G', -1},
                                     {'/', -1},
                                     {':', -1},
                                     {'@', -1},
                                     {'`', -1},
                                     {'\0', -1}}) {
    SCOPED_TRACE(digit);
    EXPECT_EQ(hex_digit_value(digit), value);
  }
  struct Case {
    const char* name;
    std::string encoded;
    std::string decoded;
  };
  // Decoding is a single pass: in "%2541" the "%25" becomes a percent sign and the "41" after it
  // is plain text, giving "%41". An escape lacking two hex digits is copied through unchanged.
  for (const Case& c : {
           Case{"plain", "form.pdf", "form.pdf"},
           Case{"escapes_of_both_cases", "a%2fb%2Fc", "a/b/c"},
           Case{"utf8_bytes", "caf%C3%A9", "caf\xC3\xA9"},
           Case{"invalid_bytes_stay_bytes", "%FF%00", std::string("\xFF\0", 2)},
           Case{"plus_is_not_a_space", "a+b", "a+b"},
           Case{"escape_at_the_end", "100%41", "100A"},
           Case{"cut_escapes_kept", "100%", "100%"},
           Case{"one_digit_kept", "%4", "%4"},
           Case{"non_hex_kept", "%zz%4g", "%zz%4g"},
           Case{"decoded_percent_not_decoded_again", "%2541", "%41"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percent_decode(c.encoded), c.decoded);
  }
}

TEST(Text, Utf8ValidationAndRepair) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string repaired;  // equal to `bytes` exactly when they are valid
  };
  // A sequence cut short after a good start is replaced as a unit, so E2 82 gives one U+FFFD.
  // Bytes that cannot start or continue a sequence are replaced singly: E0 needs A0 or above next,
  // so in E0 80 AF all three bytes count alone.
  for (const Case& c : {
           Case{"empty", "", ""},
           Case{"ascii", "plain", "plain"},
           Case{"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "é€😀"},
           Case{"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
           Case{"stray_continuation", "a\x80z", "a\uFFFDz"},
           Case{"stray_bytes", "\xFF\xFE", "\uFFFD\uFFFD"},
           Case{"cut_two_byte", "a\xC3", "a\uFFFD"},
           Case{"cut_three_byte_is_one_replacement", "\xE2\x82", "\uFFFD"},
           Case{"cut_four_byte_then_ascii", "\xF0\x9F\x98z", "\uFFFDz"},
           Case{"cut_sequence_before_a_lead_byte", "\xE2\x82\xC3\xA9", "\uFFFDé"},
           Case{"overlong_two_byte", "\xC0\xAF", "\uFFFD\uFFFD"},
           Case{"overlong_three_byte", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
           Case{"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
           Case{"past_u10ffff", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
           Case{"five_byte_lead", "\xF8\x88\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
           Case{"nul_is_valid", std::string("a\0b", 3), std::string("a\0b", 3)},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.repaired == c.bytes);
    EXPECT_EQ(repair_utf8(c.bytes), c.repaired);
    EXPECT_TRUE(is_valid_utf8(repair_utf8(c.bytes)));
  }
  const Utf8Step euro = next_utf8("\xE2\x82\xAC!");
  EXPECT_EQ(euro.code_point, U'\u20AC');
  EXPECT_EQ(euro.length, 3U);
  // The length covers the broken prefix only, so a caller that skips two bytes lands on the '!'.
  const Utf8Step cut = next_utf8("\xE2\x82!");
  EXPECT_EQ(cut.code_point, std::nullopt);
  EXPECT_EQ(cut.length, 2U);
}

TEST(Text, UnicodeTrim) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // E3 80 are the first two bytes of U+3000 (E3 80 80). Trimming from the end must not take this
  // cut form for a space, and the real space before it stays too.
  for (const Case& c : {
           Case{"ascii_space", " \t\r\n a b \v\f", "a b"},
           Case{"unicode_space", "\u3000\u00A0a\u2009b\u202F\u2028", "a\u2009b"},
           Case{"all_space", " \u0085\u200A ", ""},
           Case{"zero_width_space_is_not_space", "\u200Ba\u200B", "\u200Ba\u200B"},
           Case{"stops_at_an_invalid_byte", " \xFF a \xFF ", "\xFF a \xFF"},
           Case{"cut_sequence_at_the_end_stays", "a \xE3\x80", "a \xE3\x80"},
           Case{"empty", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode(c.text), c.trimmed);
  }
  EXPECT_TRUE(is_unicode_white_space(U'\u1680'));
  EXPECT_FALSE(is_unicode_white_space(U'\u180E'));  // no longer white space since Unicode 6.3
}

}  // namespace
