/*
 * Drives the account steps of an order save through one test transaction, with a scripted unit of
 * work standing in for the user. A review stops at the first decision without a scripted answer,
 * so a test adds that answer and reviews again to get one step further. Answers and asked
 * decisions live in the unit, while the draft carries the opening bindings and the finished review
 * between calls. The full sequence is to open the customers, review, write the order and then save
 * its accounts.
 */
#include "quillstone/tessalyqs/orders/account_review.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/accounts_test_util.h"
#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/workspace/unit_test_util.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using namespace testing;  // NOLINT(google-build-using-namespace)

// A unit of the test's transaction that answers the decisions it was
// given answers for and records every decision it was asked.
class AnsweringUnit final : public KeepingUnit {
 public:
  explicit AnsweringUnit(tessaly::store::Writer& writer) : writer_(writer) {}
  tessaly::store::Writer& W() override { return writer_; }
  tessaly::auth::Principal Actor() const override { return {.user_id = "mary"}; }
  work::OperationID Op() const override { return {}; }
  tessaly::Instant Now() const override { return {}; }
  value::Value BusinessDate() const override { return date("2026-12-28"); }
  tessaly::Status Authorize(const tessaly::Context&, tessaly::auth::Action,
                            const tessaly::auth::Target&) override {
    return {};
  }
  tessaly::Result<work::Answer> Require(const tessaly::Context&,
                                        const work::Decision& decision) override {
    // Recorded before the lookup, so a decision without an answer is listed too. A repeated review
    // appends its decisions again.
    asked.push_back(decision);
    auto found = answers.find(decision.ID);
    if (found == answers.end()) {
      return std::unexpected(tessaly::MakeError(work::DecisionRequired{.Decision = decision}));
    }
    // The copy takes the ID and facts of the decision just asked, so a test can script an answer
    // without knowing the facts. The same entry therefore still answers when the facts have
    // changed.
    work::Answer answer = found->second;
    answer.DecisionID = decision.ID;
    answer.Facts = decision.Facts;
    return answer;
  }

  std::vector<std::string> askedIDs() const {
    std::vector<std::string> out;
    for (const work::Decision& d : asked) out.push_back(d.ID);
    return out;
  }

  // Keyed by decision ID.
  std::map<std::string, work::Answer> answers;
  std::vector<work::Decision> asked;

 private:
  // Held by reference: the transaction must outlive the unit.
  tessaly::store::Writer& writer_;
};

class AccountReviewTest : public AccountsTest {
 public:
  // Reviews until a decision is required or the review passes.
  std::string review(AnsweringUnit& unit, record::Draft& draft) {
    const tessaly::Status done = reviewOrderAccounts(tessaly::Context::Background(), unit, draft);
    if (done) return "";
    // Any other error gives its plain message, so the "asks " prefix tells a question from a
    // failure.
    const auto* required = done.error().As<work::DecisionRequired>();
    return required != nullptr ? "asks " + required->Decision.ID : done.error().message();
  }
};

// The billing side repeats the phone, company and street of the site side, so both describe one
// customer.
record::ValueMap ownSite(std::string_view phone, std::string_view company) {
  return {{"PHONE", text(phone)},      {"COMPANY", text(company)},   {"STREET", text("1 OAK")},
          {"BILL_PHONE", text(phone)}, {"BILL_TO", text(company)},   {"BILL_ST", text("1 OAK")},
          {"COMPANY_ID", text("01")},  {"WORK_ORDER", text("64001")}};
}

TEST_F(AccountReviewTest, CombinedNewCustomerAsksOnlyTheAttributes) {
  record::Draft draft = orderDraft("ORDERS", ownSite("(999)640-0001", "OWN SITE"));
  ASSERT_TRUE(openOrderCustomers(tessaly::Context::Background(), *tx_, draft));
  AnsweringUnit unit(*tx_);
  EXPECT_EQ(review(unit, draft), "asks cs_attributes");
  EXPECT_EQ(unit.askedIDs(), std::vector<std::string>{"cs_attributes"});
  ASSERT_TRUE(unit.asked[0].Dialog.has_value());
  EXPECT_EQ(unit.asked[0].Title, "Customer attributes");
  // Copied, because the next review appends to `asked` and may move its elements.
  const record::ValueMap suggested = *unit.asked[0].Dialog->Initial;

  // Cancelled with a typed mail name: the suggestions stand but for it.
  work::Answer cancelled{.Dialog = "cs_attributes", .Cancelled = true};
  // All suggestions go back with two fields overwritten, so the checks below show which typed
  // value survives a cancel: MAIL_AS does, COMMENTS does not.
  cancelled.DialogValues = suggested;
  cancelled.DialogValues["MAIL_AS"] = text("Dear Owner");
  cancelled.DialogValues["COMMENTS"] = text("TYPED BUT CANCELLED");
  unit.answers["cs_attributes"] = cancelled;
  EXPECT_EQ(review(unit, draft), "");

  // The order is written, then its accounts.
  record::ValueMap values = *draft.Values;
  const std::int64_t order = insert("ORDERS", values);
  // Needs the key the insert returned and the same draft that passed the review, since the review
  // is kept there.
  ASSERT_TRUE(saveOrderAccounts(tessaly::Context::Background(), unit, draft, order));
  const std::string link = accounts(order);
  // The entry reads "site,billing": "12,12" gives the id "12", and the next checks require both
  // sides to name that one customer.
  const std::string id = link.substr(0, link.find(','));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(link, id + "," + id);
  const record::Record written = get("CUSTOMER", std::stoll(id));
  EXPECT_EQ(written.Values->at("MAIL_AS"), text("Dear Owner"));
  EXPECT_EQ(written.Values->at("COMMENTS").String(), suggested.at("COMMENTS").String());
  EXPECT_EQ(written.Values->at("PHONE"), text("(999)640-0001"));
}

TEST_F(AccountReviewTest, ChangedSitePhoneAsksTheIdentityFirst) {
  const std::int64_t known = insert("CUSTOMER", {{"PHONE", text("(999)650-0001")},
                                                 {"ACCT_NAME", text("KNOWN SITE")},
                                                 {"STREET", text("1 OAK")},
                                                 {"SITE_BILL", text("2")},
                                                 {"COMPANY_ID", text("01")}});
  record::ValueMap stored_values = ownSite("(999)650-0001", "KNOWN SITE");
  const std::int64_t order = insert("ORDERS", stored_values);
  ASSERT_EQ(exec("qs.order.customers.link", {integer(order), integer(known), integer(known)}), 1);
  commit();

  record::Draft draft = storedOrderDraft(*tx_, order);
  ASSERT_TRUE(openOrderCustomers(tessaly::Context::Background(), *tx_, draft));
  // Changed after the opening, so the remembered bindings are those of the unchanged order. Both
  // phones move together, which keeps the two sides alike.
  draft.Values->insert_or_assign("PHONE", text("(999)650-0009"));
  draft.Values->insert_or_assign("BILL_PHONE", text("(999)650-0009"));

  // Built after the commit, because the unit keeps a reference to what tx_ points to at this
  // moment.
  AnsweringUnit unit(*tx_);
  EXPECT_EQ(review(unit, draft), "asks cs_site_identity");
  ASSERT_EQ(unit.askedIDs(), std::vector<std::string>{"cs_site_identity"});
  // Copied, since clearing `asked` below destroys the element.
  const work::Decision identity = unit.asked[0];
  // The question names the customer by the stored phone ending in 0001, not by the typed one
  // ending in 0009.
  EXPECT_EQ(
      identity.Question,
      "KNOWN SITE \u00b7 (999)650-0001\nHow should the changes to the site account be saved?");

  unit.answers["cs_site_identity"] = work::Answer{.Button = "new"};
  // Cleared to show the second pass alone: it starts from the beginning and asks the answered
  // identity again before the attributes.
  unit.asked.clear();
  EXPECT_EQ(review(unit, draft), "asks cs_attributes");
  ASSERT_EQ(unit.askedIDs(), (std::vector<std::string>{"cs_site_identity", "cs_attributes"}));
  EXPECT_NE(unit.asked[1].Facts, identity.Facts) << "the answer enters the fingerprint";
}

TEST_F(AccountReviewTest, NeverOpened) {
  record::Draft draft = orderDraft("ORDERS", ownSite("(999)660-0001", "X"));
  AnsweringUnit unit(*tx_);
  // Only the start is compared, as the cause follows it. The streamed review runs only if the
  // check fails.
  EXPECT_TRUE(review(unit, draft).starts_with("open the record before saving customers: "))
      << review(unit, draft);
  EXPECT_TRUE(unit.asked.empty());
}

}  // namespace
}  // namespace quillstone::tessalyqs
