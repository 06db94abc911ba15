/*
 * Runs the order-customer rules against an in-memory reader and checks plans, attributes,
 * fingerprints and write-back values. Most resolution tests store one site customer and an order
 * that matches it, then change one thing and resolve again. A test's reader and policy carry over
 * from step to step, so the order of the steps matters and a step often has to undo the one
 * before. The write-value and attribute tests need no reader: they build plans and values by hand
 * and look at the resulting patch or error.
 */
#include "quillstone/store/order_customers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "tessaly/base/context.h"

namespace quillstone::store {
namespace {

using tessaly::Context;

// Stands in for the stored customers and the user's profile. Both fields are public so that a test
// can change them between two resolutions and see what the second one makes of it.
class fakeCustomers final : public OrderCustomerReader {
 public:
  // Keyed by record ID. The key has to equal the record's own ID, because Get looks up by key
  // while the plans report the ID inside the record.
  std::map<std::int64_t, Record> customers;
  // One matching profile row with no default company, so company questions stay off until a test
  // names one. A Count of 2 makes the resolution fail with ErrInvalid.
  CustomerSaveProfileRow profile{.ID = 3, .Version = 1, .DefaultCompany = "", .Count = 1};

  Result<CustomerSaveProfileRow> CustomerSaveProfile(const Context&, std::string_view) override {
    return profile;
  }
  Result<Record> FindOrderCustomer(const Context&, std::string_view phone,
                                   std::string_view name) override {
    // Walks in ascending ID order, so the lowest ID wins if two live customers share a key.
    // Deleted records are passed over here but not in Get.
    for (const auto& [id, record] : customers) {
      if (!record.Deleted && sameCustomerKey(Text(record.Values, "PHONE"),
                                             Text(record.Values, "ACCT_NAME"), phone, name)) {
        return record;
      }
    }
    return Record{};
  }
  // Hands out deleted records too, with their Deleted flag set, so rejecting a deleted binding is
  // left to the rules under test. Only an unknown ID gives ErrNotFound.
  Result<Record> Get(const Context&, std::string_view, std::int64_t id) override {
    auto found = customers.find(id);
    if (found == customers.end()) return std::unexpected(Error(ErrNotFound));
    return found->second;
  }
};

// Every record starts at Version 5, which a binding must quote to be accepted. emplace leaves a
// SITE_BILL already in the values alone; to change it afterwards a test has to assign it, as the
// billing test does.
Record customer(std::int64_t id, Values values) {
  values.emplace("SITE_BILL", "2");
  return Record{.ID = id, .Version = 5, .Values = std::move(values)};
}

// A site customer whose stored header equals the order below.
Record smith() {
  // ACCT_NAME is what customerKey builds from the order's MR, JOHN and SMITH, so the record is
  // found by key. BILL_PHONE holds nothing but blanks and "()-" and is therefore read as PHONE,
  // which equals the order's BILL_PHONE; otherwise the header would count as changed.
  return customer(10, {{"PHONE", "(415)555-0101"},
                       {"ACCT_NAME", "MR JOHN SMITH"},
                       {"WORK_PHONE", ""},
                       {"STREET", "1 MAIN ST"},
                       {"CITY", "SPRINGFIELD"},
                       {"STATE", "IL"},
                       {"ZIP", "62701"},
                       {"BILL_PHONE", "(   )   -    "},
                       {"NEXT_DATE", "2027-01-01"},
                       {"TIMES", "0"}});
}

// Bills its own site: BILL_PHONE, BILL_TO and BILL_ST repeat the site's phone, composed name and
// street, which makes the resolution Combined. Changing BILL_ST alone is enough to split the two
// sides.
Values smithOrder() {
  return {{"PHONE", "(415)555-0101"}, {"SALUTATION", "MR"},     {"F_NAME", "JOHN"},
          {"L_NAME", "SMITH"},        {"STREET", "1 MAIN ST"},  {"CITY", "SPRINGFIELD"},
          {"STATE", "IL"},            {"ZIP", "62701"},         {"BILL_PHONE", "(415)555-0101"},
          {"BILL_TO", "MR JOHN SMITH"}, {"BILL_ST", "1 MAIN ST"}, {"WORK_ORDER", "00042"},
          {"WORK_DATE", "2026-03-11"}, {"TYPE", "J"},          {"COMPANY_ID", "01"}};
}

// No bindings, so customers are found by key alone. Today is fixed because offered dates and the
// fingerprint depend on it.
OrderCustomersPolicy newOrder() { return {.Today = "2026-03-10"}; }

TEST(OrderCustomersTest, NamesAndKeys) {
  EXPECT_EQ(capitalized("JOHN SMITH"), "John Smith");
  EXPECT_EQ(capitalized("O'BRIEN"), "O'brien");
  // The no-break space starts a new word just as a blank does, accented letters change case like
  // others, and the double blank is kept as it stands.
  EXPECT_EQ(capitalized("ÉLISE\u00a0ÇA  x"), "Élise\u00a0Ça  X");
  const Values company = {{"PHONE", "555 "}, {"COMPANY", "  ACME  "}};
  EXPECT_EQ(customerKey(company, false), (std::pair<std::string, std::string>("555", "  ACME")));
  // Without a COMPANY the name is joined from salutation, first and last name. The missing
  // salutation still leaves its separating blank, so the key begins with one, and leading blanks
  // count in comparisons.
  const Values personal = {{"PHONE", "555"}, {"F_NAME", "ANN"}, {"L_NAME", "LEE"}};
  EXPECT_EQ(customerKey(personal, false).second, " ANN LEE");
  // Cut to 35 characters before the trailing blanks go.
  const Values long_name = {{"SALUTATION", "MR"},
                            {"F_NAME", "JOHNATHAN"},
                            {"L_NAME", "WORTHINGTON-SMYTHE    JR"}};
  // "MR " and "JOHNATHAN " take 13 characters and the surname 18, which makes 31; the four blanks
  // fill up to 35 and "JR" falls outside. Trimming then leaves 31 characters. Trimming before the
  // cut would change nothing here, since the text ends in "JR".
  EXPECT_EQ(customerKey(long_name, false).second, "MR JOHNATHAN WORTHINGTON-SMYTHE");
  const Values billing = {{"BILL_PHONE", "556  "}, {"BILL_TO", "ACME  "}};
  EXPECT_EQ(customerKey(billing, true), (std::pair<std::string, std::string>("556", "ACME")));
  EXPECT_TRUE(sameCustomerKey("555 ", "ACME ", "555", "ACME"));
  EXPECT_FALSE(sameCustomerKey("555", "Acme", "555", "ACME"));
  EXPECT_FALSE(sameCustomerKey("555", " ACME", "555", "ACME"));
}

TEST(OrderCustomersTest, SitePlans) {
  fakeCustomers reader;
  reader.customers[10] = smith();
  const Context ctx = Context::Background();

  // An unchanged match writes nothing: the bracket-only BILL_PHONE counts
  // as the customer's PHONE.
  auto matched = ResolveOrderCustomers(ctx, reader, "ann", smithOrder(), newOrder());
  ASSERT_TRUE(matched) << matched.error().message();
  EXPECT_TRUE(matched->Combined);
  EXPECT_EQ(matched->Site.Base.ID, 10);
  EXPECT_FALSE(matched->Site.WriteHeader);
  EXPECT_EQ(matched->Site.Action, "");
  EXPECT_EQ(matched->Billing, CustomerSavePlan{});

  Values moved = smithOrder();
  // The padded city is no difference, since trailing blanks are ignored; the new ZIP is what asks
  // for the header to be written.
  moved["CITY"] = "SPRINGFIELD  ";
  moved["ZIP"] = "62702";
  auto differs = ResolveOrderCustomers(ctx, reader, "ann", moved, newOrder());
  ASSERT_TRUE(differs);
  EXPECT_TRUE(differs->Site.WriteHeader);

  Values stranger = smithOrder();
  stranger["PHONE"] = "(415)555-0199";
  // With no reference and no customer holding the key, the plan settles on "new" by itself and
  // targets an empty record.
  auto fresh = customerSavePlan(ctx, reader, stranger, false, {}, "", false);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Action, "new");
  EXPECT_EQ(fresh->Target, Record{});
  EXPECT_TRUE(fresh->WriteHeader);
  // An answer is refused when no question was open, even one that agrees with what the plan would
  // do anyway.
  EXPECT_FALSE(customerSavePlan(ctx, reader, stranger, false, {}, "new", false));
}

TEST(OrderCustomersTest, ChangedKeyAsks) {
  fakeCustomers reader;
  reader.customers[10] = smith();
  // Holds the key the order is about to take, so the test can tell following the binding (10) from
  // matching by key (11).
  reader.customers[11] = customer(11, {{"PHONE", "(415)555-0199"}, {"ACCT_NAME", "MR JOHN SMITH"}});
  const Context ctx = Context::Background();
  Values order = smithOrder();
  order["PHONE"] = "(415)555-0199";
  const CustomerRef bound{.ID = 10, .Version = 5};

  // The reference wins over the key match: record 10 stays the base although 11 holds the order's
  // key. Until an answer is given, the target is provisionally the bound record.
  auto open = customerSavePlan(ctx, reader, order, false, bound, "", false);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->NeedsChoice);
  EXPECT_EQ(open->Target.ID, 10);
  EXPECT_TRUE(open->WriteHeader);
  auto update = customerSavePlan(ctx, reader, order, false, bound, "update", false);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->Target.ID, 10);
  EXPECT_EQ(update->Action, "update");
  // "new" does not create a second customer under a key already in use: live record 11 becomes the
  // target. Only a key nobody holds, as in the next step, gives an empty target.
  auto reuse = customerSavePlan(ctx, reader, order, false, bound, "new", false);
  ASSERT_TRUE(reuse);
  EXPECT_EQ(reuse->Target.ID, 11);
  order["PHONE"] = "(415)555-0177";
  auto created = customerSavePlan(ctx, reader, order, false, bound, "new", false);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Target, Record{});
  EXPECT_FALSE(customerSavePlan(ctx, reader, order, false, bound, "replace", false));

  // A stale binding is a conflict.
  EXPECT_TRUE(customerSavePlan(ctx, reader, order, false, {.ID = 10, .Version = 4}, "", false)
                  .error()
                  .Is(ErrConflict));
  // The version still agrees, so the Deleted flag alone causes this conflict.
  reader.customers[10].Deleted = true;
  EXPECT_TRUE(
      customerSavePlan(ctx, reader, order, false, bound, "", false).error().Is(ErrConflict));
}

TEST(OrderCustomersTest, BillingQuestionOnlyForUncountedStoredCustomer) {
  fakeCustomers reader;
  reader.customers[10] = smith();
  Record bill = customer(20, {{"PHONE", "(415)555-0300"}, {"ACCT_NAME", "ACME"}, {"TIMES", "0"}});
  // Assigned rather than passed through emplace, because customer() has already put "2" there.
  bill.Values["SITE_BILL"] = "B";
  reader.customers[20] = bill;
  const Context ctx = Context::Background();
  Values order = smithOrder();
  order["BILL_PHONE"] = "(415)555-0300";
  order["BILL_TO"] = "ACME HOLDINGS";
  OrderCustomersPolicy policy{.Editing = true,
                              .Bindings = {.Site = {.ID = 10, .Version = 5},
                                           .Billing = {.ID = 20, .Version = 5}},
                              .Today = "2026-03-10"};

  // The stored name "ACME" differs from "ACME HOLDINGS", so the bound record has another key than
  // the order. With TIMES at 0 on a stored order, the user is asked.
  auto asked = ResolveOrderCustomers(ctx, reader, "ann", order, policy);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_FALSE(asked->Combined);
  EXPECT_TRUE(asked->Billing.NeedsChoice);
  EXPECT_EQ(asked->Billing.Target.ID, 20);

  // A counted customer is not offered for renaming: the plan goes straight to "new" with an empty
  // target. As no question is open, the answer "update" below is ErrInvalid.
  reader.customers[20].Values["TIMES"] = "3";
  auto counted = ResolveOrderCustomers(ctx, reader, "ann", order, policy);
  ASSERT_TRUE(counted);
  EXPECT_FALSE(counted->Billing.NeedsChoice);
  EXPECT_EQ(counted->Billing.Action, "new");
  EXPECT_EQ(counted->Billing.Target, Record{});
  policy.BillingAction = "update";
  EXPECT_TRUE(ResolveOrderCustomers(ctx, reader, "ann", order, policy).error().Is(ErrInvalid));

  reader.customers[20].Values["TIMES"] = "";
  // An order that is not being edited raises no billing question, even with record 20 still bound.
  // The earlier answer has to be emptied first, or it would be refused as before.
  policy.Editing = false;
  policy.BillingAction = "";
  auto fresh_order = ResolveOrderCustomers(ctx, reader, "ann", order, policy);
  ASSERT_TRUE(fresh_order);
  EXPECT_FALSE(fresh_order->Billing.NeedsChoice);
  EXPECT_EQ(fresh_order->Billing.Target, Record{});

  // Refused in this combination: the order is not being edited, and the billing reference still
  // names record 20.
  policy.Bindings.BillingUnbound = true;
  EXPECT_TRUE(ResolveOrderCustomers(ctx, reader, "ann", order, policy).error().Is(ErrInvalid));
  // Puts the policy back into an acceptable state, so that the date is what remains to be refused:
  // it has the right shape but names no calendar day.
  policy.Editing = true;
  policy.Bindings.BillingUnbound = false;
  policy.Today = "2026-02-30";
  EXPECT_TRUE(ResolveOrderCustomers(ctx, reader, "ann", order, policy).error().Is(ErrInvalid));
}

// Phone and name of the billing side equal the site's, so a lookup by key would return record 10
// for both. The billing side must get an empty target instead, or its address would overwrite the
// site's.
TEST(OrderCustomersTest, SameKeyOtherStreetNeverSharesTheSiteRecord) {
  fakeCustomers reader;
  reader.customers[10] = smith();
  Values order = smithOrder();
  order["BILL_ST"] = "9 OFFICE PARK";
  auto resolved = ResolveOrderCustomers(Context::Background(), reader, "ann", order, newOrder());
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved->Combined);
  EXPECT_EQ(resolved->Site.Target.ID, 10);
  EXPECT_EQ(resolved->Billing.Target, Record{});
  EXPECT_TRUE(resolved->Billing.WriteHeader);
}

TEST(OrderCustomersTest, AttributesAndCompany) {
  fakeCustomers reader;
  Record site = smith();
  // A stored date equal to Today is not kept: the offer becomes 2026-09-06, 180 days after
  // 2026-03-10. One day later, as in the next step, the stored date stands.
  site.Values["NEXT_DATE"] = "2026-03-10";
  site.Values["COMPANY_ID"] = "02";
  site.Values["MAIL_OK"] = "false";
  reader.customers[10] = site;
  const Context ctx = Context::Background();

  auto resolved = ResolveOrderCustomers(ctx, reader, "ann", smithOrder(), newOrder());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(Text(resolved->Attributes, "NEXT_DATE"), "2026-09-06");
  EXPECT_EQ(Text(resolved->Attributes, "MAIL_AS"), "Mr John Smith");
  EXPECT_EQ(Text(resolved->Attributes, "MAIL_OK"), "true");
  EXPECT_EQ(resolved->Attributes.size(), 6u);
  EXPECT_FALSE(resolved->CompanyEnabled);
  EXPECT_FALSE(resolved->Site.CompanyChange);

  // Any such nonblank default company turns company handling on. The change itself is judged
  // between the customer's "02" and the order's "01", not against the profile.
  reader.profile.DefaultCompany = " 1 ";
  reader.customers[10].Values["NEXT_DATE"] = "2026-03-11";
  resolved = ResolveOrderCustomers(ctx, reader, "ann", smithOrder(), newOrder());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(Text(resolved->Attributes, "NEXT_DATE"), "2026-03-11");
  EXPECT_TRUE(resolved->CompanyEnabled);
  EXPECT_TRUE(resolved->Site.CompanyChange);
  // A customer with a blank company is not moved away from anyone, so no company question arises.
  reader.customers[10].Values["COMPANY_ID"] = "  ";
  resolved = ResolveOrderCustomers(ctx, reader, "ann", smithOrder(), newOrder());
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved->Site.CompanyChange);

  reader.profile.Count = 2;
  EXPECT_TRUE(ResolveOrderCustomers(ctx, reader, "ann", smithOrder(), newOrder())
                  .error()
                  .Is(ErrInvalid));
}

TEST(OrderCustomersTest, FingerprintSealsItsInputsOnly) {
  fakeCustomers reader;
  reader.customers[10] = smith();
  const Context ctx = Context::Background();
  const OrderCustomersPolicy base_policy{.Editing = true,
                                         .Bindings = {.Site = {.ID = 10, .Version = 5}},
                                         .Today = "2026-03-10"};
  // Returns an empty text when the resolution fails. The EXPECT_TRUE has then already failed the
  // test, so an inequality that holds by accident cannot hide it.
  auto fingerprint = [&](const Values& order, const OrderCustomersPolicy& policy) {
    auto resolved = ResolveOrderCustomers(ctx, reader, "ann", order, policy);
    EXPECT_TRUE(resolved) << resolved.error().message();
    return resolved ? resolved->Fingerprint : std::string();
  };
  const std::string base = fingerprint(smithOrder(), base_policy);
  ASSERT_EQ(base.size(), 64u);

  // These are given after the resolution and must not alter the seal; otherwise answering would
  // invalidate the very fingerprint the answers refer to.
  OrderCustomersPolicy answers = base_policy;
  answers.ChangeSiteCompany = true;
  answers.Attributes = {{"EMAIL", "a@b.c"}};
  answers.Context = "whatever";
  EXPECT_EQ(fingerprint(smithOrder(), answers), base);

  Values order = smithOrder();
  order["COMMENTS"] = "gate code 12";
  EXPECT_NE(fingerprint(order, base_policy), base);
  OrderCustomersPolicy other_day = base_policy;
  other_day.Today = "2026-03-11";
  EXPECT_NE(fingerprint(smithOrder(), other_day), base);
  OrderCustomersPolicy unbound = base_policy;
  unbound.Bindings.BillingUnbound = true;
  EXPECT_NE(fingerprint(smithOrder(), unbound), base);
  // Each change to the reader is taken back before the next, so that every comparison with base
  // differs in one input.
  reader.profile.Version = 2;
  EXPECT_NE(fingerprint(smithOrder(), base_policy), base);
  reader.profile.Version = 1;
  reader.customers[10].Version = 6;
  // The binding has to move to version 6 together with the record, or the resolution would end in
  // ErrConflict with no fingerprint to compare.
  OrderCustomersPolicy seen = base_policy;
  seen.Bindings.Site.Version = 6;
  EXPECT_NE(fingerprint(smithOrder(), seen), base);
  reader.customers[10].Version = 5;
  // The version stays at 5 here, so the record's contents are sealed as well as its version
  // number.
  reader.customers[10].Values["EMAIL"] = "x@y.z";
  EXPECT_NE(fingerprint(smithOrder(), base_policy), base);

  // The new phone opens the identity question. Unlike the company answer, SiteAction shapes the
  // plan and therefore belongs to the seal. Both sides of the comparison see the same reader, so
  // the changed EMAIL does not matter.
  Values renamed = smithOrder();
  renamed["PHONE"] = "(415)555-0100";
  OrderCustomersPolicy answered = base_policy;
  answered.SiteAction = "update";
  EXPECT_NE(fingerprint(renamed, answered), fingerprint(renamed, base_policy));

  auto resolved = ResolveOrderCustomers(ctx, reader, "ann", smithOrder(), base_policy);
  ASSERT_TRUE(resolved);
  // The caller gets the context back as JSON, so nothing may be lost on the way: the comparison
  // covers both plans with their records, the attributes and the fingerprint.
  tessaly::json::Writer out;
  ASSERT_TRUE(resolved->WriteJSON(out));
  auto back = OrderCustomersContext::ReadJSON(tessaly::json::Parse(out.text()).value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *resolved);
}

TEST(OrderCustomersTest, WriteValues) {
  const Values order = smithOrder();
  const OrderCustomersPolicy policy{.Attributes = {{"CUST_GROUP", "A"},
                                                   {"MAIL_OK", "true"},
                                                   {"MAIL_AS", "John"},
                                                   {"NEXT_DATE", "2026-09-06"},
                                                   {"COMMENTS", std::nullopt},
                                                   {"EMAIL", std::nullopt}}};
  OrderCustomersContext review;
  // Base and target agree and WriteHeader is false, so whatever appears in a patch comes from
  // something other than the header.
  const CustomerSavePlan unchanged{.Base = smith(), .Target = smith()};

  // A combined site without header changes still becomes its own billing
  // party, with the job and the later work date.
  Values combined = OrderCustomerWriteValues(order, policy, review, unchanged, false, true, false);
  EXPECT_EQ(Text(combined, "SITE_BILL"), "2");
  EXPECT_EQ(Text(combined, "BILL_PHONE"), "");
  EXPECT_EQ(Text(combined, "BILL_TO"), "");
  EXPECT_EQ(Text(combined, "WORK_DATE"), "2026-03-11");
  EXPECT_EQ(Text(combined, "LAST_JOB"), "00042");
  EXPECT_EQ(Text(combined, "CUST_GROUP"), "A");
  EXPECT_FALSE(combined.contains("ACCT_NAME"));

  // The customer's date 2026-05-01 is later than the order's 2026-03-11, so it stands, and the job
  // number belonging to it is left untouched.
  CustomerSavePlan later = unchanged;
  later.Target.Values["WORK_DATE"] = "2026-05-01";
  later.Target.Values["LAST_JOB"] = "00007";
  Values kept = OrderCustomerWriteValues(order, policy, review, later, false, false, false);
  EXPECT_EQ(Text(kept, "WORK_DATE"), "2026-05-01");
  EXPECT_FALSE(kept.contains("LAST_JOB"));

  Values redo_order = order;
  redo_order["TYPE"] = "R";
  // An order of TYPE "R" records neither date nor job, and the empty policy brings no attributes,
  // so the whole patch is empty. The company checks below reuse this to look at COMPANY_ID by
  // itself.
  Values redo = OrderCustomerWriteValues(redo_order, {}, review, unchanged, false, false, false);
  EXPECT_EQ(redo, Values{});

  // The same plan serves both sides below. SITE_BILL comes out as "S" for the site and "B" for the
  // billed party, against "2" for the combined record above.
  CustomerSavePlan rewrite{.Target = Record{}, .Action = "new", .WriteHeader = true};
  Values site = OrderCustomerWriteValues(order, policy, review, rewrite, false, false, false);
  EXPECT_EQ(Text(site, "ACCT_NAME"), "MR JOHN SMITH");
  EXPECT_EQ(Text(site, "SITE_BILL"), "S");
  EXPECT_EQ(Text(site, "COMMERCIAL"), "false");
  EXPECT_EQ(Text(site, "BILL_TO"), "MR JOHN SMITH");
  // The key must be present without a value: that clears the field, whereas a missing key would
  // leave an old number on the customer.
  EXPECT_TRUE(site.contains("WORK_PHONE") && !site.at("WORK_PHONE"));

  Values bill_order = order;
  bill_order["BILL_TO"] = "ACME";
  bill_order["BILL_FNAME"] = "ANN";
  bill_order["SOURCE"] = "RADIO";
  // The name comes from BILL_TO and the first name from BILL_FNAME. This side takes the job number
  // but not the work date, and CUST_GROUP stays with the site although the policy carries it.
  Values billing = OrderCustomerWriteValues(bill_order, policy, review, rewrite, true, false, false);
  EXPECT_EQ(Text(billing, "ACCT_NAME"), "ACME");
  EXPECT_EQ(Text(billing, "SITE_BILL"), "B");
  EXPECT_EQ(Text(billing, "COMMERCIAL"), "true");
  EXPECT_EQ(Text(billing, "F_NAME"), "ANN");
  EXPECT_EQ(Text(billing, "SOURCE"), "RADIO");
  EXPECT_EQ(Text(billing, "MAIL_OK"), "true");
  EXPECT_EQ(Text(billing, "LAST_JOB"), "00042");
  EXPECT_FALSE(billing.contains("WORK_DATE") || billing.contains("WORK_PHONE") ||
               billing.contains("CUST_GROUP"));
  // SOURCE only fills a gap: the customer's own "TV" is not replaced by the order's "RADIO".
  CustomerSavePlan sourced = rewrite;
  sourced.Target.Values["SOURCE"] = "TV";
  EXPECT_FALSE(OrderCustomerWriteValues(bill_order, policy, review, sourced, true, false, false)
                   .contains("SOURCE"));

  review.CompanyEnabled = true;
  CustomerSavePlan serviced = unchanged;
  serviced.Target.Values["COMPANY_ID"] = "02";
  // Moving a customer from company "02" to "01" needs the user's consent, given as the last
  // argument. A customer without a company, as in the last check, receives the order's without
  // being asked.
  EXPECT_FALSE(OrderCustomerWriteValues(redo_order, {}, review, serviced, false, false, false)
                   .contains("COMPANY_ID"));
  EXPECT_EQ(Text(OrderCustomerWriteValues(redo_order, {}, review, serviced, false, false, true),
                 "COMPANY_ID"),
            "01");
  EXPECT_EQ(Text(OrderCustomerWriteValues(redo_order, {}, review, unchanged, false, false, false),
                 "COMPANY_ID"),
            "01");
}

const schema::Table& customerTable() {
  // Static, so the catalog is loaded once and the returned reference outlives the call.
  static const schema::Catalog catalog = schema::LoadRuntime().value();
  return *catalog.Table("CUSTOMER");
}

TEST(OrderCustomersTest, ValidateAttributes) {
  const Values good = {{"CUST_GROUP", "A"},        {"MAIL_OK", "false"},
                       {"MAIL_AS", "John Smith"},  {"NEXT_DATE", "2026-09-06"},
                       {"COMMENTS", std::nullopt}, {"EMAIL", "john@example.com"}};
  EXPECT_TRUE(ValidateOrderCustomerAttributes(customerTable(), good));

  Values long_mail = good;
  // One character over the 45 that EMAIL allows.
  long_mail["EMAIL"] = std::string(46, 'e');
  auto refused = ValidateOrderCustomerAttributes(customerTable(), long_mail);
  ASSERT_FALSE(refused);
  const auto* fields = refused.error().As<ValidationError>();
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->Fields,
            (std::map<std::string, std::string>{{"_record", "Customer EMAIL: maximum 45 characters"}}));

  // EMAIL is still too long here, yet only NEXT_DATE is reported: the check stops at the first
  // refusal, and it does not go through the keys alphabetically.
  Values bad_date = long_mail;
  bad_date["NEXT_DATE"] = "2026-13-01";
  EXPECT_EQ(ValidateOrderCustomerAttributes(customerTable(), bad_date)
                .error()
                .As<ValidationError>()
                ->Fields.at("_record"),
            "Customer NEXT_DATE: use a valid YYYY-MM-DD date");

  // "yes" is refused already by the logical field's reader; a reading
  // such as "y" passes it but is no plain logical.
  Values yes = good;
  yes["MAIL_OK"] = "yes";
  auto refused_yes = ValidateOrderCustomerAttributes(customerTable(), yes);
  ASSERT_FALSE(refused_yes);
  EXPECT_TRUE(refused_yes.error().Is(ErrInvalid));
  // A loose logical, a MAIL_OK without a value and a key outside the six break the shape of the
  // request rather than a field's rule, so the error is plain ErrInvalid with no message for the
  // user to correct.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"MAIL_OK", "y"}, {"MAIL_OK", std::nullopt}, {"STREET", "1 MAIN"}}) {
    Values changed = good;
    changed[key] = value;
    auto status = ValidateOrderCustomerAttributes(customerTable(), changed);
    ASSERT_FALSE(status) << key;
    EXPECT_TRUE(status.error().Is(ErrInvalid));
    EXPECT_EQ(status.error().As<ValidationError>(), nullptr) << key;
  }
  // A key without a value is acceptable, as COMMENTS shows, but leaving the key out is not: in a
  // patch that would mean leaving the field alone instead of clearing it.
  Values missing = good;
  missing.erase("EMAIL");
  EXPECT_FALSE(ValidateOrderCustomerAttributes(customerTable(), missing));
}

}  // namespace
}  // namespace quillstone::store
