/*
 * Pins down the exact JSON text that each portal phase turns into, and the rules for reading a
 * page PDF report back. The view tests build a phase, serialize it together with an optional PDF
 * and compare whole strings, so a renamed key, another order or a dropped null fails. Further
 * tests tie the order of the phases to is_live and check that failure code names convert both
 * ways.
 */
#include "quillet/portal/status.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillet::portal;
using nlohmann::json;

// Comparing the dumped text also checks key order. A default nlohmann::json would sort "page_pdf"
// before "state", so the expected strings hold only if the result keeps insertion order.
std::string view(PortalPhase phase, std::optional<PagePdf> pdf = std::nullopt) {
  return portal_status_json(PortalStatus{std::move(phase), std::move(pdf)}).dump();
}

const std::string k_ref(64, 'a');

TEST(StatusView, GoldenRepliesPerState) {
  // Written, compared and mismatches get the different values 5, 4 and 1, so two swapped fields
  // would show in the text.
  Readback rb{"mismatch", 5, 4, 1, {"input:" + k_ref}, {}};
  PortalFailure network{FailureKind::network, FailureStage::before, std::nullopt, std::nullopt, std::nullopt, false,
                        std::nullopt};
  // Sets every optional field but the one inside the trace. A partly filled trace is written as an
  // object, with null for what it lacks.
  PortalFailure full{FailureKind::fill_failed,
                     FailureStage::after_code,
                     FailureCode::site_slow,
                     "work-permit_2",
                     "rcpt-1",
                     true,
                     FailureTrace{"failed", std::nullopt, "run.1"}};
  // A trace with nothing in it has to read the same as no trace at all: null, not an object full
  // of nulls.
  PortalFailure empty_trace = network;
  empty_trace.trace = FailureTrace{};
  struct Case {
    PortalPhase phase;
    std::string json;
  };
  // Unset optionals appear as null and are never left out, and empty lists appear as []. Repeated
  // labels and the refs b, a, b keep their duplicates and their order. The first needs_facts row
  // has a count of 2 and no labels, so the count cannot be taken from the length of the list.
  const Case cases[] = {
      {phase::Starting{}, R"({"state":"starting","page_pdf":null})"},
      {phase::Creating{}, R"({"state":"creating","page_pdf":null})"},
      {phase::Filling{}, R"({"state":"filling","page_pdf":null})"},
      {phase::Reconnecting{}, R"({"state":"reconnecting","page_pdf":null})"},
      {phase::NeedsLogin{LoginReason::rejected}, R"({"state":"needs_login","reason":"rejected","page_pdf":null})"},
      {phase::NeedsLogin{LoginReason::missing}, R"({"state":"needs_login","reason":"missing","page_pdf":null})"},
      {phase::NeedsCode{CodePhase::security_question, std::nullopt, false, true},
       R"({"state":"needs_code","phase":"security_question","question":null,"can_resend":false,"retry":true,"page_pdf":null})"},
      {phase::NeedsCode{CodePhase::passcode, "Pet?", true, false},
       R"({"state":"needs_code","phase":"passcode","question":"Pet?","can_resend":true,"retry":false,"page_pdf":null})"},
      {phase::NeedsFacts{2, {}, std::nullopt},
       R"({"state":"needs_facts","count":2,"labels":[],"support_ref":null,"page_pdf":null})"},
      {phase::NeedsFacts{3, {"Date of birth", "Date of birth"}, "rcpt-9"},
       R"({"state":"needs_facts","count":3,"labels":["Date of birth","Date of birth"],"support_ref":"rcpt-9","page_pdf":null})"},
      {phase::Review{}, R"({"state":"review","readback":null,"as_of":null,"payload_receipt_id":null,"page_pdf":null})"},
      {phase::Done{rb, "2026-01-02T03:04:05Z", "rcpt-1"},
       R"({"state":"done","readback":{"status":"mismatch","written":5,"compared":4,"mismatches":1,"kept_refs":["input:)" +
           k_ref +
           R"("],"left_refs":[]},"as_of":"2026-01-02T03:04:05Z","payload_receipt_id":"rcpt-1","page_pdf":null})"},
      {phase::Mismatch{Readback{"mismatch", 0, 0, 0, {}, {}}, std::nullopt, std::nullopt, {"b", "a", "b"}},
       R"({"state":"mismatch","readback":{"status":"mismatch","written":0,"compared":0,"mismatches":0,"kept_refs":[],"left_refs":[]},"as_of":null,"payload_receipt_id":null,"mismatch_refs":["b","a","b"],"page_pdf":null})"},
      {phase::Failed{network},
       R"({"state":"failed","reason":"network","stage":"before","code":null,"form":null,"support_ref":null,"create":false,"trace":null,"page_pdf":null})"},
      {phase::Failed{empty_trace},
       R"({"state":"failed","reason":"network","stage":"before","code":null,"form":null,"support_ref":null,"create":false,"trace":null,"page_pdf":null})"},
      {phase::Failed{full},
       R"({"state":"failed","reason":"fill_failed","stage":"after_code","code":"site_slow","form":"work-permit_2","support_ref":"rcpt-1","create":true,"trace":{"ended":"failed","task_ref":null,"run_ref":"run.1"},"page_pdf":null})"},
      {phase::Cancelled{}, R"({"state":"cancelled","page_pdf":null})"},
      {phase::CreateUnconfirmed{}, R"({"state":"create_unconfirmed","issued_at":null,"page_pdf":null})"},
      {phase::CreateUnconfirmed{"2026-03-01T10:00:00Z"},
       R"({"state":"create_unconfirmed","issued_at":"2026-03-01T10:00:00Z","page_pdf":null})"},
      {phase::CreateNeedsConfirmation{}, R"({"state":"create_needs_confirmation","page_pdf":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(view(c.phase), c.json);
  }
}

TEST(StatusView, PagePdfIsLastInEveryState) {
  // The path has a space and parentheses, which pass through JSON without escaping.
  const PagePdf pdf{"/home/r/Downloads/filled (1).pdf", 3};
  EXPECT_EQ(view(phase::Starting{}, pdf),
            R"({"state":"starting","page_pdf":{"path":"/home/r/Downloads/filled (1).pdf","pages":3}})");
  EXPECT_EQ(
      view(phase::NeedsLogin{LoginReason::missing}, pdf),
      R"({"state":"needs_login","reason":"missing","page_pdf":{"path":"/home/r/Downloads/filled (1).pdf","pages":3}})");
}

TEST(StatusView, ReviewIsTheLastLivePhase) {
  // Listed in the order of the variant's alternatives, which the index check below enforces.
  // Review stands at index 7, so Starting to Review are live and Done, at 8, is the first that is
  // not. A phase inserted in the middle shifts the later indexes and fails here.
  const PortalPhase phases[] = {phase::Starting{},
                                phase::Creating{},
                                phase::Filling{},
                                phase::Reconnecting{},
                                phase::NeedsLogin{},
                                phase::NeedsCode{},
                                phase::NeedsFacts{},
                                phase::Review{},
                                phase::Done{},
                                phase::Mismatch{},
                                phase::Failed{},
                                phase::Cancelled{},
                                phase::CreateUnconfirmed{},
                                phase::CreateNeedsConfirmation{}};
  for (std::size_t i = 0; i < std::size(phases); ++i) {
    EXPECT_EQ(phases[i].index(), i);
    EXPECT_EQ(is_live(phases[i]), i <= 7) << state_name(phases[i]);
  }
}

TEST(StatusView, FailureCodeNamesRoundTrip) {
  // Covers the values 0 to 14. A code added after them is not visited until this bound is raised.
  for (int i = 0; i < 15; ++i) {
    const auto code = static_cast<FailureCode>(i);
    EXPECT_EQ(failure_code_named(name_of(code)), code);
  }
  // The lookup is exact: a capital letter, a trailing space or an empty name gives no code.
  EXPECT_FALSE(failure_code_named("Site_slow"));
  EXPECT_FALSE(failure_code_named("site_slow "));
  EXPECT_FALSE(failure_code_named(""));
}

TEST(PagePdfReader, StrictShape) {
  struct Case {
    const char* json;
    bool reads;
  };
  // Either an object with exactly these two keys, in any order, or an array of exactly two items.
  // The page count must be a JSON integer that fits 32 unsigned bits: 4294967295 is the largest,
  // one more is refused, and 2.0 is refused because it parses as a float. Zero pages read here,
  // although accept_page_pdf turns them down later.
  const Case cases[] = {
      {R"({"path":"/x/a.pdf","pages":2})", true},
      {R"({"pages":2,"path":"/x/a.pdf"})", true},
      {R"(["/x/a.pdf",2])", true},
      {R"({"path":"/x/a.pdf","pages":0})", true},
      {R"({"path":"/x/a.pdf","pages":4294967295})", true},
      {R"({"path":"/x/a.pdf","pages":4294967296})", false},
      {R"({"path":"/x/a.pdf","pages":-1})", false},
      {R"({"path":"/x/a.pdf","pages":2.0})", false},
      {R"({"path":"/x/a.pdf"})", false},
      {R"({"path":"/x/a.pdf","pages":2,"extra":1})", false},
      {R"({"path":5,"pages":2})", false},
      {R"(["/x/a.pdf"])", false},
      {R"(["/x/a.pdf",2,3])", false},
      {R"("/x/a.pdf")", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // json::parse throws on malformed text, so each row has to be valid JSON and a refusal comes
    // from read_page_pdf alone.
    auto got = read_page_pdf(json::parse(c.json));
    EXPECT_EQ(got.has_value(), c.reads);
    if (got && c.reads) {
      EXPECT_EQ(got->path, "/x/a.pdf");
    }
  }
}

}  // namespace
