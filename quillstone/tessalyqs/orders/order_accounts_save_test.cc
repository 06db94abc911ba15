// The customer accounts of an order as its durable save reviews and writes
// them, on a copy of the legacy workspace under the product's whole
// definition, driven through the engine alone.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/order_entry_test_util.h"
#include "tessaly/store/capabilities.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;

::testing::AssertionResult ok(const tessaly::Status& status) {
  if (status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.error().message();
}

std::vector<std::string> ids(const std::vector<work::Decision>& asked) {
  std::vector<std::string> out;
  for (const work::Decision& d : asked) out.push_back(d.ID);
  return out;
}

const work::Decision* find(const std::vector<work::Decision>& asked, std::string_view id) {
  for (const work::Decision& d : asked) {
    if (d.ID == id) return &d;
  }
  return nullptr;
}

// Answers by decision ID: a button, or the dialog's values changed.
struct Script {
  std::map<std::string, std::string> buttons{};
  std::map<std::string, record::ValueMap> values{};
  std::map<std::string, bool> cancelled{};

  void operator()(const work::Decision& d, work::Answer& answer) const {
    if (auto b = buttons.find(d.ID); b != buttons.end()) answer.Button = b->second;
    if (auto v = values.find(d.ID); v != values.end()) {
      for (const auto& [field, given] : v->second) answer.Values[field] = given;
    }
    if (cancelled.contains(d.ID)) {
      answer.Cancelled = true;
      if (!values.contains(d.ID)) answer.Values.clear();
    }
  }
};

value::Value text(std::string_view s) { return value::NewText(s).value(); }

class OrderAccountsSaveTest : public testing::OrderEntryTest {
 public:
  // A new one-line order of DR. ZOË ALLEN (record 1), her own billing
  // party, entered and saved.
  record::ID ownOrder() {
    auto saved = testing::enterOrder(ws_, {"CARPET CLEANING - ROOM"}, 1, "2024-06-17", "entered");
    EXPECT_TRUE(saved) << saved.error().message();
    return saved ? *saved : record::ID{};
  }
  // The entry of the stored order `id`, taken to its save.
  testing::OrderEntryDriver opened(const record::ID& id) {
    testing::OrderEntryDriver driver(ws_);
    auto loaded = ws_.engine().Load(ws_.ctx(), ws_.session().Principal, "ORDERS", id);
    EXPECT_TRUE(loaded) << loaded.error().message();
    if (loaded) {
      EXPECT_TRUE(ok(driver.Begin(*loaded)));
    }
    return driver;
  }
  ::testing::AssertionResult readyToSave(testing::OrderEntryDriver& driver) {
    auto stepped = driver.Step({.Kind = entry::IntentKind::Save});
    if (stepped) stepped = driver.Settle();
    if (!stepped) return ok(stepped);
    if (!driver.state().Ready) return ::testing::AssertionFailure() << "not ready to save";
    return ::testing::AssertionSuccess();
  }
  std::string customerField(std::int64_t id, const std::string& field) {
    auto tx = ws_.db().Begin(ws_.ctx(), tessaly::store::TxMode::ReadSnapshot, {});
    EXPECT_TRUE(tx) << tx.error().message();
    if (!tx) return "";
    auto got = (*tx)->Get(ws_.ctx(), "CUSTOMER", {value::NewInteger(id)});
    EXPECT_TRUE((*tx)->Rollback());
    if (!got) return "<" + got.error().message() + ">";
    auto found = got->Values->find(field);
    return found == got->Values->end() ? "" : found->second.String();
  }
};

// Her site unchanged and billed to herself, the accounts put only the
// attributes dialog among the save's questions.
TEST_F(OrderAccountsSaveTest, UnchangedCombinedCustomerAsksOnlyTheAttributes) {
  const record::ID order = ownOrder();
  testing::OrderEntryDriver driver = opened(order);
  ASSERT_TRUE(readyToSave(driver));
  auto asked = driver.SaveAnswering("again", {});
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(ids(*asked), (std::vector<std::string>{"save_company", "save_as", "cs_attributes"}));
}

// A servicing company other than the customer's asks whether to move
// her; only "yes" moves her.
TEST_F(OrderAccountsSaveTest, CompanyQuestion) {
  const record::ID order = ownOrder();
  for (const auto& [button, company] :
       std::vector<std::pair<std::string, std::string>>{{"no", "01"}, {"yes", "02"}}) {
    SCOPED_TRACE(button);
    testing::OrderEntryDriver driver = opened(order);
    ASSERT_TRUE(readyToSave(driver));
    Script script{.buttons = {{"cs_site_company", button}, {"cs_billing_company", button}},
                  .values = {{"save_company", {{"COMPANY", text("02")}}}}};
    auto asked = driver.SaveAnswering("company-" + button, script);
    ASSERT_TRUE(asked) << asked.error().message();
    EXPECT_EQ(ids(*asked), (std::vector<std::string>{"save_company", "save_as", "cs_attributes",
                                                     "cs_site_company"}));
    EXPECT_EQ(customerField(1, "COMPANY_ID"), company);
  }
}

// A changed site phone asks first which record the change goes to; a
// new record enters the fingerprint, so the questions after it are put
// for the new resolution.
TEST_F(OrderAccountsSaveTest, ChangedSitePhoneAsksTheIdentityFirst) {
  const record::ID order = ownOrder();
  testing::OrderEntryDriver driver = opened(order);
  ASSERT_TRUE(ok(driver.Type("PHONE", "(217)432-9999")));
  ASSERT_TRUE(readyToSave(driver));
  Script script{.buttons = {{"cs_site_identity", "new"}},
                .values = {{"save_company", {{"COMPANY", text("02")}}}}};
  auto asked = driver.SaveAnswering("new-site", script);
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_EQ(ids(*asked), (std::vector<std::string>{"save_company", "save_as", "cs_site_identity",
                                                   "cs_attributes", "cs_billing_company"}));
  const work::Decision& identity = (*asked)[2];
  EXPECT_EQ(identity.Question,
            "DR. ZOË ALLEN \u00b7 (217)432-4564\nHow should the changes to the site account be "
            "saved?");
  EXPECT_NE((*asked)[4].Facts, identity.Facts);
  EXPECT_EQ((*asked)[4].Facts, (*asked)[3].Facts);
}

// Cancelling the attributes dialog keeps what it suggested. The engine
// takes a cancel only without the dialog's values, so a mail name typed
// before the cancel never reaches the save.
TEST_F(OrderAccountsSaveTest, CancelledAttributesKeepTheSuggestions) {
  const record::ID order = ownOrder();
  testing::OrderEntryDriver driver = opened(order);
  ASSERT_TRUE(readyToSave(driver));
  Script typed{.values = {{"cs_attributes", {{"MAIL_AS", text("Dear Zoë")}}}},
               .cancelled = {{"cs_attributes", true}}};
  auto refused = driver.SaveAnswering("typed", typed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "engine: invalid input");

  auto asked = driver.SaveAnswering("cancelled", Script{.cancelled = {{"cs_attributes", true}}});
  ASSERT_TRUE(asked) << asked.error().message();
  const work::Decision* attributes = find(*asked, "cs_attributes");
  ASSERT_NE(attributes, nullptr);
  ASSERT_TRUE(attributes->Dialog && attributes->Dialog->Initial);
  const record::ValueMap& suggested = *attributes->Dialog->Initial;
  for (const std::string field : {"MAIL_AS", "MAIL_OK", "COMMENTS"}) {
    EXPECT_EQ(customerField(1, field), suggested.at(field).String()) << field;
  }
}

// In a shared workspace the save reserves both stored customers of an
// order billed elsewhere before it writes anything: while another user
// holds either, the save stops and the order stays as stored.
class SharedOrderAccountsSaveTest : public OrderAccountsSaveTest {
 public:
  std::string access() const override { return "shared-workspace"; }
};

TEST_F(SharedOrderAccountsSaveTest, BothStoredCustomersAreReservedBeforeTheWrite) {
  // Order 10755 (record 814): THOMAS NUÑEZ (47) at the site, PIZZA PALACE
  // (38) billed.
  const record::ID order{value::NewInteger(814)};
  auto* locker = dynamic_cast<tessaly::store::EditLocker*>(&ws_.db());
  ASSERT_NE(locker, nullptr);
  for (const std::int64_t held : {38, 47}) {
    SCOPED_TRACE(held);
    testing::OrderEntryDriver driver = opened(order);
    ASSERT_TRUE(readyToSave(driver));
    auto tx = ws_.db().Begin(ws_.ctx(), tessaly::store::TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx);
    auto customer = (*tx)->Get(ws_.ctx(), "CUSTOMER", {value::NewInteger(held)});
    ASSERT_TRUE(customer) << customer.error().message();
    ASSERT_TRUE((*tx)->Rollback());
    ASSERT_TRUE(ok(locker->LockEdit(ws_.ctx(), "another-user", *customer)));
    auto refused = driver.SaveAnswering("held-" + std::to_string(held), {});
    locker->ReleaseEdit("another-user");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(tessaly::store::ErrRecordBusy)) << refused.error().message();
  }
  testing::OrderEntryDriver driver = opened(order);
  ASSERT_TRUE(readyToSave(driver));
  auto saved = driver.SaveAnswering("free", {});
  ASSERT_TRUE(saved) << saved.error().message();
}

}  // namespace
}  // namespace quillstone::tessalyqs
