/*
 * Drives the order header's customer lookup through the entry runtime: a test starts entry on a
 * draft, types a phone or steps on, answers what is pending and reads the outcome. The steps land
 * in the header's Valid, which leaves the typed values, opens a list or question, or refuses. The
 * draft's working data carries the result: a binding to the customer as ID and version, and a memo
 * of the values last looked up. Stored rows, session and entry state are shared by the steps of a
 * test, so their order matters.
 */
#include "quillstone/tessalyqs/orders/customer_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/customer_binding.h"
#include "quillstone/tessalyqs/orders/header_test_util.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "tessaly/entry/runtime.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

constexpr std::string_view kPhone = "(987)654-3210";
constexpr std::string_view kIneligible = "Choose a customer eligible for this site or billing role.";

// The customer GETs of the header entered through the entry runtime, whose
// VALID is the header's; answers go back as the runtime takes them, with
// the pending decision's ID and facts.
class CustomerEntryTest : public HeaderTest {
 public:
  // Starts a fresh entry at the field `at`. The hook captures `this` and reads session_ when it is
  // called, so a change a test makes to the session between two steps reaches the next VALID.
  void begin(record::Draft draft, std::string_view at = "PHONE") {
    entry::Hooks hooks;
    hooks.Valid = [this](const Context& ctx, record::Draft& d, const entry::Eval& eval) {
      return header_->Valid(ctx, session_, tx_.get(), d, eval);
    };
    // The list order is the cursor order: an accepted PHONE goes on to COMPANY, and a header whose
    // five customer fields are all settled ends at AREA1.
    start({"PHONE", "COMPANY", "BILL_TO", "BILL_PHONE", "BILL_ST", "AREA1"}, at,
          std::move(hooks), draft);
  }
  // The expected binding of customer `id`, such as {"id":7,"version":2}. The version is read at
  // the time of the call, so call it after the last update of that customer.
  std::string proof(std::int64_t id) {
    return R"({"id":)" + std::to_string(id) + R"(,"version":)" +
           std::to_string(get("CUSTOMER", id).Version) + "}";
  }
  // A customer of the phone `kPhone` with `values`.
  std::int64_t customerWith(std::string_view name, std::string_view kind,
                            record::ValueMap values = {}, std::string_view phone = kPhone) {
    const std::int64_t id = customer(phone, name, kind);
    // These four replace whatever the caller passed for the same fields; anything else in `values`
    // is stored as given.
    values["STREET"] = text("1 OAK ST");
    values["CITY"] = text("ELM");
    values["ZIP"] = text("94000");
    values["F_NAME"] = text("ANN");
    update("CUSTOMER", id, values);
    return id;
  }
  static record::Draft fresh() {
    return draftOf("ORDERS", {{"PHONE", ""}, {"COMPANY", ""}, {"BILL_TO", ""},
                              {"BILL_PHONE", ""}, {"BILL_ST", ""}});
  }
};

// The same miss on two kinds of order: a new one loses the site binding it came with, a stored one
// keeps it. In both the phone is remembered as checked and the cursor moves on.
TEST_F(CustomerEntryTest, NoMatchKeepsWhatWasTyped) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored order" : "new order");
    record::Draft draft = fresh();
    record::SetWorking(draft, std::string(kOrderCustomerSite), bytesOf(R"({"id":1,"version":1})"));
    // A draft with a Base record counts as a stored order; without one it is new.
    if (stored) draft.Base = record::Record{.Entity = "ORDERS", .Version = 1};
    begin(draft);
    type("(987)000-0001");
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(state_.Active, "COMPANY");
    EXPECT_EQ(working(kOrderCustomerSite), stored ? R"({"id":1,"version":1})" : "");
    EXPECT_EQ(working("qs.order.customer.checked.PHONE"), R"(["(987)000-0001"])");
  }
  // A billing phone found nowhere takes the site's binding on a new order.
  record::Draft draft = fresh();
  record::SetWorking(draft, std::string(kOrderCustomerSite), bytesOf(R"({"id":1,"version":1})"));
  (*draft.Values)["PHONE"] = text("(987)000-0001");
  // Entry starts at BILL_PHONE so that PHONE is not validated first; that miss would clear the
  // site binding the billing side is to take over.
  begin(draft, "BILL_PHONE");
  type("(987)000-0002");
  EXPECT_EQ(working(kOrderCustomerBill), R"({"id":1,"version":1})");
}

TEST_F(CustomerEntryTest, TwoMatchesOpenTheHelpListBoundedByRole) {
  // Two customers share kPhone, so the phone alone decides nothing and the list opens, although
  // only one of them may serve as a site.
  const std::int64_t billing_only = customerWith("BILLS ONLY", "B");
  const std::int64_t site = customerWith("SITE", "S");
  begin(fresh());
  type(kPhone);
  EXPECT_EQ(pending(), "qs.order.customer.PHONE.lookup");
  ASSERT_TRUE(step({.Kind = entry::IntentKind::CancelLookup}));
  EXPECT_EQ(pending(), "");
  // Cancelling still leaves the memo, so the phone counts as checked without a customer being
  // bound.
  EXPECT_EQ(working("qs.order.customer.checked.PHONE"), "[\"" + std::string(kPhone) + "\"]");

  begin(fresh());
  type(kPhone);
  // The role is checked on the selected record too: a "B" customer picked for PHONE becomes an
  // issue on the field, not a failed step.
  ASSERT_TRUE(step({.Kind = entry::IntentKind::Select, .Selection = get("CUSTOMER", billing_only)}));
  EXPECT_EQ(state_.Issues["PHONE"], kIneligible);
  begin(fresh());
  type(kPhone);
  ASSERT_TRUE(step({.Kind = entry::IntentKind::Select, .Selection = get("CUSTOMER", site)}));
  // A customer picked from the list meets the same question as a single match does.
  EXPECT_EQ(pending(), "qs.order.customer.PHONE.choice");
}

TEST_F(CustomerEntryTest, CopyingLeadsThroughTheNoticesOnce) {
  const std::int64_t id = customerWith(
      "ACME", "2", {{"COMMENTS", text("GATE CODE 12")}, {"WORK_DATE", date("2024-03-01")}});
  // The order carries only the billing phone and name of the customer, and these are enough for
  // its balance to count in the notice.
  const std::int64_t order = insert("ORDERS", {{"BILL_PHONE", text(kPhone)},
                                               {"BILL_TO", text("ACME")},
                                               {"POSTED", boolean(true)},
                                               {"BALANCE", money(1250)},
                                               {"INTEREST", money(0)},
                                               {"DUE_DATE", date("2024-02-01")}});
  begin(fresh());
  type(kPhone);
  ASSERT_EQ(pending(), "qs.order.customer.PHONE.choice");
  EXPECT_EQ(question().Title, "Customer found \u2014 what should be copied?");
  EXPECT_EQ(question().Question, "ACME \u00b7 " + std::string(kPhone) + " \u00b7 1 OAK ST");
  ASSERT_EQ(question().Buttons.size(), 4u);
  EXPECT_EQ(question().Default, "last");
  EXPECT_EQ(question().Cancel, "none");
  // Each answer opens the next notice that has something to say, in the order notes, scheduled,
  // balance. The customer's COMMENTS and WORK_DATE and the order above give all three a reason to
  // appear.
  ASSERT_TRUE(answer("header"));
  ASSERT_EQ(pending(), "qs.order.customer.PHONE.notes");
  EXPECT_EQ(question().Question, "GATE CODE 12");
  ASSERT_TRUE(answer("ok"));
  ASSERT_EQ(pending(), "qs.order.customer.PHONE.scheduled");
  EXPECT_EQ(question().Question, "Customer already scheduled: 2024-03-01");
  ASSERT_TRUE(answer("ok"));
  ASSERT_EQ(pending(), "qs.order.customer.PHONE.balance");
  EXPECT_EQ(question().Question,
            "Open balance including recorded interest: 12.50; past due including recorded "
            "interest: 12.50.");
  // The balance moves from 12.50 to 20.00 while its notice is pending. The answer was given to the
  // old figures, so the notice comes back with the new ones, and only the second "ok" finishes.
  update("ORDERS", order, {{"BALANCE", money(2000)}});
  ASSERT_TRUE(answer("ok"));
  ASSERT_EQ(pending(), "qs.order.customer.PHONE.balance") << "shown again when it changed";
  EXPECT_EQ(question().Question,
            "Open balance including recorded interest: 20.00; past due including recorded "
            "interest: 20.00.");
  ASSERT_TRUE(answer("ok"));
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(state_.Active, "AREA1");
  EXPECT_EQ(value("BILL_TO"), "ACME");
  EXPECT_EQ(value("BILL_ST"), "1 OAK ST");
  EXPECT_EQ(working(kOrderCustomerSite), proof(id));
  EXPECT_EQ(working(kOrderCustomerBill), proof(id));
}

TEST_F(CustomerEntryTest, ChoicesAndWhereTheCursorGoes) {
  // One row per path: `answers` are the buttons pressed in turn, `active` is where the cursor ends
  // and `bill_to` what was copied, empty when nothing was.
  struct Case {
    std::string name, site_bill;
    std::vector<std::string> answers;
    std::string active, bill_to;
  } cases[] = {
      {"keep entered details", "2", {"none"}, "COMPANY", ""},
      {"a site that bills", "2", {"header"}, "AREA1", "ACME"},
      {"a site billed elsewhere", "S", {"header"}, "BILL_PHONE", "HEAD OFFICE"},
      {"no master job", "2", {"master", "header"}, "AREA1", "ACME"},
      {"no last job, kept", "2", {"last", "none"}, "COMPANY", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // BILL_TO differs from the name so that the two roles can be told apart: kind "2" bills itself
    // and copies ACME, kind "S" copies HEAD OFFICE and stops at BILL_PHONE.
    const std::int64_t id = customerWith("ACME", c.site_bill, {{"BILL_TO", text("HEAD OFFICE")}});
    begin(fresh());
    type(kPhone);
    for (const std::string& button : c.answers) {
      ASSERT_NE(pending(), "");
      // Asking for a job that does not exist puts the question again under a new title, here "No
      // eligible master job" after "master", and the next button answers that one.
      if (button == "header" && c.answers.size() > 1) {
        EXPECT_EQ(question().Title, "No eligible " + c.answers[0] + " job");
      }
      ASSERT_TRUE(answer(button));
    }
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(state_.Active, c.active);
    EXPECT_EQ(value("BILL_TO"), c.bill_to);
    EXPECT_EQ(working(kOrderCustomerSite), proof(id)) << "bound also when nothing is copied";
    // The next round stores another customer of the same phone. With this one still there, two
    // would match and the list would open in place of the question.
    softDelete("CUSTOMER", id);
  }
}

TEST_F(CustomerEntryTest, ContinuationBelongsToItsBusinessDate) {
  customerWith("ACME", "2");
  begin(fresh());
  type(kPhone);
  ASSERT_EQ(pending(), "qs.order.customer.PHONE.choice");
  // The date changes between the question and its answer. The step then fails as a whole instead
  // of copying under another day's facts.
  session_.BusinessDate = date("2024-03-04");
  EXPECT_EQ(failure(answer("header")),
            "customer continuation does not match this field");
}

TEST_F(CustomerEntryTest, BillingPairIsLookedUpOnceAndCopiedSilently) {
  record::Draft draft = fresh();
  record::SetWorking(draft, std::string(kOrderCustomerSite), bytesOf(R"({"id":1,"version":1})"));
  (*draft.Values)["BILL_PHONE"] = text(kPhone);
  (*draft.Values)["BILL_TO"] = text("HEAD OFFICE");
  begin(draft, "BILL_PHONE");
  // Next validates the seeded phone and name without any typing.
  ASSERT_TRUE(step({.Kind = entry::IntentKind::Next}));
  EXPECT_EQ(pending(), "");
  // The billing memo holds phone, name and street, with a marker for the missing street, so a
  // change in any of the three makes another key.
  EXPECT_EQ(working("qs.order.customer.checked.BILL_PHONE"),
            "[\"" + std::string(kPhone) + "\",\"HEAD OFFICE\",\"empty street\"]");

  const std::int64_t id = customerWith("HEAD OFFICE", "B");
  // Entry resumes on the draft of the last step, which carries the memo. A customer that would now
  // match exists, yet the old binding stays.
  begin(*state_.Draft, "BILL_PHONE");
  ASSERT_TRUE(step({.Kind = entry::IntentKind::Next}));
  EXPECT_EQ(working(kOrderCustomerBill), R"({"id":1,"version":1})")
      << "the memo stood for the same pair, so the new customer was not looked up";

  // Without the memo the same pair is looked up again, and this time it finds HEAD OFFICE.
  eraseWorking(draft, "qs.order.customer.checked.BILL_PHONE");
  begin(draft, "BILL_PHONE");
  ASSERT_TRUE(step({.Kind = entry::IntentKind::Next}));
  EXPECT_EQ(pending(), "") << "copied as the header without the question";
  EXPECT_EQ(value("BILL_ST"), "1 OAK ST");
  EXPECT_EQ(working(kOrderCustomerBill), proof(id));
}

}  // namespace
}  // namespace quillstone::tessalyqs
