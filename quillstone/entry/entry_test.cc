/*
 * Pins the exact JSON text the entry types write, and checks that Question and OrderPartyReference
 * read back from JSON. The writing tests compare whole strings, so a change in member order, in
 * what is omitted or in how null is written fails them. The round trip writes a Question, parses
 * and reads the text, then writes the result again and compares the two texts.
 */
#include "quillstone/entry/entry.h"

#include <gtest/gtest.h>

#include <string>

#include "tessaly/base/json_codec.h"

namespace quillstone::entry {
namespace {

// A failed write is recorded and yields an empty text, so the caller's comparison still runs and
// fails too, instead of reading a missing value.
template <class T>
std::string jsonOf(const T& item) {
  auto text = tessaly::json::ToText(item);
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

TEST(EntryJSONTest, OmitsWhatIsEmptyAndKeepsTheAlwaysWrittenMembers) {
  EXPECT_EQ(jsonOf(Question{.Code = "reference_missing_AGENT", .Key = "x/1"}),
            R"({"code":"reference_missing_AGENT","field":"","message":""})");
  // The absent Value is written as null, while the zero limits and false flags leave no member
  // behind.
  EXPECT_EQ(jsonOf(QuestionInput{.Name = "COMPENSATION", .Label = "New", .Type = "decimal"}),
            R"({"name":"COMPENSATION","label":"New","type":"decimal","value":null})");
  EXPECT_EQ(jsonOf(Lookup{.Kind = "agent", .Field = "AGENT", .Seed = "SMI"}),
            R"({"kind":"agent","token":"","field":"AGENT","seed":"SMI"})");
  EXPECT_EQ(jsonOf(Lookup{.CanCreate = true, .Column = 2, .Kind = "source"}),
            R"({"can_create":true,"column":2,"kind":"source","token":"","field":"","seed":""})");
  EXPECT_EQ(jsonOf(OrderPartyReference{.Field = "SOURCE", .Name = "RADIO", .ID = 4, .Version = 2}),
            R"({"Field":"SOURCE","Name":"RADIO","ID":4,"Version":2})");
  EXPECT_EQ(jsonOf(OrderPartyReference{
                .NameSeek = true, .Field = "T003.TECH", .Name = "A&B", .ID = 1, .Version = 7}),
            R"({"NameSeek":true,"Field":"T003.TECH","Name":"A\u0026B","ID":1,"Version":7})");
}

TEST(EntryJSONTest, QuestionWithEveryMemberInOrder) {
  Question q{.Display = {{.Label = "Amount", .Value = "40.00"}},
             .CancelChoice = "keep",
             .Calculation = PercentCalculation{.Amount = "A", .Rate = "R", .Target = "T"},
             .Inputs = {{.MaxAbs = 9999999, .Name = "C", .Type = "decimal", .Value = "1.00"}},
             .Title = "T",
             .Options = {{.Value = "keep", .Label = "Keep"}},
             .Default = "keep",
             .Code = "c",
             .Field = "F",
             .Message = "M"};
  EXPECT_EQ(
      jsonOf(q),
      R"({"display":[{"label":"Amount","value":"40.00"}],"cancel_choice":"keep",)"
      R"("calculation":{"amount":"A","rate":"R","target":"T"},)"
      R"("inputs":[{"max_abs":9999999,"name":"C","label":"","type":"decimal","value":"1.00"}],)"
      R"("title":"T","options":[{"value":"keep","label":"Keep"}],"default":"keep",)"
      R"("code":"c","field":"F","message":"M"})");
}

TEST(EntryJSONTest, AQuestionReadsBackAsItWasWritten) {
  // Filled by assignment because designated initializers cannot name the members inherited from
  // Field.
  DialogField field;
  field.Name = "SALES";
  field.NumericPicture = "@K 99,999.99";
  field.Editable = true;
  // RATE has an entry without text, which must come back as that and not as an empty string.
  Question q{.Dialog = DialogView{.Active = "SALES",
                                  .Values = {{"SALES", "10.00"}, {"RATE", std::nullopt}},
                                  .Fields = {field},
                                  .Issues = {{"RATE", "Too high"}}},
             .Display = {{.Label = "Amount", .Value = "40.00"}},
             .SelectionDisplay = SelectionDisplay{.References = {{.Value = "1", .Job = "A17"}},
                                                  .Rows = {{"1", {{.Label = "Job"}}}}},
             .CancelChoice = "keep",
             .Calculation = PercentCalculation{.Amount = "A", .Rate = "R", .Target = "T"},
             .Inputs = {{.ResetOnCancel = true,
                         .Choices = {{.Value = "x", .Label = "X"}},
                         .MaxAbs = 9999999,
                         .Name = "C",
                         .Type = "decimal",
                         .Value = "1.00",
                         .EnabledBy = "D"}},
             .Title = "T",
             .Options = {{.Value = "keep", .Label = "Keep"}},
             .Default = "keep",
             .Code = "c",
             .Field = "F",
             .Message = "M",
             .Key = "not written"};
  auto tree = tessaly::json::Parse(jsonOf(q));
  ASSERT_TRUE(tree);
  auto read = Question::ReadJSON(*tree);
  ASSERT_TRUE(read) << read.error().message();
  // Key is never written, so the reader leaves it at its empty initializer.
  EXPECT_EQ(read->Key, "");
  read->Key = q.Key;
  // Comparing texts covers the parts that have no operator==, such as the dialog and the
  // calculation. A member lost in both texts would go unnoticed, so the inputs and dialog values
  // are also compared directly.
  EXPECT_EQ(jsonOf(*read), jsonOf(q));
  EXPECT_EQ(read->Inputs, q.Inputs);
  EXPECT_EQ(read->Dialog->Values, q.Dialog->Values);

  // A missing member keeps its initializer, but one of the wrong type is an error: the text in
  // max_abs fails the nested input and with it the whole Question.
  auto wrong = tessaly::json::Parse(R"({"code":"c","inputs":[{"max_abs":"many"}]})");
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(Question::ReadJSON(*wrong));
}

TEST(EntryJSONTest, DialogFieldsCarryTheFieldMembers) {
  DialogField field;
  field.Name = "COMPENSATION";
  field.InputPicture = "@K 999999.99";
  field.Editable = true;
  // Has no JSON name, so the expected text must not show it.
  field.UndoKeys = {"_X"};
  const DialogView view{.Active = "COMPENSATION", .Fields = {field}};
  // Empty maps are written as null here, and the inherited members come before "editable".
  EXPECT_EQ(jsonOf(view),
            R"({"active":"COMPENSATION","values":null,"fields":[{"input_picture":"@K 999999.99",)"
            R"("name":"COMPENSATION","screen":0,"editable":true}],"issues":null})");
}

TEST(EntryJSONTest, PartyReferenceReadsBackWithoutRegardToCase) {
  auto tree =
      tessaly::json::Parse(R"({"nameseek":true,"field":"AGENT","NAME":"X","id":3,"version":9})");
  ASSERT_TRUE(tree);
  auto ref = OrderPartyReference::ReadJSON(*tree);
  ASSERT_TRUE(ref) << ref.error().message();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*ref, (OrderPartyReference{
                      .NameSeek = true, .Field = "AGENT", .Name = "X", .ID = 3, .Version = 9}));
}

}  // namespace
}  // namespace quillstone::entry
