/*
 * Exercises the dialog's declaration, the entry hooks and both ends of the review, from the
 * question through to the window's end date and billing dates. The two helpers build a full set of
 * dialog values and wrap it as a resumed answer, so each case states only what differs from a good
 * answer. The hook test changes one draft step by step, which makes the order of its blocks
 * matter; the review tests share no state.
 */
#include "quillstone/tessalyqs/contracts/duration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/contracts/visit_dates_testing.h"
#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Asked and answered reviews must carry the same fingerprint; a case passes other facts to provoke
// a conflict.
constexpr std::string_view kFacts = "fingerprint";

using testing::date;

// The kinds match those the review demands, so a map from here passes its field check unless a
// test removes or replaces an entry.
record::ValueMap dialogValues(std::int64_t months, bool monthly, std::string_view first_bill,
                              std::int64_t frequency, std::int64_t installments) {
  return {{"MONTHS", value::NewInteger(months)},
          {"MONTHLY", value::NewBool(monthly)},
          {"FIRST_BILL_DATE", date(first_bill)},
          {"BILL_FREQUENCY", value::NewInteger(frequency)},
          {"INSTALLMENTS", value::NewInteger(installments)}};
}

// The decision's ID is fixed while the resume's dialog name can be chosen, so a case can make the
// dialog name wrong and leave the ID right.
tessaly::entry::Eval answered(record::ValueMap values, bool cancelled = false,
                              std::string facts = std::string(kFacts),
                              std::string dialog = std::string(kContractDurationDialog)) {
  work::Answer answer{.DecisionID = std::string(kContractDurationDialog),
                      .Cancelled = cancelled,
                      .Facts = std::move(facts)};
  // The values are copied here before they are moved into DialogValues below. A cancelled answer
  // has none of its own, so the review succeeds only by reading the dialog's values.
  if (!cancelled) answer.Values = values;
  return {.Resume = tessaly::entry::ResumeInput{
              .DialogValues = std::move(values), .Answer = answer, .Dialog = std::move(dialog)}};
}

TEST(ContractDurationTest, DeclaresTheDialog) {
  const tessaly::dict::Dialog dialog = contractDurationDialog();
  EXPECT_EQ(dialog.name, "qs_contract_duration");
  EXPECT_EQ(dialog.title, "Please specify Contract duration");
  ASSERT_EQ(dialog.groups.size(), 1U);
  EXPECT_EQ(dialog.groups[0].title, "Duration and billing");
  EXPECT_THAT(dialog.groups[0].fields, ElementsAre("MONTHS", "MONTHLY", "FIRST_BILL_DATE",
                                                   "BILL_FREQUENCY", "INSTALLMENTS"));
  // The count guards the indexes used below, where 0 is MONTHS, 1 MONTHLY, 2 FIRST_BILL_DATE and 3
  // BILL_FREQUENCY.
  ASSERT_EQ(dialog.fields.size(), 5U);
  EXPECT_EQ(dialog.fields[0].picture, "@K 99");
  EXPECT_EQ(dialog.fields[0].type, value::Integer);
  EXPECT_EQ(dialog.fields[1].type, value::Bool);
  EXPECT_TRUE(dialog.fields[2].required);
  EXPECT_EQ(dialog.fields[2].blank, "null");
  EXPECT_EQ(dialog.fields[3].picture, "@K 9");
  EXPECT_EQ(dialog.fields[3].width, 1);
}

TEST(ContractDurationTest, EntryGatesBillingFieldsAndChecksCounts) {
  const contractDurationEntry entry;
  const tessaly::Context ctx = tessaly::Context::Background();
  const tessaly::app::Session session;
  // This draft serves the whole test and keeps each change: MONTHLY is null by the time the counts
  // are checked, which does no harm because Valid does not read it for them.
  record::Draft draft = record::NewTemporaryDraft(std::string(kContractDurationDialog), "s",
                                                  dialogValues(6, true, "2024-01-15", 1, 12));
  const auto eval = [](std::string field) {
    return tessaly::entry::Eval{.Field = std::move(field)};
  };

  // The duration changed from 12 to 6 shows 6 installments as it is left;
  // left unchanged it keeps the installments the user chose, and reaching
  // the installments (as OK does) sets nothing behind the user's back.
  tessaly::entry::Eval left = eval("MONTHS");
  // The draft already holds 6, so an entry value of 12 stands for a duration the user has just
  // changed.
  left.EntryValue = value::NewInteger(12);
  auto valid = entry.Valid(ctx, session, nullptr, draft, left);
  ASSERT_TRUE(valid) << valid.error().message();
  EXPECT_TRUE(valid->Accept);
  EXPECT_EQ(valid->Patch.at("INSTALLMENTS"), value::NewInteger(6));
  left.EntryValue = value::NewInteger(6);
  valid = entry.Valid(ctx, session, nullptr, draft, left);
  ASSERT_TRUE(valid);
  // The draft's installments are still 12 here, and no patch means they would remain so.
  EXPECT_FALSE(valid->Patch.contains("INSTALLMENTS"));
  // MONTHS is included to show that reaching the duration sets nothing either; only leaving it
  // changed does.
  for (const char* field : {"INSTALLMENTS", "MONTHS"}) {
    auto prepared = entry.Prepare(ctx, session, nullptr, draft, eval(field));
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_TRUE(prepared->Accept);
    EXPECT_THAT(prepared->Patch, IsEmpty()) << field;
  }

  for (const char* field : {"INSTALLMENTS", "BILL_FREQUENCY", "FIRST_BILL_DATE", "MONTHS"}) {
    (*draft.Values)["MONTHLY"] = value::NewBool(false);
    // With monthly billing off, the expected answer is true for MONTHS alone. Making one side a
    // std::string compares the texts and not the pointers.
    EXPECT_EQ(entry.When(ctx, session, draft, eval(field)).value(), field == std::string("MONTHS"))
        << field;
    (*draft.Values)["MONTHLY"] = value::NewBool(true);
    EXPECT_TRUE(entry.When(ctx, session, draft, eval(field)).value()) << field;
  }
  (*draft.Values)["MONTHLY"] = value::Null(value::Bool);
  // When reports a null flag as an error, so the Result itself is empty and has no value to read.
  const auto unset = entry.When(ctx, session, draft, eval("INSTALLMENTS"));
  ASSERT_FALSE(unset);
  EXPECT_TRUE(unset.error().Is(value::ErrKind));

  struct Case {
    const char* field;
    value::Value entered;
    bool accepted;
  };
  // The cases sit on both sides of each limit: 9 and 10 for the frequency, 99 and 100 for the
  // months, and 0 against -1 at the bottom. Null stands for a field left empty.
  for (const Case& c : std::vector<Case>{
           {"BILL_FREQUENCY", value::NewInteger(10), false},
           {"BILL_FREQUENCY", value::NewInteger(0), true},
           {"BILL_FREQUENCY", value::NewInteger(9), true},
           {"MONTHS", value::NewInteger(99), true},
           {"MONTHS", value::NewInteger(100), false},
           {"MONTHS", value::NewInteger(-1), false},
           {"MONTHS", value::Null(value::Integer), false},
           {"INSTALLMENTS", value::NewInteger(0), true},
       }) {
    (*draft.Values)[c.field] = c.entered;
    // The entered value had to be put in the draft first, since Valid reads the count from there
    // and takes only the field's name from the Eval.
    const auto valid = entry.Valid(ctx, session, nullptr, draft, eval(c.field));
    // A refused count is still a successful call. The refusal is Accept being false with a
    // message, while an error would mean that the check could not be made.
    ASSERT_TRUE(valid) << c.field << ": " << valid.error().message();
    EXPECT_EQ(valid->Accept, c.accepted) << c.field << " " << c.entered.String();
    if (!c.accepted) {
      EXPECT_EQ(valid->Message, "Enter a nonnegative number that fits this field.");
    }
  }
}

TEST(ContractDurationTest, AsksWithTheInitialValuesThenGivesTheWindow) {
  // An Eval with no Resume selects the asking path.
  const auto asked = reviewContractDuration(date("2024-01-15"), kFacts, {});
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->Decision);
  const work::Decision& decision = *asked->Decision;
  EXPECT_EQ(decision.ID, "qs_contract_duration");
  EXPECT_EQ(decision.Facts, kFacts);
  EXPECT_EQ(decision.Title, "Please specify Contract duration");
  EXPECT_EQ(decision.Question, "Set the service period and billing schedule.");
  EXPECT_THAT(decision.Buttons, IsEmpty());
  ASSERT_TRUE(decision.Dialog && decision.Dialog->Initial);
  EXPECT_EQ(decision.Dialog->Name, "qs_contract_duration");
  // The first bill date offered is the contract's own start date, and 12 appears as both months
  // and installments.
  EXPECT_EQ(*decision.Dialog->Initial, dialogValues(12, true, "2024-01-15", 1, 12));

  // The initial values accepted: twelve months and twelve monthly bills.
  auto window =
      reviewContractDuration(date("2024-01-15"), kFacts, answered(*decision.Dialog->Initial));
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_FALSE(window->Decision);
  // Twelve months from 2024-01-15 reach 2025-01-15, and the period ends two days before that. The
  // bills step one month at a time from the first date, so the twelfth falls on 2024-12-15.
  EXPECT_EQ(window->Window.End, "2025-01-13");
  ASSERT_EQ(window->Window.BillingDates.size(), 12U);
  EXPECT_EQ(window->Window.BillingDates.front(), "2024-01-15");
  EXPECT_EQ(window->Window.BillingDates.back(), "2024-12-15");

  // Without monthly billing the billing fields count for nothing.
  window = reviewContractDuration(date("2024-03-31"), kFacts,
                                  answered(dialogValues(1, false, "2024-01-01", 3, 7)));
  ASSERT_TRUE(window) << window.error().message();
  // One month after 31 March is taken as 30 April, the month's last day, and two days less gives
  // the 28th. The seven installments asked for produce no bill because MONTHLY is false.
  EXPECT_EQ(window->Window.End, "2024-04-28");
  EXPECT_THAT(window->Window.BillingDates, IsEmpty());

  // Frequency 0 puts every bill on the first bill date; 0 months ends two
  // days before the start.
  window = reviewContractDuration(date("2024-01-15"), kFacts,
                                  answered(dialogValues(0, true, "2024-01-20", 0, 3)));
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(window->Window.End, "2024-01-13");
  // Three installments at a step of zero months repeat the same date three times; they are not
  // merged into one.
  EXPECT_THAT(window->Window.BillingDates, ElementsAre("2024-01-20", "2024-01-20", "2024-01-20"));
}

TEST(ContractDurationTest, EscapeGivesNoPeriodAndNoBilling) {
  // These are the values that give twelve bills when accepted. Only the cancelled flag differs, so
  // the empty window comes from the flag and not from the values.
  const auto window = reviewContractDuration(
      date("2024-01-15"), kFacts, answered(dialogValues(12, true, "2024-01-15", 1, 12), true));
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(window->Window.Duration.Months, 0);
  EXPECT_FALSE(window->Window.Duration.Monthly);
  EXPECT_EQ(window->Window.End, "2024-01-13");
  EXPECT_THAT(window->Window.BillingDates, IsEmpty());
}

TEST(ContractDurationTest, RefusesForeignAndMalformedAnswers) {
  const record::ValueMap values = dialogValues(12, true, "2024-01-15", 1, 12);
  record::ValueMap missing = values;
  missing.erase("INSTALLMENTS");
  record::ValueMap text = values;
  // The text reads as a number, yet it must be refused: the review compares kinds and does not
  // convert.
  text["MONTHS"] = value::NewText("12").value();
  struct Case {
    const char* name;
    value::Value first;
    tessaly::entry::Eval eval;
    // A pointer to the shared error kind, so that each case can name its own for the Is test
    // below.
    const tessaly::ErrorKind* error;
  };
  // Each case has a single thing wrong. The two bad first dates come with an empty Eval, which
  // shows that the date is refused before any question is put.
  for (const Case& c : std::vector<Case>{
           {"other facts", date("2024-01-15"), answered(values, false, "other"),
            &store::ErrConflict},
           {"other dialog", date("2024-01-15"),
            answered(values, false, std::string(kFacts), "qs_days_1"), &store::ErrConflict},
           {"no answer",
            date("2024-01-15"),
            {.Resume = tessaly::entry::ResumeInput{.Dialog = "qs_contract_duration"}},
            &store::ErrConflict},
           {"missing value", date("2024-01-15"), answered(missing), &store::ErrInvalid},
           {"value of another kind", date("2024-01-15"), answered(text), &store::ErrInvalid},
           {"first date null", value::Null(value::Date), {}, &store::ErrInvalid},
           {"first date text", value::NewText("2024-01-15").value(), {}, &store::ErrInvalid},
       }) {
    const auto window = reviewContractDuration(c.first, kFacts, c.eval);
    ASSERT_FALSE(window) << c.name;
    EXPECT_TRUE(window.error().Is(*c.error)) << c.name << ": " << window.error().message();
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
