/*
 * Tests the customer bindings, the billing guard, the checked memo, the header copy and the
 * re-read. Most cases work on drafts and customer records built in memory, with the order table
 * taken from the runtime catalog. They compare the proofs left in the draft's Working map and the
 * patch that comes back. The re-read tests use a fixture with a transaction, since they need
 * customers that were really changed or deleted.
 */
#include "quillstone/tessalyqs/orders/customer_binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/record/conflict.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

constexpr std::string_view kGuard =
    "Billing phone cannot differ from the service phone when the personal name and address are "
    "identical.";

// The catalog is static, so it is loaded once and the returned reference stays valid for the whole
// run.
const schema::Table& ordersTable() {
  static const schema::Catalog catalog = schema::LoadRuntime().value();
  return *catalog.Table("ORDERS");
}

// The account name differs from BILL_TO and the two phones differ, so a test can tell which source
// a copied value came from. There is no BILL_ST, and the default ID 7 with version 3 fixes the
// proof text the tests expect.
record::Record customerRecord(std::string_view site_bill, bool commercial,
                              std::int64_t id = 7) {
  return {.Entity = "CUSTOMER",
          .ID = record::ID{integer(id)},
          .Version = 3,
          .Values = record::ValueMap{{"PHONE", text("(999)555-0101")},
                                     {"ACCT_NAME", text("ACME LAWNS")},
                                     {"SALUTATION", text("MS")},
                                     {"F_NAME", text("ANN")},
                                     {"L_NAME", text("LEE")},
                                     {"STREET", text("1 OAK ST")},
                                     {"CITY", text("ELM")},
                                     {"ZIP", text("12345")},
                                     {"BILL_TO", text("HEAD OFFICE")},
                                     {"BILL_PHONE", text("(999)555-0199")},
                                     {"SITE_BILL", text(site_bill)},
                                     {"COMMERCIAL", boolean(commercial)}}};
}

// An absent key reads as "", which no proof can equal. This suits the two proof keys, whose values
// are bytes; the checked memos are text, and their test reads Working directly.
std::string working(const record::Draft& draft, std::string_view key) {
  if (!draft.Working || !draft.Working->contains(std::string(key))) return "";
  const std::vector<std::uint8_t> bytes = draft.Working->at(std::string(key)).Bytes().value();
  return std::string(bytes.begin(), bytes.end());
}

std::string patched(const tessaly::entry::Result& result, std::string_view field) {
  auto found = result.Patch.find(std::string(field));
  return found == result.Patch.end() ? "<none>" : found->second.String();
}

// Runs the copy for both sides with different SITE_BILL and COMMERCIAL values. With "S" on the
// site side only the site is bound, and BILL_TO comes from the customer's own BILL_TO. With "2" or
// "B" on the site side both keys get the same proof, and the billing name and street come from
// ACCT_NAME and STREET. On the billing side the site key stays unset.
TEST(OrderCustomerHeaderCopyTest, SidesAndRoles) {
  constexpr std::string_view kProof = R"({"id":7,"version":3})";
  struct Case {
    std::string name, site_bill;
    bool commercial, billing;
    std::string site, bill;  // the bindings afterwards
    std::string bill_to, bill_st, bill_fname, company;
  } cases[] = {
      {"site only", "S", false, false, std::string(kProof), "", "HEAD OFFICE", "", "<none>",
       "<none>"},
      {"site and billing", "2", false, false, std::string(kProof), std::string(kProof),
       "ACME LAWNS", "1 OAK ST", "", "<none>"},
      {"site that bills", "B", true, false, std::string(kProof), std::string(kProof),
       "ACME LAWNS", "1 OAK ST", "ANN", "ACME LAWNS"},
      {"billing, personal", "B", false, true, "", std::string(kProof), "ACME LAWNS", "1 OAK ST",
       "", "<none>"},
      {"billing, commercial", "2", true, true, "", std::string(kProof), "ACME LAWNS", "1 OAK ST",
       "ANN", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new draft for each case keeps one case's bindings from showing up in the next.
    record::Draft draft = orderDraft("ORDERS");
    auto copied = copyCurrentOrderCustomerHeader(
        draft, customerRecord(c.site_bill, c.commercial), c.billing, ordersTable());
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_TRUE(copied->Accept);
    EXPECT_EQ(working(draft, kOrderCustomerSite), c.site);
    EXPECT_EQ(working(draft, kOrderCustomerBill), c.bill);
    EXPECT_EQ(patched(*copied, "BILL_TO"), c.bill_to);
    EXPECT_EQ(patched(*copied, "BILL_ST"), c.bill_st);
    EXPECT_EQ(patched(*copied, "BILL_FNAME"), c.bill_fname);
    EXPECT_EQ(patched(*copied, "COMPANY"), c.company);
    EXPECT_EQ(copied->Patch.at("BILL_PHONE").Kind(), value::Text);
  }
}

TEST(OrderCustomerHeaderCopyTest, RefusalsAndErrors) {
  record::Draft draft = orderDraft("ORDERS");
  record::Record long_zip = customerRecord("2", false);
  // Forty digits are more than the order's zip field takes, so the copy stops at that field with
  // its "maximum" message.
  long_zip.Values->insert_or_assign("ZIP", text(std::string(40, '9')));
  auto refused = copyCurrentOrderCustomerHeader(draft, long_zip, false, ordersTable());
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_FALSE(refused->Accept);
  EXPECT_THAT(refused->Message, ::testing::HasSubstr("maximum"));
  EXPECT_TRUE(refused->Patch.empty());
  // Working was never created, which shows that the refusal came before either binding was
  // written.
  EXPECT_FALSE(draft.Working.has_value());

  // Works on a copy of the table, because ordersTable() returns a reference to the catalog shared
  // by the other tests.
  schema::Table without_zip = ordersTable();
  std::erase_if(without_zip.Fields, [](const schema::Field& f) { return f.Name == "BILL_ZIP"; });
  EXPECT_EQ(failure(copyCurrentOrderCustomerHeader(draft, customerRecord("B", false), true,
                                                   without_zip)),
            "Order structure is missing customer header fields");

  // Three bad identities: no values at all, an integer below 1, and the text "7", which is not
  // taken for the integer 7.
  for (const record::ID& id : {record::ID{}, record::ID{integer(0)}, record::ID{text("7")}}) {
    record::Record customer = customerRecord("2", false);
    customer.ID = id;
    EXPECT_EQ(failure(copyCurrentOrderCustomerHeader(draft, customer, false, ordersTable())),
              "invalid customer identity");
    EXPECT_EQ(failure(bindOrderCustomer(draft, customer, true)), "invalid customer identity");
  }
  // The same draft went through all the failures above, so this covers each of them at once.
  EXPECT_FALSE(draft.Working.has_value());
}

// Follows one draft through the resets. Site starts as customer 7 and billing as customer 9;
// resetting billing replaces 9 with the site's 7.
TEST(OrderCustomerBindingTest, ResetOnANewDraft) {
  record::Draft fresh = orderDraft("ORDERS");
  ASSERT_TRUE(bindOrderCustomer(fresh, customerRecord("S", false, 7), false));
  ASSERT_TRUE(bindOrderCustomer(fresh, customerRecord("B", false, 9), true));
  resetOrderCustomerBinding(fresh, true);
  EXPECT_EQ(working(fresh, kOrderCustomerBill), R"({"id":7,"version":3})");

  // The copy differs from the new draft only in having a Base, and that alone makes the reset do
  // nothing.
  record::Draft stored = fresh;
  stored.Base = customerRecord("S", false, 1);
  resetOrderCustomerBinding(stored, false);
  EXPECT_EQ(working(stored, kOrderCustomerSite), R"({"id":7,"version":3})");

  // With the site cleared first, the billing reset finds nothing to take over and removes its own
  // key instead of keeping customer 7.
  resetOrderCustomerBinding(fresh, false);
  EXPECT_EQ(working(fresh, kOrderCustomerSite), "");
  resetOrderCustomerBinding(fresh, true);
  EXPECT_FALSE(fresh.Working->contains(std::string(kOrderCustomerBill)));
}

TEST(OrderCustomerBindingTest, BillingGuard) {
  // Neither street is set, so both read as empty and match. BILL_TO equals the personal name put
  // together from MS, ANN and LEE, which leaves the differing phones to trip the guard.
  const record::ValueMap same{{"PHONE", text("(999)555-0101")},
                              {"BILL_PHONE", text("(999)555-0102")},
                              {"SALUTATION", text("MS")},
                              {"F_NAME", text("ANN")},
                              {"L_NAME", text("LEE")},
                              {"BILL_TO", text("MS ANN LEE")}};
  struct Case {
    std::string name;
    record::ValueMap changes;
    std::string_view message;
  } cases[] = {
      {"another phone, same name and no streets", {}, kGuard},
      {"same phones", {{"BILL_PHONE", text("(999)555-0101")}}, ""},
      {"streets differ", {{"BILL_ST", text("2 ELM ST")}}, ""},
      {"name differs", {{"BILL_TO", text("HEAD OFFICE")}}, ""},
      {"same streets", {{"BILL_ST", text("1 OAK")}, {"STREET", text("1 OAK")}}, kGuard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft draft = orderDraft("ORDERS", same);
    for (const auto& [field, v] : c.changes) draft.Values->insert_or_assign(field, v);
    EXPECT_EQ(orderCustomerBillingGuard(draft), c.message);
  }
}

// Covers both memo forms. BILL_ST is missing at first, so an unchanged BILL_PHONE gives three
// parts and a changed one gives a single part. PHONE is null and still gives one part, an empty
// text.
TEST(OrderCustomerBindingTest, CheckedMemo) {
  record::Draft draft = orderDraft("ORDERS", record::ValueMap{{"BILL_PHONE", text("(999)555-0102")},
                                                              {"BILL_TO", text("HEAD OFFICE")},
                                                              {"PHONE", value::Null(value::Text)}});
  EXPECT_EQ(orderCustomerChecked(draft, "BILL_PHONE", false),
            R"(["(999)555-0102","HEAD OFFICE","empty street"])");
  EXPECT_EQ(orderCustomerChecked(draft, "BILL_PHONE", true), R"(["(999)555-0102"])");
  EXPECT_EQ(orderCustomerChecked(draft, "PHONE", false), R"([""])");
  ASSERT_TRUE(markOrderCustomerChecked(draft, "BILL_PHONE", false));
  // The key is written out in full here, so a change to the prefix or to how the field name is
  // appended would fail this test.
  const value::Value before = draft.Working->at("qs.order.customer.checked.BILL_PHONE");
  EXPECT_EQ(before.Kind(), value::Text);

  // Filling the street shortens the new memo to one part. The stored one still has three, and this
  // difference shows that the phone needs another lookup.
  draft.Values->insert_or_assign("BILL_ST", text("1 OAK ST"));
  EXPECT_EQ(orderCustomerChecked(draft, "BILL_PHONE", false), R"(["(999)555-0102"])");
  EXPECT_NE(before.String(), orderCustomerChecked(draft, "BILL_PHONE", false));
}

class OrderCustomerRereadTest : public NativesTest {
 public:
  void SetUp() override { open({}); }
};

TEST_F(OrderCustomerRereadTest, ChangedOrDeletedIsAConflict) {
  // Each customer plays one part: kept is left alone, changed gets an update, and deleted is
  // soft-deleted.
  const std::int64_t kept = customer("(999)555-0101", "ACME", "S");
  const std::int64_t changed = customer("(999)555-0102", "BETA", "B");
  const std::int64_t deleted = customer("(999)555-0103", "GAMMA", "2");
  update("CUSTOMER", changed, {{"CITY", text("ELM")}});
  softDelete("CUSTOMER", deleted);
  commit();

  // Reading kept at version 1 succeeds, so a newly made customer has version 1.
  auto read = rereadOrderCustomer(tessaly::Context::Background(), *tx_, kept, 1);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Values->at("ACCT_NAME"), text("ACME"));

  // The update moved the changed customer past version 1, so expecting 1 is out of date. The
  // deleted one conflicts whatever version is expected, because its deletion is enough.
  for (auto [id, expected] : {std::pair{changed, 1}, std::pair{deleted, 2}}) {
    auto moved = rereadOrderCustomer(tessaly::Context::Background(), *tx_, id, expected);
    ASSERT_FALSE(moved);
    const auto* conflict = moved.error().As<record::Conflict>();
    ASSERT_NE(conflict, nullptr) << moved.error().message();
    EXPECT_EQ(conflict->Entity, "CUSTOMER");
    EXPECT_EQ(conflict->Expected, expected);
    EXPECT_EQ(conflict->ChangedBy, "test");
  }
  // An identity or version of 0 gives the plain identity error rather than a conflict, even when,
  // as with kept, the customer exists.
  EXPECT_EQ(failure(rereadOrderCustomer(tessaly::Context::Background(), *tx_, 0, 1)),
            "invalid customer identity");
  EXPECT_EQ(failure(rereadOrderCustomer(tessaly::Context::Background(), *tx_, kept, 0)),
            "invalid customer identity");
}

}  // namespace
}  // namespace quillstone::tessalyqs
