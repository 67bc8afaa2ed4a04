/*
 * Checks the functions that pick references and labels out of the runtime's JSON, which may have
 * missing keys or values of the wrong type. References pass through one shape check before they
 * are listed, and labels through one length bound, so the shape and bound tests cover rules that
 * the list tests rely on. Unusable entries are skipped and the rest of the list is still read.
 */
#include <gtest/gtest.h>

#include "flow/fact_refs.hpp"

namespace {

using namespace quillet::portal;
using nlohmann::json;
using Refs = std::vector<std::string>;

// Between them A and B use letters and digits, including "f", the last hex digit.
const std::string A = "input:" + std::string(64, 'a');
const std::string B = "input:" + std::string(63, '0') + "f";

TEST(FactRef, Shape) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Each wrong text breaks one rule. "fact:" with 65 letters has the same 70 characters as a valid
  // reference, so a check of the length alone would accept it.
  const Case cases[] = {
      {A, true},
      {B, true},
      {"input:" + std::string(64, 'A'), false},
      {"input:" + std::string(63, 'a'), false},
      {"input:" + std::string(65, 'a'), false},
      {"Input:" + std::string(64, 'a'), false},
      {"fact:" + std::string(65, 'a'), false},
      {"input:" + std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_input_fact_ref(c.text), c.valid) << c.text;
}

TEST(CompareReadback, KeptAndLeftLists) {
  struct Case {
    const char* name;
    json readback;
    Refs kept, left;
  };
  // Repeats are dropped per list, and the first appearance sets the order: B, A, B gives B, A.
  // Only the JSON value true means different; the text "true" and a missing flag both count as
  // kept.
  const Case cases[] = {
      {"no portal_kept", json::object(), {}, {}},
      {"portal_kept an object", json{{"portal_kept", json{{"fact_ref", A}}}}, {}, {}},
      {"same ref with both flags is in both lists",
       json{{"portal_kept",
             json::array({json{{"fact_ref", A}, {"different", true}}, json{{"fact_ref", A}, {"different", false}}})}},
       {A},
       {A}},
      {"same ref and flag once",
       json{{"portal_kept", json::array({json{{"fact_ref", B}}, json{{"fact_ref", A}}, json{{"fact_ref", B}}})}},
       {B, A},
       {}},
      {"the text true is not different",
       json{{"portal_kept", json::array({json{{"fact_ref", A}, {"different", "true"}}})}},
       {A},
       {}},
      {"invalid refs are left out",
       json{{"portal_kept",
             json::array({json{{"fact_ref", "input:zz"}, {"different", true}}, json{{"fact_ref", 5}}, json("x"),
                          json{{"different", true}}, json{{"fact_ref", B}, {"different", true}}})}},
       {},
       {B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag chooses the list: false for kept, true for left.
    EXPECT_EQ(compare_readback(c.readback, false), c.kept);
    EXPECT_EQ(compare_readback(c.readback, true), c.left);
  }
}

TEST(CollectMismatchRefs, OrderAndDuplicatesKept) {
  EXPECT_EQ(collect_mismatch_refs(nullptr), Refs{});
  const json not_array{{"mismatches", json::object()}};
  EXPECT_EQ(collect_mismatch_refs(&not_array), Refs{});
  const json rb{{"mismatches", json::array({json{{"fact_ref", B}}, json::object(), json{{"fact_ref", "other:1"}},
                                            json{{"fact_ref", A}}, json{{"fact_ref", B}}})}};
  // Unlike the kept and left lists, repeats stay: of five entries the one without a reference and
  // "other:1" drop out, leaving B, A, B.
  EXPECT_EQ(collect_mismatch_refs(&rb), (Refs{B, A, B}));
}

TEST(CollectNeedLabels, TextLabelsOnly) {
  const json needs = json::parse(R"([{"label":"A"},{},{"label":5},{"label":"A"}])");
  EXPECT_EQ(collect_need_labels(needs), (Refs{"A", "A"}));
  EXPECT_EQ(collect_need_labels(json::object()), Refs{});
  // 16 MiB of label must come back as 1024 bytes.
  const json long_label = json::array({json{{"label", std::string(16 * 1024 * 1024, 'x')}}});
  EXPECT_EQ(collect_need_labels(long_label), (Refs{std::string(1024, 'x')}));
}

TEST(BoundedLabel, AtMostOneKibibyteCutBetweenCharacters) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  // The limit counts bytes: 1021 + 3 is exactly 1024, so the euro sign stays and "b" goes, while
  // 1023 + 3 would be 1026, so the whole sign goes and 1023 bytes remain.
  const Case cases[] = {
      {"short", "Date of birth", "Date of birth"},
      {"exactly the limit", std::string(1024, 'a'), std::string(1024, 'a')},
      {"one byte more", std::string(1025, 'a'), std::string(1024, 'a')},
      // 1023 ASCII bytes and a three-byte character across the limit: the character goes.
      {"a character across the limit", std::string(1023, 'a') + euro, std::string(1023, 'a')},
      {"a character ending at the limit", std::string(1021, 'a') + euro + "b", std::string(1021, 'a') + euro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bounded_label(c.text), c.kept);
  }
}

}  // namespace
