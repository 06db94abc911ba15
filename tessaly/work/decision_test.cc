/*
 * Checks which rule Validate reports, what Reask puts into a dialog's initial values, and how the
 * JSON text looks and reads back. The helpers buttons and dialog build questions with the ID "q",
 * so a case gets past the ID check and its own changes decide the outcome. Written JSON is
 * compared as whole text, so member order, nulls and escapes count as well.
 */
#include "tessaly/work/decision.h"

#include <gtest/gtest.h>

#include "tessaly/value/testing.h"

namespace tessaly::work {
namespace {

value::Value integer(std::int64_t n) { return value::NewInteger(n); }

Decision buttons(std::vector<Button> list) {
  return Decision{.ID = "q", .Buttons = std::move(list)};
}

Decision dialog(std::string name) {
  return Decision{.ID = "q", .Dialog = DialogRef{.Name = std::move(name)}};
}

TEST(DecisionTest, ValidateRefusesInRuleOrder) {
  Decision both = buttons({{.ID = "ok"}});
  both.Dialog = DialogRef{.Name = "d"};
  Decision dialog_default = dialog("d");
  dialog_default.Default = "ok";
  Decision dialog_cancel = dialog("d");
  dialog_cancel.Cancel = "no";
  Decision undeclared_cancel = buttons({{.ID = "a"}, {.ID = "b"}});
  undeclared_cancel.Cancel = "c";
  Decision undeclared_default = buttons({{.ID = "a"}});
  undeclared_default.Default = "b";
  Decision declared = buttons({{.ID = "a"}, {.ID = "b"}});
  declared.Default = "a";
  declared.Cancel = "b";
  // Two faults at once: the earlier rule is the one reported.
  Decision no_id_and_both = both;
  // With the ID gone, a question that also has both buttons and a dialog must report the missing
  // ID, which Validate checks first.
  no_id_and_both.ID.clear();
  // The second "a" is refused in the button loop, before the default "z" is looked up, so the
  // duplicate is the fault reported.
  Decision duplicate_and_undeclared = buttons({{.ID = "a"}, {.ID = "a"}});
  duplicate_and_undeclared.Default = "z";

  const struct {
    std::string_view name;
    Decision decision;
    std::string_view want;  // empty: valid
  } cases[] = {
      {"buttons", declared, ""},
      {"dialog", dialog("d"), ""},
      {"no ID", Decision{.Buttons = {{.ID = "a"}}}, "decision: ID is required"},
      {"no ID and both", no_id_and_both, "decision: ID is required"},
      {"both", both, "decision: exactly one of buttons or dialog is required"},
      {"neither", Decision{.ID = "q"}, "decision: exactly one of buttons or dialog is required"},
      {"dialog without name", dialog(""), "decision: invalid dialog reference"},
      {"dialog with default", dialog_default, "decision: invalid dialog reference"},
      {"dialog with cancel", dialog_cancel, "decision: invalid dialog reference"},
      {"empty button ID", buttons({{.ID = "a"}, {.ID = ""}}),
       "decision: button IDs must be non-empty and unique"},
      {"duplicate button ID", duplicate_and_undeclared,
       "decision: button IDs must be non-empty and unique"},
      {"undeclared cancel", undeclared_cancel,
       "decision: default or cancel button is not declared"},
      {"undeclared default", undeclared_default,
       "decision: default or cancel button is not declared"},
  };
  for (const auto& c : cases) {
    Status got = c.decision.Validate();
    if (c.want.empty()) {
      // The text after << is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error, which a success does not
      // have; a failure here ends the whole test, not just this case.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST(DialogRefTest, ReaskKeepsGETFieldsAndOwnInitialValuesWin) {
  const record::ValueMap previous{{"A", integer(5)}, {"C", integer(7)}};
  DialogRef ref{.Working = record::ValueMap{{"W", integer(9)}},
                .Name = "d",
                .Initial = record::ValueMap{{"B", integer(1)}},
                .GetList = std::vector<GET>{{.Name = "A"}},
                .AcceptLabel = "OK",
                .CancelLabel = "Back"};

  // C=7 is dropped because the GET list names only A, while B=1 stays although the list lacks it:
  // the filter applies to the previous values, not to the reference's own.
  DialogRef again = ref.Reask(previous);
  EXPECT_EQ(again.Initial, (record::ValueMap{{"A", integer(5)}, {"B", integer(1)}}));
  EXPECT_EQ(again.Working, ref.Working);
  EXPECT_EQ(again.Name, "d");
  EXPECT_EQ(again.GetList->size(), 1u);
  EXPECT_EQ(again.AcceptLabel, "OK");
  EXPECT_EQ(again.CancelLabel, "Back");

  // An own A=1 now meets the previous A=5 and wins.
  ref.Initial->insert_or_assign("A", integer(1));
  EXPECT_EQ(ref.Reask(previous).Initial, (record::ValueMap{{"A", integer(1)}, {"B", integer(1)}}));
}

TEST(DialogRefTest, ReaskWithoutGETListTakesEveryValueAndEmptyListNone) {
  const record::ValueMap previous{{"A", integer(5)}, {"C", integer(7)}};
  EXPECT_EQ(DialogRef{.Name = "d"}.Reask(previous).Initial, previous);
  // A present but empty list is not the same as none: no field is selected, so Initial comes out
  // present and empty.
  DialogRef empty_list{.Name = "d", .GetList = std::vector<GET>{}};
  EXPECT_EQ(empty_list.Reask(previous).Initial, record::ValueMap{});
}

TEST(DialogRefTest, CloneSharesNothingThatChanges) {
  const DialogRef ref{.Name = "d",
                      .Initial = record::ValueMap{{"A", integer(1)}},
                      .GetList = std::vector<GET>{{.Name = "A"}}};
  DialogRef copy = ref.Clone();
  copy.Initial->insert_or_assign("A", integer(2));
  copy.GetList->push_back({.Name = "B"});
  EXPECT_EQ(ref.Initial, (record::ValueMap{{"A", integer(1)}}));
  EXPECT_EQ(ref.GetList->size(), 1u);
  // Absent stays absent.
  EXPECT_FALSE(DialogRef{}.Clone().GetList.has_value());
  EXPECT_FALSE(DialogRef{}.Clone().Initial.has_value());
}

TEST(DecisionTest, DecisionRequiredCarriesTheDecision) {
  Error err = MakeError(DecisionRequired{.Decision = buttons({{.ID = "ok"}})});
  EXPECT_EQ(err.message(), "decision required: q");
  // The lookup runs on the wrapped error, so it shows that wrapping does not hide the question.
  const DecisionRequired* payload = err.Wrap("save").As<DecisionRequired>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Decision.Buttons[0].ID, "ok");
}

TEST(DecisionJSONTest, WritesMembersInOrderAndReadsThemBack) {
  Decision d{.ID = "qs.x",
             .Title = "T",
             .Question = "Go <on>?",
             .Severity = Severity::Warning,
             .Dialog = DialogRef{.Working = record::ValueMap{{"W", integer(1)}},
                                 .Name = "qs_d",
                                 .Initial = record::ValueMap{{"A", integer(2)}},
                                 .GetList = std::vector<GET>{{.Name = "A"}, {"B", "Bee"}},
                                 .AcceptLabel = "OK"},
             .Facts = "f",
             .Issues = {{"A", "too big"}}};
  // The raw strings hold the backslash escapes for < and > as literal characters. Working does not
  // appear, the empty button list is null, Warning is 2, and only the second GET has a label
  // member.
  const std::string want =
      R"({"ID":"qs.x","Title":"T","Question":"Go \u003con\u003e?","Severity":2,"Buttons":null,)"
      R"("Default":"","Cancel":"","Dialog":{"Name":"qs_d","Initial":{"A":{"kind":"integer",)"
      R"("value":"2"}},"GetList":[{"name":"A"},{"name":"B","label":"Bee"}],"AcceptLabel":"OK",)"
      R"("CancelLabel":""},"Facts":"f","Issues":{"A":"too big"}})";
  tessaly::Result<std::string> got = d.ToJSON();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, want);

  tessaly::Result<Decision> back = Decision::FromJSON(*got);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_FALSE(back->Dialog->Working.has_value());
  // Writing the question again compares all its serialised members at once; Decision has no
  // operator== to do it.
  EXPECT_EQ(*back->ToJSON(), want);

  Decision with_buttons = buttons({{"a", "Yes"}});
  with_buttons.Cancel = "a";
  EXPECT_EQ(*with_buttons.ToJSON(),
            R"({"ID":"q","Title":"","Question":"","Severity":0,"Buttons":[{"ID":"a",)"
            R"("Label":"Yes"}],"Default":"","Cancel":"a","Dialog":null,"Facts":"","Issues":null})");
}

TEST(DecisionJSONTest, DialogKeepsAbsentApartFromEmpty) {
  EXPECT_EQ(*Decision{.Dialog = DialogRef{}}.ToJSON(),
            R"({"ID":"","Title":"","Question":"","Severity":0,"Buttons":null,"Default":"",)"
            R"("Cancel":"","Dialog":{"Name":"","Initial":null,"GetList":null,"AcceptLabel":"",)"
            R"("CancelLabel":""},"Facts":"","Issues":null})");
  // Lower-case names must match too. The empty object and list have to come back as present, or
  // Reask would take the list for no filter at all.
  tessaly::Result<Decision> empty = Decision::FromJSON(R"({"dialog":{"initial":{},"getlist":[]}})");
  ASSERT_TRUE(empty) << empty.error().message();
  ASSERT_TRUE(empty->Dialog.has_value());
  EXPECT_EQ(empty->Dialog->Initial, record::ValueMap{});
  EXPECT_EQ(empty->Dialog->GetList, std::vector<GET>{});
}

TEST(DecisionJSONTest, RefusesMalformedMembers) {
  // 256 and -1 lie just outside the range of a severity; the others put an object where a list
  // belongs or a list where an object belongs.
  for (std::string_view text : {R"({"Severity":256})", R"({"Severity":-1})", R"({"Buttons":{}})",
                                R"({"Dialog":[]})", R"([])"}) {
    EXPECT_FALSE(Decision::FromJSON(text)) << text;
  }
}

TEST(AnswerJSONTest, LeavesOutTheDialogAndItsValues) {
  Answer a{.Dialog = "qs_d",
           .DialogValues = {{"A", integer(1)}},
           .Scope = "s",
           .DecisionID = "q",
           .Cancelled = true,
           .Button = "no",
           .Values = {{"B", integer(2)}},
           .Facts = "f",
           .Revision = 4};
  // Dialog and DialogValues are set above but must not show up, so Scope is the first member.
  const std::string want =
      R"({"Scope":"s","DecisionID":"q","Cancelled":true,"Button":"no",)"
      R"("Values":{"B":{"kind":"integer","value":"2"}},"Facts":"f","Revision":4})";
  EXPECT_EQ(*a.ToJSON(), want);
  // An answer's JSON form has no "dialog" member, so "x" is ignored like any unknown name and
  // Dialog stays empty. The null leaves Values empty without an error.
  tessaly::Result<Answer> back =
      Answer::FromJSON(R"({"dialog":"x","decisionid":"q","values":null,"revision":4})");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Dialog, "");
  EXPECT_EQ(back->DecisionID, "q");
  EXPECT_TRUE(back->Values.empty());
  EXPECT_EQ(back->Revision, 4);
}

}  // namespace
}  // namespace tessaly::work
