/*
 * Drives the receipt dialogs' field entry and the turning of receipt questions into decisions,
 * with no stored records behind them. The fixture packs three documents as JSON into TARGET, runs
 * the first arrival and merges the returned patch into the draft, and its tests then page, retype
 * and search from that state. Each hook call returns a patch that has to be applied before the
 * next call, since the draft carries the state from one call to the next. The remaining tests need
 * no fixture and check shortcuts, company numbers, questions and dialog declarations directly.
 */
#include "quillstone/tessalyqs/posting/receipt_questions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Context;

// Three documents: two invoices and a job between them.
registerChoices documents() {
  registerChoices out;
  // The first document is also the proposed one, so the first arrival has to settle on 11. The
  // values are the keys under which the display holds its references, defaults and rows.
  out.Input = {.Choices = {{.Value = "11", .Label = "Job 00042 \u00b7 Invoice 00777"},
                           {.Value = "12", .Label = "Job 00043 \u00b7 Prepayment"},
                           {.Value = "13", .Label = "Job 00044 \u00b7 Invoice 00778"}},
               .Name = "TARGET",
               .Label = "Invoice / job",
               .Type = "select",
               .Value = "11"};
  // The entries are uneven on purpose: 12 has no invoice number and no detail rows, and 13 has an
  // address row only. Paging to them shows that missing details are no error.
  out.Display = {.PageNavigation = true,
                 .References = {{.Value = "11", .Job = "00042", .Invoice = "00777"},
                                {.Value = "12", .Job = "00043", .Invoice = ""},
                                {.Value = "13", .Job = "00044", .Invoice = "00778"}},
                 .Defaults = {{"11", {{"APPLY", "100.00"}}},
                              {"12", {{"APPLY", "50.00"}}},
                              {"13", {{"APPLY", "20.00"}}}},
                 .Input = "TARGET",
                 .Rows = {{"11",
                           {{.Label = "Job #", .Value = "00042"},
                            {.Label = "Job address", .Value = "1 MAIN ST"},
                            {.Label = "Due date", .Value = "2026-12-01  PAST DUE!"},
                            {.Label = "Invoice balance", .Value = "100.00"}}},
                          {"13", {{.Label = "Job address", .Value = "3 ELM ST"}}}},
                 .Before = "APPLY"};
  return out;
}

// Holds one apply dialog's draft across several hook calls, as a user's visit would. Every test
// starts after the first arrival, with document 11 shown.
class ApplyDialogTest : public ::testing::Test {
 public:
  void SetUp() override {
    draft_.Entity = std::string(kReceiptApplyDialog);
    // TARGET starts as the whole JSON of the choices and becomes a plain record number only
    // through the patch of the first arrival. APPLY starts as null so that the proposed amount has
    // to come from the documents.
    draft_.Values = tessaly::record::ValueMap{
        {"TARGET", value::NewText(tessaly::json::ToText(documents()).value()).value()},
        {"APPLY", value::Null(value::Decimal)}};
    auto arrived =
        dialog_.Prepare(Context::Background(), session_, nullptr, draft_, {.Field = "TARGET"});
    ASSERT_TRUE(arrived) << arrived.error().message();
    ASSERT_TRUE(arrived->Items);
    EXPECT_EQ(arrived->Items->size(), 3u);
    apply(*arrived);
  }
  // Stands in for the framework's merge: patched fields overwrite the draft and the others keep
  // their value. Without this step the next call would still see the old TARGET.
  void apply(const tessaly::entry::Result& result) {
    for (const auto& [name, v] : result.Patch) (*draft_.Values)[name] = v;
  }
  // A null is spelled out so that a failed expectation tells it from an empty text.
  std::string text(std::string_view field) const {
    const value::Value& v = draft_.Values->at(std::string(field));
    return v.IsNull() ? "<null>" : v.String();
  }
  // With the default `eval` no field is current and nothing is typed, so the hook goes by the
  // TARGET in the draft.
  tessaly::Result<tessaly::entry::Result> shortcut(std::string_view name,
                                                   tessaly::entry::Eval eval = {}) {
    return dialog_.RunShortcut(Context::Background(), session_, reader_, draft_, eval, name, {});
  }
  // The search answered with `number` and `kind`, or cancelled.
  tessaly::Result<tessaly::entry::Result> search(std::string number, std::string kind,
                                                 bool cancelled = false) {
    tessaly::work::Answer answer{.DecisionID = std::string(kReceiptFindDialog),
                                 .Cancelled = cancelled};
    // A cancelled answer carries no values, so the hook must look at the cancellation before it
    // reads NUMBER or KIND.
    if (!cancelled) {
      answer.Values = {{"NUMBER", value::NewText(number).value()},
                       {"KIND", value::NewText(kind).value()}};
    }
    // The same shortcut both asks and takes the answer; the Resume input is what makes this call
    // the second half.
    return shortcut("find", {.Field = "APPLY",
                             .Resume = tessaly::entry::ResumeInput{.Answer = std::move(answer)}});
  }

  registerDialog dialog_;
  // No record is scripted here: paging and searching work from the documents kept in the draft.
  testing::ScriptedReader reader_;
  tessaly::app::Session session_;
  tessaly::record::Draft draft_;
};

TEST_F(ApplyDialogTest, TheFirstArrivalShowsTheProposedDocument) {
  EXPECT_EQ(text("TARGET"), "11");
  EXPECT_EQ(text("SITE"), "1 MAIN ST");
  EXPECT_EQ(text("DUE"), "2026-12-01  PAST DUE!");
  EXPECT_EQ(text("BALANCE"), "100.00");
  // By now TARGET holds just "11", so the three choices can only come from what the first arrival
  // kept. The patch must be empty, or coming back to the field would overwrite an amount typed
  // meanwhile.
  auto again =
      dialog_.Prepare(Context::Background(), session_, nullptr, draft_, {.Field = "TARGET"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Patch.empty());
  EXPECT_EQ(again->Items->size(), 3u);
  for (const char* shown : {"SITE", "DUE", "BALANCE"}) {
    EXPECT_FALSE(*dialog_.When(Context::Background(), session_, draft_, {.Field = shown}));
  }
  EXPECT_TRUE(*dialog_.When(Context::Background(), session_, draft_, {.Field = "APPLY"}));
}

TEST_F(ApplyDialogTest, PagingWrapsAtBothEnds) {
  // Document 11 is the first, so going back wraps to the last, 13, and brings its amount 20.00 and
  // its address along.
  auto back = shortcut("previous");
  ASSERT_TRUE(back) << back.error().message();
  apply(*back);
  EXPECT_EQ(back->Focus, "APPLY");
  EXPECT_EQ(text("TARGET"), "13");
  EXPECT_EQ(text("APPLY"), "20.00");
  EXPECT_EQ(text("SITE"), "3 ELM ST");
  auto forth = shortcut("next");
  ASSERT_TRUE(forth);
  apply(*forth);
  EXPECT_EQ(text("TARGET"), "11");
  // On TARGET the document is the one typed there.
  auto typed = shortcut("next", {.Field = "TARGET",
                                 .Intent = {.Kind = tessaly::entry::IntentKind::RunShortcut,
                                            .Buffer = std::string("12")}});
  ASSERT_TRUE(typed);
  apply(*typed);
  // The draft still holds 11, from which "next" would give 12. Reaching 13 proves that the typed
  // 12 was the starting point.
  EXPECT_EQ(text("TARGET"), "13");
  (*draft_.Values)["TARGET"] = value::NewText("99").value();
  // 99 is none of the three documents, so there is no position to page from. The refusal is a
  // result with a message, not an error, and the user stays in the dialog.
  auto lost = shortcut("next");
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->Accept);
  EXPECT_EQ(lost->Message, "Choose a document.");
}

// Another document typed into TARGET brings its proposed amount; the same
// one keeps what the user typed into APPLY.
TEST_F(ApplyDialogTest, RetypingTargetReplacesApplyOnlyForAnotherDocument) {
  (*draft_.Values)["TARGET"] = value::NewText("12").value();
  // The document last shown is 11, so 12 counts as another one and its proposed 50.00 replaces the
  // 100.00 in APPLY.
  auto other = dialog_.Valid(Context::Background(), session_, nullptr, draft_, {.Field = "TARGET"});
  ASSERT_TRUE(other) << other.error().message();
  apply(*other);
  EXPECT_EQ(text("APPLY"), "50.00");
  (*draft_.Values)["APPLY"] = value::NewDecimal(700, 2).value();
  // TARGET is still 12, the document last shown, so the hook accepts it with an empty patch. The
  // amount entered in between, 700 at two decimals or 7.00, survives.
  auto same = dialog_.Valid(Context::Background(), session_, nullptr, draft_, {.Field = "TARGET"});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->Accept);
  EXPECT_TRUE(same->Patch.empty());
  EXPECT_EQ(text("APPLY"), "7.00");
}

TEST_F(ApplyDialogTest, SearchesByJobOrInvoiceNumber) {
  // Without an answer to resume from, the shortcut changes no field and only returns the decision
  // that opens the search.
  auto asked = shortcut("find");
  ASSERT_TRUE(asked);
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->ID, "receipt_find");
  EXPECT_EQ(asked->Decision->Question, "Choose an open document for this customer.");
  ASSERT_TRUE(asked->Decision->Dialog);
  EXPECT_EQ(asked->Decision->Dialog->Name, "receipt_find");
  EXPECT_EQ(asked->Decision->Dialog->Initial->at("KIND").String(), "invoice");
  EXPECT_EQ(asked->Decision->Dialog->AcceptLabel, "Search");
  EXPECT_EQ(asked->Decision->Dialog->CancelLabel, "Cancel search");

  // "42" finds job 00042, so leading zeros need not be typed.
  auto job = search("42", "job");
  ASSERT_TRUE(job) << job.error().message();
  apply(*job);
  EXPECT_EQ(job->Focus, "APPLY");
  EXPECT_EQ(text("TARGET"), "11");
  // Blanks around the number are ignored, and 778 is the invoice of document 13.
  auto invoice = search(" 778 ", "invoice");
  ASSERT_TRUE(invoice);
  apply(*invoice);
  EXPECT_EQ(text("TARGET"), "13");

  // 123456 is longer than any number offered, and 43 exists as a job but not as an invoice. Both
  // misses ask again with the reason in front of the question instead of failing.
  for (const auto& [number, kind] : {std::pair{"123456", "job"}, {"43", "invoice"}}) {
    SCOPED_TRACE(number);
    auto missed = search(number, kind);
    ASSERT_TRUE(missed);
    ASSERT_TRUE(missed->Decision);
    EXPECT_EQ(missed->Decision->Question,
              "Incorrect reference #. Choose an open document for this customer.");
  }
  (*draft_.Values)["APPLY"] = value::NewDecimal(123, 2).value();
  // Document 13 proposes 20.00, so finding 1.23 afterwards shows that a cancelled search leaves
  // the entered amount alone.
  auto cancelled = search("", "", true);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->Accept);
  EXPECT_TRUE(cancelled->Patch.empty());
  EXPECT_EQ(text("TARGET"), "13");
  EXPECT_EQ(text("APPLY"), "1.23");
}

TEST(ReceiptDialogTest, ShortcutsAndCompanyNumbers) {
  registerDialog dialog;
  tessaly::app::Session session;
  tessaly::record::Draft apply;
  apply.Entity = std::string(kReceiptApplyDialog);
  auto offered = dialog.Shortcuts(Context::Background(), session, apply, kReceiptApplyDialog);
  ASSERT_TRUE(offered);
  std::vector<std::string> keys;
  for (const auto& s : *offered) keys.push_back(s.Key + " " + s.Name + " " + s.Label);
  // The order counts as well as the content, since the whole vector is compared.
  EXPECT_EQ(keys, (std::vector<std::string>{"PageUp previous Previous \u00b7 PgUp",
                                            "PageDown next Next \u00b7 PgDn",
                                            "Escape find Search\u2026"}));
  tessaly::record::Draft company;
  company.Entity = std::string(kReceiptCompanyDialog);
  EXPECT_TRUE(
      dialog.Shortcuts(Context::Background(), session, company, kReceiptCompanyDialog)->empty());
  // Exactly two digits pass: "00" is a valid company, "7" is not padded to "07", and a letter or a
  // third digit is refused.
  for (const auto& [typed, accepted] :
       {std::pair{"07", true}, {"00", true}, {"7", false}, {"7A", false}, {"123", false}}) {
    SCOPED_TRACE(typed);
    company.Values = tessaly::record::ValueMap{{"COMPANY", value::NewText(typed).value()}};
    auto checked =
        dialog.Valid(Context::Background(), session, nullptr, company, {.Field = "COMPANY"});
    // A bad number is still a successful call; the refusal lies in Accept and the message.
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->Accept, accepted);
    if (!accepted) {
      EXPECT_EQ(checked->Message, "Choose a company number from 00 to 99.");
    }
  }
}

TEST(ReceiptQuestionTest, TurnsTheRulesQuestionsIntoDecisions) {
  // The question's Key comes back as the decision's Facts and its CancelChoice as Cancel, while
  // the options become buttons in their own order.
  const entry::Question prepayment{
      .CancelChoice = "review",
      .Title = "Apply to an open job?",
      .Options = {{.Value = "apply", .Label = "Yes"}, {.Value = "review", .Label = "No"}},
      .Default = "apply",
      .Code = "receipt_prepayment",
      .Message = "This customer has no invoice balance. Continue with a prepayment?",
      .Key = "fp/0"};
  auto asked = registerQuestion(prepayment);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->ID, "receipt_prepayment");
  EXPECT_EQ(asked->Facts, "fp/0");
  ASSERT_EQ(asked->Buttons.size(), 2u);
  EXPECT_EQ(asked->Buttons[1].ID, "review");
  EXPECT_EQ(asked->Default, "apply");
  EXPECT_EQ(asked->Cancel, "review");
  EXPECT_TRUE(asked->Validate());

  const entry::Question company{
      .Inputs = {{.Name = "COMPANY", .Label = "Company number", .Type = "company", .Value = "07"}},
      .Title = "Receipt company",
      .Code = "receipt_company",
      .Key = "company-fp"};
  auto chosen = registerQuestion(company);
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(chosen->Dialog);
  EXPECT_EQ(chosen->Dialog->Name, "receipt_company");
  EXPECT_EQ(chosen->Dialog->Initial->at("COMPANY").String(), "07");
  EXPECT_TRUE(chosen->Validate());

  const registerChoices offered = documents();
  // The display pairs are appended to the message, so "Available" and "150.00" end up behind the
  // question's text. The amount limit belongs to the APPLY input.
  entry::Question applying{
      .Display = {{.Label = "Available", .Value = "150.00"}},
      .SelectionDisplay = offered.Display,
      .Inputs = {offered.Input,
                 {.MaxAbs = 99999999, .Name = "APPLY", .Type = "decimal", .Value = "100.00"}},
      .Title = "Apply payment",
      .Code = "receipt_apply",
      .Message = "Enter amount to apply.",
      .Key = "k/0/2026-12-28"};
  auto applied = registerQuestion(applying);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->Question, "Enter amount to apply. \u00b7 Available 150.00");
  EXPECT_EQ(applied->Dialog->Initial->at("APPLY").String(), "100.00");
  // Reading the initial TARGET back proves that choices, references and rows survive the trip
  // through text, which is the form SetUp feeds to the first arrival.
  auto carried =
      tessaly::json::FromText<registerChoices>(applied->Dialog->Initial->at("TARGET").String());
  ASSERT_TRUE(carried) << carried.error().message();
  EXPECT_EQ(carried->Input.Choices.size(), 3u);
  EXPECT_EQ(carried->Display.References.size(), 3u);
  EXPECT_EQ(carried->Display.Rows.at("11").size(), 4u);

  // The TARGET input is still there; the lacking display alone is enough for the refusal.
  applying.SelectionDisplay.reset();
  EXPECT_EQ(registerQuestion(applying).error().message(), "missing receipt targets");
  // The display is still missing, yet the error names the code, so the code is judged before the
  // targets.
  applying.Code = "receipt_other";
  EXPECT_EQ(registerQuestion(applying).error().message(), "unknown receipt question receipt_other");
}

TEST(ReceiptDialogsTest, DeclaresTheThreeDialogs) {
  const std::vector<tessaly::dict::Dialog> dialogs = registerDialogs();
  // The checks below go by position, so the count has to hold first.
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].name, "receipt_company");
  EXPECT_EQ(dialogs[1].name, "receipt_find");
  EXPECT_EQ(dialogs[2].name, "receipt_apply");
  const tessaly::dict::Field& apply = dialogs[2].fields.back();
  EXPECT_EQ(apply.name, "APPLY");
  EXPECT_EQ(apply.type, value::Decimal);
  // An empty amount is null rather than zero, matching the null APPLY that SetUp starts from.
  EXPECT_EQ(apply.blank, "null");
  EXPECT_EQ(dialogs[1].fields[1].items.size(), 2u);
}

}  // namespace
}  // namespace quillstone::tessalyqs
