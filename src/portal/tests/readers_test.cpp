/*
 * Checks the functions that turn JSON values into typed records: the token pair, the start
 * options, an answer and an issued task. An accepted value is read back field by field, and in the
 * three case tables a refused one is compared with its whole error text, so a reworded message
 * fails here. Tokens, start options and issued tasks can come as an object keyed by field name or
 * as an array that gives the fields in a fixed order. An answer is read from an object whose
 * `kind` decides which other fields count.
 */
#include "quillet/portal/readers.hpp"

#include <gtest/gtest.h>

#include "flow/run_context.hpp"

namespace {

using namespace quillet::portal;
using nlohmann::json;

TEST(ReadTokens, ObjectOrPair) {
  // The key `other` belongs to no field and must not stop the read.
  auto object = read_tokens(json{{"tovane", "t"}, {"zirvan", "z"}, {"other", 1}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->tovane, "t");
  EXPECT_EQ(object->zirvan, "z");
  // In array form the position names the field: "t2" is tovane and "z2" is zirvan.
  auto pair = read_tokens(json::array({"t2", "z2"}));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->zirvan, "z2");

  struct Case {
    json value;
    const char* text;
  };
  // A short array is reported by its length, not as a missing field. The string case expects a
  // message that gives only the type, so the text "secret-token" must not turn up in the error.
  const Case cases[] = {
      {json{{"tovane", "t"}}, "missing field `zirvan`"},
      {json{{"tovane", 1}, {"zirvan", "z"}}, "invalid type: number, expected a string"},
      {json::array({"t"}), "invalid length 1, expected struct Tokens with 2 elements"},
      {json("secret-token"), "invalid type: string, expected struct Tokens"},
      {json(nullptr), "invalid type: null, expected struct Tokens"},
  };
  for (const Case& c : cases) {
    auto got = read_tokens(c.value);
    // The dumped value tells which row failed, since the rows share this line.
    ASSERT_FALSE(got) << c.value.dump();
    EXPECT_EQ(got.error().text, c.text);
  }
}

TEST(ReadStartOptions, Table) {
  auto full = read_start_options(json{{"show_browser", true}, {"page_pdf", "a.pdf"}, {"create", "again"}, {"x", 1}});
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->show_browser);
  EXPECT_EQ(full->page_pdf, "a.pdf");
  EXPECT_EQ(full->create, CreateConfirmation::again);
  // Of the three options only page_pdf may be left out; absent and null both read as empty.
  auto absent_pdf = read_start_options(json{{"show_browser", false}, {"create", "ask"}});
  ASSERT_TRUE(absent_pdf);
  EXPECT_FALSE(absent_pdf->page_pdf);
  // Here null keeps the second place, so that "confirmed" stays third. Dropping it would give two
  // elements, which the table below expects to be refused.
  auto null_pdf = read_start_options(json::array({false, nullptr, "confirmed"}));
  ASSERT_TRUE(null_pdf);
  EXPECT_FALSE(null_pdf->page_pdf);
  EXPECT_EQ(null_pdf->create, CreateConfirmation::confirmed);

  struct Case {
    json value;
    const char* text;
  };
  // Variant names are matched by exact case, so `Ask` is as unknown as `yes`. A page_pdf that is
  // present and not null must be a string: 3 is refused although the field is optional.
  const Case cases[] = {
      {json{{"create", "ask"}}, "missing field `show_browser`"},
      {json{{"show_browser", 1}, {"create", "ask"}}, "invalid type: number, expected a boolean"},
      {json{{"show_browser", true}}, "missing field `create`"},
      {json{{"show_browser", true}, {"create", "yes"}},
       "unknown variant `yes`, expected one of `ask`, `confirmed`, `again`"},
      {json{{"show_browser", true}, {"create", "Ask"}},
       "unknown variant `Ask`, expected one of `ask`, `confirmed`, `again`"},
      {json{{"show_browser", true}, {"page_pdf", 3}, {"create", "ask"}}, "invalid type: number, expected a string"},
      {json::array({true, nullptr}), "invalid length 2, expected struct StartOptions with 3 elements"},
      {json(true), "invalid type: boolean, expected struct StartOptions"},
  };
  for (const Case& c : cases) {
    auto got = read_start_options(c.value);
    ASSERT_FALSE(got) << c.value.dump();
    EXPECT_EQ(got.error().text, c.text);
  }
}

TEST(ReadAnswer, Table) {
  auto code = read_answer(json{{"kind", "code"}, {"value", "123456"}});
  ASSERT_TRUE(code);
  EXPECT_EQ(code->kind, Answer::Kind::code);
  EXPECT_EQ(code->value, "123456");
  for (auto [name, kind] : {std::pair{"resend", Answer::Kind::resend}, std::pair{"relogin", Answer::Kind::relogin},
                            std::pair{"finish", Answer::Kind::finish}, std::pair{"cancel", Answer::Kind::cancel}}) {
    // The value 5 would be refused for a `code` answer. These four kinds take no value, so it has
    // to be passed over and not type-checked.
    auto got = read_answer(json{{"kind", name}, {"value", 5}});
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(got->kind, kind);
  }
  struct Case {
    json value;
    const char* text;
  };
  // An unknown kind lists the known ones in its message, and a bare "cancel" is refused because
  // the kind has to sit inside an object.
  const Case cases[] = {
      {json{{"kind", "code"}}, "missing field `value`"},
      {json{{"kind", "code"}, {"value", 123456}}, "invalid type: number, expected a string"},
      {json{{"value", "1"}}, "missing field `kind`"},
      {json{{"kind", "skip"}},
       "unknown variant `skip`, expected one of `code`, `resend`, `relogin`, `finish`, `cancel`"},
      {json("cancel"), "invalid type: string, expected internally tagged enum Answer"},
  };
  for (const Case& c : cases) {
    auto got = read_answer(c.value);
    ASSERT_FALSE(got) << c.value.dump();
    EXPECT_EQ(got.error().text, c.text);
  }
}

TEST(ReadIssued, ObjectOrFiveValues) {
  auto issued = read_issued(json{{"task_id", "t"},
                                 {"run_id", "r"},
                                 {"capsule", {{"c", 1}}},
                                 {"preparation", nullptr},
                                 {"login_capsule", "lc"},
                                 {"other", true}});
  ASSERT_TRUE(issued) << issued.error().text;
  EXPECT_EQ(issued->task_id, "t");
  EXPECT_EQ(issued->capsule, (json{{"c", 1}}));
  EXPECT_FALSE(issued->preparation) << "null counts as absent";
  // The capsules are kept as JSON of whatever type came, here a string, so they are compared as
  // JSON values.
  EXPECT_EQ(issued->login_capsule, json("lc"));
  // The order is task_id, run_id, capsule, preparation, login_capsule. A null capsule in third
  // place is accepted, while a null in the last place leaves login_capsule empty.
  auto array = read_issued(json::array({"t", "r", nullptr, 1, nullptr}));
  ASSERT_TRUE(array) << array.error().text;
  EXPECT_EQ(array->preparation, json(1));
  EXPECT_FALSE(array->login_capsule);

  // These miss the capsule, give task_id as a number, hold three values instead of five, or are no
  // record at all. Only the refusal is checked, not its text.
  for (const json& bad :
       {json{{"task_id", "t"}, {"run_id", "r"}}, json{{"task_id", 1}, {"run_id", "r"}, {"capsule", 1}},
        json::array({"t", "r", 1}), json("x")}) {
    EXPECT_FALSE(read_issued(bad)) << bad.dump();
  }
}

}  // namespace
