/*
 * Runs the contract account review and the account writes against a customer file in memory and a
 * unit with scripted answers. accountsRun joins the two halves: it asks the questions through
 * askContractAccounts, and if none stays open it reviews the contract as saved and applies the
 * plan through memoryCustomers. The policy carries the answers and the fingerprint from the first
 * half to the second. One table covers the outcomes of a run, and a last test carries an answer
 * from one review into others.
 */
#include "quillstone/tessalyqs/contracts/accounts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quillstone/store/names.h"
#include "quillstone/tessalyqs/workspace/unit_test_util.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {
namespace {

namespace work = tessaly::work;
using store::CustomerRef;
using store::Record;
using store::Values;
using tessaly::Context;
using tessaly::Result;

// The customer file in memory: the contract reviews' reads, and the
// account writes with the store's version rule (one more per write).
class memoryCustomers final : public store::ContractCustomerReader {
 public:
  // Ordered by ID, so a lookup by phone and name returns the matching record with the lowest ID.
  std::map<std::int64_t, Record> customers;
  // One profile row by default; cases raise Count to make the profile ambiguous or set
  // DefaultCompany to bring the servicing company into play.
  store::CustomerSaveProfileRow profile{.ID = 3, .Version = 1, .Count = 1};
  // New accounts are numbered from 50, clear of the IDs 10, 11 and 20 that the cases set up. An ID
  // in written therefore shows at once whether an account was inserted or updated.
  std::int64_t next = 50;
  // IDs in the order of the writes; a record written twice appears twice.
  std::vector<std::int64_t> written;

  Result<store::CustomerSaveProfileRow> CustomerSaveProfile(const Context&,
                                                            std::string_view) override {
    return profile;
  }
  // Deleted customers are passed over. When nothing matches, the answer is an empty record and not
  // an error.
  Result<Record> FindOrderCustomer(const Context&, std::string_view phone,
                                   std::string_view name) override {
    for (const auto& [id, record] : customers) {
      if (!record.Deleted &&
          store::sameCustomerKey(store::Text(record.Values, "PHONE"),
                                 store::Text(record.Values, "ACCT_NAME"), phone, name)) {
        return record;
      }
    }
    return Record{};
  }
  // Unlike the lookups by key, this returns deleted records too, so a binding to a deleted
  // customer reaches the review with its Deleted flag set. An unknown ID is an error.
  Result<Record> Get(const Context&, std::string_view, std::int64_t id) override {
    auto found = customers.find(id);
    if (found == customers.end()) return std::unexpected(tessaly::Error(store::ErrNotFound));
    return found->second;
  }
  Result<std::vector<CustomerRef>> BillingMatches(const Context&, std::string_view phone,
                                                  std::string_view name) override {
    std::vector<CustomerRef> out;
    for (const auto& [id, record] : customers) {
      if (!record.Deleted &&
          store::sameCustomerKey(store::Text(record.Values, "PHONE"),
                                 store::Text(record.Values, "ACCT_NAME"), phone, name)) {
        out.push_back({.ID = id, .Version = record.Version});
      }
    }
    return out;
  }

  // Applies the changes on top of the stored values, so fields that the changes do not name keep
  // their text. A target with ID 0 is an insert.
  Result<CustomerRef> write(const Record& target, const Values& changes) {
    // The values a new account starts with before the changes go over them; a field asserted on an
    // inserted account may come from here.
    Record record{.ID = next,
                  .Values = {{"SITE_BILL", "2"}, {"MAIL_OK", "true"}, {"COMPANY_ID", "01"}}};
    if (target.ID != 0) {
      record = customers.at(target.ID);
      // The target must carry the version that is stored now. A second write to the same record
      // passes only if its target was brought up to date after the first.
      if (record.Version != target.Version)
        return std::unexpected(tessaly::Error(store::ErrConflict));
    } else {
      ++next;
    }
    for (const auto& [field, text] : changes) record.Values[field] = text;
    ++record.Version;
    customers[record.ID] = record;
    written.push_back(record.ID);
    return CustomerRef{.ID = record.ID, .Version = target.Version + 1};
  }
};

// A unit that answers from a script: a question's answer counts only for
// the facts it was given with (empty facts: any).
class answeringUnit final : public testing::KeepingUnit {
 public:
  struct scripted {
    std::string Button{}, Facts{};
  };
  std::map<std::string, scripted> answers;
  std::vector<work::Decision> asked;

  // The run reads and writes through memoryCustomers, so a call that reaches for the unit's writer
  // ends the test program at once.
  tessaly::store::Writer& W() override { std::abort(); }
  tessaly::auth::Principal Actor() const override { return {.user_id = "MARY"}; }
  work::OperationID Op() const override { return {}; }
  tessaly::Instant Now() const override { return {}; }
  tessaly::value::Value BusinessDate() const override { return {}; }
  tessaly::Status Authorize(const Context&, tessaly::auth::Action,
                            const tessaly::auth::Target&) override {
    return {};
  }
  Result<work::Answer> Require(const Context&, const work::Decision& d) override {
    // Recorded before the answer is looked up, so a question that stops the review is also in the
    // list of questions.
    asked.push_back(d);
    auto found = answers.find(d.ID);
    // An answer given for other facts is treated as no answer at all, and the question is raised
    // again.
    if (found == answers.end() ||
        (!found->second.Facts.empty() && found->second.Facts != d.Facts)) {
      return std::unexpected(tessaly::MakeError(work::DecisionRequired{.Decision = d}));
    }
    return work::Answer{.DecisionID = d.ID, .Button = found->second.Button, .Facts = d.Facts};
  }
};

constexpr std::string_view kConflictText = "the record changed; reload it before saving";

// The stored customer at ID 10 and version 4, which the bindings in the cases name. times fills
// TIMES, the number of visits: with 0 an edited identity raises a question, with 3 it does not.
Record smith(std::int64_t times = 0) {
  return Record{.ID = 10,
                .Version = 4,
                .Values = {{"PHONE", "555-0101"},
                           {"ACCT_NAME", "MR JOHN SMITH"},
                           {"SITE_BILL", "2"},
                           {"WORK_PHONE", ""},
                           {"STREET", "1 MAIN ST"},
                           {"CITY", "SPRINGFIELD"},
                           {"STATE", "IL"},
                           {"ZIP", "62701"},
                           {"BILL_PHONE", "(   )   -    "},
                           {"LAST_JOB", ""},
                           {"WORK_DATE", "2026-01-05"},
                           {"TIMES", std::to_string(times)}}};
}

// A contract of Smith's that bills his own site.
Values smithContract() {
  // The billing fields repeat the site's phone, name and address, which makes the review combine
  // both roles in one account. BILL_TO equals SALUTATION, F_NAME and L_NAME joined by spaces, the
  // same text as ACCT_NAME in smith(). WORK_ORDER is empty, as on a contract without a number.
  return {{"PHONE", "555-0101"},
          {"SALUTATION", "MR"},
          {"F_NAME", "JOHN"},
          {"L_NAME", "SMITH"},
          {"STREET", "1 MAIN ST"},
          {"CITY", "SPRINGFIELD"},
          {"STATE", "IL"},
          {"ZIP", "62701"},
          {"BILL_PHONE", "555-0101"},
          {"BILL_TO", "MR JOHN SMITH"},
          {"BILL_ST", "1 MAIN ST"},
          {"BILL_CITY", "SPRINGFIELD"},
          {"BILL_STATE", "IL"},
          {"BILL_ZIP", "62701"},
          {"WORK_ORDER", ""},
          {"WORK_DATE", "2026-02-01"},
          {"COMPANY_ID", "01"},
          {"SOURCE", "RADIO"}};
}

// Billed to a company of its own.
Values billedToAcme(Values header) {
  // City, state and ZIP stay those of the site; the different phone, name and street are enough to
  // make billing a separate account.
  header["BILL_PHONE"] = "555-0900";
  header["BILL_TO"] = "ACME BILLING";
  header["BILL_ST"] = "9 PARK AVE";
  return header;
}

// One pass through review and write, with its own customers and answers. A case adjusts the
// members before run() and reads the outcome from bindings, stop and customers.written.
struct accountsRun {
  memoryCustomers customers;
  answeringUnit unit;
  Values header = smithContract();
  store::ContractCustomersPolicy policy{};
  // The number the written contract reads back with.
  std::string number = "00007";
  // Changes the stored contract between the review and the write.
  std::function<void(Values&)> stored_as{};
  // Starts as an empty success and is replaced by the bindings or an error. After a stop it is
  // left untouched, so stop has to be looked at first.
  Result<store::OrderCustomerBindings> bindings = store::OrderCustomerBindings{};
  std::string stop{};  // the question that ended the review

  Result<store::ContractCustomersContext> resolve(const Values& header,
                                                  const store::ContractCustomersPolicy& asked) {
    static const schema::Table customer = *schema::LoadRuntime()->Table("CUSTOMER");
    return store::ResolveContractCustomers(Context::Background(), customers, customer, "MARY",
                                           header, asked);
  }

  void run() {
    const Context ctx = Context::Background();
    auto asked = askContractAccounts(
        ctx, unit, store::Text(header, "COMPANY_ID"),
        [&](const store::ContractCustomersPolicy& p) { return resolve(header, p); }, policy);
    // An open question and a real failure both arrive as errors. The question's ID goes to stop,
    // any other error to bindings.
    if (!asked) {
      const auto* required = asked.error().As<work::DecisionRequired>();
      if (required != nullptr) {
        stop = required->Decision.ID;
      } else {
        bindings = std::unexpected(asked.error());
      }
      return;
    }
    Values saved = header;
    // A new contract has no number while it is reviewed and reads back with one after the write.
    // An edited contract keeps the number in its header.
    if (!policy.Editing) saved["WORK_ORDER"] = number;
    if (stored_as) stored_as(saved);
    // The second review runs under the policy that the first one completed, this time on the
    // contract as saved. The apply step gets the same saved values.
    auto review = resolve(saved, policy);
    if (!review) {
      bindings = std::unexpected(review.error());
      return;
    }
    bindings = store::ApplyContractCustomerPlan(ctx, customers, saved, policy, *review,
                                                [&](const Record& target, const Values& changes) {
                                                  return customers.write(target, changes);
                                                });
  }
  std::vector<std::string> questions() const {
    std::vector<std::string> out;
    for (const work::Decision& d : unit.asked) out.push_back(d.ID);
    return out;
  }
  std::string value(std::int64_t id, std::string_view field) const {
    return store::Text(customers.customers.at(id).Values, field);
  }
};

TEST(ContractAccountsTest, ReviewAndWrite) {
  // stop and error are empty in the cases that are expected to write. Cases that stop or fail
  // leave check empty, as the loop does not reach it for them.
  struct Case {
    std::string name;
    std::function<void(accountsRun&)> setup;
    std::vector<std::string> questions;
    std::string stop, error;
    std::function<void(const accountsRun&)> check;
  } cases[] = {
      {"a new contract inserts one combined site and billing account",
       [](accountsRun&) {},
       {},
       "",
       "",
       [](const accountsRun& r) {
         // A single write for both roles: the combined account is not inserted a second time for
         // billing.
         EXPECT_EQ(r.customers.written, std::vector<std::int64_t>{50});
         EXPECT_EQ(r.value(50, "ACCT_NAME"), "MR JOHN SMITH");
         EXPECT_EQ(r.value(50, "SITE_BILL"), "2");
         // The contract's billing phone is the site's own, and the combined account leaves its
         // BILL_PHONE empty instead of repeating it.
         EXPECT_EQ(r.value(50, "BILL_PHONE"), "");
         EXPECT_EQ(r.value(50, "COMMERCIAL"), "false");
         // The customer's last job is the contract's own number.
         EXPECT_EQ(r.value(50, "LAST_JOB"), "00007");
         EXPECT_EQ(r.value(50, "SOURCE"), "RADIO");
         EXPECT_EQ(r.bindings->Site, (CustomerRef{.ID = 50, .Version = 1}));
         EXPECT_EQ(r.bindings->Billing, r.bindings->Site);
       }},
      {"a new contract updates the live customer with its exact key",
       [](accountsRun& r) {
         // Nothing binds this contract to a customer. The record is found by its phone and name,
         // and its version goes from 4 to 5 with the write.
         Record live = smith();
         live.Values["CITY"] = "SHELBYVILLE";
         r.customers.customers[10] = live;
       },
       {},
       "",
       "",
       [](const accountsRun& r) {
         EXPECT_EQ(r.customers.written, std::vector<std::int64_t>{10});
         EXPECT_EQ(r.value(10, "CITY"), "SPRINGFIELD");
         EXPECT_EQ(r.bindings->Site, (CustomerRef{.ID = 10, .Version = 5}));
       }},
      {"an edited identity of a never-served customer asks, update rewrites it",
       [](accountsRun& r) {
         r.customers.customers[10] = smith(0);
         r.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
         // Both phones change together, so the contract still bills its own site and one identity
         // question covers both roles.
         r.header["PHONE"] = r.header["BILL_PHONE"] = "555-0202";
         r.header["WORK_ORDER"] = "00003";
         r.unit.answers["cs_site_identity"] = {.Button = "update"};
       },
       {"cs_site_identity"},
       "",
       "",
       [](const accountsRun& r) {
         // Update rewrites record 10 in place; an insert would show up as 50.
         EXPECT_EQ(r.customers.written, std::vector<std::int64_t>{10});
         EXPECT_EQ(r.value(10, "PHONE"), "555-0202");
         const work::Decision& asked = r.unit.asked.front();
         EXPECT_EQ(asked.Title, "Save changed site identity");
         EXPECT_EQ(asked.Question,
                   "MR JOHN SMITH \u00b7 555-0101\nHow should the changes to the site account be "
                   "saved?");
         ASSERT_EQ(asked.Buttons.size(), 2u);
         EXPECT_EQ(asked.Buttons[0].Label, "New record");
         EXPECT_EQ(asked.Buttons[1].Label, "Update");
       }},
      {"answered new, the contract goes to the live customer with the new key",
       [](accountsRun& r) {
         r.customers.customers[10] = smith(0);
         // A second live customer already has the new phone with the same name. After the answer
         // "new" the account is looked up by that key, so record 11 is written and no account 50
         // appears.
         Record other = smith(2);
         other.ID = 11;
         other.Values["PHONE"] = "555-0202";
         r.customers.customers[11] = other;
         r.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
         r.header["PHONE"] = r.header["BILL_PHONE"] = "555-0202";
         r.unit.answers["cs_site_identity"] = {.Button = "new"};
       },
       {"cs_site_identity"},
       "",
       "",
       [](const accountsRun& r) {
         EXPECT_EQ(r.customers.written, std::vector<std::int64_t>{11});
         EXPECT_EQ(r.value(10, "PHONE"), "555-0101");
       }},
      {"the identity of a customer with three visits changes without a question",
       [](accountsRun& r) {
         // With three visits the old identity is kept without asking: record 10 retains its phone
         // and the new phone goes to a new account, 50.
         r.customers.customers[10] = smith(3);
         r.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
         r.header["PHONE"] = r.header["BILL_PHONE"] = "555-0202";
       },
       {},
       "",
       "",
       [](const accountsRun& r) {
         EXPECT_EQ(r.customers.written, std::vector<std::int64_t>{50});
         EXPECT_EQ(r.value(10, "PHONE"), "555-0101");
         EXPECT_EQ(r.value(50, "PHONE"), "555-0202");
       }},
      {"without an answer the identity question stops the review",
       [](accountsRun& r) {
         // The same edit as in the update case, but without a scripted answer, so the run ends at
         // the question and writes nothing.
         r.customers.customers[10] = smith(0);
         r.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
         r.header["PHONE"] = r.header["BILL_PHONE"] = "555-0202";
       },
       {"cs_site_identity"},
       "cs_site_identity",
       "",
       {}},
      {"a separate billing customer is written as a commercial billing account",
       [](accountsRun& r) { r.header = billedToAcme(r.header); },
       {},
       "",
       "",
       [](const accountsRun& r) {
         // The site account is written first and gets 50, the billing account 51. SITE_BILL tells
         // them apart: "S" for the site and "B" for billing, where a combined account has "2".
         EXPECT_EQ(r.customers.written, (std::vector<std::int64_t>{50, 51}));
         EXPECT_EQ(r.value(50, "SITE_BILL"), "S");
         EXPECT_EQ(r.value(50, "BILL_TO"), "ACME BILLING");
         EXPECT_EQ(r.value(51, "ACCT_NAME"), "ACME BILLING");
         EXPECT_EQ(r.value(51, "SITE_BILL"), "B");
         EXPECT_EQ(r.value(51, "COMMERCIAL"), "true");
         // The billing account holds the billing address as its own STREET and leaves its BILL_
         // fields empty.
         EXPECT_EQ(r.value(51, "BILL_PHONE"), "");
         EXPECT_EQ(r.value(51, "BILL_TO"), "");
         EXPECT_EQ(r.value(51, "STREET"), "9 PARK AVE");
       }},
      {"a stored account differing only in its city is written",
       [](accountsRun& r) {
         // Phone and name still match the bound record, so the identity is unchanged and no
         // question comes up even though the city differs.
         Record stored = smith(3);
         stored.Values["CITY"] = "SHELBYVILLE";
         r.customers.customers[10] = stored;
         r.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
         r.header["WORK_ORDER"] = "00003";
       },
       {},
       "",
       "",
       [](const accountsRun& r) {
         EXPECT_EQ(r.customers.written, std::vector<std::int64_t>{10});
         EXPECT_EQ(r.value(10, "CITY"), "SPRINGFIELD");
         EXPECT_EQ(r.value(10, "LAST_JOB"), "00003");
       }},
      {"stored accounts without any difference are not written",
       [](accountsRun& r) {
         r.header = billedToAcme(r.header);
         Record site = smith(3);
         // With the billing phone already on the site record, and record 20 holding the billing
         // name and address, neither account has anything left to write.
         site.Values["BILL_PHONE"] = "555-0900";
         r.customers.customers[10] = site;
         r.customers.customers[20] = Record{.ID = 20,
                                            .Version = 2,
                                            .Values = {{"PHONE", "555-0900"},
                                                       {"ACCT_NAME", "ACME BILLING"},
                                                       {"SITE_BILL", "B"},
                                                       {"STREET", "9 PARK AVE"},
                                                       {"CITY", "SPRINGFIELD"},
                                                       {"STATE", "IL"},
                                                       {"ZIP", "62701"}}};
         r.policy = {
             .Editing = true,
             .Bindings = {.Site = {.ID = 10, .Version = 4}, .Billing = {.ID = 20, .Version = 2}}};
       },
       {},
       "",
       "",
       [](const accountsRun& r) {
         EXPECT_TRUE(r.customers.written.empty());
         // Without a write the bindings keep the versions they came in with, 4 and 2, instead of
         // moving one up.
         EXPECT_EQ(r.bindings->Site, (CustomerRef{.ID = 10, .Version = 4}));
         EXPECT_EQ(r.bindings->Billing, (CustomerRef{.ID = 20, .Version = 2}));
       }},
      {"a customer of company 02 answered No keeps its company",
       [](accountsRun& r) {
         Record stored = smith(3);
         stored.Values["COMPANY_ID"] = "02";
         stored.Values["LAST_JOB"] = "00001";
         r.customers.customers[10] = stored;
         r.customers.profile.DefaultCompany = "1";
         r.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
         // A changed city gives the run something to write besides the company, so the case shows
         // that a No holds back the company alone.
         r.header["CITY"] = "OGDENVILLE";
         r.unit.answers["cs_site_company"] = {.Button = "no"};
       },
       {"cs_site_company"},
       "",
       "",
       [](const accountsRun& r) {
         EXPECT_EQ(r.value(10, "COMPANY_ID"), "02");
         EXPECT_EQ(r.value(10, "CITY"), "OGDENVILLE");
         // The edited contract has an empty WORK_ORDER here, and an empty number does not replace
         // the stored last job.
         EXPECT_EQ(r.value(10, "LAST_JOB"), "00001");
         const work::Decision& asked = r.unit.asked.front();
         EXPECT_EQ(asked.Title, "Change servicing company?");
         EXPECT_EQ(asked.Question,
                   "MR JOHN SMITH previously received service from company 02. Change it to "
                   "company 01?");
         EXPECT_EQ(asked.Cancel, "no");
       }},
      {"a customer of company 02 answered Yes moves to 01",
       [](accountsRun& r) {
         // The same customer as in the previous case; here the answer lets the write replace
         // company 02 with the contract's 01.
         Record stored = smith(3);
         stored.Values["COMPANY_ID"] = "02";
         r.customers.customers[10] = stored;
         r.customers.profile.DefaultCompany = "1";
         r.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
         r.unit.answers["cs_site_company"] = {.Button = "yes"};
       },
       {"cs_site_company"},
       "",
       "",
       [](const accountsRun& r) { EXPECT_EQ(r.value(10, "COMPANY_ID"), "01"); }},
      {"a customer without a company receives the contract's",
       [](accountsRun& r) {
         Record stored = smith(3);
         // With no earlier company there is nothing to ask about, and the contract's company is
         // filled in by an ordinary write.
         stored.Values["COMPANY_ID"] = "";
         r.customers.customers[10] = stored;
         r.customers.profile.DefaultCompany = "1";
         r.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
       },
       {},
       "",
       "",
       [](const accountsRun& r) {
         EXPECT_EQ(r.customers.written, std::vector<std::int64_t>{10});
         EXPECT_EQ(r.value(10, "COMPANY_ID"), "01");
       }},
      {"the billing account bound to the site's record is written after it",
       [](accountsRun& r) {
         r.customers.customers[10] = smith(0);
         r.header = billedToAcme(r.header);
         r.header["WORK_PHONE"] = "555-7777";
         // Both roles are bound to record 10 although the contract now bills somebody else. The
         // site still matches the record, so the one question concerns the billing identity.
         r.policy = {
             .Editing = true,
             .Bindings = {.Site = {.ID = 10, .Version = 4}, .Billing = {.ID = 10, .Version = 4}}};
         r.unit.answers["cs_billing_identity"] = {.Button = "update"};
       },
       {"cs_billing_identity"},
       "",
       "",
       [](const accountsRun& r) {
         // The site write takes the record from version 4 to 5 and the billing write from 5 to 6,
         // so the second one needs a refreshed target. The name ends up as billing's, while
         // WORK_PHONE from the site write remains because writes merge. Both bindings end at
         // version 6.
         EXPECT_EQ(r.customers.written, (std::vector<std::int64_t>{10, 10}));
         EXPECT_EQ(r.value(10, "ACCT_NAME"), "ACME BILLING");
         EXPECT_EQ(r.value(10, "SITE_BILL"), "B");
         EXPECT_EQ(r.value(10, "WORK_PHONE"), "555-7777");
         EXPECT_EQ(r.bindings->Billing, (CustomerRef{.ID = 10, .Version = 6}));
         EXPECT_EQ(r.bindings->Site, r.bindings->Billing);
       }},
      {"a stored contract that reads back otherwise is a conflict",
       [](accountsRun& r) { r.stored_as = [](Values& saved) { saved["ZIP"] = "62702"; }; },
       {},
       "",
       std::string(kConflictText),
       {}},
      {"a billing binding on a contract that billed its own site is invalid",
       [](accountsRun& r) {
         // The two settings contradict each other: billing is marked as unbound and yet names a
         // customer. Record 10 exists, so a missing customer is not what fails the run.
         r.policy = {.Editing = true,
                     .Bindings = {.BillingUnbound = true, .Billing = {.ID = 10, .Version = 4}}};
         r.customers.customers[10] = smith(0);
       },
       {},
       "",
       "invalid record",
       {}},
      {"two profile rows of the user are invalid",
       [](accountsRun& r) { r.customers.profile.Count = 2; },
       {},
       "",
       "invalid record",
       {}},
      {"an answer where no choice is needed is invalid",
       [](accountsRun& r) { r.policy.SiteAction = "update"; },
       {},
       "",
       "invalid record",
       {}},
      {"a bound customer deleted since the contract was opened is a conflict",
       [](accountsRun& r) {
         // The version still matches the binding, which leaves the Deleted flag as the difference
         // that causes the conflict.
         Record gone = smith(0);
         gone.Deleted = true;
         r.customers.customers[10] = gone;
         r.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
       },
       {},
       "",
       std::string(kConflictText),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run for each case, so customers, answers and policy do not carry over.
    accountsRun r;
    c.setup(r);
    r.run();
    EXPECT_EQ(r.questions(), c.questions);
    EXPECT_EQ(r.stop, c.stop);
    // A stopped run has written nothing and holds no bindings worth checking.
    if (!c.stop.empty()) continue;
    if (!c.error.empty()) {
      ASSERT_FALSE(r.bindings);
      EXPECT_EQ(r.bindings.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.bindings) << r.bindings.error().message();
    c.check(r);
  }
}

TEST(ContractAccountsTest, AnswerCountsOnlyForItsReview) {
  accountsRun first;
  first.customers.customers[10] = smith(0);
  first.policy = {.Editing = true, .Bindings = {.Site = {.ID = 10, .Version = 4}}};
  first.header["PHONE"] = first.header["BILL_PHONE"] = "555-0202";
  first.run();
  ASSERT_EQ(first.stop, "cs_site_identity");
  // The facts describe the review in which the question was asked; an answer has to bring the same
  // facts to count.
  const std::string facts = first.unit.asked.front().Facts;
  EXPECT_EQ(facts.size(), 64u);

  // The same review with the answer goes through; after the phone changes
  // again the answer no longer counts.
  for (const auto& [phone, stop] : {std::pair{"555-0202", ""}, {"555-0303", "cs_site_identity"}}) {
    SCOPED_TRACE(phone);
    accountsRun again;
    again.customers.customers[10] = smith(0);
    // The first run stopped before a fingerprint was put into its policy, so this is the policy as
    // it was set up, and both runs begin from the same state.
    again.policy = first.policy;
    again.header = first.header;
    again.header["PHONE"] = again.header["BILL_PHONE"] = phone;
    // With 555-0202 the review is the same, the facts agree and the run goes through. With
    // 555-0303 the question has other facts, so the answer is passed over and the run stops at the
    // same question.
    again.unit.answers["cs_site_identity"] = {.Button = "update", .Facts = facts};
    again.run();
    EXPECT_EQ(again.stop, stop);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
