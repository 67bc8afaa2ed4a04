#include <string>

#include <gtest/gtest.h>

#include "quillet/common/scrub.hpp"

namespace {

using quillet::common::bounded_scrub;
using quillet::common::truncate_at_char_boundary;

struct Case {
  const char* name;
  std::string input;
  std::string expected;
  std::size_t limit = quillet::common::k_panic_message_limit;
};

class Scrub : public ::testing::TestWithParam<Case> {};

TEST_P(Scrub, GivesExactOutput) {
  const Case& c = GetParam();
  EXPECT_EQ(bounded_scrub(c.input, c.limit), c.expected);
}

std::string repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Scrub,
    ::testing::Values(
        Case{"empty", "", ""},
        Case{"nothing_to_remove", "could not open the case list (status 503)",
             "could not open the case list (status 503)"},
        // 1: authorization values, with or without a scheme word
        Case{"authorization_bearer", "Authorization:  Bearer abc.def-ghi/+= rest", "Authorization:  [redacted] rest"},
        Case{"authorization_other_scheme", "authorization=Basic dXNlcjpwYXNz next", "authorization=[redacted] next"},
        Case{"authorization_bare_value", "AUTHORIZATION:\tabc123", "AUTHORIZATION:\t[redacted]"},
        // 2: values of secret-named keys
        Case{"json_token_member_keeps_quotes", R"({"access_token":"eyJabc","id":7})",
             R"({"access_token":"[redacted]","id":7})"},
        Case{"json_authorization_member", R"({"authorization": "Basic abc"})", R"({"authorization": "[redacted]"})"},
        Case{"single_quoted_value", "client_secret = 'it''s'", "client_secret = '[redacted]''s'"},
        Case{"escaped_quote_inside_value", R"(password: "a\"b c" ok)", R"(password: "[redacted]" ok)"},
        Case{"bare_password_value", "password=hunter2 next", "password=[redacted] next"},
        Case{"api_key", "X-Api-Key: k1", "X-Api-Key: [redacted]"},
        Case{"private_key", "private-key=abc", "private-key=[redacted]"},
        Case{"key_after_hyphen_counts", "x-key: abc", "x-key: [redacted]"},
        Case{"key_after_dot_counts", "cfg.key=abc", "cfg.key=[redacted]"},
        Case{"key_after_letter_does_not", "monkey=banana", "monkey=banana"},
        Case{"key_after_underscore_does_not", "my_key=banana", "my_key=banana"},
        Case{"passwd_inside_name", "db_passwd_old=xyz", "db_passwd_old=[redacted]"},
        // the whole credential after a key goes, with its scheme word, and a key named as the
        // value of another key is read as a key
        Case{"scheme_word_after_key", "token: Bearer s3cr3tT0ken42", "token: [redacted]"},
        Case{"basic_after_password", "password: Basic dXNlcjpwYXNz", "password: [redacted]"},
        Case{"key_as_quoted_value", R"({"token": "password": "hunter2"})", R"({"token": "password": "[redacted]"})"},
        Case{"key_as_bare_value", "token: password: hunter2 next", "token: password: [redacted] next"},
        Case{"scheme_word_alone_is_the_value", "token=bearer", "token=[redacted]"},
        // 3: bearer tokens in running text
        Case{"bearer_word_and_token", "sent bearer abc123== to the service", "sent [redacted] to the service"},
        // 4: three dot-separated parts
        Case{"signed_token", "got eyJhbGciOi.eyJzdWIiOjF9.c2lnbmF0dXJl back", "got [redacted] back"},
        Case{"dotted_file_name", "wrote report.final.pdf", "wrote [redacted]"},
        Case{"short_dotted_parts_stay", "version 1.2.3 and a.bc.def", "version 1.2.3 and a.bc.def"},
        // 5: well-known prefixes with at least six more characters
        Case{"own_prefix", "with dv_abcdef here", "with [redacted] here"},
        Case{"classic_access_token", "with ghp_abcdef here", "with [redacted] here"},
        Case{"fine_grained_token", "GITHUB_PAT_11ABCDEFG0", "[redacted]"},
        Case{"chat_token_family", "xoxb-1234-abcd", "[redacted]"},
        Case{"access_key_id", "id AKIAIOSFODNN7EXAMPLE, ok", "id [redacted], ok"},
        Case{"api_secret_key", "sk-proj12", "[redacted]"},
        Case{"prefix_with_five_more_stays", "with ghp_abcde here", "with ghp_abcde here"},
        // 6 and 7: long runs, only when they hold at least 8 distinct bytes
        Case{"one_letter_run_stays", std::string(40, 'a'), std::string(40, 'a')},
        Case{"seven_distinct_stays", repeat("abcdefg", 5), repeat("abcdefg", 5)},
        Case{"base64_run", "x ABCDEFGHabcdefgh0123456789+/ABCD y", "x [redacted] y"},
        Case{"hex_digest", "sha 0123456789abcdef0123456789abcdef01234567", "sha [redacted]"},
        Case{"url_safe_run", "id abc_def-ghi_jkl-mno_pqr-stu_vwx-yz", "id [redacted]"},
        Case{"url_safe_run_of_31_stays", "id abc_def-ghi_jkl-mno_pqr-stu_v", "id abc_def-ghi_jkl-mno_pqr-stu_v"},
        // 8: home-folder part of paths
        Case{"unix_home", "open /home/ann/cases/x failed", "open ~/cases/x failed"},
        Case{"unix_home_alone", "cwd /home/ann", "cwd ~/"}, Case{"mac_users", "/Users/ann/Library", "~/Library"},
        Case{"windows_profile", R"(C:\Users\Ann\Documents\form)", R"(~/Documents\form)"},
        Case{"doubled_backslashes", R"(c:\\users\\ann\\x)", R"(~/x)"},
        // 9 and 10: file addresses and e-mail addresses
        Case{"file_address", "see file:///tmp/form 2 <here>", "see file://<redacted> 2 <here>"},
        Case{"email", "mail Ann.Lee+q@example.com now", "mail <email> now"},
        // invalid UTF-8 is repaired first, so a stray byte cannot end a secret early
        Case{"stray_byte_inside_a_secret",
             "password=s3cr\xff"
             "et42 rest",
             "password=[redacted] rest"},
        Case{"stray_byte_after_a_key", "token: \xc3(abcdef", "token: [redacted]"},
        Case{"cut_sequence_becomes_replacement", "caf\xc3", "caf\xEF\xBF\xBD"},
        // several in one text, each handled by the first pattern that applies
        Case{"mixed", "Authorization: Bearer t0k, password=pw, ann@example.org, /home/ann/x",
             "Authorization: [redacted] password=[redacted] <email>, ~/x"},
        // the cut comes after the first pass and never splits a character
        Case{"cut_plain_text", "abcdef", "abc", 3}, Case{"cut_before_two_byte_char", "a\xC3\xA9", "a", 2},
        Case{"cut_before_four_byte_char", "ab\xF0\x9F\x98\x80z", "ab", 5},
        Case{"secret_across_the_cut_is_gone", "x password=supersecretvalue", "x password=[red", 15},
        // bounded passes: a chain of n home folders needs floor(log2 n) + 1 changing passes, as
        // each replacement uncovers a new match; 255 settle on the eighth re-pass, 256 never do
        Case{"settles_on_eighth_repass", repeat("/home/u", 255) + "/x", std::string(8, '~') + "/x"},
        Case{"gives_up_after_eight_repasses", repeat("/home/u", 256) + "/x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scrub, PassLeavesInputUntouchedAndCutKeepsShortText) {
  const std::string input = "password=x";
  EXPECT_EQ(quillet::common::scrub_pass(input), "password=[redacted]");
  EXPECT_EQ(input, "password=x");
  EXPECT_EQ(truncate_at_char_boundary("\xE2\x82\xAC", 3), "\xE2\x82\xAC");
  EXPECT_EQ(truncate_at_char_boundary("\xE2\x82\xAC", 2), "");
}

TEST(Scrub, LongTextIsCutToTheLimit) {
  const std::string input = std::string(2047, 'a') + "\xC3\xA9" + std::string(100, ' ');
  const std::string got = quillet::common::scrub(input);
  EXPECT_EQ(got, std::string(2047, 'a'));
}

}  // namespace
