#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quillstone/store/names.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/header_test_util.h"
#include "quillstone/tessalyqs/orders/order_header.h"
#include "quillstone/tessalyqs/reference/header_checks.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// The text of a draft value, "<null>" for a null one and "<none>" for none.
std::string shown(const record::Draft& draft, std::string_view field) {
  // Expects a draft that has Values; the map is dereferenced without a test.
  const auto found = draft.Values->find(std::string(field));
  if (found == draft.Values->end()) return "<none>";
  return found->second.IsNull() ? "<null>" : found->second.String();
}

// Checks how the default layers override each other, then the two refusals. Each case lists only
// the fields it is about, so other defaults may change without failing it.
TEST_F(HeaderTest, NewDraftDefaults) {
  struct Case {
    std::string name, entity;
    std::map<std::string, value::Value> profile;  // none: no preferences row
    std::map<std::string, std::string> want;
  } cases[] = {
      {"order without preferences",
       "ORDERS",
       {},
       {{"ORDER_DATE", "2024-03-01"},
        {"WORK_DATE", "2024-03-02"},
        {"WORK_DAY", "SAT"},
        {"TYPE", "J"},
        {"COMPANY_ID", "01"},
        {"CITY", "<null>"},
        {"STATE", "<null>"},
        {"ZIP", "<null>"},
        {"SALUTATION", "<null>"},
        {"COMPANY", ""},
        {"POSTED", "<none>"}}},
      {"contract without preferences",
       "CONTRACT",
       {},
       {{"WORK_DATE", "2024-03-02"},
        {"WORK_DAY", "Sat"},
        {"TYPE", ""},
        {"CITY", "City"},
        {"COMPANY", "Company Name"},
        {"F_NAME", "First Name"},
        {"MAP", "<none>"}}},
      {"order with preferences",
       "ORDERS",
       {{"DEF_COMP", text("03")}, {"CITY", text("ELM")}, {"COUNTRY", text("USA")},
        {"AREA_CODE", text("415")}},
       {{"COMPANY_ID", "03"}, {"CITY", "ELM"}, {"PHONE", "(415)"}}},
      {"contract with a city", "CONTRACT", {{"CITY", text("ELM")}}, {{"CITY", "ELM"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty map skips the call, so the first two cases run before this test has set up any
    // preferences.
    if (!c.profile.empty()) profile(c.profile);
    // The header is built again for each entity because Defaults refuses a draft whose entity
    // differs from its own table.
    build(c.entity);
    record::Draft draft = orderDraft(c.entity);
    auto done = header_->Defaults(Context::Background(), session_, *tx_, draft);
    ASSERT_TRUE(done) << done.error().message();
    for (const auto& [field, want] : c.want) EXPECT_EQ(shown(draft, field), want) << field;
  }

  record::Draft stored = orderDraft("CONTRACT");
  // The last case left the header built for CONTRACT and the draft has that entity too, so the
  // Base alone causes the refusal.
  stored.Base = record::Record{.Entity = "CONTRACT"};
  EXPECT_EQ(failure(header_->Defaults(Context::Background(), session_, *tx_, stored)),
            "Order defaults require a new Order draft");
  record::Draft fresh = orderDraft("CONTRACT");
  // The text reads like a date but has the wrong kind, which shows that the kind is tested and not
  // the content. It stays last because it spoils the session for any further call.
  session_.BusinessDate = text("2024-03-01");
  EXPECT_EQ(failure(header_->Defaults(Context::Background(), session_, *tx_, fresh)),
            "Order defaults require the session business date");
}

// Covers the fill for a person and for a company, and three situations in which nothing may be
// filled: billing already named, a backward move, and passing through on the way to another field.
TEST_F(HeaderTest, BillingDefaultsFromTheSiteBlock) {
  // BILL_PHONE holds only the empty phone picture, not an empty text. The cases that fill expect
  // it to be replaced, so the picture has to count as blank.
  const std::map<std::string, std::string> site = {
      {"SALUTATION", "MS"}, {"F_NAME", "ANN"},    {"L_NAME", "LEE"},  {"PHONE", "(415)555-0101"},
      {"STREET", "1 OAK ST"}, {"CITY", "ELM"}, {"STATE", "CA"}, {"ZIP", "94000"},
      {"BILL_TO", ""},      {"BILL_PHONE", "(   )   -    "}};
  struct Case {
    std::string name;
    std::map<std::string, std::string> changes;
    entry::Eval eval;
    std::string bill_to, bill_phone, bill_fname, focus;
  } cases[] = {
      {"a person", {}, HeaderTest::leaving("ZIP"), "MS ANN LEE", "(415)555-0101", "<none>",
       "AREA1"},
      {"a company", {{"COMPANY", "ACME"}}, HeaderTest::leaving("MAP"), "ACME", "(415)555-0101",
       "ANN", ""},
      {"billing already named", {{"BILL_TO", "HEAD OFFICE"}}, HeaderTest::leaving("ZIP"),
       "<none>", "<none>", "<none>", ""},
      {"leaving backward", {}, HeaderTest::backward("ZIP", "94000"), "<none>", "<none>",
       "<none>", ""},
      {"passing on the way to a later field",
       {},
       [] {
         // CallingField names a later field, so ZIP is only checked in passing and must not
         // trigger the fill.
         entry::Eval eval = HeaderTest::leaving("ZIP");
         eval.CallingField = "PHONE";
         return eval;
       }(),
       "<none>", "<none>", "<none>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> texts = site;
    for (const auto& [field, t] : c.changes) texts[field] = t;
    record::Draft draft = draftOf("ORDERS", texts);
    auto result = valid(draft, c.eval);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->Accept);
    // "MS ANN LEE" stands for whatever OrderAccountName builds from the three name parts, so the
    // case does not fix how that function joins them. Other expectations are compared as written.
    EXPECT_EQ(patched(*result, "BILL_TO"), c.bill_to == "MS ANN LEE"
                                               ? store::OrderAccountName({{"SALUTATION", "MS"},
                                                                          {"F_NAME", "ANN"},
                                                                          {"L_NAME", "LEE"}})
                                               : c.bill_to);
    EXPECT_EQ(patched(*result, "BILL_PHONE"), c.bill_phone);
    EXPECT_EQ(patched(*result, "BILL_FNAME"), c.bill_fname);
    EXPECT_EQ(result->Focus, c.focus);
    // The billing phone tells whether the fill ran, since it is expected in both filling cases and
    // in no other. The checked mark for BILL_ZIP must be present exactly then.
    const bool filled = c.bill_phone != "<none>";
    EXPECT_EQ(workingText(draft, "qs.order.customer.checked.BILL_ZIP").empty(), !filled);
  }
}

// Follows one future job through question, refusal and acceptance, then opens others where no
// question is due. The session's date is 2024-03-01 and the stored work date one day later.
TEST_F(HeaderTest, OpeningAStoredJobInALaterForm) {
  // Base and Values start from the same map, so any later difference between them comes from the
  // opening.
  const auto stored = [](bool posted) {
    record::ValueMap values{{"WORK_DATE", date("2024-03-02")}, {"POSTED", boolean(posted)}};
    record::Draft draft = orderDraft("ORDERS", values);
    draft.Base = record::Record{.Entity = "ORDERS", .Version = 1, .Values = values};
    return draft;
  };
  const auto open = [&](record::Draft& draft, std::string form, int number,
                        const entry::Eval& eval) {
    // The form name decides whether the closing steps run, while the number only picks the first
    // field. Callers here must pass a pair that belongs together.
    session_.Form = std::move(form);
    return openOrderForm(Context::Background(), session_, *tx_, draft, eval, number,
                         finance_.get());
  };

  record::Draft future = stored(false);
  auto asked = open(future, "order_closing", 4, leaving("AREA1"));
  ASSERT_TRUE(asked && asked->Decision);
  EXPECT_EQ(asked->Decision->Title, "Close this future job?");
  EXPECT_EQ(asked->Decision->Facts, "2024-03-02/2024-03-01");
  // Refusing leaves the draft unchanged, which is why the same draft and the same Decision can be
  // used again for the "today" answer below.
  EXPECT_EQ(failure(open(future, "order_closing", 4,
                         answered(leaving("AREA1"), *asked->Decision, "review"))),
            "work: cancelled");
  auto today = open(future, "order_closing", 4, answered(leaving("AREA1"), *asked->Decision, "today"));
  ASSERT_TRUE(today) << today.error().message();
  // WORK_DATE moves to the session date and its weekday follows, while DUE_DATE keeps the stored
  // work date, 2024-03-02.
  EXPECT_EQ(shown(future, "WORK_DATE"), "2024-03-01");
  EXPECT_EQ(shown(future, "WORK_DAY"), "FRI");
  EXPECT_EQ(shown(future, "DUE_DATE"), "2024-03-02");
  EXPECT_EQ(shown(future, "POSTED"), "true");
  EXPECT_EQ(patched(*today, "DUE_DATE"), "2024-03-02");
  EXPECT_EQ(today->Focus, "AREA1");
  EXPECT_EQ(workingText(future, kOrderOpenedForm), "order_closing");

  // With the date test off, the future job closes at once and keeps its work date.
  finance_->test_date = false;
  record::Draft untested = stored(false);
  auto closed = open(untested, "order_closing", 4, leaving("AREA1"));
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_FALSE(closed->Decision);
  EXPECT_EQ(shown(untested, "WORK_DATE"), "2024-03-02");
  EXPECT_EQ(shown(untested, "POSTED"), "true");

  // The posted job skips the closing steps although its form is the closing one; the other two
  // skip them because of their form. All three must return an empty patch and differ only in
  // focus.
  for (const auto& [form, number, posted, focus] :
       {std::tuple{"order_closing", 4, true, "AREA1"},
        std::tuple{"order_confirmations", 2, false, "CONFIRMED"},
        std::tuple{"order_assignments", 3, false, "TECH1"}}) {
    SCOPED_TRACE(form);
    record::Draft draft = stored(posted);
    auto result = open(draft, form, number, leaving("AREA1"));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->Accept);
    EXPECT_TRUE(result->Patch.empty());
    EXPECT_EQ(result->Focus, focus);
  }
}

TEST(OrderFormsTest, FourFormsOverOneLayout) {
  tessaly::dict::Form base{.name = "order_services", .title = "Orders", .screens = {{}, {}}};
  const auto forms = OrderForms(base);
  ASSERT_EQ(forms.size(), 4u);
  const std::pair<std::string, std::string> want[] = {
      {"order_services", "Orders & Estimates"},
      {"order_confirmations", "Confirmations"},
      {"order_assignments", "Tech. Assignments"},
      {"order_closing", "Close Jobs / Invoices"}};
  for (std::size_t i = 0; i < forms.size(); ++i) {
    EXPECT_EQ(forms[i].name, want[i].first);
    EXPECT_EQ(forms[i].title, want[i].second);
    // Two empty screens in the base are enough to show that each form carries the base's layout
    // along with its own name and title.
    EXPECT_EQ(forms[i].screens.size(), 2u);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
