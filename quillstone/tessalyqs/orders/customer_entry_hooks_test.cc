/*
 * Runs the customer entry and save hooks against a test workspace. The fixture takes the view out
 * of the opened application, so a test can call its hooks directly and then save the same draft
 * through the engine. Most tests build a draft, leave a field, feed the returned decision back as
 * an answer, and check the result or the save's problems. Two of them change the store between
 * entry and save to show that the save checks again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/orders/customer_view.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/app/contract.h"

namespace quillstone::tessalyqs {
namespace {

namespace engine = tessaly::engine;
namespace entry = tessaly::entry;
namespace store = tessaly::store;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Context;
using tessaly::record::Draft;
using testing::problemsOf;
using testing::textValue;

// Key of the SYSTEM record whose values a fresh draft is expected to carry. It has to be the
// profile record of the session's principal.
constexpr std::int64_t kMary = 2;

// Absent and null fields get their own marks, so a test can tell them from an empty text, which is
// a real value for COMPANY.
std::string textIn(const Draft& draft, const std::string& field) {
  if (!draft.Values) return "<absent>";
  auto found = draft.Values->find(field);
  return found == draft.Values->end() ? "<absent>"
                                      : catalogString(found->second).value_or("<null>");
}

// Holds the view and the steps the tests share: making a draft, leaving a field, saving, and
// changing customers behind the draft's back.
class CustomerFileEntryTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    open({});
    // The reference cast throws if the application has another type, while the pointer casts below
    // give null and are caught by the assertions.
    auto& application = dynamic_cast<tessaly::app::Custom&>(*ws_.Definition.App);
    auto slots = std::dynamic_pointer_cast<const tessaly::app::EntityOverrides>(
        application.Entities.at("CUSTOMER"));
    ASSERT_NE(slots, nullptr);
    view_ = std::dynamic_pointer_cast<const customerView>(slots->FieldEntry);
    ASSERT_NE(view_, nullptr);
  }

  // The given texts are laid over the defaults without running any field rule, so a draft can hold
  // values no entry step has checked. If the engine refuses the draft, the failure is recorded and
  // an empty draft is returned.
  Draft fresh(const std::map<std::string, std::string>& values = {}) {
    auto draft = engine_->NewDraftSession(Context::Background(), session(), "CUSTOMER");
    EXPECT_TRUE(draft) << draft.error().message();
    if (!draft) return {};
    for (const auto& [field, text] : values) (*draft->Values)[field] = textValue(text);
    return *draft;
  }

  // Leaves `field` forward after typing its current draft text, as the
  // runtime does, and applies an accepted result's patches.
  tessaly::Result<entry::Result> leave(Draft& draft, std::string field,
                                       std::optional<work::Answer> answer = {},
                                       std::optional<tessaly::record::Record> selection = {}) {
    // Assigned is true, so the rules see the entry as "assigned". The direction is forward and the
    // intent Next, which evaluate passes on as 1 and "next".
    entry::Eval eval{.Field = field,
                     .CallingField = field,
                     .EntryValue = value::Null(value::Text),
                     .Handler = "customer-entry",
                     .Phase = entry::Phase::Depart,
                     .Direction = entry::Direction::Forward,
                     .Intent = {.Kind = entry::IntentKind::Next},
                     .Assigned = true};
    // Resume is set only when there is an answer or a selection; a plain leave must validate the
    // typed text. The dialog name is copied from the answer because evaluate compares it for
    // create answers.
    if (answer || selection) {
      eval.Resume =
          entry::ResumeInput{.Answer = std::move(answer), .Selection = std::move(selection)};
      if (eval.Resume->Answer) eval.Resume->Dialog = eval.Resume->Answer->Dialog;
    }
    auto got = view_->Valid(Context::Background(), session(), tables_.get(), draft, eval);
    // The hook returns field patches without applying them, so this does it, and only for an
    // accepted step. Working keys need no such step, since evaluate writes them to the draft
    // itself.
    if (got && got->Accept) {
      for (auto& [key, v] : got->Patch) (*draft.Values)[key] = v;
    }
    return got;
  }

  // The counter gives each save in a test its own operation ID, save-1, then save-2.
  tessaly::Result<engine::CommandExecution> save(const Draft& draft) {
    return engine_->SaveSession(Context::Background(), session(),
                                {.Op = {.ID = "save-" + std::to_string(++saves_)}, .Draft = draft});
  }

  // Returns the first live customer whose field has this text. When there is none it records a
  // failure and returns an empty record, so the test carries on.
  tessaly::record::Record customerWhere(std::string_view field, std::string_view text) {
    for (const auto& record : records("CUSTOMER")) {
      if (!record.DeletedAt && valueOf(record, field).String() == text) return record;
    }
    ADD_FAILURE() << "no customer with " << field << " " << text;
    return {};
  }

  // Writes through a store writer instead of the engine's save, standing for a customer added
  // while a draft is open.
  tessaly::Status insertCustomer(std::string_view phone, std::string_view name) {
    return inWrite([&](store::Writer& w) -> tessaly::Status {
      TY_TRY(w.Insert(Context::Background(), "CUSTOMER",
                      {{"PHONE", textValue(phone)}, {"ACCT_NAME", textValue(name)}}));
      return {};
    });
  }

  std::shared_ptr<const customerView> view_;
  int saves_ = 0;
};

// The address fields and the salutation are compared with the profile record, not with fixed
// texts. COMPANY_ID and CREDIT_BAL are not named in Defaults, so they cover its loop over the
// source fields.
TEST_F(CustomerFileEntryTest, NewCustomerDefaults) {
  auto profile = tables_->Get(Context::Background(), "SYSTEM", {value::NewInteger(kMary)});
  ASSERT_TRUE(profile) << profile.error().message();
  Draft draft = fresh();
  for (const char* field : {"SALUTATION", "CITY", "STATE", "ZIP"}) {
    EXPECT_EQ(textIn(draft, field), valueOf(*profile, field).String()) << field;
  }
  EXPECT_EQ(textIn(draft, "NEXT_TYPE"), "M");
  EXPECT_EQ(textIn(draft, "COMPANY_ID"), "01");
  EXPECT_EQ(textIn(draft, "COMPANY"), "");
  EXPECT_EQ(textIn(draft, "CREDIT_BAL"), "0.00");
}

// Takes the phone of a stored customer so that the first leave has to ask. The same question is
// then answered twice, first with a button that does not settle it and then with "accept".
TEST_F(CustomerFileEntryTest, AcceptedDuplicatePhoneStaysAcceptedAtSave) {
  const tessaly::record::Record existing = records("CUSTOMER").front();
  const std::string phone = valueOf(existing, "PHONE").String();
  Draft draft = fresh({{"PHONE", phone}, {"L_NAME", "NEWMAN"}});
  auto asked = leave(draft, "PHONE");
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->ID, "customer_duplicate_PHONE");
  EXPECT_EQ(asked->Decision->Question, "Accept this as another record?");

  // "add" is no party dialog here: it is kept as the answer, which does
  // not accept the duplicate.
  auto added = leave(
      draft, "PHONE",
      work::Answer{
          .DecisionID = asked->Decision->ID, .Button = "add", .Facts = asked->Decision->Facts});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_FALSE(added->Decision);
  EXPECT_EQ(added->Message, "Change this entry or explicitly accept the duplicate.");

  // The refused "add" stored nothing in the draft, so this answer starts from the same state as
  // the first one.
  auto accepted = leave(
      draft, "PHONE",
      work::Answer{
          .DecisionID = asked->Decision->ID, .Button = "accept", .Facts = asked->Decision->Facts});
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_TRUE(accepted->Accept) << accepted->Message;
  // The approved key and the button are now in the draft. The save compares that key with the one
  // it computes, and since the phone has not changed they agree.
  EXPECT_EQ(workingText(draft, "customer_duplicate_PHONE"), asked->Decision->Facts);
  EXPECT_EQ(workingText(draft, "customer_duplicate_PHONE_choice"), "accept");

  auto saved = save(draft);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Result.Outcome, "done");
}

// The phone is free when the field is left, so no approval is stored, and the insert then takes it
// before the save.
TEST_F(CustomerFileEntryTest, CustomerAddedMeanwhileRefusesTheSave) {
  Draft draft = fresh({{"PHONE", "(415)555-0199"}, {"L_NAME", "NEWMAN"}});
  auto checked = leave(draft, "PHONE");
  ASSERT_TRUE(checked) << checked.error().message();
  ASSERT_TRUE(checked->Accept) << checked->Message;
  // Read back after the step, so the inserted customer gets the phone as the draft now holds it.
  const std::string phone = textIn(draft, "PHONE");
  // The other customer has a different name, which shows that the phone alone is enough for the
  // PHONE check.
  ASSERT_TRUE(insertCustomer(phone, "OTHER"));
  auto saved = save(draft);
  ASSERT_FALSE(saved);
  EXPECT_EQ(
      problemsOf(saved.error()),
      (std::vector<std::string>{"PHONE: A matching customer was added. Check the entry again."}));
}

// Passes a selection without an answer, so the step goes through ResolveLookup and the draft is
// tied to that billing account.
TEST_F(CustomerFileEntryTest, BillingAccountChangedMeanwhileRefusesTheSave) {
  const tessaly::record::Record account = records("CUSTOMER").front();
  Draft draft = fresh({{"PHONE", "(415)555-0198"}, {"L_NAME", "NEWMAN"}});
  auto chosen = leave(draft, "BILL_PHONE", std::nullopt, account);
  ASSERT_TRUE(chosen) << chosen.error().message();
  ASSERT_TRUE(chosen->Accept) << chosen->Message;
  EXPECT_EQ(textIn(draft, "BILL_PHONE"), valueOf(account, "PHONE").String());
  // The rename leaves the phone as it was, so the refusal rests on the account's version and name.
  // It is still reported on BILL_PHONE, the field where the account is picked.
  ASSERT_TRUE(inWrite([&](store::Writer& w) {
    return w.Update(Context::Background(), "CUSTOMER", *account.ID, account.Version,
                    {{"ACCT_NAME", textValue("RENAMED")}});
  }));
  auto saved = save(draft);
  ASSERT_FALSE(saved);
  EXPECT_EQ(
      problemsOf(saved.error()),
      (std::vector<std::string>{"BILL_PHONE: The billing account changed. Select it again."}));
}

// The second row has a company of two spaces, which counts as blank: the account name is then put
// together from the salutation and the two names.
TEST_F(CustomerFileEntryTest, AccountNameAndCommercialFollowCompany) {
  // COMPANY, the stored ACCT_NAME and COMMERCIAL.
  for (auto [company, name, commercial] : {std::tuple{"ACME SUPPLY", "ACME SUPPLY", "true"},
                                           std::tuple{"  ", "MR JOHN NEWMAN", "false"}}) {
    SCOPED_TRACE(company);
    // Each row gets its own phone, ending in 017 for the commercial row and 016 for the other, so
    // the second save does not meet the first row's customer as a duplicate.
    Draft draft = fresh({{"PHONE", std::string("(415)555-01") + (commercial[0] == 't' ? "7" : "6")},
                         {"COMPANY", company},
                         {"SALUTATION", "MR"},
                         {"F_NAME", "JOHN"},
                         {"L_NAME", "NEWMAN"}});
    auto saved = save(draft);
    ASSERT_TRUE(saved) << saved.error().message();
    const tessaly::record::Record stored = customerWhere("ACCT_NAME", name);
    EXPECT_EQ(valueOf(stored, "COMMERCIAL").String(), commercial);
  }
}

// Follows one unknown source through the whole exchange: the missing question, the dialog,
// cancelling back to the list, and closing the list. The draft keeps RADIO throughout, as none of
// these steps is accepted.
TEST_F(CustomerFileEntryTest, AddAsNewSourceOpensTheDialogAndCancelReopensTheList) {
  Draft draft = fresh({{"SOURCE", "RADIO"}});
  auto missing = leave(draft, "SOURCE");
  ASSERT_TRUE(missing) << missing.error().message();
  ASSERT_TRUE(missing->Decision);
  EXPECT_EQ(missing->Decision->ID, "reference_missing_SOURCE");

  auto dialog = leave(
      draft, "SOURCE",
      work::Answer{
          .DecisionID = missing->Decision->ID, .Button = "add", .Facts = missing->Decision->Facts});
  ASSERT_TRUE(dialog) << dialog.error().message();
  ASSERT_TRUE(dialog->Decision);
  EXPECT_EQ(dialog->Decision->ID, "customer.create.SOURCE");
  EXPECT_EQ(dialog->Decision->Title, "New advertising source");
  ASSERT_TRUE(dialog->Decision->Dialog);
  EXPECT_EQ(dialog->Decision->Dialog->Name, "qs_order_define_source");
  ASSERT_TRUE(dialog->Decision->Dialog->Initial);
  // The typed text arrives in the dialog as the new source's name, so it need not be typed again.
  EXPECT_EQ(dialog->Decision->Dialog->Initial->at("ACCT_NAME").String(), "RADIO");

  // Here the answer must name the dialog, because the create branch checks it even for a cancel.
  auto reopened = leave(draft, "SOURCE",
                        work::Answer{.Dialog = "qs_order_define_source",
                                     .DecisionID = "customer.create.SOURCE",
                                     .Cancelled = true});
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->Lookup, "customer.lookup.SOURCE");

  auto closed = leave(draft, "SOURCE",
                      work::Answer{.DecisionID = "customer.lookup.SOURCE", .Cancelled = true});
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(closed->Message, "Continue editing.");

  // Answers the field cannot have asked.
  for (work::Answer wrong :
       {work::Answer{.Dialog = "qs_order_define_agent", .DecisionID = "customer.create.SOURCE"},
        work::Answer{.DecisionID = "something.else"}}) {
    // The first answer pairs the SOURCE decision with the agent dialog; the second has an ID that
    // fits none of the known prefixes.
    auto refused = leave(draft, "SOURCE", wrong);
    ASSERT_FALSE(refused) << wrong.DecisionID;
    EXPECT_EQ(refused.error().message(), "invalid record");
  }
}

// On a fresh draft BILL_TO is inactive, which is an ordinary false, while a name the view does not
// know is an error.
TEST_F(CustomerFileEntryTest, WhenAndTheAgentList) {
  Draft draft = fresh();
  entry::Eval eval{.Field = "BILL_TO", .Handler = "customer-entry"};
  auto bill_to = view_->When(Context::Background(), session(), draft, eval);
  ASSERT_TRUE(bill_to) << bill_to.error().message();
  EXPECT_FALSE(*bill_to);
  eval.Field = "NOPE";
  auto unknown = view_->When(Context::Background(), session(), draft, eval);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown Customer GET NOPE");

  auto agents = view_->LookupFor(Context::Background(), session(), draft, "AGENT");
  ASSERT_TRUE(agents) << agents.error().message();
  ASSERT_TRUE(agents->Where);
  ASSERT_EQ(agents->Where->Conditions.size(), 1u);
  EXPECT_EQ(agents->Where->Conditions[0].Field, "CLASS");
  EXPECT_EQ(agents->Where->Conditions[0].Op, "prefix");
  EXPECT_EQ(agents->Where->Conditions[0].Value.String(), "A");
  // SOURCE has no filter of its own, so the view hands back UseDeclared.
  auto other = view_->LookupFor(Context::Background(), session(), draft, "SOURCE");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(tessaly::app::UseDeclared));
}

}  // namespace
}  // namespace quillstone::tessalyqs
