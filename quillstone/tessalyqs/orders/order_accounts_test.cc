/*
 * Runs the customer bridge against stored rows through the fixture's open transaction. Tests that
 * need existing customers, orders or contracts insert them and call commit() before the bridge
 * reads them, then compare its answers with the inserted identities. The write tests read the
 * changed records back, and carry state forward: one write's record version feeds the next, and
 * one resolution's fingerprint and attributes go into the policy that the write is checked
 * against. The refusals at the end reuse an accepted review with one thing altered, so their order
 * matters.
 */
#include "quillstone/tessalyqs/orders/order_accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/accounts_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

// The field count checks and writeAccount share this one catalog definition, so a field added to
// CUSTOMER needs no new expected count.
schema::Table customerTable() {
  return *schema::LoadRuntime().value().Table("CUSTOMER");
}

// The customer reads and account writes on a copy of the legacy workspace.
using OrderAccountsTest = AccountsTest;

TEST_F(OrderAccountsTest, CanonicalReads) {
  // Both customers share phone and name and differ only in the third argument. FindOrderCustomer
  // must settle on acme, while BillingMatches must give both, acme first.
  const std::int64_t acme = customer("(999)600-0001", "ACME", "2");
  const std::int64_t twin = customer("(999)600-0001", "ACME", "B");
  commit();
  CanonicalOrderCustomerReader reader(*tx_);

  // The keys carry trailing blanks, two after the phone and three after the name, and must still
  // find the customer stored without them.
  auto found = reader.FindOrderCustomer(tessaly::Context::Background(), "(999)600-0001  ",
                                        "ACME   ");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->ID, acme);
  // Every CUSTOMER field is present, absent where the record has no value.
  EXPECT_EQ(found->Values.size(), customerTable().Fields.size());
  EXPECT_EQ(found->Values.at("ACCT_NAME"), "ACME");

  // No match is a success with ID 0 and no values, so callers test the ID; only Get turns a
  // missing record into an error.
  auto none = reader.FindOrderCustomer(tessaly::Context::Background(), "(999)600-0009", "ACME");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->ID, 0);
  EXPECT_TRUE(none->Values.empty());

  // Each reference pairs an identity with its record version, here 1 because neither customer has
  // been updated since its insert.
  auto matches = reader.BillingMatches(tessaly::Context::Background(), "(999)600-0001", "ACME");
  ASSERT_TRUE(matches) << matches.error().message();
  EXPECT_EQ(*matches, (std::vector<store::CustomerRef>{{acme, 1}, {twin, 1}}));

  auto missing = reader.Get(tessaly::Context::Background(), "CUSTOMER", 999999);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(store::ErrNotFound)) << missing.error().message();

  // An actor without a profile is no failure either: the row comes back with a count of 0 and an
  // empty default company.
  auto profile = reader.CustomerSaveProfile(tessaly::Context::Background(), "nobody");
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile->Count, 0);
  EXPECT_EQ(profile->ID, 0);
  EXPECT_EQ(profile->DefaultCompany, "");
}

// Three records reach the same site customer by different routes: an order's recorded link, an
// order's own keys, and a contract's keys.
TEST_F(OrderAccountsTest, Bindings) {
  const std::int64_t site = customer("(999)610-0001", "MS ANN LEE", "S");
  const std::int64_t billing = customer("(999)610-0002", "HEAD OFFICE", "B");
  // This order has no phone or name, so only the link added below can bind it.
  const std::int64_t linked = insert("ORDERS", {{"WORK_ORDER", text("61001")}});
  // MS, ANN and LEE are separate fields here and must be joined to "MS ANN LEE" to match the site
  // customer's name.
  const std::int64_t keyed = insert("ORDERS", {{"PHONE", text("(999)610-0001")},
                                               {"SALUTATION", text("MS")},
                                               {"F_NAME", text("ANN")},
                                               {"L_NAME", text("LEE")},
                                               {"STREET", text("1 OAK")},
                                               {"BILL_PHONE", text("(999)610-0002")},
                                               {"BILL_TO", text("HEAD OFFICE")},
                                               {"BILL_ST", text("9 MAIN")}});
  // The billing name and street repeat the site's, which makes the contract its own billing party.
  const std::int64_t own = insert("CONTRACT", {{"PHONE", text("(999)610-0001")},
                                               {"SALUTATION", text("MS")},
                                               {"F_NAME", text("ANN")},
                                               {"L_NAME", text("LEE")},
                                               {"STREET", text("1 OAK")},
                                               {"BILL_TO", text("MS ANN LEE")},
                                               {"BILL_ST", text("1 OAK")}});
  // The parameters go order, site, billing; the result of 1 is the single link row written.
  ASSERT_EQ(exec("qs.order.customers.link", {integer(linked), integer(site), integer(billing)}), 1);
  // Deleted only after the link is made, so the link still names this customer and the read itself
  // has to drop it.
  softDelete("CUSTOMER", billing);
  commit();

  auto bindings = [&](std::string_view entity, std::int64_t id) {
    const record::Record stored = get(entity, id);
    auto got = ReadOrderCustomerBindings(tessaly::Context::Background(), *tx_, &stored);
    EXPECT_TRUE(got) << got.error().message();
    // A failed read has already been reported, so the empty bindings only let the remaining
    // comparisons run.
    return got.value_or(store::OrderCustomerBindings{});
  };
  // The recorded link, its soft-deleted billing customer unbound.
  EXPECT_EQ(bindings("ORDERS", linked),
            (store::OrderCustomerBindings{.Site = {site, 1}, .Billing = {}}));
  // Without a link, the customers holding the order's keys (the billing
  // one is deleted, so no longer found).
  EXPECT_EQ(bindings("ORDERS", keyed),
            (store::OrderCustomerBindings{.Site = {site, 1}, .Billing = {}}));
  // Billing is empty here as in the two cases above; BillingUnbound is what tells a party billed
  // to itself from a billing customer that was not found.
  EXPECT_EQ(bindings("CONTRACT", own),
            (store::OrderCustomerBindings{.BillingUnbound = true, .Site = {site, 1}}));
  auto none = ReadOrderCustomerBindings(tessaly::Context::Background(), *tx_, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, store::OrderCustomerBindings{});
}

TEST_F(OrderAccountsTest, WriteAccount) {
  const schema::Table table = customerTable();
  // A target with ID 0 inserts. The patch names two fields, so SITE_BILL "2", MAIL_OK true and
  // COMPANY_ID "01" checked below are defaults for a new customer.
  auto added = writeAccount(tessaly::Context::Background(), *tx_, table, store::Record{},
                            {{"PHONE", "(999)620-0001"}, {"ACCT_NAME", "NEW ONE"}});
  ASSERT_TRUE(added) << added.error().message();
  const record::Record fresh = get("CUSTOMER", *added);
  EXPECT_EQ(fresh.Values->at("SITE_BILL"), text("2"));
  EXPECT_EQ(fresh.Values->at("MAIL_OK"), boolean(true));
  EXPECT_EQ(fresh.Values->at("COMPANY_ID"), text("01"));
  EXPECT_EQ(fresh.Values->at("ACCT_NAME"), text("NEW ONE"));

  // Values in the patch win over those defaults: "S" replaces "2" and "03" replaces "01".
  auto overridden =
      writeAccount(tessaly::Context::Background(), *tx_, table, store::Record{},
                   {{"PHONE", "(999)620-0002"}, {"SITE_BILL", "S"}, {"COMPANY_ID", "03"}});
  ASSERT_TRUE(overridden) << overridden.error().message();
  EXPECT_EQ(get("CUSTOMER", *overridden).Values->at("SITE_BILL"), text("S"));
  EXPECT_EQ(get("CUSTOMER", *overridden).Values->at("COMPANY_ID"), text("03"));

  // An unknown field refuses before anything is written.
  const record::Record before = get("CUSTOMER", *added);
  // ACCT_NAME is a valid field next to the unknown one, so an unchanged version shows that the
  // patch is refused whole and not applied in part.
  auto unknown = writeAccount(tessaly::Context::Background(), *tx_, table,
                              store::Record{.ID = *added, .Version = before.Version},
                              {{"ACCT_NAME", "CHANGED"}, {"NO_SUCH", "x"}});
  EXPECT_EQ(failure(unknown), "invalid record");
  EXPECT_EQ(get("CUSTOMER", *added).Version, before.Version);

  // The version read before the refusal still fits, because the refused patch did not advance it.
  auto updated = writeAccount(tessaly::Context::Background(), *tx_, table,
                              store::Record{.ID = *added, .Version = before.Version},
                              {{"CITY", "ELM"}});
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(get("CUSTOMER", *added).Values->at("CITY"), text("ELM"));
  // A field the patch leaves out keeps its stored value.
  EXPECT_EQ(get("CUSTOMER", *added).Values->at("ACCT_NAME"), text("NEW ONE"));

  // The target's own ID comes back. Comparing the result with 42 also checks for success, since a
  // result holding an error equals no value.
  auto nothing = writeAccount(tessaly::Context::Background(), *tx_, table,
                              store::Record{.ID = 42, .Version = 9}, {});
  EXPECT_EQ(nothing, 42);
}

TEST_F(OrderAccountsTest, WriteOrderCustomersLinksBothSides) {
  // Resolves the saved order's customers and answers as the save does.
  auto save = [&](std::int64_t order, store::OrderCustomersPolicy& policy) {
    const record::Record saved = get("ORDERS", order);
    // A fixed date keeps the policy independent of the day the test runs.
    policy.Today = "2026-12-28";
    auto resolved =
        ReadOrderCustomers(tessaly::Context::Background(), *tx_, "test", *saved.Values, policy);
    EXPECT_TRUE(resolved) << resolved.error().message();
    const store::OrderCustomersContext review = resolved.value_or(store::OrderCustomersContext{});
    // These can be filled in only after the resolution, and the write needs them: it refuses a
    // policy whose Context differs from the review's fingerprint. The policy is taken by reference
    // so that the caller keeps them for the refusals below.
    policy.Attributes = review.Attributes;
    policy.Context = review.Fingerprint;
    const tessaly::Status done =
        WriteOrderCustomers(tessaly::Context::Background(), *tx_, saved, policy, review);
    EXPECT_TRUE(done) << done.error().message();
    return review;
  };
  auto phoneOf = [&](const std::string& id) {
    return get("CUSTOMER", std::stoll(id)).Values->at("PHONE").String();
  };

  // Phone and name differ between site and billing here, so two customers are expected. In the
  // next order phone, name and street agree on both sides, so one customer serves both.
  const std::int64_t apart = insert("ORDERS", {{"WORK_ORDER", text("63001")},
                                               {"PHONE", text("(999)630-0001")},
                                               {"COMPANY", text("LEE LAWNS")},
                                               {"BILL_PHONE", text("(999)630-0002")},
                                               {"BILL_TO", text("HEAD OFFICE")}});
  const std::int64_t combined = insert("ORDERS", {{"WORK_ORDER", text("63002")},
                                                  {"PHONE", text("(999)630-0003")},
                                                  {"COMPANY", text("OWN SITE")},
                                                  {"STREET", text("1 OAK")},
                                                  {"BILL_PHONE", text("(999)630-0003")},
                                                  {"BILL_TO", text("OWN SITE")},
                                                  {"BILL_ST", text("1 OAK")}});
  commit();

  store::OrderCustomersPolicy policy;
  EXPECT_FALSE(save(apart, policy).Combined);
  const std::string link = accounts(apart);
  // Without a comma both halves would be the whole text, since npos + 1 wraps to 0, so the test
  // stops before splitting.
  ASSERT_NE(link.find(','), std::string::npos) << link;
  const std::string site = link.substr(0, link.find(',')), billing = link.substr(link.find(',') + 1);
  EXPECT_NE(site, billing);
  EXPECT_EQ(phoneOf(site), "(999)630-0001");
  EXPECT_EQ(phoneOf(billing), "(999)630-0002");

  // A second policy holds the combined order's answers; the first one still carries the
  // fingerprint of the order saved before.
  store::OrderCustomersPolicy own;
  const store::OrderCustomersContext review = save(combined, own);
  EXPECT_TRUE(review.Combined);
  const std::string one = accounts(combined);
  const std::string id = one.substr(0, one.find(','));
  EXPECT_EQ(one, id + "," + id) << "a combined order links one customer to both sides";
  EXPECT_EQ(phoneOf(id), "(999)630-0003");

  const record::Record saved = get("ORDERS", combined);
  // The policy's Context does not match this fingerprint, so the review counts as outdated.
  store::OrderCustomersContext stale = review;
  stale.Fingerprint = "g";
  EXPECT_EQ(failure(WriteOrderCustomers(tessaly::Context::Background(), *tx_, saved, policy,
                                        stale)),
            "the record changed; reload it before saving");
  // With the matching policy back in place, the fingerprint check passes and the refusal can come
  // only from the open site question.
  policy = own;
  store::OrderCustomersContext unanswered = review;
  unanswered.Site.NeedsChoice = true;
  EXPECT_EQ(failure(WriteOrderCustomers(tessaly::Context::Background(), *tx_, saved, policy,
                                        unanswered)),
            "invalid record");
  // The policy and review still match each other; it is the entity that gets the record refused.
  const record::Record contract{.Entity = "CONTRACT", .ID = record::ID{integer(1)}};
  EXPECT_EQ(failure(WriteOrderCustomers(tessaly::Context::Background(), *tx_, contract, policy,
                                        review)),
            "customer Save requires saved Order");
}

}  // namespace
}  // namespace quillstone::tessalyqs
